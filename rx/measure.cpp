// Measurement of a two-tone FSK signal: the tone pair found by its keying, the instants where
// the tone changes, the symbol lattice fitted to them, and the tones' levels and noise.
//
// The stages, each bounded in time and memory whatever the input:
// 1. Short-time spectra at sizes 16 to 16384 over an evenly spread subset of the input score
//    every bin pair a few bins apart by how much each bin dominates the other in some frames
//    and is dominated in others. A steady whistle dominates always or never and scores
//    nothing, however loud. The best few pairs go on as candidates.
// 2. For a candidate, the Detector follows the two tones through coherent sums over half a
//    symbol, decides the tone by a Schmitt trigger on their normalised difference and places
//    each change at the zero crossing of that difference.
// 3. The change instants fit a lattice t = origin + n * period by least squares, the integer
//    n of each change found from the fit so far; a coarse period comes from the periodogram of
//    the first changes within the range the tone spacing allows.
// 4. Frames lying wholly inside symbols refine each tone's frequency (the phase advance between
//    the frame's halves) and measure its level and the noise beside it (the off tone's bin).
// 5. A last Detector pass over the whole input with the refined tones fits the final lattice.
// Arithmetic is double precision throughout and in a fixed order, so results are
// deterministic; they are not part of the demodulator's exact output.
#include "rx/measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>

#include "rx/radix2.h"

namespace fsk::rx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The shift / baud range that the demodulator follows: 21 ± 4 bins at 480 samples a symbol.
constexpr double kMinRatio = 17.0 * 480.0 / 512.0;
constexpr double kMaxRatio = 25.0 * 480.0 / 512.0;
// A full-scale sine (amplitude 32768) has power 32768² / 2: 0 dBFS.
constexpr double kFullScalePower = 32768.0 * 32768.0 / 2.0;
// Samples transformed per spectrum size in the pair search and per validation run: enough for
// the statistics, small enough that a long file costs no more than a short one.
constexpr std::size_t kSpectrumBudget = 1 << 19;
constexpr std::size_t kValidationSamples = 2'000'000;

double toDbfs(double power) {
    return 10.0 * std::log10(std::max(power, 1e-20) / kFullScalePower);
}

double fraction(double x) {
    return x - std::floor(x);
}

// ----- Transform ---------------------------------------------------------------------------

// Hann-windowed power spectra of frames of `n` samples, at most `max_frames` of them: hopping
// by n/2 when the input is short enough, else spread evenly over it. Powers are in tone units:
// a sine of amplitude A at a bin's centre reads A²/2 there.
struct Spectra {
    std::size_t n = 0, bins = 0, frames = 0;
    // frames × bins, in single precision: only compared and summed in the pair search, and
    // half the memory (megabytes at every size).
    std::vector<float> power;
    std::vector<std::size_t> position;
    const float* row(std::size_t i) const { return power.data() + i * bins; }
};

// The frames of spectra(), each handed to `use(frame, position, power)` as it is made, for
// whoever needs less than all of them at once.
std::size_t spectrumFrames(std::size_t length, std::size_t n, std::size_t max_frames) {
    if (n < 4 || length < n) {
        return 0;
    }
    return std::min((length - n) / (n / 2) + 1, max_frames);
}

template <class Use>
std::size_t eachSpectrum(std::span<const int16_t> x, std::size_t n, std::size_t max_frames,
                         Use&& use) {
    if (n < 4 || x.size() < n || max_frames == 0) {
        return 0;
    }
    const std::size_t hop = n / 2;
    const std::size_t hopped = (x.size() - n) / hop + 1;
    const std::size_t bins = n / 2 + 1;
    const std::size_t frames = std::min(hopped, max_frames);
    std::vector<double> window(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        sum += window[i];
    }
    const double norm = 2.0 / (sum * sum);
    const Radix2Fft fft(n);
    std::vector<double> re(n), im(n), power(bins);
    for (std::size_t f = 0; f < frames; ++f) {
        std::size_t pos = f * hop;
        if (frames < hopped && frames > 1) {
            pos =
                static_cast<std::size_t>(static_cast<double>(x.size() - n) *
                                         static_cast<double>(f) / static_cast<double>(frames - 1));
        }
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = window[i] * x[pos + i];
            im[i] = 0.0;
        }
        fft.run(re, im);
        for (std::size_t k = 0; k < bins; ++k) {
            power[k] = norm * (re[k] * re[k] + im[k] * im[k]);
        }
        use(f, pos, static_cast<const double*>(power.data()));
    }
    return frames;
}

Spectra spectra(std::span<const int16_t> x, std::size_t n, std::size_t max_frames) {
    Spectra s;
    s.n = n;
    s.bins = n / 2 + 1;
    const std::size_t frames = spectrumFrames(x.size(), n, max_frames);
    s.power.reserve(frames * s.bins);
    s.position.reserve(frames);
    eachSpectrum(x, n, max_frames, [&](std::size_t, std::size_t pos, const double* power) {
        for (std::size_t k = 0; k < s.bins; ++k) {
            s.power.push_back(static_cast<float>(power[k]));
        }
        s.position.push_back(pos);
    });
    s.frames = s.position.size();
    if (s.frames == 0) {
        s = Spectra{};
    }
    return s;
}

// Offset of a peak from bin k, from the logarithms of its bin and its neighbours (exact for a
// Gaussian, close for a Hann window's main lobe).
double peakOffset(double left, double centre, double right) {
    const double la = std::log(std::max(left, 1e-300));
    const double lb = std::log(std::max(centre, 1e-300));
    const double lc = std::log(std::max(right, 1e-300));
    const double den = la - 2.0 * lb + lc;
    if (!(den < 0.0)) {
        return 0.0;
    }
    return std::clamp(0.5 * (la - lc) / den, -0.5, 0.5);
}

std::vector<double> meanSpectrum(const Spectra& s) {
    std::vector<double> mean(s.bins, 0.0);
    for (std::size_t f = 0; f < s.frames; ++f) {
        const float* r = s.row(f);
        for (std::size_t k = 0; k < s.bins; ++k) {
            mean[k] += r[k];
        }
    }
    for (double& v : mean) {
        v /= static_cast<double>(std::max<std::size_t>(s.frames, 1));
    }
    return mean;
}

// Frequency of the peak nearest bin k of a mean spectrum, in bins.
double refinePeak(const std::vector<double>& mean, std::size_t k) {
    if (k < 1 || k + 1 >= mean.size()) {
        return static_cast<double>(k);
    }
    if (mean[k - 1] > mean[k] && k >= 2) {
        --k;
    } else if (mean[k + 1] > mean[k] && k + 2 < mean.size()) {
        ++k;
    }
    return static_cast<double>(k) + peakOffset(mean[k - 1], mean[k], mean[k + 1]);
}

// ----- Steady tones ------------------------------------------------------------------------

