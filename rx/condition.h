// The receiver's conditioning of a measured signal for the demodulator: resampled (libsoxr at a
// fixed ratio, then a cubic step for the clock's corrections) so that a symbol lasts exactly
// FRAME_SAMPLES samples, band-passed around each tone, scaled to 16 bits, and shifted by whole
// samples (from the measured symbol phase, or where no carrier is heard) so that symbols begin
// on frame boundaries. The sender's clock is followed as it wanders: the tone changes found in
// the conditioned stream steer that step (a slow phase-locked loop).
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace fsk::rx {

struct ConditionPlan {
    double input_rate = 0;  // Hz
    double baud = 0;        // symbols per second on the input's clock
    double mark_hz = 0;     // the lower tone
    double space_hz = 0;    // the higher tone
    double gain = 1;        // applied after the band-pass, before rounding to 16 bits
    bool follow_clock = true;
    // A stream read as it comes: samples are given out as soon as the band-pass allows, at
    // some cost in time, instead of in the large blocks that suit a file.
    bool live = false;
    // Squelch: stretches of the band-passed (and scaled) signal whose RMS stays below this are
    // given out as zeros, so that the demodulator sees no carrier in the noise between
    // transmissions (band-passed noise would pass for one more often than noise over the
    // whole band). 0: off.
    double squelch_rms = 0;
    // The signal's tone power (amplitude² / 2) after the gain, as measured. Tone changes
    // weaker than a hundredth of it (noise before a transmission) neither place a
    // transmission's symbols on the grid nor steer the clock. 0: unknown; the change finder
    // then gates against the loudest signal of the last seconds.
    double tone_power = 0;
    // Where a symbol begins, in input samples from the first sample fed (fractional, may be
    // negative), as measured: the symbols are put on the frame grid from the start, by zeros
    // before the first sample, instead of by the first tone changes found. NaN: not known.
    double symbol_start = std::numeric_limits<double>::quiet_NaN();
    // The samples go out as they are, only placed on the frame grid by the zeros before them
    // (needs symbol_start, and baud at FRAME_SAMPLES a symbol of the input): for a signal far
    // above the noise, resampling, filtering and following its clock change nothing the
    // demodulator reads, and its own synchroniser takes a clock's small drift.
    bool as_is = false;
};

// What the conditioning did so far, for reports and tests.
struct ConditionStats {
    uint64_t input_samples = 0;
    uint64_t output_samples = 0;
    uint64_t padding = 0;   // zeros put before the first transmission's symbols
    int realignments = 0;   // later transmissions moved onto the frame grid
    int64_t moved = 0;      // samples inserted (> 0) or dropped (< 0) by those moves
    uint64_t clipped = 0;   // samples clipped to the 16-bit range
    uint64_t muted = 0;     // samples the squelch gave out as zeros
    double follow_ppm = 0;  // the clock's latest correction against the planned ratio
    double follow_min_ppm = 0;
    double follow_max_ppm = 0;
};

class Conditioner {
  public:
    // Two bands, one around each tone, keep the tones and their keying's main lobes: from
    // kToneBandBaud symbol rates below a tone to as far above it (at half gain), with edges
    // kTransitionBaud symbol rates wide. Narrower, the filter rings into the next symbol;
    // wider, it lets in noise that wins the tracker's search for the strongest bin.
    static constexpr double kToneBandBaud = 1.0;
    static constexpr double kTransitionBaud = 1.0;
    static constexpr double kStopbandDb = 70.0;

    explicit Conditioner(const ConditionPlan& plan);
    ~Conditioner();
    Conditioner(const Conditioner&) = delete;
    Conditioner& operator=(const Conditioner&) = delete;

    // Conditions `in` and appends what is ready to `out`. Samples are held while the phase
    // of a transmission's symbols is being found (a fifth of a second at its start) and while
    // no carrier is heard (up to about a second), so that a shift can go before the symbols.
    void feed(std::span<const int16_t> in, std::vector<int16_t>& out);
    // Ends the input and appends everything still held.
    void finish(std::vector<int16_t>& out);

    // Live (ConditionPlan::live), how long after its last symbol arrives a character of
    // `character_symbols` symbols comes out, at most: at a transmission's start and after.
    static double liveDelaySeconds(double baud, double character_symbols);

    double rate() const;   // conditioned samples per second: FRAME_SAMPLES * baud
    double ratio() const;  // conditioned samples per input sample, as planned
    double lowHz() const;  // the outer edges of the two bands, where the gain is half
    double highHz() const;
    int taps() const;  // 0, the band edges 0 too: the samples as they are (ConditionPlan::as_is)
    // Seconds into the input of conditioned sample `index`; ask in increasing order.
    double inputTime(uint64_t index);
    const ConditionStats& stats() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Scales x by gain and rounds it to 16-bit samples in q (as long as x): to nearest, ties to
// even, as nearbyint() in the default rounding mode, clipped to the 16-bit range; returns how
// many were clipped. What the conditioning gives the demodulator.
uint64_t quantise(std::span<const double> x, double gain, std::span<int16_t> q);

// Whether a signal of FRAME_SAMPLES samples a symbol at `rate` needs its band-pass: how far, in
// dB, the strongest bin outside the bands the band-pass keeps (a tone ± 1.5 baud) stays below
// the strongest inside them, in the worst of the frames that hold the signal, for `x` framed
// and windowed as the demodulator frames it once its symbols, beginning at `symbol_start`, are
// on the frame grid (bins below SEARCH_BINS, the ones the tracker searches). Far below, the
// band-pass changes none of the tracker's choices. -infinity when fewer than 8 frames hold
// the signal.
double bandMarginDb(std::span<const int16_t> x, double rate, double symbol_start, double mark_hz,
                    double space_hz);

// The band-pass filter's taps for a band from low_hz to high_hz (half-gain edges) at rate Hz,
// with edges transition_hz wide and the stopband at least stopband_db down: a Kaiser-windowed
// sinc of odd length, unit gain in the passband.
std::vector<double> bandPassTaps(double rate, double low_hz, double high_hz, double transition_hz,
                                 double stopband_db);

}  // namespace fsk::rx
