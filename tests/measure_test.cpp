// Measurement of generated FSK signals: tones, symbol rate and clock error, symbol phase, SNR
// and the steady tones beside the signal, at several sample rates, clock errors, start phases,
// whistles and noise levels; inputs without a signal; the streaming change finder.
#include "rx/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "rx/transmissions.h"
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

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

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
    if (s.snr_db < 150) {
        // The noise is white over the whole band; the SNR is that of the band of the tones.
        const double band = 2.0 * (s.space - s.mark);
        EXPECT_NEAR(m.snr_db, s.snr_db + 10.0 * std::log10(s.rate / 2.0 / band), 1.0);
    } else {
        EXPECT_GT(m.snr_db, 40.0);
    }
    if (s.whistle_amplitude > 0) {
        ASSERT_FALSE(m.strongest.empty());
        EXPECT_NEAR(m.strongest[0].hz, s.whistle_hz, 2.0);
        EXPECT_NEAR(m.strongest[0].dbfs, 20.0 * std::log10(s.whistle_amplitude / 32768.0), 1.0);
    }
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

// Over 40 s (4000 symbols) the rate is right to well within 50 ppm at 6 dB; shorter signals
// of larger clock errors keep their nominal rate and read their error.
struct ClockCase {
    double ppm, seconds, snr_db;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.ppm << " ppm, " << c.seconds << " s, " << c.snr_db << " dB";
}

class MeasureClock : public testing::TestWithParam<ClockCase> {};

TEST_P(MeasureClock, ReadsTheSendersClockError) {
    const ClockCase& c = GetParam();
    Signal s = at(48000, 100.0 * (1.0 + c.ppm / 1e6));
    s.seconds = c.seconds;
    s.snr_db = c.snr_db;
    const Measurement m = measure(make(s), s.rate);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.nominal_baud, 100.0);
    EXPECT_NEAR(m.clock_error_ppm, c.ppm, 50.0);
    EXPECT_LE(phaseError(m.symbol_start, 0.0, s.rate / s.baud), 5.0) << m.symbol_start;
}

INSTANTIATE_TEST_SUITE_P(Cases, MeasureClock,
                         testing::Values(ClockCase{100, 40, 6}, ClockCase{1000, 10, 200},
                                         ClockCase{-1000, 10, 200}, ClockCase{2000, 10, 20},
                                         ClockCase{-2000, 10, 20}),
                         [](const testing::TestParamInfo<ClockCase>& param) {
                             const double ppm = param.param.ppm;
                             return (ppm < 0 ? "minus" : "plus") +
                                    std::to_string(static_cast<int>(std::abs(ppm))) + "ppm";
                         });

// An input that begins inside a symbol: the boundary nearest its start, up to half a symbol
// before it or after it, not the one before the signal's first whole symbol.
TEST(Measure, SymbolStartNearestTheStartOfAnInputBegunInsideASymbol) {
    for (double lead : {-30.0, -100.0, -300.0, -400.0, -470.0}) {
        const Signal s = at(48000, 100, lead);
        const double period = s.rate / s.baud;
        const double nearest = lead + period * std::round(-lead / period);
        const Measurement m = measure(make(s), s.rate);
        ASSERT_TRUE(m.found) << lead;
        EXPECT_NEAR(m.symbol_start, nearest, 5.0) << lead;
    }
}

// Three minutes of a sender 37 ppm fast, at 6 dB below the noise over the whole band: the
// rate from the changes of the whole input, to within a ppm (its first 40 s alone leave
// almost 2).
TEST(Measure, LongInputReadsTheClockErrorToAPpm) {
    Signal s = at(48000, 100.0 * (1.0 + 37e-6));
    s.seconds = 180;
    s.snr_db = -6;
    s.seed = 6;
    const Measurement m = measure(make(s), s.rate);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.nominal_baud, 100.0);
    EXPECT_NEAR(m.clock_error_ppm, 37.0, 1.0);
}

