// Conditioning: libsoxr's resampler at a fixed ratio with a cubic step for the clock's
// corrections, a band-pass around each tone by fast convolution, and the alignment of symbols to
// frames with the clock-following loop (see condition.h).
#include "rx/condition.h"

#include <fskdemod/constants.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/complex.h"
#include "dsp/fft.h"
#include "dsp/frame.h"
#include "rx/measure.h"

namespace fsk::rx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFrame = FRAME_SAMPLES;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50 && term > 1e-17 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

double sinc(double x) {
    return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

// Linear convolution with a long FIR by overlap-save. Two consecutive blocks of the real
// input travel as the real and imaginary parts of one transform, since the taps are real.
// The output is delayed by nothing: the filter's (taps - 1) / 2 samples of delay are dropped.
// The transform is the shortest that holds a block as long as the taps: twice as long costs
// as many operations a sample and twice the memory. Live, a block is transformed alone: nothing
// comes out until a block is complete, and a pair of blocks would hold a byte's text longer.
class BandPass {
  public:
    BandPass(const std::vector<double>& taps, bool live) : m_(taps.size()), blocks_(live ? 1 : 2) {
        n_ = 1024;
        while (n_ < 2 * m_) {
            n_ *= 2;
        }
        l_ = n_ - m_ + 1;
        h_.assign(n_, Complex{0, 0});
        for (std::size_t k = 0; k < m_; ++k) {
            h_[k].re = taps[k] / static_cast<double>(n_);  // the inverse's 1/N folded in
        }
        // Both transforms leave their results in bit-reversed order, which is put right as the
        // products and the output are read: two passes over the block fewer. h_ stays so.
        fftBitReversed(h_);
        // Indices in an order that touches both i and its reversal a cache line at a time: i's
        // middle bits outermost, then its top two and bottom two. Sixteen such i lie on four
        // lines, and so do their reversals; in plain order every reversal is on a line of its
        // own, visited again only a quarter of the block later.
        const auto n = static_cast<uint32_t>(n_);
        const int bits = std::countr_zero(n);
        for (uint32_t mid = 0; mid < (n >> 4); ++mid) {
            for (uint32_t top = 0; top < 4; ++top) {
                for (uint32_t low = 0; low < 4; ++low) {
                    const uint32_t i = top << (bits - 2) | mid << 2 | low;
                    const uint32_t r = bitReversed(i, n);
                    if (r == i) {
                        fixed_.push_back(i);
                    } else if (r > i) {
                        pairs_.push_back({i, r});
                    }
                    if (i >= m_ - 1) {
                        out_order_.push_back({static_cast<uint32_t>(i - (m_ - 1)), r});
                    }
                }
            }
        }
        z_.resize(n_);
        buf_.assign(m_ - 1, 0.0);
        drop_ = (m_ - 1) / 2;
    }

    void push(std::span<const double> x, std::vector<double>& out) {
        buf_.insert(buf_.end(), x.begin(), x.end());
        pushed_ += x.size();
        run(out);
    }

    // Ends the input: the filter's tail comes out, as long as the input was.
    void flush(std::vector<double>& out) {
        const uint64_t want = pushed_;
        while (emitted_ < want) {
            buf_.resize(buf_.size() + blocks_ * l_, 0.0);
            const uint64_t before = emitted_;
            run(out);
            if (emitted_ > want) {
                out.resize(out.size() - static_cast<std::size_t>(emitted_ - want));
                emitted_ = want;
            }
            if (emitted_ == before) {
                break;
            }
        }
    }

  private:
    void run(std::vector<double>& out) {
        while (buf_.size() >= m_ - 1 + blocks_ * l_) {
            for (std::size_t j = 0; j < n_; ++j) {
                z_[j] = Complex{buf_[j], blocks_ == 2 ? buf_[l_ + j] : 0.0};
            }
            fftBitReversed(z_);
            // conj(Z[k] H[k]), so that the forward transform gives the inverse's conjugate,
            // put in natural order: Z[k] and H[k] both sit at r(k), and r(r(k)) = k.
            const auto product = [](Complex a, Complex b) {
                return Complex{a.re * b.re - a.im * b.im, -(a.re * b.im + a.im * b.re)};
            };
            for (const uint32_t i : fixed_) {
                z_[i] = product(z_[i], h_[i]);
            }
            for (const auto& [i, r] : pairs_) {
                const Complex at_i = product(z_[r], h_[r]);
                z_[r] = product(z_[i], h_[i]);
                z_[i] = at_i;
            }
            fftBitReversed(z_);
            emit(out, [](const Complex& z) { return z.re; });
            if (blocks_ == 2) {
                emit(out, [](const Complex& z) { return -z.im; });
            }
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(blocks_ * l_));
        }
    }

    // Output sample j - (m_ - 1) of the block (j >= m_ - 1) is part(z_[bitReversed(j)]).
    template <class Part>
    void emit(std::vector<double>& out, Part part) {
        const std::size_t at = out.size();
        if (drop_ > 0) {  // the first block only
            const std::size_t skip = std::min(drop_, n_ - (m_ - 1));
            drop_ -= skip;
            for (std::size_t j = m_ - 1 + skip; j < n_; ++j) {
                out.push_back(
                    part(z_[bitReversed(static_cast<uint32_t>(j), static_cast<uint32_t>(n_))]));
            }
        } else {
            out.resize(at + l_);
            double* o = out.data() + at;
            for (const auto& [k, r] : out_order_) {
                o[k] = part(z_[r]);
            }
        }
        emitted_ += out.size() - at;
    }

    std::size_t m_, n_, l_;
    std::size_t blocks_;          // blocks of input per transform
    std::vector<Complex> h_, z_;  // h_ in bit-reversed order
    // With r(i) the reversal of i's bits:
    std::vector<uint32_t> fixed_;                           // the i with r(i) = i
    std::vector<std::pair<uint32_t, uint32_t>> pairs_;      // i < r(i), and r(i)
    std::vector<std::pair<uint32_t, uint32_t>> out_order_;  // i - (m_ - 1) for i >= m_ - 1, r(i)
    std::vector<double> buf_;  // the last m_ - 1 samples taken, then the new ones
    std::size_t drop_;
    uint64_t pushed_ = 0, emitted_ = 0;
};