std::vector<ToneLevel> steadyTones(std::span<const int16_t> x, double rate) {
    std::size_t n = 64;
    while (n < 16384 && static_cast<double>(n) < rate / 8.0) {
        n *= 2;
    }
    while (n > x.size() && n > 16) {
        n /= 2;
    }
    // Two passes over the same frames, the mean spectrum and then the columns of the bins
    // that stand above it, rather than all frames held at once (megabytes at the largest size).
    const std::size_t max_frames = std::clamp<std::size_t>(kSpectrumBudget * 4 / n, 8, 256);
    const std::size_t bins = n / 2 + 1;
    std::vector<double> mean(bins, 0.0);
    const std::size_t frames =
        eachSpectrum(x, n, max_frames, [&](std::size_t, std::size_t, const double* r) {
            for (std::size_t k = 0; k < bins; ++k) {
                mean[k] += r[k];
            }
        });
    if (frames == 0 || bins < 8) {
        return {};
    }
    for (double& v : mean) {
        v /= static_cast<double>(frames);
    }
    std::vector<double> sorted(mean.begin() + 1, mean.end() - 1);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double floor = sorted[sorted.size() / 2];
    std::vector<std::size_t> peaks;
    for (std::size_t k = 2; k + 2 < bins; ++k) {
        if (mean[k] > 10.0 * floor && mean[k] >= mean[k - 1] && mean[k] > mean[k + 1] &&
            mean[k] >= 1e-6) {
            peaks.push_back(k);
        }
    }
    std::vector<double> columns(peaks.size() * frames);
    if (!peaks.empty()) {
        eachSpectrum(x, n, max_frames, [&](std::size_t f, std::size_t, const double* r) {
            for (std::size_t i = 0; i < peaks.size(); ++i) {
                columns[i * frames + f] = r[peaks[i]];
            }
        });
    }
    std::vector<ToneLevel> tones;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const std::size_t k = peaks[i];
        // Steady: present in at least three frames out of four at a third of its mean power.
        const auto column = columns.begin() + static_cast<std::ptrdiff_t>(i * frames);
        std::nth_element(column, column + static_cast<std::ptrdiff_t>(frames / 4),
                         column + static_cast<std::ptrdiff_t>(frames));
        if (column[static_cast<std::ptrdiff_t>(frames / 4)] < 0.3 * mean[k]) {
            continue;
        }
        // A Hann window spreads a tone over its main lobe with a noise bandwidth of 1.5 bins.
        double lobe = 0;
        for (std::size_t j = k - 2; j <= k + 2; ++j) {
            lobe += mean[j] - floor;
        }
        const double hz = (static_cast<double>(k) + peakOffset(mean[k - 1], mean[k], mean[k + 1])) *
                          rate / static_cast<double>(n);
        tones.push_back({hz, toDbfs(std::max(lobe, 0.0) / 1.5)});
    }
    std::sort(tones.begin(), tones.end(),
              [](const ToneLevel& a, const ToneLevel& b) { return a.dbfs > b.dbfs; });
    if (tones.size() > 8) {
        tones.resize(8);
    }
    return tones;
}

// ----- Candidate pairs ---------------------------------------------------------------------

struct Pair {
    double score = 0;
    double mark_hz = 0, space_hz = 0;
    double level = 0;              // tone power while on, roughly (the gate of the detector)
    std::size_t first_active = 0;  // a sample position near where the pair starts sounding
    bool heard = false;            // where keying was heard (MeasureOptions' hint)
};

// Where and how loud the pair sounds in `s`: the 95th percentile of the louder of its bins
// over the frames, and the first frame that reaches a quarter of it.
void pairActivity(const Spectra& s, double a_bin, double b_bin, Pair& p) {
    const std::size_t a = std::min(static_cast<std::size_t>(std::lround(a_bin)), s.bins - 1);
    const std::size_t b = std::min(static_cast<std::size_t>(std::lround(b_bin)), s.bins - 1);
    std::vector<double> louder(s.frames);
    for (std::size_t f = 0; f < s.frames; ++f) {
        louder[f] = std::max(s.row(f)[a], s.row(f)[b]);
    }
    std::vector<double> sorted = louder;
    const std::size_t q = sorted.size() * 95 / 100;
    std::nth_element(sorted.begin(), sorted.begin() + q, sorted.end());
    p.level = sorted[q];
    p.first_active = 0;
    for (std::size_t f = 0; f < s.frames; ++f) {
        if (louder[f] >= 0.25 * p.level) {
            p.first_active = s.position[f];
            break;
        }
    }
}

std::vector<Pair> findPairs(std::span<const int16_t> x, double rate, const MeasureOptions& known) {
    std::vector<Pair> all;
    for (std::size_t n = 16; n <= 16384 && 2 * n <= x.size(); n *= 2) {
        const Spectra s = spectra(x, n, std::clamp<std::size_t>(kSpectrumBudget / n, 16, 4096));
        if (s.frames < 8) {
            continue;
        }
        const std::size_t bins = s.bins;
        constexpr std::size_t kMinGap = 4, kMaxGap = 16;
        const double bin_hz = rate / static_cast<double>(n);
        const std::vector<double> mean = meanSpectrum(s);
        struct Scored {
            double score;
            std::size_t a, b;
        };
        // Ties broken by position, so that the order is the same on every machine.
        const auto better = [](const Scored& l, const Scored& r) {
            return l.score != r.score ? l.score > r.score : l.a != r.a ? l.a < r.a : l.b < r.b;
        };
        // The best 64 pairs of this size, kept as a heap whose top is the worst of them: a
        // large size has a hundred thousand pairs, and holding them all would cost megabytes.
        constexpr std::size_t kKept = 64;
        std::vector<Scored> local;
        local.reserve(kKept + 1);
        for (std::size_t a = 1; a + kMinGap < bins; ++a) {
            const std::size_t top = std::min(kMaxGap, bins - 1 - a);
            std::array<double, kMaxGap + 1> up{}, down{};
            for (std::size_t f = 0; f < s.frames; ++f) {
                const float* r = s.row(f);
                for (std::size_t g = kMinGap; g <= top; ++g) {
                    const double diff = static_cast<double>(r[a]) - r[a + g];
                    up[g] += std::max(diff, 0.0);
                    down[g] += std::max(-diff, 0.0);
                }
            }
            for (std::size_t g = kMinGap; g <= top; ++g) {
                const double score = std::min(up[g], down[g]) / static_cast<double>(s.frames);
                if (!(score > 0)) {
                    continue;
                }
                const double mark = static_cast<double>(a) * bin_hz;
                const double space = static_cast<double>(a + g) * bin_hz;
                if (known.mark_hz > 0 && std::abs(mark - known.mark_hz) > 1.5 * bin_hz) {
                    continue;
                }
                if (known.space_hz > 0 && std::abs(space - known.space_hz) > 1.5 * bin_hz) {
                    continue;
                }
                if (known.baud > 0) {
                    const double ratio = (space - mark) / known.baud;
                    if (ratio < kMinRatio * 0.7 || ratio > kMaxRatio * 1.3) {
                        continue;
                    }
                }
                const Scored c{score, a, a + g};
                if (local.size() == kKept) {
                    if (!better(c, local.front())) {
                        continue;
                    }
                    std::pop_heap(local.begin(), local.end(), better);
                    local.pop_back();
                }
                local.push_back(c);
                std::push_heap(local.begin(), local.end(), better);
            }
        }
        std::sort(local.begin(), local.end(), better);
        // The best few distinct pairs of this size: neighbours of a pair's bins score too.
        std::vector<Scored> kept;
        for (const Scored& c : local) {
            bool distinct = true;
            for (const Scored& k : kept) {
                if (std::max(c.a, k.a) - std::min(c.a, k.a) < 3 &&
                    std::max(c.b, k.b) - std::min(c.b, k.b) < 3) {
                    distinct = false;
                    break;
                }
            }
            if (!distinct) {
                continue;
            }
            kept.push_back(c);
            Pair p;
            p.score = c.score;
            p.mark_hz = refinePeak(mean, c.a) * bin_hz;
            p.space_hz = refinePeak(mean, c.b) * bin_hz;
            if (p.space_hz > p.mark_hz) {
                pairActivity(s, p.mark_hz / bin_hz, p.space_hz / bin_hz, p);
                all.push_back(p);
            }
            if (kept.size() == 3) {
                break;
            }
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Pair& l, const Pair& r) { return l.score > r.score; });
    // Across sizes the same pair appears again at its neighbouring sizes.
    std::vector<Pair> best;
    for (const Pair& p : all) {
        bool distinct = true;
        for (const Pair& q : best) {
            const double tol = 0.1 * (q.space_hz - q.mark_hz);
            if (std::abs(q.mark_hz - p.mark_hz) < tol && std::abs(q.space_hz - p.space_hz) < tol) {
                distinct = false;
                break;
            }
        }
        if (distinct) {
            best.push_back(p);
            if (best.size() == 3) {
                break;
            }
        }
    }
    return best;
}

// ----- Detector ----------------------------------------------------------------------------

