// The tone transplant (see transplant.h): the two tones' one-symbol correlators kept as
// envelopes at kEnvelopesPerSymbol a symbol, the rate and the symbols' phase from the instants
// where they cross, a squelch from their level, and the carriers keyed by the envelopes read at
// each output sample's place in the input.
#include "rx/transplant.h"

#include <fskdemod/constants.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "rx/condition.h"

namespace fsk::rx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFrame = FRAME_SAMPLES;
// Envelope samples a symbol: the envelopes are smooth over a symbol (the correlator is one symbol
// long), so that a line between neighbours stands for them at any output sample.
constexpr int kEnvelopesPerSymbol = 16;
// Zero frames before the first symbol: the tracker's first frame on a carrier is no lock.
constexpr int kLeadFrames = 2;
// Each tone's envelope at its full level becomes a carrier of this amplitude.
constexpr double kCarrierAmplitude = 10000;
// Rayleigh's statistic (see transplant()) below which no keying is found: noise alone, whose
// changes' phases are random, passes it once in 160000 at one rate and phase, and the search
// tries some hundreds of rates (and 15 character phases with the lattice) at most.
constexpr double kMinKeying = 12;
// Output samples rounded and given out at a time.
constexpr std::size_t kOutBlock = 64 * FRAME_SAMPLES;
// The coarse search for the rate looks at the first this many tone changes.
constexpr std::size_t kCoarseCrossings = 600;

struct Envelopes {
    std::vector<float> mark, space;
    std::vector<uint8_t> keyed;  // the squelch is open
    double first = 0;            // input position of envelope sample 0 (its window's centre)
    double step = 0;             // input samples from one envelope sample to the next
    double level = 0;            // a tone's envelope where keyed
    double floor = 0;            // the other tone's there
    double balance = 0;          // the weaker tone's level where it sounds over the stronger's
};

// |sum of x[n - L + 1 .. n] exp(-2πi f n / rate)| / L for each tone, every `step` samples, the
// input followed by L zeros so that the last symbol's window is centred too.
void correlate(std::span<const int16_t> x, double rate, double mark_hz, double space_hz,
               Envelopes& e, std::size_t length) {
    const std::size_t step = static_cast<std::size_t>(e.step);
    const std::array<double, 2> hz = {mark_hz, space_hz};
    std::array<double, 2> pre{}, pim{}, rre{}, rim{}, sre{}, sim{};
    std::vector<double> ring(4 * length, 0.0);  // per tone: re, im
    for (int t = 0; t < 2; ++t) {
        rre[t] = std::cos(-2 * kPi * hz[t] / rate);
        rim[t] = std::sin(-2 * kPi * hz[t] / rate);
        pre[t] = 1;
    }
    const std::size_t total = x.size() + length;
    e.mark.reserve(total / step + 1);
    e.space.reserve(total / step + 1);
    std::size_t slot = 0;
    for (std::size_t n = 0; n < total; ++n) {
        const double v = n < x.size() ? x[n] : 0.0;
        for (int t = 0; t < 2; ++t) {
            double* r = ring.data() + 2 * (t * length + slot);
            const double zr = v * pre[t], zi = v * pim[t];
            sre[t] += zr - r[0];
            sim[t] += zi - r[1];
            r[0] = zr;
            r[1] = zi;
            // The oscillator is set anew from its phase now and then: a chain of rotations
            // drifts off the unit circle.
            if ((n & 1023) == 1023) {
                const double turns = std::fmod(hz[t] * static_cast<double>(n + 1) / rate, 1.0);
                pre[t] = std::cos(-2 * kPi * turns);
                pim[t] = std::sin(-2 * kPi * turns);
            } else {
                const double a = pre[t] * rre[t] - pim[t] * rim[t];
                const double b = pre[t] * rim[t] + pim[t] * rre[t];
                pre[t] = a;
                pim[t] = b;
            }
        }
        if (++slot == length) {
            slot = 0;
        }
        if ((n + 1) % step == 0) {
            const double l = static_cast<double>(length);
            e.mark.push_back(static_cast<float>(std::sqrt(sre[0] * sre[0] + sim[0] * sim[0]) / l));
            e.space.push_back(static_cast<float>(std::sqrt(sre[1] * sre[1] + sim[1] * sim[1]) / l));
        }
    }
    e.first = static_cast<double>(step) - 1 - (static_cast<double>(length) - 1) / 2;
}