// Scales x[0, n) by gain and rounds it to whole numbers in [-65536, 65536], in r: to nearest,
// ties to even, as nearbyint() in the default rounding mode, without its library call (beyond
// 2^52 a double holds only whole numbers). Two at a time in SSE2, the same operations.
void roundScaled(const double* x, std::size_t n, double gain, int32_t* r) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d g = _mm_set1_pd(gain), lo = _mm_set1_pd(-65536.0), hi = _mm_set1_pd(65536.0);
    const __m128d magic = _mm_set1_pd(0x1.8p52);
    for (; i + 2 <= n; i += 2) {
        // maxpd and minpd as std::max and std::min, but for a NaN, which the band-pass of
        // 16-bit samples cannot give.
        const __m128d c = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(x + i), g), lo), hi);
        const __m128d v = _mm_sub_pd(_mm_add_pd(c, magic), magic);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r + i), _mm_cvttpd_epi32(v));
    }
#endif
    for (; i < n; ++i) {
        const double c = std::min(std::max(x[i] * gain, -65536.0), 65536.0);
        r[i] = static_cast<int32_t>((c + 0x1.8p52) - 0x1.8p52);
    }
}

// Where the phase-locked loop has put the resampler: input position per resampler output.
struct Anchor {
    uint64_t out;  // resampler output index from which `io` holds
    double in;     // input position of that output sample
    double io;     // input samples per output sample
};

}  // namespace