// Follows two tones through coherent sums over a window of about half a symbol, made of
// blocks of about a sixteenth of a symbol; decides the tone on every block by a Schmitt
// trigger on (space - mark) / (space + mark) powers, and places each change at the last zero
// crossing of that ratio before the trigger flipped. A window half in each tone crosses zero,
// so the crossing is placed half a window before the window's end. Each sample's part of a sum
// depends only on its place in its block, and each block's oscillators start afresh from the
// absolute sample count every 256 blocks, so the results do not depend on how the input is
// split into calls.
class Detector {
  public:
    struct Event {
        double position;
        int state;  // +1: space from here on, -1: mark from here on, 0: signal lost here
    };

    // `gate_power`: tone power (A²/2) below which the signal counts as absent; 0 adapts it to
    // the loudest recent signal.
    Detector(double rate, double mark_hz, double space_hz, double symbol_samples,
             double gate_power) {
        if (!(symbol_samples >= 4.0) || !std::isfinite(symbol_samples)) {
            symbol_samples = 4.0;
        }
        symbol_samples = std::min(symbol_samples, 1e9);
        block_ = std::max<uint64_t>(1, static_cast<uint64_t>(symbol_samples / 16.0));
        blocks_per_window_ = static_cast<std::size_t>(std::clamp(
            std::llround(symbol_samples / 2.0 / static_cast<double>(block_)), 2LL, 64LL));
        window_ = static_cast<double>(block_ * blocks_per_window_);
        const double ok_rate = rate > 0 && std::isfinite(rate) ? rate : 1.0;
        cycles_[0] = std::isfinite(mark_hz) ? fraction(mark_hz / ok_rate) : 0.0;
        cycles_[1] = std::isfinite(space_hz) ? fraction(space_hz / ok_rate) : 0.0;
        chunk_ = static_cast<std::size_t>(std::min<uint64_t>(block_, kChunk));
        for (int t = 0; t < 2; ++t) {
            const double turn = kTwoPi * fraction(cycles_[t] * static_cast<double>(block_));
            block_re_[t] = std::cos(turn);
            block_im_[t] = -std::sin(turn);
            const double chunk_turn = kTwoPi * fraction(cycles_[t] * static_cast<double>(chunk_));
            chunk_step_re_[t] = std::cos(chunk_turn);
            chunk_step_im_[t] = -std::sin(chunk_turn);
            table_re_[t].resize(chunk_);
            table_im_[t].resize(chunk_);
            for (std::size_t k = 0; k < chunk_; ++k) {
                const double a = kTwoPi * fraction(cycles_[t] * static_cast<double>(k));
                table_re_[t][k] = std::cos(a);
                table_im_[t][k] = -std::sin(a);
            }
        }
        ring_.assign(4 * blocks_per_window_, 0.0);
        // A window wholly in one tone of power P sums to |W|² = P · window² / 2.
        const double unit = window_ * window_ / 2.0;
        gate_ = std::isfinite(gate_power) && gate_power > 0 ? gate_power * unit : 0.0;
        floor_ = 8.0 * unit;  // a tone of amplitude 4: below that, nothing to follow
        decay_ = std::pow(0.5, static_cast<double>(block_) / (4.0 * ok_rate));
    }

    double window() const { return window_; }
    uint64_t block() const { return block_; }
    // Input position of the value recorded as the i-th block power.
    double powerPosition(std::size_t i) const {
        return static_cast<double>((i + blocks_per_window_) * block_) - window_ / 2.0;
    }

    void feed(std::span<const int16_t> x, std::vector<Event>& out, std::vector<float>* powers) {
        std::size_t i = 0;
        while (i < x.size()) {
            if (in_block_ == 0) {
                startBlock();
            }
            const auto k0 = static_cast<std::size_t>(in_block_ % chunk_);
            const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(
                std::min<uint64_t>(block_ - in_block_, chunk_ - k0), x.size() - i));
            accumulate(x.data() + i, k0, k0 + take);
            i += take;
            in_block_ += take;
            samples_ += take;
            if (in_block_ == block_ || in_block_ % chunk_ == 0) {
                endChunk();
            }
            if (in_block_ == block_) {
                endBlock(out, powers);
                in_block_ = 0;
            }
        }
    }

  private:
    // The longest run of samples summed against the oscillator tables; a longer block is
    // summed chunk by chunk, each chunk's sum turned by where the chunk starts.
    static constexpr uint64_t kChunk = 256;

    // Sums x[k - k0] times each tone's oscillator at index k of the chunk, k in [k0, k1), into
    // four lanes by k mod 4: independent sums the compiler can keep in vector registers, and
    // the same whatever the calls the samples came in.
    void accumulate(const int16_t* x, std::size_t k0, std::size_t k1) {
        const double *mr = table_re_[0].data(), *mi = table_im_[0].data();
        const double *sr = table_re_[1].data(), *si = table_im_[1].data();
        // In locals, which the tables cannot alias: the sums stay in registers.
        double amr[4], ami[4], asr[4], asi[4];
        for (std::size_t l = 0; l < 4; ++l) {
            amr[l] = lane_mr_[l];
            ami[l] = lane_mi_[l];
            asr[l] = lane_sr_[l];
            asi[l] = lane_si_[l];
        }
        auto one = [&](std::size_t k) {
            const double v = x[k - k0];
            const std::size_t l = k & 3;
            amr[l] += v * mr[k];
            ami[l] += v * mi[k];
            asr[l] += v * sr[k];
            asi[l] += v * si[k];
        };
        std::size_t k = k0;
        for (; k < k1 && (k & 3) != 0; ++k) {
            one(k);
        }
        for (; k + 4 <= k1; k += 4) {
            for (std::size_t l = 0; l < 4; ++l) {
                const double v = x[k + l - k0];
                amr[l] += v * mr[k + l];
                ami[l] += v * mi[k + l];
                asr[l] += v * sr[k + l];
                asi[l] += v * si[k + l];
            }
        }
        for (; k < k1; ++k) {
            one(k);
        }
        for (std::size_t l = 0; l < 4; ++l) {
            lane_mr_[l] = amr[l];
            lane_mi_[l] = ami[l];
            lane_sr_[l] = asr[l];
            lane_si_[l] = asi[l];
        }
    }

    // Adds the chunk's sums, turned to where it starts in the block, to the block's.
    void endChunk() {
        const double* lanes[2][2] = {{lane_mr_, lane_mi_}, {lane_sr_, lane_si_}};
        for (int t = 0; t < 2; ++t) {
            const double re = (lanes[t][0][0] + lanes[t][0][1]) + (lanes[t][0][2] + lanes[t][0][3]);
            const double im = (lanes[t][1][0] + lanes[t][1][1]) + (lanes[t][1][2] + lanes[t][1][3]);
            acc_re_[t] += chunk_re_[t] * re - chunk_im_[t] * im;
            acc_im_[t] += chunk_re_[t] * im + chunk_im_[t] * re;
            const double r = chunk_re_[t] * chunk_step_re_[t] - chunk_im_[t] * chunk_step_im_[t];
            chunk_im_[t] = chunk_re_[t] * chunk_step_im_[t] + chunk_im_[t] * chunk_step_re_[t];
            chunk_re_[t] = r;
        }
        for (std::size_t l = 0; l < 4; ++l) {
            lane_mr_[l] = lane_mi_[l] = lane_sr_[l] = lane_si_[l] = 0.0;
        }
    }

    // Each block's oscillators start from the previous block's start turned by one block; every
    // 256 blocks they start afresh from the absolute sample count, so rounding cannot build up.
    void startBlock() {
        for (int t = 0; t < 2; ++t) {
            if (blocks_ % 256 == 0) {
                const double phase = kTwoPi * fraction(cycles_[t] * static_cast<double>(samples_));
                start_re_[t] = std::cos(phase);
                start_im_[t] = -std::sin(phase);
            } else {
                const double r = start_re_[t] * block_re_[t] - start_im_[t] * block_im_[t];
                start_im_[t] = start_re_[t] * block_im_[t] + start_im_[t] * block_re_[t];
                start_re_[t] = r;
            }
            chunk_re_[t] = 1.0;
            chunk_im_[t] = 0.0;
            acc_re_[t] = 0.0;
            acc_im_[t] = 0.0;
        }
    }

    void endBlock(std::vector<Event>& out, std::vector<float>* powers) {
        const std::size_t slot = (blocks_ % blocks_per_window_) * 4;
        for (int t = 0; t < 2; ++t) {
            // The block's sum, turned to where the block starts.
            ring_[slot + 2 * t] = start_re_[t] * acc_re_[t] - start_im_[t] * acc_im_[t];
            ring_[slot + 2 * t + 1] = start_re_[t] * acc_im_[t] + start_im_[t] * acc_re_[t];
        }
        ++blocks_;
        if (blocks_ < blocks_per_window_) {
            return;
        }
        double wmr = 0, wmi = 0, wsr = 0, wsi = 0;
        for (std::size_t b = 0; b < blocks_per_window_; ++b) {
            wmr += ring_[4 * b];
            wmi += ring_[4 * b + 1];
            wsr += ring_[4 * b + 2];
            wsi += ring_[4 * b + 3];
        }
        const double pm = wmr * wmr + wmi * wmi;
        const double ps = wsr * wsr + wsi * wsi;
        const double power = pm + ps;
        if (powers) {
            powers->push_back(static_cast<float>(power));
        }
        const double pos = static_cast<double>(blocks_ * block_) - window_ / 2.0;
        peak_ = std::max(power, peak_ * decay_);
        const double gate = gate_ > 0 ? gate_ : 0.05 * peak_;
        if (!(power > gate) || !(power > floor_)) {
            if (state_ != 0) {
                out.push_back({pos, 0});
            }
            state_ = 0;
            have_prev_ = false;
            have_cross_ = false;
            return;
        }
        const double r = (ps - pm) / power;
        if (have_prev_ && ((prev_r_ < 0) != (r < 0))) {
            cross_ = prev_pos_ + (pos - prev_pos_) * (-prev_r_) / (r - prev_r_);
            have_cross_ = true;
        }
        constexpr double kTrigger = 0.5;
        if (state_ == 0) {
            if (r > kTrigger) {
                state_ = 1;
            } else if (r < -kTrigger) {
                state_ = -1;
            }
            have_cross_ = false;
        } else if ((state_ < 0 && r > kTrigger) || (state_ > 0 && r < -kTrigger)) {
            state_ = -state_;
            if (have_cross_) {
                out.push_back({cross_, state_});
            }
            have_cross_ = false;
        }
        prev_r_ = r;
        prev_pos_ = pos;
        have_prev_ = true;
    }

    uint64_t block_ = 1;
    std::size_t blocks_per_window_ = 2;
    double window_ = 2;
    double cycles_[2] = {};  // cycles per sample of mark and space
    std::size_t chunk_ = 1;
    std::vector<double> table_re_[2], table_im_[2];  // each tone's oscillator over a chunk
    double chunk_step_re_[2] = {}, chunk_step_im_[2] = {};
    double chunk_re_[2] = {}, chunk_im_[2] = {};  // the chunk's start, from the block's start
    double lane_mr_[4] = {}, lane_mi_[4] = {}, lane_sr_[4] = {}, lane_si_[4] = {};
    double start_re_[2] = {}, start_im_[2] = {}, block_re_[2] = {}, block_im_[2] = {};
    double acc_re_[2] = {}, acc_im_[2] = {};  // the block's sums from its start
    std::vector<double> ring_;
    uint64_t samples_ = 0, in_block_ = 0, blocks_ = 0;
    double gate_ = 0, floor_ = 0, decay_ = 1, peak_ = 0;
    int state_ = 0;
    bool have_prev_ = false, have_cross_ = false;
    double prev_r_ = 0, prev_pos_ = 0, cross_ = 0;
};

