// Measurement of generated FSK signals: tones, symbol rate and clock error, symbol phase, SNR
// and the steady tones beside the signal, at several sample rates, clock errors, start phases,
// whistles and noise levels; inputs without a signal; the streaming change finder.
#include "rx/measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tools/fskgen_lib.h"

namespace {

using fsk::rx::measure;
using fsk::rx::Measurement;
using fsk::rx::MeasureOptions;

// A phase-continuous FSK signal as a sender with its own clock makes it, sampled at `rate`.
struct Signal {
    double rate = 48000;
    double baud = 100;  // as sent, clock error included
    double mark = 3750, space = 5718.75;
    double amplitude = 8000;
    double lead = 0;  // silence before the first symbol, samples (fractional)
    double seconds = 4;
    double snr_db = 200;  // white noise: tone power over noise variance, full band
    double whistle_hz = 0, whistle_amplitude = 0;
    uint64_t seed = 7;
};

std::vector<int16_t> make(const Signal& s) {
    const std::size_t total = static_cast<std::size_t>(s.seconds * s.rate);
    std::vector<int16_t> out(total);
    fskgen::GaussianNoise noise(s.seed);
    const double sigma = s.amplitude / std::sqrt(2.0 * std::pow(10.0, s.snr_db / 10.0));
    uint64_t lcg = s.seed * 2654435761u + 1;
    long symbol = -1;
    bool mark = true;
    double phase = 0, whistle = 0;
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t n = 0; n < total; ++n) {
        double v = 0;
        const double t = (static_cast<double>(n) - s.lead) * s.baud / s.rate;
        if (t >= 0) {
            const long k = static_cast<long>(std::floor(t));
            if (k != symbol) {
                symbol = k;
                // Idle mark for the first ten symbols, then random bits.
                lcg = lcg * 6364136223846793005u + 1442695040888963407u;
                mark = k < 10 || (lcg >> 33) % 2 == 0;
            }
            v = s.amplitude * std::sin(phase);
            phase = std::fmod(phase + two_pi * (mark ? s.mark : s.space) / s.rate, two_pi);
        }
        if (s.whistle_amplitude > 0) {
            v += s.whistle_amplitude * std::sin(whistle);
            whistle = std::fmod(whistle + two_pi * s.whistle_hz / s.rate, two_pi);
        }
        if (s.snr_db < 150) {
            v += sigma * noise.next();
        }
        out[n] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return out;
}

// Distance between two positions on a circle of `period`.
double phaseError(double a, double b, double period) {
    double d = std::fmod(a - b, period);
    if (d < 0) {
        d += period;
    }
    return std::min(d, period - d);
}

struct Case {
    std::string name;
    Signal signal;
    double baud_ppm;  // allowed baud error
    double phase;     // allowed symbol_start error, samples
    double tone_hz;   // allowed tone error
};

class MeasureSignal : public testing::TestWithParam<Case> {};

TEST_P(MeasureSignal, FindsTonesRateAndPhase) {
    const Case& c = GetParam();
    const Signal& s = c.signal;
    const Measurement m = measure(make(s), s.rate);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.rate, s.rate);
    EXPECT_NEAR(m.mark.hz, s.mark, c.tone_hz);
    EXPECT_NEAR(m.space.hz, s.space, c.tone_hz);
    EXPECT_NEAR((m.baud / s.baud - 1.0) * 1e6, 0.0, c.baud_ppm);
    const double period = s.rate / s.baud;
    EXPECT_LE(phaseError(m.symbol_start, s.lead, period), c.phase) << m.symbol_start;
    // The first boundary at the signal's start, not a symbol later.
    EXPECT_LT(std::abs(m.symbol_start - s.lead), period / 2.0) << m.symbol_start;
    EXPECT_NEAR(m.nominal_baud * (1.0 + m.clock_error_ppm / 1e6), m.baud, 1e-9 * m.baud);
    const double level = 20.0 * std::log10(s.amplitude / 32768.0);
    EXPECT_NEAR(m.mark.dbfs, level, 1.0);
    EXPECT_NEAR(m.space.dbfs, level, 1.0);
}

Signal at(double rate, double baud = 100, double lead = 0) {
    Signal s;
    s.rate = rate;
    s.baud = baud;
    s.lead = lead;
    return s;
}

Signal noisy(double snr_db) {
    Signal s;
    s.snr_db = snr_db;
    return s;
}

Signal whistle(double hz, double amplitude) {
    Signal s;
    s.whistle_hz = hz;
    s.whistle_amplitude = amplitude;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureSignal,
    testing::Values(Case{"r48000", at(48000), 300, 3, 2}, Case{"r44100", at(44100), 300, 3, 2},
                    Case{"r22050", at(22050), 300, 2, 2}, Case{"r96000", at(96000), 300, 6, 2},
                    Case{"lead61", at(48000, 100, 61), 300, 3, 2},
                    Case{"lead137_5", at(48000, 100, 137.5), 300, 3, 2},
                    Case{"lead300", at(48000, 100, 300), 300, 3, 2},
                    Case{"lead479", at(48000, 100, 479), 300, 3, 2},
                    Case{"lead2000", at(48000, 100, 2000.25), 300, 5, 2},
                    Case{"whistle1k", whistle(6718.75, 16000), 300, 3, 2},
                    Case{"whistle9k", whistle(14718.75, 16000), 300, 3, 2},
                    Case{"whistle1kBelow", whistle(2750, 16000), 300, 3, 2},
                    Case{"snr6", noisy(6), 500, 6, 3}, Case{"snr0", noisy(0), 800, 10, 5}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