uint64_t quantise(std::span<const double> x, double gain, std::span<int16_t> q) {
    uint64_t clipped = 0;
    // A block at a time through whole numbers in 32 bits, the clipping without branches (the
    // compiler runs it in vector registers, and counts in 32 bits).
    constexpr std::size_t kBlock = 1024;
    int32_t r[kBlock];
    for (std::size_t at = 0; at < x.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, x.size() - at);
        roundScaled(x.data() + at, n, gain, r);
        int32_t c = 0;
        int16_t* out = q.data() + at;
        for (std::size_t i = 0; i < n; ++i) {
            const int32_t v = r[i];
            c += static_cast<int32_t>(v > 32767) | static_cast<int32_t>(v < -32768);
            out[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
        clipped += static_cast<uint32_t>(c);
    }
    return clipped;
}

double bandMarginDb(std::span<const int16_t> x, double rate, double symbol_start, double mark_hz,
                    double space_hz) {
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    // Frames whose kept bins reach a tenth of the typical frame's hold the signal; the others
    // (a pause, silence) show the tracker nothing the band-pass would change much.
    constexpr double kSignalShare = 0.1;
    constexpr std::size_t kMinFrames = 8;
    if (!(rate > 0) || !std::isfinite(symbol_start)) {
        return kNone;
    }
    const double baud = rate / kFrame;
    const double bin_hz = rate / FFT_SIZE;
    std::array<bool, SEARCH_BINS> kept{};
    for (int k = 0; k < SEARCH_BINS; ++k) {
        const double hz = k * bin_hz;
        kept[static_cast<std::size_t>(k)] =
            std::fabs(hz - mark_hz) <= 1.5 * baud || std::fabs(hz - space_hz) <= 1.5 * baud;
    }
    const double phase = std::fmod(symbol_start, kFrame);
    const auto first = static_cast<std::size_t>(std::lround(phase < 0 ? phase + kFrame : phase)) %
                       static_cast<std::size_t>(kFrame);
    const auto& window = analysisWindow();
    std::vector<Complex> z(FFT_SIZE);
    std::vector<double> in, out;
    for (std::size_t at = first; at + FRAME_SAMPLES <= x.size(); at += FRAME_SAMPLES) {
        for (std::size_t i = 0; i < FFT_SIZE; ++i) {
            z[i] = {i < FRAME_SAMPLES ? static_cast<double>(window[i]) * x[at + i] : 0.0, 0.0};
        }
        fft(z);
        double a = 0, b = 0;
        for (std::size_t k = 0; k < SEARCH_BINS; ++k) {
            const double p = z[k].re * z[k].re + z[k].im * z[k].im;
            (kept[k] ? a : b) = std::max(kept[k] ? a : b, p);
        }
        in.push_back(a);
        out.push_back(b);
    }
    if (in.size() < kMinFrames) {
        return kNone;
    }
    std::vector<double> sorted = in;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double level = kSignalShare * sorted[sorted.size() / 2];
    double worst = std::numeric_limits<double>::infinity();
    std::size_t frames = 0;
    for (std::size_t f = 0; f < in.size(); ++f) {
        if (in[f] > 0 && in[f] >= level) {
            ++frames;
            worst = std::min(worst, out[f] > 0 ? 10 * std::log10(in[f] / out[f])
                                               : std::numeric_limits<double>::infinity());
        }
    }
    return frames >= kMinFrames ? worst : kNone;
}

std::vector<double> bandPassTaps(double rate, double low_hz, double high_hz, double transition_hz,
                                 double stopband_db) {
    const double a = std::max(stopband_db, 21.0);
    const double beta =
        a > 50 ? 0.1102 * (a - 8.7) : 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
    const double dw = 2 * kPi * transition_hz / rate;
    int n = static_cast<int>(std::ceil((a - 8) / (2.285 * dw))) + 1;
    n |= 1;
    const double c = (n - 1) / 2.0;
    const double fl = std::clamp(low_hz / rate, 0.0, 0.5);
    const double fh = std::clamp(high_hz / rate, fl, 0.5);
    std::vector<double> h(static_cast<std::size_t>(n));
    const double i0 = besselI0(beta);
    for (int k = 0; k < n; ++k) {
        const double t = k - c;
        const double r = t / c;
        const double w = besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0;
        h[static_cast<std::size_t>(k)] =
            w * (2 * fh * sinc(2 * fh * t) - 2 * fl * sinc(2 * fl * t));
    }
    // Unit gain at the band's centre.
    const double fc = (fl + fh) / 2;
    double re = 0, im = 0;
    for (int k = 0; k < n; ++k) {
        re += h[static_cast<std::size_t>(k)] * std::cos(2 * kPi * fc * k);
        im -= h[static_cast<std::size_t>(k)] * std::sin(2 * kPi * fc * k);
    }
    const double g = std::hypot(re, im);
    if (g > 0) {
        for (double& v : h) {
            v /= g;
        }
    }
    return h;
}

struct Conditioner::Impl {
    // A transmission's symbol phase is taken from this many tone changes...
    static constexpr int kPhaseTransitions = 8;
    // ...or from those found within this many symbols of its first one, or this many seconds
    // at a low baud: the transmission's text is held meanwhile.
    static constexpr int kPhaseSymbols = 16;
    static constexpr double kPhaseSeconds = 0.2;
    // No tone change for this many symbols ends a transmission: the next is aligned anew.
    static constexpr int kGapSymbols = 100;
    // While no carrier is heard this many symbols are held back, room to shift the next one.
    static constexpr int kHoldSymbols = 100;
    // A new transmission off the grid by less than this is left to the loop.
    static constexpr double kRealignSamples = 24;
    // Tone changes further than this from the grid are taken for noise by the loop.
    static constexpr double kGateSamples = 80;
    // The loop corrects the measured ratio by at most this much: the measurement saw the
    // transmission's first seconds, so what is left is a wander from there (a sound card
    // warming up), not a clock error.
    static constexpr double kMaxCorrection = 0.001;
    // The loop steers by the mean phase error of about this many tone changes, not by the
    // last one: one change found early or late by noise moves the ratio by little.
    static constexpr double kErrorChanges = 16;
    // The loop: natural frequency and damping; slow, so that a clock that wanders over
    // seconds is followed while one tone change moves nothing much.
    static constexpr double kLoopHz = 0.02;
    static constexpr double kFastLoopHz = 0.05;
    static constexpr double kFastSeconds = 20;
    // Tone changes of a transmission gather near one phase; those of noise do not. Below this
    // length of their mean unit vector they are taken for noise and nothing is aligned.
    static constexpr double kMinCoherence = 0.5;
    static constexpr double kDamping = 0.8;
    // A transmission's first samples, up to this many, that would end a frame otherwise
    // silent are muted (see trimSliver()).
    static constexpr std::size_t kSliverSamples = 24;

    static double phaseSymbols(double baud) {
        return std::min<double>(kPhaseSymbols, kPhaseSeconds * baud);
    }

    ConditionPlan plan;
    double out_rate;
    double io0;                      // planned input samples per output sample
    double low_hz = 0, high_hz = 0;  // the band's outer edges; 0: no band
    soxr_t soxr = nullptr;
    std::unique_ptr<BandPass> band;
    int taps = 0;
    TransitionFinder finder;

    std::vector<double> in_buf, sx_buf, rs_buf, bp_buf;
    std::vector<int16_t> q_buf;
    std::vector<double> found;

    // Filtered samples not yet given out: index f of the stream before any shift is
    // held_start + position in held.
    std::deque<int16_t> held;
    uint64_t held_start = 0;
    uint64_t f_end = 0;  // filtered samples so far
    int64_t shift = 0;   // output index = f index + shift, for samples given out from now
    uint64_t out_count = 0;
    enum class State { Gap, Phase, Locked } state = State::Gap;
    bool first = true;
    double last_transition = -1e300;
    std::vector<double> phase_points;
    double phase_first = 0;

    // The loop's state: the relative correction of io0 and its integral part.
    double integral = 0;
    double correction = 0;
    double locked_seconds = 0;
    double mean_error = 0;  // the phase error filtered over kErrorChanges changes
    int outliers = 0;       // changes in a row far from mean_error
    bool ratio_dirty = false;

    std::deque<Anchor> anchors;  // in resampler output indices (f indices)
    uint64_t rs_out = 0;         // resampler outputs so far
    struct Move {
        uint64_t out;   // first output index after the move
        int64_t shift;  // shift from there on
    };
    std::deque<Move> moves;

    ConditionStats stats;

    explicit Impl(const ConditionPlan& p)
        : plan(p),
          out_rate(kFrame * p.baud),
          io0(p.input_rate / (kFrame * p.baud)),
          finder(kFrame * p.baud, p.mark_hz, p.space_hz, p.baud, 0.01 * p.tone_power) {
        if (!(p.input_rate > 0) || !(p.baud > 0) || !(p.mark_hz > 0) || !(p.space_hz > p.mark_hz)) {
            throw std::invalid_argument("conditioning needs a rate, a baud and two tones");
        }
        if (p.as_is) {
            if (io0 != 1 || !std::isfinite(p.symbol_start)) {
                throw std::invalid_argument(
                    "samples go out as they are only at 480 a symbol, from a known symbol start");
            }
        } else {
            makeFilters(p);
        }
        anchors.push_back({0, 0.0, io0});
        if (std::isfinite(p.symbol_start)) {
            // Output sample k stands for input sample k * io0.
            const double phase = std::fmod(p.symbol_start / io0, kFrame);
            pending_pad = static_cast<int64_t>(std::lround(phase > 0 ? kFrame - phase : -phase)) %
                          static_cast<int64_t>(kFrame);
            state = State::Locked;
            last_transition = 0;
        }
    }

    // The band-pass and the resampler; none for samples that go out as they are (band edges 0).
    void makeFilters(const ConditionPlan& p) {
        // A band around each tone: the noise between and beside them would otherwise win the
        // tracker's search for the strongest bin now and then.
        const double half = Conditioner::kToneBandBaud * p.baud;
        const double transition = Conditioner::kTransitionBaud * p.baud;
        low_hz = std::max(0.0, p.mark_hz - half);
        high_hz = std::min(out_rate / 2, p.space_hz + half);
        std::vector<double> h =
            bandPassTaps(out_rate, low_hz, p.mark_hz + half, transition, Conditioner::kStopbandDb);
        const std::vector<double> upper = bandPassTaps(out_rate, p.space_hz - half, high_hz,
                                                       transition, Conditioner::kStopbandDb);
        for (std::size_t i = 0; i < h.size(); ++i) {
            h[i] += upper[i];
        }
        taps = static_cast<int>(h.size());
        band = std::make_unique<BandPass>(h, p.live);

        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        // At the planned ratio, fixed: libsoxr's variable-rate mode costs ten times as much,
        // and the loop's corrections of a few hundred ppm are left to fractional().
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr = soxr_create(p.input_rate, out_rate, 1, &error, &io, &q, nullptr);
        if (error != nullptr) {
            soxr_delete(soxr);
            throw std::runtime_error(std::string("resampler: ") + error);
        }
    }

    // Zeros before the first sample that put the measured symbols on the grid; -1: none.
    int64_t pending_pad = -1;
    // Samples read as they are still to be muted before the first symbol (see padStart()).
    std::size_t as_is_sliver = 0;

    void padStart(std::vector<int16_t>& out) {
        if (pending_pad < 0) {
            return;
        }
        const int64_t move = pending_pad;
        pending_pad = -1;
        first = false;
        out.insert(out.end(), static_cast<std::size_t>(move), 0);
        out_count += static_cast<uint64_t>(move);
        shift += move;
        stats.padding = static_cast<uint64_t>(move);
        // Read as they are, the few samples before the first symbol that the padding leaves
        // alone in a frame of zeros are muted, as after any silence (see trimSliver()): noise
        // there has a nearly flat spectrum on which the tracker may lock, and the idle line
        // that follows then reads as a jump, the text decoder taking a false framing.
        if (plan.as_is && move > 0 && kFrame - static_cast<double>(move) <= kSliverSamples) {
            as_is_sliver = static_cast<std::size_t>(kFrame - static_cast<double>(move));
        }
        // From the first zero on: they stand for the time before the first sample.
        if (move != 0) {
            moves.push_back({0, shift});
        }
    }

    ~Impl() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
    }

    void resample(const double* in, std::size_t n, std::vector<double>& out) {
        std::size_t done_in = 0;
        for (;;) {
            const std::size_t room = static_cast<std::size_t>((n - done_in) / io0 * 1.1) + 1024;
            const std::size_t at = out.size();
            out.resize(at + room);
            std::size_t idone = 0, odone = 0;
            const soxr_error_t e = soxr_process(soxr, in ? in + done_in : nullptr, n - done_in,
                                                &idone, out.data() + at, room, &odone);
            out.resize(at + odone);
            done_in += idone;
            if (e != nullptr) {
                throw std::runtime_error(std::string("resampler: ") + e);
            }
            if (in != nullptr ? done_in >= n : odone == 0) {
                break;
            }
        }
    }

    // The loop's correction: steps through the resampled samples by 1 + correction per
    // output, interpolating between them by a Catmull-Rom cubic. Its images lie near the
    // rate, far above the band, which the band-pass removes; at the steps' exact integers it
    // gives the resampled samples as they are.
    std::vector<double> fd = std::vector<double>(1, 0.0);  // fd[k]: resampled sample k - 1
    double fd_pos = 0;  // position of the next output, in resampled samples after fd[1]
    double step = 1;

    void fractional(const std::vector<double>& x, bool end, std::vector<double>& out) {
        fd.insert(fd.end(), x.begin(), x.end());
        if (end) {
            fd.insert(fd.end(), 3, 0.0);
        }
        // Written in place: room for every output this call can give, the rest given back.
        const std::size_t at = out.size();
        const double span = static_cast<double>(fd.size()) - fd_pos;
        const std::size_t room = span > 0 ? static_cast<std::size_t>(span / step) + 2 : 0;
        out.resize(at + room);
        double* o = out.data() + at;
        const double* f = fd.data();
        double pos = fd_pos;
        std::size_t k = 0;
        if (step == 1.0 && pos == std::floor(pos)) {
            // The clock not followed: every output falls on a resampled sample, t = 0, and the
            // cubic gives p1 + (+-0), which is p1 but for a zero's sign.
            const auto at_sample = static_cast<std::size_t>(pos);
            const std::size_t n =
                fd.size() > at_sample + 3 ? std::min(room, fd.size() - at_sample - 3) : 0;
            for (; k < n; ++k) {
                const double p1 = f[at_sample + k + 1];
                o[k] = p1 != 0.0 ? p1 : cubic(f + at_sample + k, 0.0);
            }
            pos += static_cast<double>(n);
        }
        for (;; ++k) {
            const auto i = static_cast<std::size_t>(pos);
            if (i + 3 >= fd.size() || k == room) {
                break;
            }
            o[k] = cubic(f + i, pos - static_cast<double>(i));
            pos += step;
        }
        out.resize(at + k);
        fd_pos = pos;
        const auto drop = std::min(static_cast<std::size_t>(fd_pos), fd.size());
        fd.erase(fd.begin(), fd.begin() + static_cast<std::ptrdiff_t>(drop));
        fd_pos -= static_cast<double>(drop);
    }

    // The Catmull-Rom cubic through p[1] and p[2], at t in [0, 1) between them.
    static double cubic(const double* p, double t) {
        const double p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
        return p1 +
               0.5 * t *
                   (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
    }

    void setRatio() {
        if (!ratio_dirty) {
            return;
        }
        ratio_dirty = false;
        const double io = io0 * (1 + correction);
        const Anchor& last = anchors.back();
        anchors.push_back({rs_out, last.in + static_cast<double>(rs_out - last.out) * last.io, io});
        step = 1 + correction;
    }

    void run(const double* in, std::size_t n, bool end, std::vector<int16_t>& out) {
        padStart(out);
        sx_buf.clear();
        resample(in, n, sx_buf);
        rs_buf.clear();
        fractional(sx_buf, end, rs_buf);
        rs_out += rs_buf.size();
        bp_buf.clear();
        band->push(rs_buf, bp_buf);
        if (end) {
            band->flush(bp_buf);
        }
        q_buf.resize(bp_buf.size());
        stats.clipped += quantise(bp_buf, plan.gain, q_buf);
        found.clear();
        finder.feed(q_buf, found);
        squelch(q_buf);
        if (end) {
            flushSquelch(q_buf);
        }
        held.insert(held.end(), q_buf.begin(), q_buf.end());
        f_end += q_buf.size();
        for (double t : found) {
            transition(t, out);
        }
        if (state == State::Locked &&
            static_cast<double>(f_end) - last_transition > kGapSymbols * kFrame) {
            state = State::Gap;
        }
        if (state == State::Phase &&
            static_cast<double>(f_end) - phase_first > phaseSymbols(plan.baud) * kFrame) {
            align(out);
        }
        if (end && state == State::Phase) {
            align(out);
        }
        if (state == State::Locked || end) {
            give(held.size(), out);
        } else if (held.size() > kHoldSymbols * kFrame && state == State::Gap) {
            give(held.size() - static_cast<std::size_t>(kHoldSymbols * kFrame), out);
        }
        setRatio();
    }

    // Opens at the first block above the level, closes after kHangBlocks blocks below it.
    static constexpr std::size_t kSquelchBlock = FRAME_SAMPLES / 4;
    static constexpr int kHangBlocks = 8;
    std::vector<int16_t> sq_block;  // samples of the block in progress
    std::vector<int16_t> sq_out;
    int below = kHangBlocks;  // blocks in a row below the level
    bool open() const { return plan.squelch_rms <= 0 || below < kHangBlocks; }

    // Decides block by block; a block goes out whole once decided, so it is held until full.
    void squelch(std::vector<int16_t>& q) {
        if (plan.squelch_rms <= 0) {
            return;
        }
        sq_out.clear();
        std::size_t at = 0;
        while (at < q.size()) {
            const std::size_t take = std::min(kSquelchBlock - sq_block.size(), q.size() - at);
            sq_block.insert(sq_block.end(), q.begin() + static_cast<std::ptrdiff_t>(at),
                            q.begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take;
            if (sq_block.size() < kSquelchBlock) {
                break;
            }
            // Exact in 64 bits, in any order.
            int64_t e = 0;
            for (int16_t x : sq_block) {
                e += int64_t{x} * x;
            }
            below = static_cast<double>(e) < plan.squelch_rms * plan.squelch_rms * kSquelchBlock
                        ? below + 1
                        : 0;
            if (!open()) {
                std::fill(sq_block.begin(), sq_block.end(), 0);
                stats.muted += sq_block.size();
                below = kHangBlocks;
            }
            sq_out.insert(sq_out.end(), sq_block.begin(), sq_block.end());
            sq_block.clear();
        }
        q.swap(sq_out);
    }

    void flushSquelch(std::vector<int16_t>& q) {
        if (!open()) {
            std::fill(sq_block.begin(), sq_block.end(), 0);
        }
        q.insert(q.end(), sq_block.begin(), sq_block.end());
        sq_block.clear();
    }

    void transition(double t, std::vector<int16_t>& out) {
        switch (state) {
            case State::Gap:
                state = State::Phase;
                phase_first = t;
                phase_points.assign(1, t);
                break;
            case State::Phase:
                phase_points.push_back(t);
                if (static_cast<int>(phase_points.size()) >= kPhaseTransitions) {
                    align(out);
                }
                break;
            case State::Locked:
                follow(t);
                break;
        }
        last_transition = t;
    }

    // The phase error of a tone change at f index t against the frame grid, in [-240, 240).
    double gridError(double t) const {
        double e = std::fmod(t + static_cast<double>(shift), kFrame);
        if (e < 0) {
            e += kFrame;
        }
        return e >= kFrame / 2 ? e - kFrame : e;
    }

    void follow(double t) {
        if (!plan.follow_clock || !open()) {
            return;
        }
        const double raw = gridError(t);
        // A change far from the grid, or far from where the recent ones were, is noise.
        // A run of them means the phase moved: the mean starts again from there.
        if (std::fabs(raw) > kGateSamples) {
            return;
        }
        if (std::fabs(raw - mean_error) > kGateSamples / 2) {
            if (++outliers < 8) {
                return;
            }
            mean_error = raw;
        }
        outliers = 0;
        mean_error += (raw - mean_error) / kErrorChanges;
        const double e = mean_error;
        // A proportional and an integral part (a second-order loop). The integral grows by
        // the error times the time since the last change, counted at most a few symbols so
        // that the change after a pause weighs like any other. The loop starts faster, to
        // pull in what a stream's first seconds left of the clock error, then slows down.
        const double dt = std::clamp(t - last_transition, 0.0, 12 * kFrame) / out_rate;
        locked_seconds += dt;
        const double wn = 2 * kPi * (locked_seconds < kFastSeconds ? kFastLoopHz : kLoopHz);
        integral += wn * wn / out_rate * e * dt;
        integral = std::clamp(integral, -kMaxCorrection, kMaxCorrection);
        correction = std::clamp(integral + 2 * kDamping * wn / out_rate * e, -kMaxCorrection,
                                kMaxCorrection);
        stats.follow_ppm = correction * 1e6;
        stats.follow_min_ppm = std::min(stats.follow_min_ppm, stats.follow_ppm);
        stats.follow_max_ppm = std::max(stats.follow_max_ppm, stats.follow_ppm);
        ratio_dirty = true;
    }

    // Puts the held transmission's symbols on the grid by a shift at the start of what is
    // held, which lies before its first tone change: zeros before the first transmission,
    // else whichever of inserting zeros or dropping samples moves less.
    void align(std::vector<int16_t>& out) {
        // The first change is the first start bit's leading edge. With 1.5 stop bits every
        // other character starts half a symbol off it: only the changes within a quarter
        // symbol of its phase place the grid, so that it lies on the start bits as sent.
        const double first_error = gridError(phase_points.front());
        double x = 0, y = 0;
        for (double t : phase_points) {
            const double e = gridError(t);
            if (std::fabs(std::remainder(e - first_error, kFrame)) > kFrame / 4) {
                continue;
            }
            const double a = 2 * kPi * e / kFrame;
            x += std::cos(a);
            y += std::sin(a);
        }
        if (std::hypot(x, y) < kMinCoherence * static_cast<double>(phase_points.size())) {
            state = State::Gap;
            return;
        }
        state = State::Locked;
        double phase = std::atan2(y, x) * kFrame / (2 * kPi);  // [-240, 240]
        int64_t move = 0;
        if (first) {
            move = static_cast<int64_t>(std::lround(phase < 0 ? -phase : kFrame - phase)) %
                   static_cast<int64_t>(kFrame);
        } else if (std::fabs(phase) >= kRealignSamples) {
            move = -static_cast<int64_t>(std::lround(phase));
            // Only held samples can be dropped: those before the first change.
            const double room = phase_first - static_cast<double>(held_start);
            if (move < 0 && static_cast<double>(-move) > room) {
                move += static_cast<int64_t>(kFrame);
            }
        }
        if (move > 0) {
            out.insert(out.end(), static_cast<std::size_t>(move), 0);
            out_count += static_cast<uint64_t>(move);
        } else if (move < 0) {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(-move), held.size());
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
            held_start += n;
        }
        shift += move;
        mean_error = 0;
        outliers = 0;
        if (move != 0) {
            moves.push_back({out_count, shift});
        }
        if (first) {
            stats.padding = static_cast<uint64_t>(move);
        } else if (move != 0) {
            ++stats.realignments;
            stats.moved += move;
        }
        first = false;
        trimSliver();
        for (std::size_t i = 1; i < phase_points.size(); ++i) {
            last_transition = phase_points[i - 1];
            follow(phase_points[i]);
        }
    }

    // A transmission after silence (muted, digital, or the padding at the stream's start)
    // whose onset lands a few samples before a frame boundary would show the demodulator a frame
    // holding only those samples: their spectrum is nearly flat, and the tracker may lock on any
    // bin there and read the idle line that follows as a jump. Those few samples are muted too.
    void trimSliver() {
        const double first_change = phase_first - static_cast<double>(held_start);
        if (!(first_change > 0)) {
            return;
        }
        const auto end = std::min(static_cast<std::size_t>(first_change), held.size());
        // The onset: the first sample after the last frame's length of zeros before the
        // transmission's first tone change.
        std::size_t zeros = 0, onset = 0;
        bool has_onset = false;
        for (std::size_t i = end; i-- > 0;) {
            if (held[i] != 0) {
                zeros = 0;
            } else if (++zeros == static_cast<std::size_t>(kFrame)) {
                onset = i + zeros;
                has_onset = true;
                break;
            }
        }
        // At the stream's start only the padding went out before what is held: zeros too.
        if (!has_onset && held_start == 0) {
            onset = zeros;
            has_onset = true;
        }
        if (!has_onset) {
            return;
        }
        const int64_t at = static_cast<int64_t>(held_start + onset) + shift;
        const auto into = static_cast<std::size_t>(
            ((at % static_cast<int64_t>(kFrame)) + static_cast<int64_t>(kFrame)) %
            static_cast<int64_t>(kFrame));
        const std::size_t before = static_cast<std::size_t>(kFrame) - into;
        if (into != 0 && before <= kSliverSamples) {
            const std::size_t to = std::min(onset + before, held.size());
            for (std::size_t i = onset; i < to; ++i) {
                held[i] = 0;
            }
            stats.muted += to - onset;
        }
    }

    void give(std::size_t n, std::vector<int16_t>& out) {
        out.insert(out.end(), held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
        held_start += n;
        out_count += n;
    }

    double inputTime(uint64_t index) {
        while (moves.size() > 1 && moves[1].out <= index) {
            moves.pop_front();
        }
        int64_t s = 0;
        if (!moves.empty() && moves.front().out <= index) {
            s = moves.front().shift;
        }
        // Zeros put before the first sample stand for the time before it.
        const double f = static_cast<double>(index) - static_cast<double>(s);
        while (anchors.size() > 1 && static_cast<double>(anchors[1].out) <= f) {
            anchors.pop_front();
        }
        const Anchor& a = anchors.front();
        return (a.in + (f - static_cast<double>(a.out)) * a.io) / plan.input_rate;
    }
};

Conditioner::Conditioner(const ConditionPlan& plan) : impl_(std::make_unique<Impl>(plan)) {}
Conditioner::~Conditioner() = default;

void Conditioner::feed(std::span<const int16_t> in, std::vector<int16_t>& out) {
    Impl& m = *impl_;
    const std::size_t before = out.size();
    m.stats.input_samples += in.size();
    if (m.plan.as_is) {
        m.padStart(out);
        const std::size_t mute = std::min(m.as_is_sliver, in.size());
        m.as_is_sliver -= mute;
        out.insert(out.end(), mute, int16_t{0});
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(mute), in.end());
        m.out_count += in.size();
        m.stats.output_samples += out.size() - before;
        return;
    }
    // In pieces, so that the loop steers the resampler as the signal goes, not once per call.
    constexpr std::size_t kPiece = 2048;
    for (std::size_t at = 0; at < in.size(); at += kPiece) {
        const auto piece = in.subspan(at, std::min(kPiece, in.size() - at));
        m.in_buf.assign(piece.begin(), piece.end());
        m.run(m.in_buf.data(), m.in_buf.size(), false, out);
    }
    m.stats.output_samples += out.size() - before;
}

void Conditioner::finish(std::vector<int16_t>& out) {
    Impl& m = *impl_;
    const std::size_t before = out.size();
    if (m.plan.as_is) {
        m.padStart(out);
        m.stats.output_samples += out.size() - before;
        return;
    }
    m.run(nullptr, 0, true, out);
    m.stats.output_samples += out.size() - before;
}

double Conditioner::liveDelaySeconds(double baud, double character_symbols) {
    // The band-pass's taps span the same number of symbols at every baud. A sample waits for
    // the rest of its block and the filter's delay; at a transmission's start its first
    // character waits for the phase as well, as far as that span outlasts the character, and
    // then for the zeros that put the symbols on the frame grid (up to a frame). A symbol
    // more covers the resampler's own delay.
    const auto m =
        static_cast<double>(bandPassTaps(kFrame, 0, 1, kTransitionBaud, kStopbandDb).size());
    double n = 1024;
    while (n < 2 * m) {
        n *= 2;
    }
    const double band_symbols = (n - m + 1 + (m - 1) / 2) / kFrame;
    return (band_symbols + std::max(0.0, Impl::phaseSymbols(baud) - character_symbols) + 2) / baud;
}

double Conditioner::rate() const {
    return impl_->out_rate;
}
double Conditioner::ratio() const {
    return 1 / impl_->io0;
}
double Conditioner::lowHz() const {
    return impl_->low_hz;
}
double Conditioner::highHz() const {
    return impl_->high_hz;
}
int Conditioner::taps() const {
    return impl_->taps;
}
double Conditioner::inputTime(uint64_t index) {
    return impl_->inputTime(index);
}
const ConditionStats& Conditioner::stats() const {
    return impl_->stats;
}

}  // namespace fsk::rx