// ----- Symbol lattice ----------------------------------------------------------------------

// Symbol boundaries t = origin + n · period. A recording may hold several transmissions, each
// with its own phase: each is a segment with its own origin, all sharing one period.
struct Lattice {
    bool ok = false;
    double period = 0;
    double origin = 0;  // a boundary of the first segment
    std::size_t used = 0;
    double rms = 0;  // residual of the changes used, samples
};

struct Segment {
    double n0 = 0, t0 = 0;  // first point, the origin of the sums
    double count = 0, sn = 0, st = 0, snn = 0, snt = 0;
    void add(double n, double t) {
        if (count == 0) {
            n0 = n;
            t0 = t;
        }
        const double dn = n - n0, dt = t - t0;
        count += 1;
        sn += dn;
        st += dt;
        snn += dn * dn;
        snt += dn * dt;
    }
    double sxx() const { return count > 0 ? snn - sn * sn / count : 0.0; }
    double sxy() const { return count > 0 ? snt - sn * st / count : 0.0; }
    // The boundary of symbol n under `period`.
    double at(double n, double period) const {
        return t0 + st / count + period * (n - n0 - sn / count);
    }
};

// cos and sin of a fraction of a turn, at kTurnSteps steps of it: coherence() sums them for
// thousands of changes at hundreds of trial rates, where the phase to a thousandth of a turn is
// plenty and the library's sine and cosine would be most of the measurement's time. Built once,
// then only read.
constexpr std::size_t kTurnSteps = std::size_t{1} << 12;
struct Turn {
    double cos[kTurnSteps];
    double sin[kTurnSteps];
};
const Turn& turnTable() {
    static const Turn* table = [] {
        auto* t = new Turn;
        for (std::size_t k = 0; k < kTurnSteps; ++k) {
            const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(kTurnSteps);
            t->cos[k] = std::cos(a);
            t->sin[k] = std::sin(a);
        }
        return t;
    }();
    return *table;
}

// Coherence |mean exp(2πi f t)| of change instants at frequency f (cycles per sample), and its
// phase.
double coherence(const std::vector<double>& t, std::size_t m, double f, double* phase) {
    const Turn& turn = turnTable();
    double c = 0, s = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const auto k = static_cast<std::size_t>(fraction(f * (t[i] - t[0])) * kTurnSteps + 0.5) &
                       (kTurnSteps - 1);
        c += turn.cos[k];
        s += turn.sin[k];
    }
    if (phase) {
        *phase = std::atan2(s, c);
    }
    return std::hypot(c, s) / static_cast<double>(m);
}

