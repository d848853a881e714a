// Mains hum: found on a periodic average of an input's start, removed by a running one (see
// hum.h).
#include "rx/hum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace fsk::rx {

namespace {

constexpr double kMainsHz[] = {50, 60};
// Whole cycles of the mains in a period of whole samples, at most (3 at 8000 Hz for 60 Hz, 4 at
// 11025 Hz).
constexpr int kMaxCycles = 8;
// Periods the average needs, at least, to tell lines from noise.
constexpr std::size_t kMinPeriods = 20;
// A line is heard this far (20 dB) over the noise left in the average...
constexpr double kLineOverNoise = 100;
// ...and steady: the two halves' lines differ by at most half its amplitude.
constexpr double kSteadyShare = 0.25;
// The noise near a line is told from this many lines either side.
constexpr std::size_t kNearLines = 4;
// The comb is removed where it is at most 20 dB below the rest of the input.
constexpr double kMinCombShare = 0.01;
// The running average's periods on either side span about this much.
constexpr double kHalfWindowSeconds = 0.5;

// Samples in `cycles` whole cycles of `hz` at `rate`, where that is a whole number; 0 otherwise.
std::size_t wholePeriod(double rate, double hz, int cycles) {
    const double n = rate * cycles / hz;
    const double whole = std::round(n);
    return whole >= 1 && std::fabs(n - whole) < 1e-9 ? static_cast<std::size_t>(whole) : 0;
}

struct Comb {
    int lines = 0;
    int low_lines = 0;  // among the first four harmonics
    double power = 0;   // the lines' power (amplitude² / 2), in samples²
};

Comb combAt(std::span<const int16_t> x, std::size_t period, int cycles, double& total_power) {
    const std::size_t half = x.size() / period / 2;
    std::vector<double> a(period, 0), b(period, 0), t(period);
    for (std::size_t p = 0; p < 2 * half; ++p) {
        std::vector<double>& into = p < half ? a : b;
        for (std::size_t i = 0; i < period; ++i) {
            into[i] += x[p * period + i];
        }
    }
    double power = 0, residual = 0;
    for (std::size_t i = 0; i < period; ++i) {
        a[i] /= static_cast<double>(half);
        b[i] /= static_cast<double>(half);
        t[i] = (a[i] + b[i]) / 2;
    }
    for (std::size_t p = 0; p < 2 * half; ++p) {
        for (std::size_t i = 0; i < period; ++i) {
            const double v = x[p * period + i];
            power += v * v;
            residual += (v - t[i]) * (v - t[i]);
        }
    }
    const auto used = static_cast<double>(2 * half * period);
    total_power = power / used;
    // The average's noise per bin of its transform: the residual's variance over the periods.
    const double noise_bin =
        static_cast<double>(period) * residual / used / static_cast<double>(2 * half);
    std::vector<double> c(period), s(period);
    for (std::size_t i = 0; i < period; ++i) {
        const double w =
            2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(period);
        c[i] = std::cos(w);
        s[i] = -std::sin(w);
    }
    std::vector<std::complex<double>> xa, xb;
    for (std::size_t bin = static_cast<std::size_t>(cycles); 2 * bin < period;
         bin += static_cast<std::size_t>(cycles)) {
        std::complex<double> sa, sb;
        for (std::size_t i = 0, j = 0; i < period; ++i, j = (j + bin) % period) {
            sa += std::complex<double>(a[i] * c[j], a[i] * s[j]);
            sb += std::complex<double>(b[i] * c[j], b[i] * s[j]);
        }
        xa.push_back(sa);
        xb.push_back(sb);
    }
    // The signal's leak into the average lies near its tones, not spread evenly: the halves'
    // difference, which holds no steady line, tells the noise near each line (a quarter of its
    // power is the average's), over the lines around it.
    Comb comb;
    const auto n = static_cast<double>(period);
    const std::size_t lines = xa.size();
    for (std::size_t k = 0; k < lines; ++k) {
        const std::size_t from = k >= kNearLines ? k - kNearLines : 0;
        const std::size_t to = std::min(lines, k + kNearLines + 1);
        double near = 0;
        for (std::size_t m = from; m < to; ++m) {
            near += std::norm(xa[m] - xb[m]);
        }
        near /= 4.0 * static_cast<double>(to - from);
        const std::complex<double> xt = (xa[k] + xb[k]) / 2.0;
        const double line = std::norm(xt);
        if (line > kLineOverNoise * std::max(noise_bin, near) &&
            std::norm(xa[k] - xb[k]) < kSteadyShare * line) {
            ++comb.lines;
            comb.low_lines += k < 4 ? 1 : 0;
            comb.power += 2 * line / (n * n);
        }
    }
    return comb;
}

}  // namespace