// The median of v, of every few values where there are many: a level, not an exact rank.
double median(std::vector<float> v) {
    if (v.empty()) {
        return 0;
    }
    if (const std::size_t stride = v.size() / 65536; stride > 1) {
        for (std::size_t i = 0; i < v.size() / stride; ++i) {
            v[i] = v[i * stride];
        }
        v.resize(v.size() / stride);
    }
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The squelch: open where the louder tone's envelope, averaged over two symbols, stands above
// the geometric mean of the signal's level and the other tone's (noise, and what a tone leaks
// into the other's correlator when the shift is less than the baud), and a symbol either side.
void squelch(Envelopes& e) {
    const std::size_t n = e.mark.size();
    const std::size_t w = 2 * kEnvelopesPerSymbol;
    std::vector<float> loud(n), quiet(n);
    double sl = 0, sq = 0;
    for (std::size_t k = 0; k < n + w / 2; ++k) {
        if (k < n) {
            sl += std::max(e.mark[k], e.space[k]);
            sq += std::min(e.mark[k], e.space[k]);
        }
        if (k >= w) {
            sl -= std::max(e.mark[k - w], e.space[k - w]);
            sq -= std::min(e.mark[k - w], e.space[k - w]);
        }
        if (k >= w / 2) {
            loud[k - w / 2] = static_cast<float>(sl / static_cast<double>(w));
            quiet[k - w / 2] = static_cast<float>(sq / static_cast<double>(w));
        }
    }
    const float top = n ? *std::max_element(loud.begin(), loud.end()) : 0.0f;
    std::vector<float> levels, floors;
    for (std::size_t k = 0; k < n; ++k) {
        if (loud[k] > top / 4) {
            levels.push_back(loud[k]);
            floors.push_back(quiet[k]);
        }
    }
    e.level = median(levels);
    e.floor = std::max(median(floors), e.level * 1e-2);
    const double threshold = std::sqrt(e.level * e.floor);
    // Open a symbol either side of where it stands above: a transmission's first and last
    // symbols are only half as loud averaged over two.
    const std::size_t hang = kEnvelopesPerSymbol;
    e.keyed.assign(n, 0);
    std::size_t open_count = 0;
    auto above = [&](std::size_t k) { return top > 0 && loud[k] > threshold ? 1u : 0u; };
    for (std::size_t k = 0; k < hang && k < n; ++k) {
        open_count += above(k);
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (k + hang < n) {
            open_count += above(k + hang);
        }
        if (k > hang) {
            open_count -= above(k - hang - 1);
        }
        e.keyed[k] = open_count > 0;
    }
    std::vector<float> marks, spaces;
    for (std::size_t k = 0; k < n; ++k) {
        if (e.keyed[k]) {
            (e.mark[k] > e.space[k] ? marks : spaces).push_back(std::max(e.mark[k], e.space[k]));
        }
    }
    const double m = median(marks), s = median(spaces);
    e.balance = std::max(m, s) > 0 ? std::min(m, s) / std::max(m, s) : 0.0;
}

struct Crossing {
    double t;  // input position
    double w;  // the envelopes' difference's slope there: noise crosses slowly
};

std::vector<Crossing> crossings(const Envelopes& e) {
    std::vector<Crossing> out;
    for (std::size_t k = 0; k + 1 < e.mark.size(); ++k) {
        if (!e.keyed[k] || !e.keyed[k + 1]) {
            continue;
        }
        const double a = e.mark[k] - e.space[k];
        const double b = e.mark[k + 1] - e.space[k + 1];
        if ((a > 0) == (b > 0) || a == b) {
            continue;
        }
        out.push_back(
            {e.first + e.step * (static_cast<double>(k) + a / (a - b)), std::fabs(a - b)});
    }
    return out;
}

// The phase (radians) of the crossings at `harmonic` times the symbol rate `baud`, times
// counted from t0, over crossings [0, count); and how strongly they agree on it.
std::pair<double, double> phaseOf(const std::vector<Crossing>& c, std::size_t count, double t0,
                                  double baud, double rate, int harmonic) {
    double re = 0, im = 0;
    const double k = 2 * kPi * harmonic * baud / rate;
    for (std::size_t j = 0; j < count; ++j) {
        re += c[j].w * std::cos(k * (c[j].t - t0));
        im += c[j].w * std::sin(k * (c[j].t - t0));
    }
    return {std::atan2(im, re), std::hypot(re, im)};
}

// The rate within `range` of `baud` at which the crossings' phase agrees best: a search on the
// first kCoarseCrossings, then a line fitted to their phases over twice as many at a time.
double measureRate(const std::vector<Crossing>& c, double baud, double rate, int harmonic,
                   double range) {
    const double t0 = c.front().t;
    std::size_t count = std::min(c.size(), kCoarseCrossings);
    const double span = std::max(c[count - 1].t - t0, rate / baud);
    // A step turns the last crossing's phase by a twentieth of a turn.
    const double step = 0.05 * rate / (harmonic * span);
    // Every crossing's phasor turned from rate to rate by a rotation of its own, instead of
    // a sine and cosine at every rate tried.
    const auto steps = static_cast<std::size_t>(2 * range * baud / step) + 1;
    std::vector<double> re(steps, 0.0), im(steps, 0.0);
    const double low = baud * (1 - range);
    for (std::size_t j = 0; j < count; ++j) {
        const double t = c[j].t - t0;
        const double k = 2 * kPi * harmonic * t / rate;
        double pr = c[j].w * std::cos(k * low), pi = c[j].w * std::sin(k * low);
        const double rr = std::cos(k * step), ri = std::sin(k * step);
        for (std::size_t i = 0; i < steps; ++i) {
            re[i] += pr;
            im[i] += pi;
            const double a = pr * rr - pi * ri;
            const double b = pr * ri + pi * rr;
            pr = a;
            pi = b;
        }
    }
    double best = baud, best_strength = -1;
    for (std::size_t i = 0; i < steps; ++i) {
        const double strength = re[i] * re[i] + im[i] * im[i];
        if (strength > best_strength) {
            best_strength = strength;
            best = low + static_cast<double>(i) * step;
        }
    }
    for (;;) {
        for (int pass = 0; pass < 3; ++pass) {
            const double phase = phaseOf(c, count, t0, best, rate, harmonic).first;
            const double k = 2 * kPi * harmonic * best / rate;
            double sw = 0, st = 0, sr = 0, stt = 0, str = 0;
            for (std::size_t j = 0; j < count; ++j) {
                const double t = c[j].t - t0;
                const double r = std::remainder(k * t - phase, 2 * kPi);
                if (std::fabs(r) > kPi / 2) {
                    continue;
                }
                sw += c[j].w;
                st += c[j].w * t;
                sr += c[j].w * r;
                stt += c[j].w * t * t;
                str += c[j].w * t * r;
            }
            const double den = sw * stt - st * st;
            if (!(den > 0)) {
                break;
            }
            const double slope = (sw * str - st * sr) / den;  // radians a sample
            // The crossings fall behind the phase by as much as the rate is high.
            best = std::clamp(best - slope * rate / (2 * kPi * harmonic), baud * (1 - range),
                              baud * (1 + range));
        }
        if (count == c.size()) {
            break;
        }
        count = std::min(c.size(), 2 * count);
    }
    return best;
}

}  // namespace