Lattice fitLattice(const std::vector<double>& t, double shortest, double longest) {
    Lattice fit;
    if (t.size() < 8 || !(shortest > 1.0) || !(longest > shortest)) {
        return fit;
    }
    // Coarse period: the periodogram of the first changes over the allowed range.
    const std::size_t m = std::min<std::size_t>(t.size(), 400);
    const double span = t[m - 1] - t[0];
    if (!(span > longest)) {
        return fit;
    }
    const double flo = 1.0 / longest, fhi = 1.0 / shortest;
    double step = 1.0 / (8.0 * span);
    std::size_t points = static_cast<std::size_t>((fhi - flo) / step) + 2;
    if (points > 4096) {
        points = 4096;
        step = (fhi - flo) / 4095.0;
    }
    // exp(2πi f t) over the evenly spaced f of the grid is a geometric sequence for each t.
    std::vector<double> sum_re(points, 0.0), sum_im(points, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        const double dt = t[i] - t[0];
        const double a0 = kTwoPi * fraction(flo * dt), da = kTwoPi * fraction(step * dt);
        double re = std::cos(a0), im = std::sin(a0);
        const double sr = std::cos(da), si = std::sin(da);
        for (std::size_t k = 0; k < points; ++k) {
            sum_re[k] += re;
            sum_im[k] += im;
            const double nr = re * sr - im * si;
            im = re * si + im * sr;
            re = nr;
        }
    }
    double best_f = flo, best_c = -1;
    for (std::size_t k = 0; k < points; ++k) {
        const double c = sum_re[k] * sum_re[k] + sum_im[k] * sum_im[k];
        if (c > best_c) {
            best_c = c;
            best_f = flo + step * static_cast<double>(k);
        }
    }
    double lo = best_f - step, hi = best_f + step;
    for (int it = 0; it < 40; ++it) {
        const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
        if (coherence(t, m, a, nullptr) < coherence(t, m, b, nullptr)) {
            lo = a;
        } else {
            hi = b;
        }
    }
    best_f = 0.5 * (lo + hi);
    double phase = 0;
    best_c = coherence(t, m, best_f, &phase);
    if (best_c < 0.3) {
        return fit;
    }
    double period = 1.0 / best_f;
    // Unwrap every change onto the lattice in order, refitting as it goes.
    std::vector<Segment> segs(1);
    double origin = t[0] + phase / kTwoPi * period;
    struct Point {
        std::size_t seg;
        double n, t;
    };
    std::vector<Point> points_used;
    auto predict = [&](double tk, double& n) {
        const Segment& s = segs.back();
        const double base = s.count > 0 ? s.at(0.0, period) : origin;
        n = std::round((tk - base) / period);
        return tk - (base + n * period);
    };
    auto refit = [&] {
        double sxx = 0, sxy = 0;
        for (const Segment& s : segs) {
            sxx += s.sxx();
            sxy += s.sxy();
        }
        if (sxx > 0) {
            const double p = sxy / sxx;
            if (p >= shortest * 0.9 && p <= longest * 1.1) {
                period = p;
            }
        }
    };
    for (std::size_t k = 0; k < t.size(); ++k) {
        double n = 0;
        const double e = predict(t[k], n);
        if (std::abs(e) <= period / 4.0) {
            segs.back().add(n, t[k]);
            points_used.push_back({segs.size() - 1, n, t[k]});
            refit();
            continue;
        }
        // A change off the lattice: noise, or a new transmission with its own phase when the
        // changes that follow agree among themselves.
        const std::size_t end = std::min(t.size(), k + 12);
        if (end - k < 6) {
            continue;
        }
        const double base = segs.back().count > 0 ? segs.back().at(0.0, period) : origin;
        double c = 0, s = 0;
        for (std::size_t j = k; j < end; ++j) {
            const double a = kTwoPi * fraction((t[j] - base) / period);
            c += std::cos(a);
            s += std::sin(a);
        }
        const double mean = std::atan2(s, c) / kTwoPi;  // cycles, in [-0.5, 0.5]
        std::size_t agree = 0;
        for (std::size_t j = k; j < end; ++j) {
            double d = fraction((t[j] - base) / period - mean);
            d = std::min(d, 1.0 - d);
            agree += d < 0.125 ? 1 : 0;
        }
        if (4 * agree >= 3 * (end - k) && std::abs(mean) > 0.25) {
            segs.emplace_back();
            origin = base + mean * period;
            const double e2 = predict(t[k], n);
            if (std::abs(e2) <= period / 4.0) {
                segs.back().add(n, t[k]);
                points_used.push_back({segs.size() - 1, n, t[k]});
                refit();
            }
        }
    }
    if (points_used.size() < 8) {
        return fit;
    }
    // Refit without the changes far off the fit.
    auto residual = [&](const Point& p, const std::vector<Segment>& ss) {
        return p.t - ss[p.seg].at(p.n, period);
    };
    double sum2 = 0;
    for (const Point& p : points_used) {
        const double r = residual(p, segs);
        sum2 += r * r;
    }
    const double rms = std::sqrt(sum2 / static_cast<double>(points_used.size()));
    std::vector<Segment> kept(segs.size());
    std::size_t used = 0;
    for (const Point& p : points_used) {
        if (std::abs(residual(p, segs)) <= 3.0 * rms + 1e-9) {
            kept[p.seg].add(p.n, p.t);
            ++used;
        }
    }
    double sxx = 0, sxy = 0;
    for (const Segment& s : kept) {
        sxx += s.sxx();
        sxy += s.sxy();
    }
    if (!(sxx > 0) || used < 8 || 2 * used < t.size()) {
        return fit;
    }
    period = sxy / sxx;
    if (!(period >= shortest * 0.9 && period <= longest * 1.1)) {
        return fit;
    }
    sum2 = 0;
    for (const Point& p : points_used) {
        if (kept[p.seg].count > 0) {
            const double r = residual(p, kept);
            if (std::abs(r) <= 3.0 * rms + 1e-9) {
                sum2 += r * r;
            }
        }
    }
    std::size_t first = 0;
    while (first < kept.size() && kept[first].count == 0) {
        ++first;
    }
    fit.ok = true;
    fit.period = period;
    fit.origin = kept[first].at(0.0, period);
    fit.used = used;
    fit.rms = std::sqrt(sum2 / static_cast<double>(used));
    return fit;
}

// ----- Tones inside symbols ----------------------------------------------------------------

struct ToneFit {
    double hz[2] = {};     // mark, space
    double power[2] = {};  // A²/2 while the tone sounds
    double noise = 0;      // variance of white noise of the density found at the tones
    std::size_t frames[2] = {};
};

}  // namespace

void windowedSums(std::span<const int16_t> x, const std::array<std::size_t, 4>& pos,
                  const std::vector<double>& w, const std::array<double, 4>& cycles,
                  std::array<double, 4>& re, std::array<double, 4>& im) {
    using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
    Lanes or_, oi, cr, ci, sr = {}, si = {};
    const int16_t* at[4];
    for (int l = 0; l < 4; ++l) {
        const double phase = kTwoPi * fraction(cycles[l] * static_cast<double>(pos[l]));
        or_[l] = std::cos(phase);
        oi[l] = -std::sin(phase);
        cr[l] = std::cos(kTwoPi * cycles[l]);
        ci[l] = -std::sin(kTwoPi * cycles[l]);
        at[l] = x.data() + pos[l];
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
        const Lanes v = {w[i] * at[0][i], w[i] * at[1][i], w[i] * at[2][i], w[i] * at[3][i]};
        sr += v * or_;
        si += v * oi;
        const Lanes nr = or_ * cr - oi * ci;
        oi = or_ * ci + oi * cr;
        or_ = nr;
    }
    for (int l = 0; l < 4; ++l) {
        re[l] = sr[l];
        im[l] = si[l];
    }
}