// A signal made for the demodulator at 44100 Hz (480 samples a symbol, 91.875 baud) meant that
// rate; 45.45 baud meant 1000 / 22; a rate far from any round one is its own nominal rate.
TEST(Measure, NominalRateIsTheRoundRateNearest) {
    struct {
        double rate, baud, nominal;  // nominal 0: the measured rate
    } cases[] = {{44100, 91.875 * (1 + 300e-6), 91.875},
                 {8000, 1000.0 / 22.0, 1000.0 / 22.0},
                 {48000, 75 * (1 + 300e-6), 75},
                 {48000, 103.7, 0}};
    for (const auto& c : cases) {
        Signal s = at(c.rate, c.baud);
        s.mark = 20 * c.baud;
        s.space = s.mark + fsk::rx::kShiftPerBaud * c.baud;
        const Measurement m = measure(make(s), s.rate);
        ASSERT_TRUE(m.found) << c.rate << " " << c.baud;
        if (c.nominal == 0) {
            EXPECT_EQ(m.nominal_baud, m.baud);
            EXPECT_EQ(m.clock_error_ppm, 0);
        } else {
            EXPECT_NEAR(m.nominal_baud, c.nominal, 1e-9) << c.rate << " " << c.baud;
            EXPECT_NEAR(m.clock_error_ppm, (c.baud / c.nominal - 1) * 1e6, 50)
                << c.rate << " " << c.baud;
        }
        EXPECT_NEAR(m.baud, c.baud, c.baud * 50e-6) << c.rate << " " << c.baud;
    }
}

// A spacing the demodulator cannot follow is no signal for it, however clean.
TEST(Measure, SpacingOutsideTheDemodulatorsRangeIsNotFound) {
    // Far outside, and a bin's width past either end of 17 to 25 bins (15.9 to 23.4 baud).
    for (double ratio : {12.0, 15.0, 24.4, 28.0}) {
        Signal s = at(48000);
        s.space = s.mark + ratio * s.baud;
        const Measurement m = measure(make(s), s.rate);
        EXPECT_FALSE(m.found) << ratio << ": " << m.mark.hz << " " << m.space.hz << " " << m.baud;
        // Nor when the user names it.
        MeasureOptions known;
        known.mark_hz = s.mark;
        known.space_hz = s.space;
        known.baud = s.baud;
        const Measurement named = measure(make(s), s.rate, known);
        EXPECT_FALSE(named.found) << ratio;
        EXPECT_NEAR(named.baud, s.baud, 0.01) << ratio;
    }
}

TEST(Measure, KnownValuesOverrideTheMeasurement) {
    const Signal s = at(48000, 100.0 * (1 + 500e-6));
    const std::vector<int16_t> x = make(s);
    MeasureOptions known;
    known.mark_hz = 3751;
    known.space_hz = 5720;
    known.baud = 100;
    const Measurement m = measure(x, s.rate, known);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.mark.hz, 3751);
    EXPECT_EQ(m.space.hz, 5720);
    EXPECT_EQ(m.nominal_baud, 100);
    EXPECT_NEAR(m.clock_error_ppm, 500, 50);
    // A rate nothing follows stands as given.
    known.baud = 120;
    const Measurement given = measure(x, s.rate, known);
    EXPECT_EQ(given.baud, 120);
    EXPECT_EQ(given.nominal_baud, 120);
}

void expectFinite(const Measurement& m) {
    for (double v : {m.rate, m.mark.hz, m.mark.dbfs, m.space.hz, m.space.dbfs, m.baud,
                     m.nominal_baud, m.clock_error_ppm, m.symbol_start, m.snr_db}) {
        EXPECT_TRUE(std::isfinite(v));
    }
    for (const auto& t : m.strongest) {
        EXPECT_TRUE(std::isfinite(t.hz) && std::isfinite(t.dbfs));
    }
}

