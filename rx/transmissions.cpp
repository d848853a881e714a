// The transmission finder (see transmissions.h): a short-time spectrum about a symbol long, the
// strongest bin of each frame among the bins that rise above their own recent mean, and per
// block a histogram of those bins. Two peaks in a block's histogram a few bins apart are
// keying. A bin that stays at its mean (a whistle, hum) is never taken, so a steady tone louder
// than the signal does not hide it; noise spreads its strongest bins over the whole band.
#include "rx/transmissions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/fft.h"

namespace fsk::rx {

namespace {

// A bin is a candidate in a frame when its power exceeds its mean of the last seconds by this
// factor, and its power varies from frame to frame by at least this much (the variance over the
// squared mean): a keyed tone on a fraction d of the time stands at 1/d times its mean while it
// sounds and varies by 1/d - 1; a steady tone varies by no more than the noise on it.
constexpr double kRise = 1.2;
constexpr double kMinVariation = 0.1;
constexpr uint64_t kWarmUpFrames = 8;
// ...and the frame's median bin by this factor (noise's strongest bin exceeds it in about one
// frame of twenty).
constexpr double kAboveMedian = 12.0;
constexpr double kBelowStrongest = 1e-3;
// The mean's time constant, seconds.
constexpr double kMeanSeconds = 2.0;
// Tones closer than this many bins are one.
constexpr int kSameBins = 2;
// A frame of its tones counts while another was among the last kRecentFrames frames.
constexpr int kRecentFrames = 8;
constexpr int kPairedHits = 2;
// A stretch inside a transmission where its tones are not heard for this many frames (about a
// quarter of a second) is quiet: what stands there is noise, or nothing. Its edges keep this many
// frames of margin.
constexpr uint64_t kQuietFrames = 24;
// A quiet stretch of this many frames (about a second) ends a transmission: another follows.
constexpr uint64_t kSplitFrames = 96;
constexpr uint64_t kMarginFrames = 2;
// Over a whole block the tones' bins stand out far more surely than in one frame: noise's
// powers over the frame's median average 1 / ln 2, each frame's spread as much again, so that
// a block's mean in a bin lies this many of its spreads above that at most in noise alone,
// while keyed tones 3 dB above the noise in their bins exceed it (one frame needs about 9 dB
// to pass kAboveMedian). Such a block keeps a weak transmission whole (no quiet stretch, no
// split) and finds where it began.
constexpr double kBlockSpreads = 6.0;
// Only for a transmission this weak: where its tones' bins average less than this over a keyed
// block, single frames of it are often lost in the noise. A stronger one stands out frame by
// frame, and where it does not, that is a gap to be silenced, even inside a block.
constexpr double kWeakBlockRise = 20.0;
// Blocks kept for looking back to where a transmission began (about half a minute).
constexpr std::size_t kHistoryBlocks = 64;

std::size_t transformSize(double rate) {
    // About 10 ms: a symbol at 100 baud, a few at 300, a fraction at 45 baud.
    std::size_t n = 32;
    while (n < 4096 && static_cast<double>(2 * n) <= rate / 75.0) {
        n *= 2;
    }
    return n;
}

}  // namespace

// Quickselect with a three-way split written without branches on the values: nth_element's
// branches on noise's powers go either way at random, and mispredicted they make it twice as
// slow as this, every frame. (On a clean tone's orderly spectrum nth_element is the quicker,
// but the search as a whole costs the same there either way.)
double kthSmallest(std::vector<double>& v, std::size_t k, std::vector<double>& scratch) {
    std::size_t lo = 0, hi = v.size();
    scratch.resize(v.size());
    for (;;) {
        const std::size_t n = hi - lo;
        if (n <= 2) {
            std::sort(v.begin() + static_cast<std::ptrdiff_t>(lo),
                      v.begin() + static_cast<std::ptrdiff_t>(hi));
            return v[k];
        }
        // The pivot: the median of the first, middle and last.
        const double a = v[lo], b = v[lo + n / 2], c = v[hi - 1];
        const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        // Smaller ones from the front of the scratch, larger from its back.
        std::size_t less = 0, more = 0;
        double* const front = scratch.data();
        double* const back = scratch.data() + n - 1;
        for (std::size_t i = lo; i < hi; ++i) {
            const double x = v[i];
            front[less] = x;
            less += static_cast<std::size_t>(x < pivot);
            *(back - more) = x;
            more += static_cast<std::size_t>(x > pivot);
        }
        if (k < lo + less) {
            std::copy(front, front + less, v.begin() + static_cast<std::ptrdiff_t>(lo));
            hi = lo + less;
        } else if (k >= hi - more) {
            std::reverse_copy(back - more + 1, back + 1,
                              v.begin() + static_cast<std::ptrdiff_t>(hi - more));
            lo = hi - more;
        } else {
            return pivot;
        }
    }
}

// (std::max_element took most of a frame's time besides the median.)
double largest(const std::vector<double>& v) {
    double m[4] = {v[0], v[0], v[0], v[0]};
    std::size_t i = 0;
    for (; i + 4 <= v.size(); i += 4) {
        for (int j = 0; j < 4; ++j) {
            m[j] = std::max(m[j], v[i + static_cast<std::size_t>(j)]);
        }
    }
    for (; i < v.size(); ++i) {
        m[0] = std::max(m[0], v[i]);
    }
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

TransmissionFinder::TransmissionFinder(double rate)
    : rate_(rate > 0 && std::isfinite(rate) ? rate : 48000.0),
      n_(transformSize(rate_)),
      // (At most a few hundred frames, whatever the rate: a block's spectra are held.)
      frames_per_block_(std::clamp<std::size_t>(
          static_cast<std::size_t>(std::lround(0.5 * rate_ / static_cast<double>(n_))), 8, 256)),
      window_(n_),
      z_(n_),
      histogram_(n_ / 2 + 1, 0) {
    for (std::size_t i = 0; i < n_; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(n_));
    }
    buf_.reserve(n_);
}

void TransmissionFinder::feed(std::span<const int16_t> samples,
                              std::vector<TransmissionSpan>& out) {
    std::size_t at = 0;
    while (at < samples.size()) {
        const std::size_t take = std::min(2 * n_ - buf_.size(), samples.size() - at);
        buf_.insert(buf_.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                    samples.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        if (buf_.size() == 2 * n_) {
            transform(2, out);
            buf_.clear();
        }
    }
}

void TransmissionFinder::finish(std::vector<TransmissionSpan>& out) {
    if (buf_.size() >= n_) {
        transform(1, out);
    }
    buf_.clear();
    if (frames_ > 0) {
        remember();
        block(out);
        frames_ = 0;
        block_rise_.clear();
    }
    close(out);
}

// Two real frames in one complex transform, the second as the imaginary part: each frame's
// spectrum is then the even or the odd part of the result.
void TransmissionFinder::transform(int count, std::vector<TransmissionSpan>& out) {
    for (std::size_t i = 0; i < n_; ++i) {
        z_[i] = Complex{window_[i] * buf_[i], count == 2 ? window_[i] * buf_[n_ + i] : 0.0};
    }
    fft(z_);
    const std::size_t bins = n_ / 2 + 1;
    power_.resize(bins);
    second_.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const std::size_t j = k == 0 ? 0 : n_ - k;
        const double ar = z_[k].re + z_[j].re, ai = z_[k].im - z_[j].im;
        const double br = z_[k].im + z_[j].im, bi = z_[k].re - z_[j].re;
        power_[k] = 0.25 * (ar * ar + ai * ai);
        second_[k] = 0.25 * (br * br + bi * bi);
    }
    frame(out);
    if (count == 2) {
        power_.swap(second_);
        frame(out);
    }
}

void TransmissionFinder::frame(std::vector<TransmissionSpan>& out) {
    const std::size_t bins = n_ / 2 + 1;
    if (mean_.empty()) {
        mean_.assign(bins, 0.0);
        square_.assign(bins, 0.0);
    }
    // The input's first seconds: the mean of all frames so far, so that neither a whistle there
    // from the start nor a keyed tone is taken for a rise, or missed, while the mean settles.
    ++frames_seen_;
    const double alpha = std::max(1.0 / static_cast<double>(frames_seen_),
                                  static_cast<double>(n_) / rate_ / kMeanSeconds);
    // The means need a few frames before a rise above them means anything.
    const bool first = frames_seen_ <= kWarmUpFrames;
    // A tone must also stand well above the frame's typical bin: noise alone rarely reaches
    // this, a tone 10 dB above the noise in its bin mostly does.
    sorted_.assign(power_.begin() + 2, power_.end() - 1);
    // ...and not far below the frame's strongest bin: a steady tone's side lobes, which its
    // phase against the frame moves from frame to frame, are no keying.
    const double strongest = largest(sorted_);
    const double median = kthSmallest(sorted_, sorted_.size() / 2, scratch_);
    double best_power = std::max(kAboveMedian * median, kBelowStrongest * strongest);
    std::size_t best = 0;
    for (std::size_t k = 2; !first && k + 1 < bins; ++k) {
        // A bin that varies (a keyed tone, noise) and stands above its mean now; a steady tone
        // varies little, however loud. (The loudest test first: few bins pass it.)
        const double p = power_[k];
        const double m = mean_[k];
        if (p > best_power && p > kRise * m &&
            (m > 0 ? square_[k] / (m * m) - 1.0 : 0.0) > kMinVariation) {
            best = k;
            best_power = p;
        }
    }
    if (best != 0) {
        ++histogram_[best];
    }
    // (Apart from the search, so that these loops run in vector registers.)
    for (std::size_t k = 2; k + 1 < bins; ++k) {
        const double p = power_[k];
        mean_[k] += alpha * (p - mean_[k]);
        square_[k] += alpha * (p * p - square_[k]);
    }
    // The frame's powers against its median, for whether the tones stand out of the noise
    // once the block tells which they are.
    const std::size_t at = block_rise_.size();
    block_rise_.resize(at + bins, 0.0f);
    if (median > 0) {
        float* rise = block_rise_.data() + at;
        for (std::size_t k = 0; k < bins; ++k) {
            rise[k] = static_cast<float>(power_[k] / median);
        }
    }
    if (++frames_ == frames_per_block_) {
        remember();
        block(out);
        frames_ = 0;
        std::fill(histogram_.begin(), histogram_.end(), 0);
        block_rise_.clear();
    }
}

// The block's mean of each bin's power over its frame's median, kept for the last blocks.
void TransmissionFinder::remember() {
    const std::size_t bins = n_ / 2 + 1;
    const std::size_t frames = block_rise_.size() / bins;
    std::vector<float> mean(bins, 0.0f);
    if (history_.size() == kHistoryBlocks) {
        mean.swap(history_.front());
        std::fill(mean.begin(), mean.end(), 0.0f);
        history_.pop_front();
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float* rise = block_rise_.data() + f * bins;
        for (std::size_t k = 0; k < bins; ++k) {
            mean[k] += rise[k];
        }
    }
    for (float& v : mean) {
        v /= static_cast<float>(std::max<std::size_t>(frames, 1));
    }
    history_.push_back(std::move(mean));
    history_frames_.push_back(frames);
    if (history_frames_.size() > history_.size()) {
        history_frames_.pop_front();
    }
}

void TransmissionFinder::block(std::vector<TransmissionSpan>& out) {
    const uint64_t index = blocks_++;
    const int bins = static_cast<int>(histogram_.size());
    auto group = [&](int k) {
        uint32_t c = histogram_[static_cast<std::size_t>(k)];
        if (k > 0) {
            c += histogram_[static_cast<std::size_t>(k - 1)];
        }
        if (k + 1 < bins) {
            c += histogram_[static_cast<std::size_t>(k + 1)];
        }
        return c;
    };
    int a = 0;
    uint32_t ca = 0;
    for (int k = 1; k < bins; ++k) {
        if (const uint32_t c = group(k); c > ca) {
            a = k;
            ca = c;
        }
    }
    int b = 0;
    uint32_t cb = 0;
    for (int k = 1; k < bins; ++k) {
        if (std::abs(k - a) > kSameBins) {
            if (const uint32_t c = group(k); c > cb) {
                b = k;
                cb = c;
            }
        }
    }
    // Noise gives each group of three bins about half a frame a block, and four in a minute's
    // worst block; keying gives its two tones a good part of the frames each, and still six or
    // more in most blocks at 10 dB in the tones' bins.
    const uint32_t need = std::max<uint32_t>(6, static_cast<uint32_t>(frames_per_block_ / 8));
    const bool keyed = ca >= need && cb >= need;
    // A tone on a bin's centre fills that bin's group and both neighbours' alike: the peak is
    // the group's centroid, which also places a tone between two bins.
    const auto centroid = [&](int k) {
        double sum = 0, weighted = 0;
        for (int j = std::max(0, k - 1); j <= std::min(bins - 1, k + 1); ++j) {
            sum += histogram_[static_cast<std::size_t>(j)];
            weighted += j * static_cast<double>(histogram_[static_cast<std::size_t>(j)]);
        }
        return sum > 0 ? weighted / sum : static_cast<double>(k);
    };
    const double low_at = std::min(centroid(a), centroid(b));
    const double high_at = std::max(centroid(a), centroid(b));
    const int low = static_cast<int>(std::lround(low_at)),
              high = static_cast<int>(std::lround(high_at));
    const auto near = [](int x, int y) { return std::abs(x - y) <= kSameBins; };
    if (keyed) {
        // Another sender's pair; one tone of the pair with another (a whistle, a product of
        // clipping) is the same transmission.
        if (open_ &&
            !(near(low, low_) || near(high, high_) || near(low, high_) || near(high, low_))) {
            close(out);
        }
        if (!open_) {
            open_ = true;
            first_block_ = index;
            low_ = low;
            high_ = high;
            low_sum_ = high_sum_ = 0;
            keyed_blocks_ = 0;
            recent_ = 0;
            any_hit_ = false;
            stood_ = false;
            covered_ = 0;
            strength_ = toneRise(history_.back().data());
            quiet_.clear();
            // Keying too weak to show in the histograms may have begun earlier: the blocks
            // before, as long as they are heard as a whole at these tones.
            const uint64_t kept = history_.size();
            while (first_block_ > closed_until_ && index - first_block_ + 1 < kept) {
                const std::size_t at =
                    static_cast<std::size_t>(kept - 1 - (index - first_block_ + 1));
                if (!blockStands(history_[at].data(), history_frames_[at])) {
                    break;
                }
                --first_block_;
            }
        }
        last_block_ = index;
        if (near(low, low_) && near(high, high_)) {
            low_sum_ += low_at;
            high_sum_ += high_at;
            ++keyed_blocks_;
            strength_ = std::max(strength_, toneRise(history_.back().data()));
        }
        heard(index, out);
        return;
    }
    // A block with one of the tones clearly present (an idle line, a fade's edge) keeps the
    // transmission open; so do a few blocks without either.
    if (!open_) {
        return;
    }
    if (ca >= need && (near(a, low_) || near(a, high_))) {
        last_block_ = index;
    }
    // Frames of the tones at the start of a quiet block (the last character before a pause,
    // or the input's last, short, block) are heard all the same.
    heard(index, out);
    if (index > last_block_ + kGapBlocks) {
        close(out);
    }
}

double TransmissionFinder::toneRise(const float* mean_rise) const {
    const int bins = static_cast<int>(n_ / 2 + 1);
    double rise = 0;
    for (const int tone : {low_, high_}) {
        for (int k = std::max(1, tone - 1); k <= std::min(bins - 1, tone + 1); ++k) {
            rise = std::max(rise, static_cast<double>(mean_rise[k]));
        }
    }
    return rise;
}

bool TransmissionFinder::blockStands(const float* mean_rise, std::size_t frames) const {
    if (frames == 0 || !(strength_ < kWeakBlockRise)) {
        return false;
    }
    const double level =
        (1.0 + kBlockSpreads / std::sqrt(static_cast<double>(frames))) / std::numbers::ln2;
    return toneRise(mean_rise) > level;
}

void TransmissionFinder::heard(uint64_t index, std::vector<TransmissionSpan>& out) {
    const std::size_t bins = n_ / 2 + 1;
    const std::size_t frames = block_rise_.size() / bins;
    // The whole block heard at the tones: its frames are no quiet stretch, whatever each shows.
    const bool block_stands = !history_.empty() && blockStands(history_.back().data(), frames);
    if (block_stands) {
        last_block_ = index;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        // One of the tones stands well out of the noise beside it in this frame (a fade's
        // trough too, while it does): noise alone reaches that in a tone's bins about once in
        // a thousand frames, so it counts with another such frame among the last few.
        const float* rise = block_rise_.data() + f * bins;
        bool stands = false;
        for (const int tone : {low_, high_}) {
            for (int k = std::max(1, tone - 1); k <= std::min(static_cast<int>(bins) - 1, tone + 1);
                 ++k) {
                stands = stands || rise[k] > kAboveMedian;
            }
        }
        recent_ = ((recent_ << 1) | (stands ? 1u : 0u)) & ((1u << kRecentFrames) - 1);
        const uint64_t frame = index * frames_per_block_ + f;
        if (block_stands && any_hit_) {
            covered_ = frame;
        }
        if (!stands) {
            continue;
        }
        // The tones are back from the first of the pair of frames that count.
        const uint64_t back = stood_ && frame - last_stood_ < kRecentFrames ? last_stood_ : frame;
        stood_ = true;
        last_stood_ = frame;
        if (std::popcount(recent_) < kPairedHits) {
            continue;
        }
        // (The last frame heard, or covered by a block heard as a whole.)
        const uint64_t last = std::max(last_hit_, covered_);
        if (any_hit_ && frame > last + kSplitFrames) {
            // A long silence: what follows is another transmission, measured on its own (a
            // sender of another level or clock, with the same tones).
            const uint64_t resumed = (back > kMarginFrames ? back - kMarginFrames : 0) * n_;
            close(out);
            open_ = true;
            first_block_ = index;
            start_ = resumed;
            keyed_blocks_ = 0;
            low_sum_ = high_sum_ = 0;
            last_block_ = index;
        } else if (any_hit_ && frame > last + kQuietFrames) {
            // Heard again after a quiet stretch: noise or nothing stood there, not the tones.
            quiet_.emplace_back((last + 1 + kMarginFrames) * n_, (back - kMarginFrames) * n_);
        }
        any_hit_ = true;
        last_hit_ = frame;
        last_block_ = index;  // keyed or not: a fade's trough, an idle line
    }
}

double TransmissionFinder::hearingLowHz() const {
    return (keyed_blocks_ > 0 ? low_sum_ / keyed_blocks_ : low_) * binHz();
}

double TransmissionFinder::hearingHighHz() const {
    return (keyed_blocks_ > 0 ? high_sum_ / keyed_blocks_ : high_) * binHz();
}

void TransmissionFinder::close(std::vector<TransmissionSpan>& out) {
    if (!open_) {
        return;
    }
    open_ = false;
    const uint64_t block = blockSamples();
    TransmissionSpan s;
    // A block of margin either side: the idle line before the first keyed block, and the last
    // character's end.
    s.start = start_ != kNoStart ? start_ : (first_block_ > 0 ? first_block_ - 1 : 0) * block;
    start_ = kNoStart;
    // Two frames after the last one heard: the last stop bit's frame complete.
    s.end = (last_block_ + 2) * block;
    // A later transmission found looking back begins after this one's end and its margin.
    closed_until_ = last_block_ + 3;
    if (any_hit_) {
        s.end = std::min(s.end, (last_hit_ + 1 + kMarginFrames) * n_);
    }
    s.quiet.swap(quiet_);
    quiet_.clear();
    // The tones where the keyed blocks put them on average.
    s.low_hz = hearingLowHz();
    s.high_hz = hearingHighHz();
    out.push_back(s);
}

}  // namespace fsk::rx