namespace {

// Frequencies refined by the phase advance between the two halves of frames inside symbols of
// one tone; the levels and the noise at the tones from the same frames.
ToneFit fitTones(std::span<const int16_t> x, double rate, double mark_hz, double space_hz,
                 const std::vector<Detector::Event>& events, double period) {
    ToneFit fit;
    fit.hz[0] = mark_hz;
    fit.hz[1] = space_hz;
    const std::size_t len =
        static_cast<std::size_t>(std::max(8.0, std::floor(period * 0.7))) & ~std::size_t{1};
    const std::size_t half = len / 2;
    // Frames of 0.7 symbol inside runs of one tone, a sixteenth of a symbol clear of the
    // changes: long enough to keep a whistle a few hundred Hz away out of the sums.
    std::vector<std::size_t> starts[2];
    // Up to 3000 frames of each tone, and no more than a few million samples summed.
    const std::size_t max_frames = std::clamp<std::size_t>(4'000'000 / len, 8, 3000);
    for (std::size_t k = 0; k + 1 < events.size(); ++k) {
        const int state = events[k].state;
        if (state == 0) {
            continue;
        }
        auto& list = starts[state > 0 ? 1 : 0];
        const double from = std::max(0.0, events[k].position + period / 16.0);
        const double to =
            std::min(static_cast<double>(x.size()), events[k + 1].position - period / 16.0);
        for (double p = std::ceil(from);
             p + static_cast<double>(len) <= to && list.size() < max_frames;
             p += static_cast<double>(half)) {
            list.push_back(static_cast<std::size_t>(p));
        }
    }
    // Blackman-Harris: its side lobes leave the other tone, several bins away, out of the noise.
    std::vector<double> full(len), halfw(half);
    double sum = 0, sum2 = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const double a = kTwoPi * static_cast<double>(i) / static_cast<double>(len);
        full[i] =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        sum += full[i];
        sum2 += full[i] * full[i];
    }
    for (std::size_t i = 0; i < half; ++i) {
        halfw[i] =
            0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(half));
    }
    for (int pass = 0; pass < 3; ++pass) {
        double on[2] = {}, off[2] = {};
        for (int tone = 0; tone < 2; ++tone) {
            const double cycles = fit.hz[tone] / rate;
            const double other = fit.hz[1 - tone] / rate;
            double cr = 0, ci = 0;
            // Two frames at a time (the last may stand in for a missing one), each frame's terms
            // added in the frames' order.
            const std::vector<std::size_t>& list = starts[tone];
            for (std::size_t k = 0; k < list.size(); k += 2) {
                const std::size_t a = list[k], b = list[std::min(k + 1, list.size() - 1)];
                const std::size_t frames = std::min<std::size_t>(2, list.size() - k);
                std::array<double, 4> re, im;
                windowedSums(x, {a, a + half, b, b + half}, halfw, {cycles, cycles, cycles, cycles},
                             re, im);
                for (std::size_t f = 0; f < frames; ++f) {
                    const double r1 = re[2 * f], i1 = im[2 * f];
                    const double r2 = re[2 * f + 1], i2 = im[2 * f + 1];
                    cr += r2 * r1 + i2 * i1;
                    ci += i2 * r1 - r2 * i1;
                }
                if (pass == 2) {
                    windowedSums(x, {a, a, b, b}, full, {cycles, other, cycles, other}, re, im);
                    for (std::size_t f = 0; f < frames; ++f) {
                        on[tone] += re[2 * f] * re[2 * f] + im[2 * f] * im[2 * f];
                        off[tone] += re[2 * f + 1] * re[2 * f + 1] + im[2 * f + 1] * im[2 * f + 1];
                    }
                }
            }
            if (pass < 2 && !starts[tone].empty() && (cr != 0 || ci != 0)) {
                fit.hz[tone] += std::atan2(ci, cr) / kTwoPi * rate / static_cast<double>(half);
            }
        }
        if (pass == 2) {
            double noise = 0;
            int noise_terms = 0;
            for (int tone = 0; tone < 2; ++tone) {
                fit.frames[tone] = starts[tone].size();
                if (!starts[tone].empty()) {
                    noise += off[tone] / static_cast<double>(starts[tone].size()) / sum2;
                    ++noise_terms;
                }
            }
            fit.noise = noise_terms > 0 ? noise / noise_terms : 0.0;
            for (int tone = 0; tone < 2; ++tone) {
                if (!starts[tone].empty()) {
                    const double mean = on[tone] / static_cast<double>(starts[tone].size());
                    fit.power[tone] = std::max(0.0, 2.0 * (mean - fit.noise * sum2) / (sum * sum));
                }
            }
        }
    }
    return fit;
}

// ----- Nominal rate ------------------------------------------------------------------------

// The rate the sender meant: among the rate at which a symbol lasts 480 input samples,
// 45.45 baud (1000 / 22) and the round rates (whole numbers of baud below 50 baud, multiples of
// 5 from there), the nearest one within 0.5 %; else the measured rate itself.
double nominalBaud(double baud, double rate) {
    const double round = baud < 50.0 ? std::round(baud) : 5.0 * std::round(baud / 5.0);
    double best = baud, best_err = 0.005;
    for (double c : {rate / 480.0, 1000.0 / 22.0, round}) {
        if (c > 0) {
            const double err = std::abs(baud / c - 1.0);
            if (err <= best_err) {
                best = c;
                best_err = err;
            }
        }
    }
    return best;
}

// The symbol period that the tone changes follow best: the lattice's, or that of a nominal rate
// (at up to kNominalSearch of clock error) when the changes gather more closely there. Among
// many changes from noise a lattice can settle on a period that fits a few of them; the
// changes of the signal, however few, gather at its true period and at no other.
constexpr double kNominalSearch = 0.004;
// A clock error within this many error bars of the nominal rate is taken for none.
constexpr double kSnapBars = 3.0;
// The symbol phase is taken from the changes of this many symbols from the signal's start.
constexpr double kPhaseSymbols = 2000;
std::vector<double> changeTimes(const std::vector<Detector::Event>& events) {
    std::vector<double> t;
    for (const Detector::Event& e : events) {
        if (e.state != 0) {
            t.push_back(e.position);
        }
    }
    return t;
}

// A search for where changes gather takes at most this many steps either side.
constexpr double kMaxSteps = 200;

// Relative steps of a tenth of the coherence peak's width over changes spanning `t`.
double coherenceStep(const std::vector<double>& t, double period) {
    return std::max(1e-6, 0.1 * period / std::max(t.back() - t.front(), period));
}

// The period within `within` (relative) of `period` at which the changes gather best.
double refinePeriod(const std::vector<double>& t, double period, double within) {
    if (t.size() < 8 || !(period > 0)) {
        return period;
    }
    // (At most a few hundred steps, whatever the changes: the parabola does the rest.)
    const double step = std::max(coherenceStep(t, period), within / kMaxSteps);
    double best = period;
    double best_coherence = coherence(t, t.size(), 1.0 / period, nullptr);
    for (double e = -within; e <= within; e += step) {
        const double p = period * (1.0 + e);
        const double c = coherence(t, t.size(), 1.0 / p, nullptr);
        if (c > best_coherence) {
            best = p;
            best_coherence = c;
        }
    }
    // Between the steps: the vertex of the parabola through the best and its neighbours.
    const double h = best * step;
    const double below = coherence(t, t.size(), 1.0 / (best - h), nullptr);
    const double above = coherence(t, t.size(), 1.0 / (best + h), nullptr);
    const double den = below - 2.0 * best_coherence + above;
    if (den < 0.0) {
        best += std::clamp(0.5 * (below - above) / den, -1.0, 1.0) * h;
    }
    return best;
}

// The relative error (one standard deviation) of a period at which changes `t` gather: the
// spread of their phases about the lattice, over their number and the span they cover, as for
// the slope of a line fitted to them. Changes found in noise only dilute the coherence: the
// number that counts is that of the signal's, about the coherence squared times all.
double periodErrorBar(const std::vector<double>& t, double period) {
    if (t.size() < 8 || !(period > 0)) {
        return 1.0;
    }
    const double c = std::clamp(coherence(t, t.size(), 1.0 / period, nullptr), 1e-3, 1.0 - 1e-12);
    const double spread = std::sqrt(-2.0 * std::log(c)) / kTwoPi;  // cycles
    const double span = std::max(t.back() - t.front(), period);
    return spread * std::sqrt(12.0 / (static_cast<double>(t.size()) * c * c)) * period / span;
}

double nominalPeriod(const std::vector<Detector::Event>& events, double period, double shortest,
                     double longest, double rate) {
    const std::vector<double> t = changeTimes(events);
    if (t.size() < 8 || !(period > 0)) {
        return period;
    }
    const double step = std::max(coherenceStep(t, period), kNominalSearch / kMaxSteps);
    double best = period;
    // With 1.5 stop bits every other character starts half a symbol off the others, and
    // the changes gather at twice the rate instead: the better of the two counts.
    const auto gathering = [&](double p) {
        return std::max(coherence(t, t.size(), 1.0 / p, nullptr),
                        coherence(t, t.size(), 2.0 / p, nullptr));
    };
    double best_coherence = gathering(period);
    std::vector<double> candidates{rate / 480.0, 1000.0 / 22.0};
    for (double b = 5.0; b <= 2000.0; b += b < 50.0 ? 1.0 : 5.0) {
        candidates.push_back(b);
    }
    for (double baud : candidates) {
        const double nominal = rate / baud;
        if (nominal < shortest || nominal > longest) {
            continue;
        }
        for (double e = -kNominalSearch; e <= kNominalSearch; e += step) {
            const double p = nominal * (1.0 + e);
            const double c = gathering(p);
            if (c > best_coherence) {
                best = p;
                best_coherence = c;
            }
        }
    }
    return best;
}