bool needsTransplant(double baud, double mark_hz, double space_hz) {
    if (!(baud > 0) || !(mark_hz > 0) || !(space_hz > 0)) {
        return false;
    }
    if (mark_hz > space_hz) {
        return true;
    }
    const double bins = (space_hz - mark_hz) / baud * FFT_SIZE / kFrame;
    return bins < FSK_SHIFT - FSK_ERR || bins > FSK_SHIFT + FSK_ERR;
}

Transplanted transplant(std::span<const int16_t> x, const TransplantPlan& plan,
                        const std::function<void(std::span<const int16_t>)>& sink,
                        const std::function<void(const Transplanted&)>& measured) {
    Transplanted out;
    const double rate = plan.input_rate;
    if (!(rate > 0) || !(plan.baud > 0) || x.empty()) {
        return out;
    }
    const auto length = static_cast<std::size_t>(std::max(2L, std::lround(rate / plan.baud)));
    Envelopes e;
    e.step = static_cast<double>(std::max<std::size_t>(1, length / kEnvelopesPerSymbol));
    correlate(x, rate, plan.mark_hz, plan.space_hz, e, length);
    squelch(e);
    const std::vector<Crossing> c = crossings(e);
    if (c.size() < 8 || !(e.level > 0)) {
        return out;
    }
    const int harmonic = plan.character_halves > 0 ? 2 : 1;
    const double baud = plan.measure_rate
                            ? measureRate(c, plan.baud, rate, harmonic, TransplantPlan::kRateRange)
                            : plan.baud;
    const double symbol = rate / baud;  // input samples
    const double t0 = c.front().t;
    // A boundary (of a half symbol with the lattice), at or before the input's first sample.
    const double unit = symbol / harmonic;
    double boundary = t0 + phaseOf(c, c.size(), t0, baud, rate, harmonic).first / (2 * kPi) * unit;
    const double ratio = kFrame / symbol;  // output samples an input sample
    const double lead = kLeadFrames * kFrame;
    // Output sample u (from the lead's end) reads the input at start + u / ratio, but with the
    // lattice each character's last half stop bit is read twice: its output character is
    // `halves + 1` half symbols long.
    const int halves = plan.character_halves;
    const double half_out = kFrame / 2;
    if (halves > 0) {
        std::vector<double> weight(static_cast<std::size_t>(halves), 0.0);
        for (const Crossing& k : c) {
            const long slot = std::lround((k.t - boundary) / unit);
            weight[static_cast<std::size_t>(((slot % halves) + halves) % halves)] += k.w;
        }
        // A start bit's edge begins every character, back to back: the slot where the tone
        // changes most often.
        const auto s = std::max_element(weight.begin(), weight.end()) - weight.begin();
        boundary += static_cast<double>(s) * unit;
    }
    const double period = halves > 0 ? halves * unit : symbol;
    const double start = boundary - std::ceil(boundary / period) * period;
    // Keying, not noise: the tone changes, where the output puts them (each character half a
    // symbol later than the one before with the lattice), agree on the symbols' phase far
    // beyond what as many changes at random phases give (Rayleigh's test: their statistic
    // exceeds z with probability exp(-z)).
    {
        double re = 0, im = 0, squares = 0;
        for (const Crossing& k : c) {
            double t = k.t;
            if (halves > 0) {
                t += symbol / 2 * std::floor((k.t - start + symbol / 4) / period);
            }
            re += k.w * std::cos(2 * kPi * t / symbol);
            im += k.w * std::sin(2 * kPi * t / symbol);
            squares += k.w * k.w;
        }
        out.keying = (re * re + im * im) / squares;
        if (!(out.keying >= kMinKeying)) {
            return out;
        }
    }
    const double out_period = halves > 0 ? (halves + 1) * half_out : kFrame;
    const double in_end = static_cast<double>(x.size());
    const auto periods = static_cast<std::size_t>(std::ceil((in_end - start) / period));

    out.found = true;
    out.baud = baud;
    out.rate = kFrame * baud;
    out.ratio = ratio;
    out.input_start = start - lead / ratio;
    out.symbol_start = boundary;
    out.snr_db = 20 * std::log10(e.level / e.floor);
    out.balance = e.balance;
    out.level_dbfs = 20 * std::log10(2 * e.level / 32767);
    // Characters stretched: those whose middle was heard (known before the output is made,
    // for a report at its start).
    if (halves > 0) {
        for (std::size_t p = 0; p < periods; ++p) {
            const double mid = (start + (static_cast<double>(p) + 0.5) * period - e.first) / e.step;
            out.stretched += mid >= 0 && mid < static_cast<double>(e.keyed.size()) &&
                             e.keyed[static_cast<std::size_t>(mid)];
        }
    }
    if (measured) {
        measured(out);
    }
    if (plan.measure_only) {
        return out;
    }
    const double gain = kCarrierAmplitude / e.level;
    std::array<double, FFT_SIZE> cm{}, cs{};
    for (int n = 0; n < FFT_SIZE; ++n) {
        cm[n] = gain * std::cos(2 * kPi * kTransplantMarkBin * n / FFT_SIZE);
        cs[n] = gain * std::cos(2 * kPi * (kTransplantMarkBin + FSK_SHIFT) * n / FFT_SIZE);
    }
    // Given out in blocks, rounded to 16 bits a block at a time: a fast mode's output is many
    // times its input (576000 samples a second for 1200 baud).
    std::vector<double> y(kOutBlock);
    std::vector<int16_t> q(kOutBlock);
    std::size_t filled = 0;
    const auto flush = [&] {
        out.clipped += quantise(std::span<const double>(y).first(filled), 1.0,
                                std::span<int16_t>(q).first(filled));
        sink(std::span<const int16_t>(q).first(filled));
        out.output_samples += filled;
        filled = 0;
    };
    for (int f = 0; f < kLeadFrames; ++f) {
        std::fill_n(y.begin() + static_cast<std::ptrdiff_t>(filled), FRAME_SAMPLES, 0.0);
        filled += FRAME_SAMPLES;
    }
    out.muted += static_cast<uint64_t>(lead);
    const double per_out = 1 / (ratio * e.step);  // envelope samples an output sample
    const auto env_n = static_cast<double>(e.mark.size());
    const auto period_out = static_cast<std::size_t>(out_period);
    const auto keep = static_cast<std::size_t>(halves > 0 ? halves * half_out : kFrame);
    std::size_t n = static_cast<std::size_t>(lead);  // the output sample, for the carriers' phase
    // Each envelope and its step to the next, in doubles: read at every output sample.
    std::vector<double> mark(e.mark.size()), space(e.mark.size());
    std::vector<double> mark_slope(e.mark.size()), space_slope(e.mark.size());
    for (std::size_t k = 0; k < e.mark.size(); ++k) {
        mark[k] = e.mark[k];
        space[k] = e.space[k];
        if (k + 1 < e.mark.size()) {
            mark_slope[k] = static_cast<double>(e.mark[k + 1]) - e.mark[k];
            space_slope[k] = static_cast<double>(e.space[k + 1]) - e.space[k];
        }
    }
    for (std::size_t p = 0; p < periods; ++p) {
        const double in_from = start + static_cast<double>(p) * period;
        const double pos0 = (in_from - e.first) / e.step;
        if (filled + period_out > kOutBlock) {
            flush();
        }
        double* o = y.data() + filled;
        // Where the whole period reads keyed envelopes, as most do, without a test a sample.
        const double last = pos0 + static_cast<double>(keep - 1) * per_out;
        bool inside = pos0 >= 0 && last + 1 < env_n;
        if (inside) {
            const auto k1 = static_cast<std::size_t>(last) + 1;
            for (auto k = static_cast<std::size_t>(pos0); k <= k1 && inside; ++k) {
                inside = e.keyed[k] != 0;
            }
        }
        if (inside) {
            for (std::size_t u = 0; u < period_out; ++u, ++n) {
                const double v = static_cast<double>(u < keep ? u : u - (period_out - keep));
                const double pos = pos0 + v * per_out;
                const auto k = static_cast<std::size_t>(static_cast<int64_t>(pos));
                const double f = pos - static_cast<double>(k);
                o[u] = (mark[k] + f * mark_slope[k]) * cm[n % FFT_SIZE] +
                       (space[k] + f * space_slope[k]) * cs[n % FFT_SIZE];
            }
        } else {
            for (std::size_t u = 0; u < period_out; ++u, ++n) {
                const double v = static_cast<double>(u < keep ? u : u - (period_out - keep));
                const double pos = pos0 + v * per_out;
                // (Truncation is the floor here: the position is checked to be 0 or more.)
                const auto k = static_cast<std::size_t>(static_cast<int64_t>(pos));
                if (!(pos >= 0) || pos + 1 >= env_n || !e.keyed[k]) {
                    o[u] = 0;
                    ++out.muted;
                    continue;
                }
                const double f = pos - static_cast<double>(k);
                o[u] = (mark[k] + f * mark_slope[k]) * cm[n % FFT_SIZE] +
                       (space[k] + f * space_slope[k]) * cs[n % FFT_SIZE];
            }
        }
        filled += period_out;
    }
    flush();
    return out;
}

}  // namespace fsk::rx

namespace fsk::rx {

Transplanted transplant(std::span<const int16_t> x, const TransplantPlan& plan) {
    std::vector<int16_t> samples;
    Transplanted t = transplant(x, plan, [&](std::span<const int16_t> block) {
        samples.insert(samples.end(), block.begin(), block.end());
    });
    t.samples = std::move(samples);
    return t;
}

}  // namespace fsk::rx