// Inputs without a signal give found = false and finite values; a lone whistle is named.
TEST(Measure, NoSignal) {
    Signal whistle_only = whistle(1234.5, 10000);
    whistle_only.amplitude = 0;
    const std::vector<int16_t> whistled = make(whistle_only);
    const Measurement w = measure(whistled, 48000);
    EXPECT_FALSE(w.found);
    ASSERT_FALSE(w.strongest.empty());
    EXPECT_NEAR(w.strongest[0].hz, 1234.5, 1.0);
    EXPECT_NEAR(w.strongest[0].dbfs, 20.0 * std::log10(10000.0 / 32768.0), 1.0);
    expectFinite(w);

    std::vector<std::vector<int16_t>> inputs;
    inputs.emplace_back();                        // nothing
    inputs.emplace_back(1, int16_t{5});           // one sample
    inputs.emplace_back(96000, int16_t{0});       // silence
    inputs.emplace_back(96000, int16_t{-32768});  // full-scale DC
    fskgen::GaussianNoise noise(3);
    std::vector<int16_t> loud(96000), clipped(96000);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] =
            static_cast<int16_t>(std::clamp(std::lround(20000 * noise.next()), -32768L, 32767L));
        clipped[i] = (i / 37) % 2 ? 32767 : -32768;
    }
    inputs.push_back(loud);
    inputs.push_back(clipped);
    for (const auto& x : inputs) {
        for (double rate : {48000.0, 1.0, 1e6, 0.0, -5.0, std::nan("")}) {
            const Measurement m = measure(x, rate);
            EXPECT_FALSE(m.found) << x.size() << " samples at " << rate;
            expectFinite(m);
            EXPECT_TRUE(m.strongest.empty() || &x == &inputs[5])
                << x.size() << " samples at " << rate;
        }
    }
}

// Told to look for the steady tones only where no signal is found: a signal with a whistle
// measures the same without them; a whistle alone, and keying whose tones lie too far apart
// for the demodulator, list the same tones as always.
TEST(Measure, StrongestOnlyWhereNoSignalIsFound) {
    MeasureOptions lazy;
    lazy.strongest_when_found = false;
    Signal with_whistle = at(48000);
    with_whistle.whistle_hz = 1234.5;
    with_whistle.whistle_amplitude = 3000;
    Signal whistle_only = whistle(1234.5, 10000);
    whistle_only.amplitude = 0;
    Signal too_wide = with_whistle;  // tones 26 of the demodulator's bins apart, not 21
    too_wide.space = too_wide.mark + 26 * 48000.0 / 512;
    for (const Signal& s : {with_whistle, whistle_only, too_wide}) {
        const std::vector<int16_t> x = make(s);
        const Measurement always = measure(x, s.rate);
        const Measurement m = measure(x, s.rate, lazy);
        ASSERT_EQ(m.found, always.found) << s.space;
        EXPECT_EQ(m.baud, always.baud);
        EXPECT_EQ(m.mark.hz, always.mark.hz);
        EXPECT_EQ(m.snr_db, always.snr_db);
        ASSERT_FALSE(always.strongest.empty()) << s.space;
        if (m.found) {
            EXPECT_TRUE(m.strongest.empty());
            continue;
        }
        ASSERT_EQ(m.strongest.size(), always.strongest.size()) << s.space;
        for (std::size_t i = 0; i < m.strongest.size(); ++i) {
            EXPECT_EQ(m.strongest[i].hz, always.strongest[i].hz);
            EXPECT_EQ(m.strongest[i].dbfs, always.strongest[i].dbfs);
        }
    }
}

// Noise at 9600 Hz on which the refined space tone once walked to 5152 Hz, past half the rate,
// and was reported as a signal.
TEST(Measure, NoToneBeyondHalfTheRate) {
    std::ifstream in(TEST_DATA_DIR "/noise_9600.raw", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 7004u);
    std::vector<int16_t> x(bytes.size() / 2);
    std::memcpy(x.data(), bytes.data(), 2 * x.size());
    const Measurement m = measure(x, 9600);
    EXPECT_FALSE(m.found && m.space.hz >= 4800) << m.mark.hz << " " << m.space.hz;
    expectFinite(m);
}