// When the least-squares fit loses count of the symbols among many changes from noise: the
// period at which the changes gather best, searched coarsely on the first few hundred of them
// (a wide peak, few steps) and then refined on all; the origin their circular mean.
constexpr std::size_t kCoarseChanges = 400;
constexpr double kMinGathering = 0.2;
constexpr double kChanceMargin = 5.0;
Lattice coherentLattice(const std::vector<double>& t, double shortest, double longest) {
    Lattice l;
    if (t.size() < 16 || !(shortest > 0) || !(longest >= shortest)) {
        return l;
    }
    const std::vector<double> head(
        t.begin(), t.begin() + static_cast<std::ptrdiff_t>(std::min(t.size(), kCoarseChanges)));
    const double mid = std::sqrt(shortest * longest);
    const double step = std::max(coherenceStep(head, mid), 1e-4);
    double best = 0, best_coherence = 0;
    for (double p = shortest; p <= longest; p *= 1.0 + step) {
        const double c = coherence(head, head.size(), 1.0 / p, nullptr);
        if (c > best_coherence) {
            best = p;
            best_coherence = c;
        }
    }
    if (best == 0) {
        return l;
    }
    best = refinePeriod(head, best, 2 * step);
    best = refinePeriod(t, best, 2 * coherenceStep(head, best));
    // Far above what the best of so many trial periods reaches on changes at random.
    double phase = 0;
    const double c = coherence(t, t.size(), 1.0 / best, &phase);
    if (c < kMinGathering || c < kChanceMargin / std::sqrt(static_cast<double>(head.size()))) {
        return l;
    }
    l.ok = true;
    l.period = best;
    l.origin = t.front() + phase / kTwoPi * best;
    l.used = t.size();
    return l;
}

struct Timing {
    bool ok = false;
    Lattice lattice;
    ToneFit tones;
    std::vector<Detector::Event> events;
};

// Follows the pair over x[from, from+len) and fits the lattice and the tones.
// `heard`: the pair is where keying was heard; only then may the changes' gathering stand in for
// a lattice fit that failed (the changes a detector finds in noise fall on its blocks' grid, and
// gather by that alone now and then).
Timing follow(std::span<const int16_t> x, double rate, double mark_hz, double space_hz,
              double shortest, double longest, std::size_t from, std::size_t len,
              Detector& detector, std::vector<float>* powers, bool heard) {
    Timing tm;
    detector.feed(x.subspan(from, len), tm.events, powers);
    std::vector<double> changes;
    for (Detector::Event& e : tm.events) {
        e.position += static_cast<double>(from);
        if (e.state != 0) {
            changes.push_back(e.position);
        }
    }
    tm.lattice = fitLattice(changes, shortest, longest);
    if (!tm.lattice.ok && heard) {
        tm.lattice = coherentLattice(changes, shortest, longest);
    }
    if (!tm.lattice.ok) {
        return tm;
    }
    tm.tones = fitTones(x, rate, mark_hz, space_hz, tm.events, tm.lattice.period);
    tm.ok = tm.tones.frames[0] > 0 && tm.tones.frames[1] > 0;
    return tm;
}