Hum findHum(std::span<const int16_t> samples, double rate) {
    Hum best;
    double best_power = 0;
    for (const double hz : kMainsHz) {
        for (int cycles = 1; cycles <= kMaxCycles; ++cycles) {
            const std::size_t period = wholePeriod(rate, hz, cycles);
            if (period == 0) {
                continue;
            }
            if (samples.size() / period < kMinPeriods) {
                break;
            }
            double total = 0;
            const Comb comb = combAt(samples, period, cycles, total);
            const double rest = total - comb.power;
            if (comb.lines >= 3 && comb.low_lines >= 2 && comb.power >= kMinCombShare * rest &&
                comb.power > best_power) {
                best_power = comb.power;
                best.hz = hz;
                best.harmonics = comb.lines;
                best.db = 10 * std::log10(comb.power / std::max(rest, 1e-9));
                best.period_samples = period;
            }
            break;
        }
    }
    return best;
}

HumRemover::HumRemover(std::size_t period_samples, std::size_t half_periods)
    : period_(period_samples),
      half_(half_periods),
      sum_(period_samples, 0),
      count_(period_samples, 0) {}

void HumRemover::feed(std::span<const int16_t> in, std::vector<int16_t>& out) {
    const uint64_t lag = half_ * period_;
    for (const int16_t v : in) {
        held_.push_back(v);
        sum_[in_ % period_] += v;
        ++count_[in_ % period_];
        ++in_;
        if (in_ > lag) {
            emit(out);
        }
    }
}

void HumRemover::finish(std::vector<int16_t>& out) {
    while (out_ < in_) {
        emit(out);
    }
}

// Sample out_, less the average at its phase over [out_ - lag, out_ + lag]: what lies before
// that window leaves the sums first.
void HumRemover::emit(std::vector<int16_t>& out) {
    const uint64_t lag = half_ * period_;
    while (lo_ + lag < out_) {
        sum_[lo_ % period_] -= held_.front();
        --count_[lo_ % period_];
        held_.pop_front();
        ++lo_;
    }
    const std::size_t phase = out_ % period_;
    const double average = static_cast<double>(sum_[phase]) / count_[phase];
    const double v = static_cast<double>(held_[out_ - lo_]) - average;
    out.push_back(static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
    ++out_;
}

HumReader::HumReader(double rate, Read read, std::function<void()> rewind)
    : rate_(rate), read_(std::move(read)), rewind_(std::move(rewind)) {}

std::size_t HumReader::pull(std::span<int16_t> out) {
    std::size_t got = 0;
    if (head_at_ < head_.size()) {
        got = std::min(out.size(), head_.size() - head_at_);
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(head_at_), got, out.begin());
        head_at_ += got;
        if (head_at_ == head_.size()) {
            std::vector<int16_t>().swap(head_);
            head_at_ = 0;
        }
    }
    if (got < out.size() && head_.empty()) {
        got += read_(out.subspan(got));
    }
    return got;
}

std::size_t HumReader::read(std::span<int16_t> out) {
    if (!looked_) {
        looked_ = true;
        const auto want = static_cast<std::size_t>(kLookSeconds * rate_);
        constexpr std::size_t kChunk = 16 * 480;
        head_.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n =
                read_(std::span<int16_t>(head_).subspan(got, std::min(kChunk, want - got)));
            if (n == 0) {
                break;
            }
            got += n;
        }
        head_.resize(got);
        hum_ = findHum(head_, rate_);
        if (hum_.hz > 0) {
            half_periods_ = static_cast<std::size_t>(std::max(
                4.0,
                std::round(kHalfWindowSeconds * rate_ / static_cast<double>(hum_.period_samples))));
            remover_.emplace_back(hum_.period_samples, half_periods_);
        }
        if (head_.empty()) {
            return 0;
        }
    }
    if (remover_.empty()) {
        return pull(out);
    }
    while (ready_.size() - ready_at_ < out.size() && !ended_) {
        block_.resize(16 * 480);
        const std::size_t n = pull(block_);
        if (n == 0) {
            remover_.front().finish(ready_);
            ended_ = true;
        } else {
            remover_.front().feed(std::span<const int16_t>(block_).first(n), ready_);
        }
    }
    const std::size_t n = std::min(out.size(), ready_.size() - ready_at_);
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(ready_at_), n, out.begin());
    ready_at_ += n;
    if (ready_at_ == ready_.size()) {
        ready_.clear();
        ready_at_ = 0;
    }
    return n;
}

void HumReader::rewind() {
    rewind_();
    ended_ = false;
    std::vector<int16_t>().swap(head_);
    head_at_ = 0;
    ready_.clear();
    ready_at_ = 0;
    if (!remover_.empty()) {
        remover_.clear();
        remover_.emplace_back(hum_.period_samples, half_periods_);
    }
}

}  // namespace fsk::rx