// Changes fed in one call or in blocks of any size come out at the same positions, each at a
// symbol boundary of the signal.
TEST(TransitionFinder, SamePositionsWhateverTheBlocksAndAtTheBoundaries) {
    // At under 6 baud a sixteenth of a symbol is 511 samples, summed in two chunks.
    Signal slow = at(48000, 48000.0 / (16 * 511), 1234.5);
    slow.mark = 37.5 * slow.baud;
    slow.space = 57.1875 * slow.baud;
    slow.seconds = 30;
    Signal fast = at(44100, 100, 1234.5);
    fast.seconds = 2;
    for (const Signal& s : {fast, slow}) {
        SCOPED_TRACE(testing::Message() << s.baud << " baud");
        const std::vector<int16_t> x = make(s);
        std::vector<double> whole;
        fsk::rx::TransitionFinder(s.rate, s.mark, s.space, s.baud).feed(x, whole);
        ASSERT_GT(whole.size(), 40u);
        const double period = s.rate / s.baud;
        for (double t : whole) {
            EXPECT_LE(phaseError(t, s.lead, period), period / 88) << t;
        }
        // A gate on the tone power: at a change the window holds half of each tone, half the
        // power, so a gate a little under that finds every change and one a little over finds
        // none.
        const double power = s.amplitude * s.amplitude / 2;
        std::vector<double> under, over;
        fsk::rx::TransitionFinder(s.rate, s.mark, s.space, s.baud, 0.45 * power).feed(x, under);
        fsk::rx::TransitionFinder(s.rate, s.mark, s.space, s.baud, 0.6 * power).feed(x, over);
        EXPECT_EQ(under.size(), whole.size());
        EXPECT_TRUE(over.empty()) << over.size();
        for (std::size_t block : {1, 7, 480, 4097}) {
            fsk::rx::TransitionFinder finder(s.rate, s.mark, s.space, s.baud);
            std::vector<double> pieces;
            for (std::size_t i = 0; i < x.size(); i += block) {
                finder.feed(std::span(x).subspan(i, std::min(block, x.size() - i)), pieces);
            }
            EXPECT_EQ(pieces, whole) << block;
        }
    }
}

}  // namespace

namespace {

// In noise down to where the demodulator still decodes, the rate is the nominal one and the
// symbol phase right: the changes found in noise, many more than the signal's, do not pull the
// rate to another lattice (a sweep read 110.7 baud at -6 dB, and 86.4 at -9).
TEST(Measure, NominalRateAndPhaseHoldInNoise) {
    for (const double snr : {-6.0, -10.0, -12.0}) {
        for (const uint64_t seed : {1, 2}) {
            SCOPED_TRACE(testing::Message() << snr << " dB, seed " << seed);
            Signal s = noisy(snr);
            s.seconds = 30;
            s.seed = seed;
            s.lead = 1000;
            // The tones as the receiver's search for keying hands them over, some Hz off.
            MeasureOptions hint;
            hint.hint_low_hz = s.mark + 20;
            hint.hint_high_hz = s.space - 20;
            const Measurement m = measure(make(s), s.rate, hint);
            ASSERT_TRUE(m.found);
            EXPECT_EQ(m.nominal_baud, 100.0);
            EXPECT_LE(std::abs(m.clock_error_ppm), 3 * m.clock_error_bar_ppm + 1);
            EXPECT_LT(phaseError(m.symbol_start, s.lead, 480), 24);
        }
    }
}

// The tones' fit's four sums side by side give each sum's bits as it is worked out alone, sample
// by sample, whatever the lanes hold: positions, tones and a window of odd length.
TEST(ToneSums, FourLanesAreEachSumAlone) {
    constexpr double two_pi = 2.0 * std::numbers::pi;
    std::mt19937_64 random(11);
    std::vector<int16_t> x(20000);
    for (int16_t& v : x) {
        v = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
    }
    std::vector<double> w(337);
    for (std::size_t i = 0; i < w.size(); ++i) {
        w[i] =
            0.5 - 0.5 * std::cos(two_pi * static_cast<double>(i) / static_cast<double>(w.size()));
    }
    for (int trial = 0; trial < 20; ++trial) {
        std::array<std::size_t, 4> pos;
        std::array<double, 4> cycles, re, im;
        for (int l = 0; l < 4; ++l) {
            pos[l] = std::uniform_int_distribution<std::size_t>(0, x.size() - w.size())(random);
            cycles[l] = std::uniform_real_distribution<double>(0.01, 0.49)(random);
        }
        fsk::rx::windowedSums(x, pos, w, cycles, re, im);
        for (int l = 0; l < 4; ++l) {
            const double turn = cycles[l] * static_cast<double>(pos[l]);
            const double phase = two_pi * (turn - std::floor(turn));
            double or_ = std::cos(phase), oi = -std::sin(phase);
            const double cr = std::cos(two_pi * cycles[l]), ci = -std::sin(two_pi * cycles[l]);
            double sr = 0, si = 0;
            for (std::size_t i = 0; i < w.size(); ++i) {
                const double v = w[i] * x[pos[l] + i];
                sr += v * or_;
                si += v * oi;
                const double nr = or_ * cr - oi * ci;
                oi = or_ * ci + oi * cr;
                or_ = nr;
            }
            EXPECT_EQ(re[l], sr) << "trial " << trial << ", lane " << l;
            EXPECT_EQ(im[l], si) << "trial " << trial << ", lane " << l;
        }
    }
}

// The search for transmissions takes each frame's median bin by its own selection: the very
// value nth_element gives, at every rank, for any size, ties and zeros included.
TEST(FrameMedian, KthSmallestIsNthElementsValue) {
    std::mt19937_64 random(7);
    std::vector<double> scratch;
    for (std::size_t size : {1, 2, 3, 4, 5, 8, 31, 254, 255, 1000}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<double> v(size);
            for (double& x : v) {
                // Spread over decades like powers; or few distinct values; or mostly zeros.
                const double u = std::uniform_real_distribution<double>(0, 1)(random);
                x = kind == 0   ? std::exp(40 * u - 20)
                    : kind == 1 ? std::floor(4 * u)
                                : (u < 0.8 ? 0.0 : u);
            }
            for (std::size_t k = 0; k < size; ++k) {
                std::vector<double> a = v, b = v;
                std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(k), a.end());
                ASSERT_EQ(fsk::rx::kthSmallest(b, k, scratch), a[k])
                    << "size " << size << ", kind " << kind << ", rank " << k;
            }
        }
    }
}