Measurement measureUnchecked(std::span<const int16_t> x, double rate, const MeasureOptions& known) {
    Measurement m;
    m.rate = std::isfinite(rate) && rate > 0 ? rate : 0.0;
    if (m.rate == 0 || x.size() < 32) {
        return m;
    }
    if (known.strongest_when_found) {
        m.strongest = steadyTones(x, rate);
    }
    const bool known_baud = known.baud > 0 && std::isfinite(known.baud);
    const bool known_mark = known.mark_hz > 0 && std::isfinite(known.mark_hz);
    const bool known_space = known.space_hz > 0 && std::isfinite(known.space_hz);
    MeasureOptions usable;
    usable.baud = known_baud ? known.baud : 0;
    usable.mark_hz = known_mark ? known.mark_hz : 0;
    usable.space_hz = known_space ? known.space_hz : 0;

    std::vector<Pair> pairs;
    // A pair given: where and how loud it sounds, at a spectrum size that suits its baud.
    auto given = [&](double mark_hz, double space_hz) {
        Pair p;
        p.mark_hz = mark_hz;
        p.space_hz = space_hz;
        const double shift = p.space_hz - p.mark_hz;
        const double symbol = known_baud ? rate / known.baud : rate * kShiftPerBaud / shift;
        std::size_t n = 16;
        while (n < 16384 && static_cast<double>(2 * n) <= symbol / 2.0) {
            n *= 2;
        }
        while (n > x.size() / 2 && n > 16) {
            n /= 2;
        }
        const Spectra s = spectra(x, n, std::clamp<std::size_t>(kSpectrumBudget / n, 16, 4096));
        if (s.frames > 0) {
            const double bin_hz = rate / static_cast<double>(n);
            pairActivity(s, p.mark_hz / bin_hz, p.space_hz / bin_hz, p);
        }
        return p;
    };
    // Whether the pair search has run, or is not to: the first pair followed ends the
    // measurement, so the search waits until the pair heard has failed.
    bool searched = false;
    if (known_mark && known_space && known.space_hz > known.mark_hz) {
        pairs.push_back(given(known.mark_hz, known.space_hz));
        searched = true;
    } else if (known.hint_low_hz > 0 && known.hint_high_hz > known.hint_low_hz && !known_mark &&
               !known_space) {
        // Where keying was heard: that pair first, its tones refined like the others'. At a
        // low SNR the pair search may rank pairs of noise above it.
        pairs.push_back(given(known.hint_low_hz, known.hint_high_hz));
        pairs.back().heard = true;
    }

    for (std::size_t index = 0;; ++index) {
        if (index == pairs.size()) {
            if (searched) {
                break;
            }
            searched = true;
            const std::vector<Pair> found = findPairs(x, rate, usable);
            pairs.insert(pairs.end(), found.begin(), found.end());
            if (index == pairs.size()) {
                break;
            }
        }
        const Pair pair = pairs[index];
        const double shift = pair.space_hz - pair.mark_hz;
        if (!(shift > 0)) {
            continue;
        }
        // The symbol lengths the spacing allows (with room for a coarse spacing), or around
        // the known rate.
        double shortest = rate * kMinRatio / shift / 1.08;
        double longest = rate * kMaxRatio / shift * 1.08;
        if (known_baud) {
            shortest = rate / known.baud / 1.01;
            longest = rate / known.baud * 1.01;
        }
        const double gate = 0.1 * pair.level;
        const std::size_t from = static_cast<std::size_t>(
            std::max(0.0, static_cast<double>(pair.first_active) - 2.0 * longest));
        const std::size_t len = std::min(
            x.size() - std::min(from, x.size()),
            std::max<std::size_t>(kValidationSamples, static_cast<std::size_t>(600.0 * longest)));
        Detector coarse(rate, pair.mark_hz, pair.space_hz, std::sqrt(shortest * longest), gate);
        std::vector<float> first_powers;
        Timing first = follow(x, rate, pair.mark_hz, pair.space_hz, shortest, longest, from, len,
                              coarse, &first_powers, pair.heard);
        if (!first.ok) {
            continue;
        }
        // The whole input, with the refined tones and period.
        double mark_hz = known_mark ? known.mark_hz : first.tones.hz[0];
        double space_hz = known_space ? known.space_hz : first.tones.hz[1];
        const double level = 0.5 * (first.tones.power[0] + first.tones.power[1]);
        std::vector<float> powers;
        const double p0 =
            nominalPeriod(first.events, first.lattice.period, shortest, longest, rate);
        Detector fine(rate, mark_hz, space_hz, p0, 0.1 * level);
        Timing whole = follow(x, rate, mark_hz, space_hz, p0 / 1.002, p0 * 1.002, 0, x.size(), fine,
                              &powers, pair.heard);
        const Timing& tm = whole.ok ? whole : first;
        if (!known_mark) {
            mark_hz = tm.tones.hz[0];
        }
        if (!known_space) {
            space_hz = tm.tones.hz[1];
        }
        // Refined on noise, a tone can walk past half the rate: no signal sent that.
        if (!(mark_hz > 0 && space_hz > mark_hz && space_hz < rate / 2.0)) {
            continue;
        }
        // The lattice fitted to every change can slip a symbol among many from noise and end
        // far from where they gather: the period is where the changes gather best near p0.
        const std::vector<double> changes = changeTimes(tm.events);
        double period = refinePeriod(changes, whole.ok ? p0 : tm.lattice.period, 0.002);
        // A sender's clock is off by far less than a percent: a rate further from the one given
        // is another signal's, or the noise's.
        if (known_baud && std::abs(rate / period / known.baud - 1.0) > 0.01) {
            continue;
        }
        // A mark of less than a cycle a symbol is no tone that keys: the low lines of a hum and
        // its harmonics (or DC) flicker from frame to frame of the short spectra and pass for
        // a pair taking turns, and the demodulator cannot tell such a tone from bin 0.
        if (!known_mark && mark_hz < rate / period) {
            continue;
        }
        // Tones far below a 16-bit sample's last bit were never sent: the symbols found are
        // the flicker of other lines.
        if (toDbfs(std::min(tm.tones.power[0], tm.tones.power[1])) < -110) {
            continue;
        }
        m.mark = {mark_hz, toDbfs(tm.tones.power[0])};
        m.space = {space_hz, toDbfs(tm.tones.power[1])};
        m.baud = rate / period;
        m.nominal_baud = known_baud ? known.baud : nominalBaud(m.baud, rate);
        m.clock_error_ppm = (m.baud / m.nominal_baud - 1.0) * 1e6;
        m.clock_error_bar_ppm = periodErrorBar(changes, period) * 1e6;
        // A clock error within the measurement's own error bar is none that it can tell: the
        // nominal rate is the better guess, and over a long transmission a wrong few ppm would
        // move the symbols off the frames.
        if (m.nominal_baud != m.baud &&
            std::abs(m.clock_error_ppm) <= kSnapBars * m.clock_error_bar_ppm) {
            m.baud = m.nominal_baud;
            m.clock_error_ppm = 0;
            period = rate / m.baud;
        }

        // The signal starts where the window first holds a quarter of the steady power: half
        // the window in the signal.
        double onset = 0;
        const Detector& onset_detector = whole.ok ? fine : coarse;
        const std::vector<float>& onset_powers = whole.ok ? powers : first_powers;
        const double onset_from = whole.ok ? 0.0 : static_cast<double>(from);
        if (!onset_powers.empty()) {
            std::vector<float> sorted = onset_powers;
            const std::size_t q = sorted.size() * 99 / 100;
            std::nth_element(sorted.begin(), sorted.begin() + q, sorted.end());
            const double ref = sorted[q];
            // Held for a symbol: a peak of the noise before the signal reaches a quarter of
            // it now and then at a low SNR, a tone holds it.
            const double step = onset_detector.powerPosition(1) - onset_detector.powerPosition(0);
            const auto hold =
                static_cast<std::size_t>(std::max(1.0, std::round(period / std::max(1.0, step))));
            std::size_t run = 0;
            for (std::size_t i = 0; i < onset_powers.size(); ++i) {
                run = onset_powers[i] >= 0.25 * ref ? run + 1 : 0;
                if (run == hold) {
                    onset = std::max(0.0, onset_from + onset_detector.powerPosition(i + 1 - hold));
                    break;
                }
            }
        }
        // The boundary nearest the signal's start: up to half a symbol before the input's
        // first sample when the input starts inside a symbol.
        // The phase is the circular mean of the changes of the signal's first seconds: changes
        // found in noise fall anywhere and pull it nowhere, while a lattice fitted to them may
        // count a symbol wrong and drift.
        double origin = tm.lattice.origin;
        {
            std::vector<double> t;
            for (const Detector::Event& e : tm.events) {
                if (e.state != 0 && e.position >= onset - period &&
                    e.position <= onset + kPhaseSymbols * period) {
                    t.push_back(e.position);
                }
            }
            double phase = 0;
            if (t.size() >= 8 && coherence(t, t.size(), 1.0 / period, &phase) > 0.2) {
                origin = t.front() + phase / kTwoPi * period;
            }
        }
        m.symbol_start = origin + std::round((onset - origin) / period) * period;

        // In-band SNR: the FSK signal's power (one tone at a time) over the noise in
        // [mark - shift/2, space + shift/2], its density measured at the tones.
        const double signal = 0.5 * (tm.tones.power[0] + tm.tones.power[1]);
        const double lo = std::max(0.0, mark_hz - 0.5 * (space_hz - mark_hz));
        const double hi = std::min(rate / 2.0, space_hz + 0.5 * (space_hz - mark_hz));
        const double band_noise = tm.tones.noise * std::max(hi - lo, 0.0) / (rate / 2.0);
        m.snr_db = 10.0 * std::log10(std::max(signal, 1e-20) / std::max(band_noise, 1e-12));

        const double ratio = (space_hz - mark_hz) / m.baud;
        m.found = ratio >= kMinRatio && ratio <= kMaxRatio;
        if (!m.found && !known.strongest_when_found) {
            m.strongest = steadyTones(x, rate);
        }
        // What a band-pass must keep out: the steady tones other than the signal's.
        std::erase_if(m.strongest, [&](const ToneLevel& t) {
            return std::abs(t.hz - mark_hz) < 4.0 * m.baud ||
                   std::abs(t.hz - space_hz) < 4.0 * m.baud;
        });
        return m;
    }
    // Nothing followed; what the user gave still stands.
    if (known_baud && known_mark && known_space && !pairs.empty()) {
        m.mark = {known.mark_hz, toDbfs(pairs[0].level)};
        m.space = {known.space_hz, toDbfs(pairs[0].level)};
        m.baud = known.baud;
        m.nominal_baud = known.baud;
        const double ratio = (known.space_hz - known.mark_hz) / known.baud;
        m.found = ratio >= kMinRatio && ratio <= kMaxRatio;
    }
    if (!m.found && !known.strongest_when_found) {
        m.strongest = steadyTones(x, rate);
    }
    return m;
}

}  // namespace

Measurement measure(std::span<const int16_t> samples, double rate, const MeasureOptions& known) {
    try {
        return measureUnchecked(samples, rate, known);
    } catch (const std::bad_alloc&) {
        Measurement m;
        m.rate = std::isfinite(rate) && rate > 0 ? rate : 0.0;
        return m;
    }
}

// ----- Streaming changes -------------------------------------------------------------------

struct TransitionFinder::State {
    Detector detector;
    std::vector<Detector::Event> events;
};

TransitionFinder::TransitionFinder(double rate, double mark_hz, double space_hz, double baud,
                                   double gate_power)
    : state_(std::make_unique<State>(
          State{Detector(rate, mark_hz, space_hz,
                         baud > 0 && rate > 0 && std::isfinite(rate / baud) ? rate / baud : 4.0,
                         gate_power),
                {}})) {}

TransitionFinder::~TransitionFinder() = default;
TransitionFinder::TransitionFinder(TransitionFinder&&) noexcept = default;
TransitionFinder& TransitionFinder::operator=(TransitionFinder&&) noexcept = default;

void TransitionFinder::feed(std::span<const int16_t> samples, std::vector<double>& out) {
    state_->events.clear();
    state_->detector.feed(samples, state_->events, nullptr);
    for (const Detector::Event& e : state_->events) {
        if (e.state != 0) {
            out.push_back(e.position);
        }
    }
}

}  // namespace fsk::rx
