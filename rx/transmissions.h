// Finding transmissions in a long input: where two-tone keying is heard, found block by block in
// one pass over a stream, in memory that does not grow with the input. A transmission is a run of
// blocks in which the strongest tone alternates between two frequencies (keying), together with
// the blocks of one of those two tones held steady beside it (an idle line before or after the
// text) and short stretches without either (a deep fade, a pause) inside it. A steady whistle,
// hum and noise are not keying, however loud, and a fade is not the end of a transmission while
// its tones still stand out of the noise beside them.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "dsp/complex.h"

namespace fsk::rx {

struct TransmissionSpan {
    uint64_t start = 0;  // input samples: the first block heard and the block after the last
    uint64_t end = 0;
    double low_hz = 0;  // the two tones as the blocks' spectra saw them (a few tens of Hz)
    double high_hz = 0;
    // Stretches inside it where its tones were not heard (a pause, a fade into the noise, the
    // noise between two transmissions close together), in input samples, in order.
    std::vector<std::pair<uint64_t, uint64_t>> quiet;
};

// The k-th smallest of v (k < v.size(), no NaN), the value std::nth_element puts at k; v is
// reordered and `scratch` used for room. For a frame's median bin.
double kthSmallest(std::vector<double>& v, std::size_t k, std::vector<double>& scratch);
// The largest of v (not empty, no NaN), as std::max_element finds it, in four lanes: one
// running maximum waits on the last comparison at every value. For a frame's strongest bin.
double largest(const std::vector<double>& v);

class TransmissionFinder {
  public:
    // Blocks of about half a second; a gap of this many blocks without either tone ends a
    // transmission.
    static constexpr int kGapBlocks = 6;

    explicit TransmissionFinder(double rate);

    // Appends to `out` the transmissions that `samples` complete (ended by a long enough gap).
    void feed(std::span<const int16_t> samples, std::vector<TransmissionSpan>& out);
    // Ends the input: appends the transmission still open, if any.
    void finish(std::vector<TransmissionSpan>& out);

    // Whether a transmission is open (keying heard, its end not yet), and its tones so far.
    bool hearing() const { return open_; }
    double hearingLowHz() const;
    double hearingHighHz() const;

    // The frequency of a spectral bin of the finder, and samples per block.
    double binHz() const { return rate_ / static_cast<double>(n_); }
    uint64_t blockSamples() const { return static_cast<uint64_t>(n_) * frames_per_block_; }

  private:
    void transform(int count, std::vector<TransmissionSpan>& out);
    void frame(std::vector<TransmissionSpan>& out);
    void block(std::vector<TransmissionSpan>& out);
    void close(std::vector<TransmissionSpan>& out);
    void heard(uint64_t index, std::vector<TransmissionSpan>& out);
    void remember();
    double toneRise(const float* mean_rise) const;
    bool blockStands(const float* mean_rise, std::size_t frames) const;

    double rate_;
    std::size_t n_;                 // transform size: about a 100-baud symbol
    std::size_t frames_per_block_;  // about half a second
    std::vector<double> window_;
    std::vector<Complex> z_;  // two frames, one as the real and one as the imaginary part
    std::vector<int16_t> buf_;
    std::vector<double> power_, second_, sorted_, scratch_;
    std::vector<double> mean_;    // each bin's power over the last seconds
    std::vector<double> square_;  // and its square
    std::vector<uint32_t> histogram_;
    std::vector<float> block_rise_;  // the block's frames' powers over their medians
    // The last blocks' mean powers over their frames' medians, oldest first, and their frames.
    std::deque<std::vector<float>> history_;
    std::deque<std::size_t> history_frames_;
    std::size_t frames_ = 0;
    uint64_t frames_seen_ = 0;
    uint64_t blocks_ = 0;

    // The transmission being followed.
    bool open_ = false;
    int low_ = 0, high_ = 0;             // its tones' bins
    double low_sum_ = 0, high_sum_ = 0;  // their centroids summed over its keyed blocks
    int keyed_blocks_ = 0;
    uint64_t first_block_ = 0;  // its first block
    static constexpr uint64_t kNoStart = ~uint64_t{0};
    uint64_t start_ = kNoStart;  // its first sample, when it followed another's silence
    uint64_t last_block_ = 0;    // its last block with keying or one of its tones
    uint32_t recent_ = 0;        // the last kRecentFrames frames, a bit each: one of the pair
    std::vector<std::pair<uint64_t, uint64_t>> quiet_;
    // A frame where its tones stood out, with another among the last few (a stray frame of
    // noise after the end does not prolong it), since it opened; the last such frame.
    bool any_hit_ = false;
    uint64_t last_hit_ = 0;
    bool stood_ = false;  // a frame where a tone stood out, counted or not
    uint64_t last_stood_ = 0;
    uint64_t covered_ = 0;       // the last frame of a block heard as a whole
    double strength_ = 0;        // the most its tones' bins stood out over a keyed block
    uint64_t closed_until_ = 0;  // the first block at which a transmission may be found again
};

}  // namespace fsk::rx