// The strongest bin in four lanes is max_element's, wherever it lies: in each lane, in the
// tail past the last four, first or last.
TEST(FrameMedian, LargestIsMaxElementsValue) {
    std::mt19937_64 random(11);
    for (std::size_t size = 1; size <= 13; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            std::vector<double> v(size);
            for (double& x : v) {
                x = std::exp(std::uniform_real_distribution<double>(-20, 20)(random));
            }
            v[at] = 1e30;
            EXPECT_EQ(fsk::rx::largest(v), 1e30) << "size " << size << ", at " << at;
        }
    }
    std::vector<double> v(254);
    for (double& x : v) {
        x = std::exp(std::uniform_real_distribution<double>(-20, 20)(random));
    }
    EXPECT_EQ(fsk::rx::largest(v), *std::max_element(v.begin(), v.end()));
}

// Keying heard at tones where the measurement then finds none to follow (a burst of another
// signal): the pair search still runs, and the signal is found, the same as without the hint.
TEST(Measure, HintThatFailsFallsBackToThePairSearch) {
    const Signal s = at(48000);
    const std::vector<int16_t> x = make(s);
    MeasureOptions hint;
    hint.hint_low_hz = 1000;
    hint.hint_high_hz = 1500;
    const Measurement m = measure(x, s.rate, hint);
    const Measurement plain = measure(x, s.rate);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.mark.hz, plain.mark.hz);
    EXPECT_EQ(m.space.hz, plain.space.hz);
    EXPECT_EQ(m.baud, plain.baud);
}

// A rate given by the user bounds the clock error to what a sender can have: a signal 10 %
// faster is not read as that rate with a clock error of +100000 ppm.
TEST(Measure, GivenRateFarFromTheSignalsIsNotAccepted) {
    for (const double snr : {200.0, -6.0}) {
        SCOPED_TRACE(snr);
        Signal s = at(48000, 110);
        s.snr_db = snr;
        s.seconds = 30;
        MeasureOptions known;
        known.baud = 100;
        const Measurement m = measure(make(s), s.rate, known);
        EXPECT_TRUE(!m.found || std::abs(m.clock_error_ppm) <= 10000) << m.clock_error_ppm;
        EXPECT_TRUE(!m.found || std::abs(m.baud / 100 - 1) <= 0.01) << m.baud;
    }
}

}  // namespace
