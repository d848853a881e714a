// The receiver's conditioning: the resampling ratio, the alignment of symbols to frames (also
// after noise and for later transmissions), the band-pass's rejection of a whistle, the
// following of a wandering clock (not steered by crackle, not chasing a huge drift), the gain
// of a quiet recording, and that the receiver's characters are the demodulator's on the
// samples it conditioned, at the input's times.
#include "rx/condition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "rx/receiver.h"
#include "tools/fskgen_lib.h"

namespace {

using fsk::rx::Conditioner;
using fsk::rx::ConditionPlan;

constexpr double kPi = std::numbers::pi;

// A sender: phase-continuous FSK whose clock may be off and may drift, after `lead` samples of
// silence, with a steady whistle and white noise added.
struct Sender {
    double rate = 48000;
    double baud = 100;
    double mark = 3750;
    double space = 5718.75;
    double amplitude = 8000;
    double lead = 0;         // samples of silence before the first symbol
    double clock_ppm = 0;    // the sender's clock against the nominal
    double drift_ppm_s = 0;  // ...and how fast that error grows, per second
    double whistle_hz = 0;
    double whistle_amplitude = 0;
    double noise_sigma = 0;
    double tail = 0.5;  // seconds of silence after the last symbol

    std::vector<int16_t> send(const std::string& bits) const {
        std::vector<int16_t> out;
        double phase = 0, whistle = 0;
        fskgen::GaussianNoise noise(3);
        // The sender's clock runs at (1 + e(t)) of nominal, e(t) = clock + drift * t.
        double symbols = 0;  // symbols sent, by the sender's clock
        for (long n = 0;; ++n) {
            double v = 0;
            if (n >= lead) {
                const double t = (n - lead) / rate;
                const double e = (clock_ppm + drift_ppm_s * t) * 1e-6;
                const auto k = static_cast<std::size_t>(symbols);
                if (k >= bits.size()) {
                    if (t > bits.size() / baud + tail) {
                        break;
                    }
                } else {
                    const double f = (bits[k] == '1' ? mark : space) * (1 + e);
                    v = amplitude * std::sin(phase);
                    phase = std::fmod(phase + 2 * kPi * f / rate, 2 * kPi);
                    symbols += baud * (1 + e) / rate;
                }
            }
            v += whistle_amplitude * std::sin(whistle);
            whistle = std::fmod(whistle + 2 * kPi * whistle_hz / rate, 2 * kPi);
            v += noise_sigma * noise.next();
            out.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
        }
        return out;
    }
};

std::string message(std::size_t bytes) {
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    std::string text;
    while (text.size() < bytes) {
        text += line;
    }
    text.resize(bytes);
    return text;
}

std::string bitsFor(const std::string& text) {
    return fskgen::textToBits(text, 8, 20, 10);
}

fsk::rx::ReceiverOptions known(const Sender& s) {
    fsk::rx::ReceiverOptions o;
    o.known.baud = s.baud;
    o.known.mark_hz = s.mark;
    o.known.space_hz = s.space;
    return o;
}

// The plan for a sender's signal as measured: its rate, and its baud and tones as its clock
// makes them.
ConditionPlan planFor(const Sender& s) {
    const double clock = 1 + s.clock_ppm * 1e-6;
    ConditionPlan plan;
    plan.input_rate = s.rate;
    plan.baud = s.baud * clock;
    plan.mark_hz = s.mark * clock;
    plan.space_hz = s.space * clock;
    return plan;
}

// Magnitude of the band-pass's response at f Hz, in dB.
double responseDb(const std::vector<double>& h, double rate, double f) {
    double re = 0, im = 0;
    for (std::size_t k = 0; k < h.size(); ++k) {
        re += h[k] * std::cos(2 * kPi * f / rate * static_cast<double>(k));
        im -= h[k] * std::sin(2 * kPi * f / rate * static_cast<double>(k));
    }
    return 20 * std::log10(std::hypot(re, im));
}

TEST(Condition, BandPassKeepsTheTonesAndRejectsTheRest) {
    const double rate = 48000, baud = 100, mark = 3750, space = 5718.75;
    // One band over both tones, three symbol rates beyond them, with edges two wide.
    const double low = mark - 3 * baud;
    const double high = space + 3 * baud;
    const auto h = fsk::rx::bandPassTaps(rate, low, high, 2 * baud, Conditioner::kStopbandDb);
    ASSERT_EQ(h.size() % 2, 1u);
    for (double f : {mark - baud, mark, (mark + space) / 2, space, space + baud}) {
        EXPECT_NEAR(responseDb(h, rate, f), 0, 0.05) << f;
    }
    EXPECT_NEAR(responseDb(h, rate, low), -6, 0.1);
    EXPECT_NEAR(responseDb(h, rate, high), -6, 0.1);
    // A symbol rate and more beyond the transition band, and far away.
    for (double f : {50.0, 1000.0, 3000.0, low - 2 * baud, high + 2 * baud, 8000.0, 20000.0}) {
        EXPECT_LT(responseDb(h, rate, f), -Conditioner::kStopbandDb + 1) << f;
    }
}

// The conditioned stream has FRAME_SAMPLES samples per symbol whatever the input's rate and
// the sender's clock, and its symbols start on frame boundaries whatever the leading silence.
TEST(Condition, RatioAndPaddingPutSymbolsOnTheFrameGrid) {
    const struct {
        double rate, clock_ppm, lead;
    } cases[] = {
        {48000, 0, 0},   {48000, 0, 250},    {44100, 0, 137},     {22050, 0, 4000},
        {96000, 0, 479}, {48000, 2000, 216}, {44100, -1500, 288},
    };
    const std::string text = message(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.clock_ppm << " ppm, lead " << c.lead);
        Sender s;
        s.rate = c.rate;
        s.clock_ppm = c.clock_ppm;
        s.lead = c.lead;
        const auto samples = s.send(bitsFor(text));
        const ConditionPlan plan = planFor(s);
        Conditioner conditioner(plan);
        std::vector<int16_t> out;
        conditioner.feed(samples, out);
        conditioner.finish(out);
        EXPECT_DOUBLE_EQ(conditioner.rate(), 480 * plan.baud);
        EXPECT_NEAR(conditioner.ratio(), 480 * plan.baud / c.rate, 1e-12);
        const double expected = static_cast<double>(samples.size()) * conditioner.ratio() +
                                static_cast<double>(conditioner.stats().padding);
        EXPECT_NEAR(static_cast<double>(out.size()), expected, 200);
        // The first symbol starts at the silence's end, moved by the padding.
        const double start =
            c.lead * conditioner.ratio() + static_cast<double>(conditioner.stats().padding);
        const double off = std::remainder(start, 480.0);
        EXPECT_LT(std::fabs(off), 12) << "first symbol at " << start;
    }
}

// A transmission after silence, or at the stream's start, never shows the demodulator a frame
// holding only its first few samples (a nearly flat spectrum, on which the tracker may lock on
// any bin): wherever the phase estimate puts the onset, it is on a frame boundary or well
// inside a frame.
TEST(Condition, NoFrameHoldsOnlyAFewSamplesOfTheOnset) {
    const std::string bits = bitsFor(message(4));
    for (double lead = 0; lead < 960; lead += 7) {
        SCOPED_TRACE(testing::Message() << "lead " << lead);
        Sender s;
        s.lead = lead;
        s.mark = 2250;  // a lock on a stray low bin is one jump from mark
        s.space = 4218.75;
        s.tail = 0.1;
        Conditioner conditioner(planFor(s));
        std::vector<int16_t> out;
        conditioner.feed(s.send(bits), out);
        conditioner.finish(out);
        const auto first = static_cast<std::size_t>(
            std::find_if(out.begin(), out.end(), [](int16_t v) { return v != 0; }) - out.begin());
        ASSERT_LT(first, out.size());
        EXPECT_TRUE(first % 480 == 0 || first % 480 < 480 - 24) << "onset at " << first;
    }
}

// A clock that wanders (a sound card warming up) is followed: the error grows from 0 to 1160
// ppm over a minute. The measurement over the whole input finds the mean; a fixed ratio at the
// mean drifts 400 samples off the symbols at either end, and bytes are lost.
TEST(Condition, FollowsAWanderingClock) {
    Sender s;
    s.drift_ppm_s = 20;
    const std::string text = message(580);
    const auto samples = s.send(bitsFor(text));
    const auto r = fsk::rx::receive(samples, s.rate, known(s));
    EXPECT_EQ(r.text, text);
    // At the end the sender's clock is off the measured mean by half the drift: the last
    // correction is that, followed the right way.
    const double end_ppm = s.drift_ppm_s * static_cast<double>(samples.size()) / s.rate;
    const double mean_ppm = r.measurement.clock_error_ppm;
    EXPECT_NEAR(r.conditioning.stats.follow_ppm,
                ((1 + mean_ppm * 1e-6) / (1 + end_ppm * 1e-6) - 1) * 1e6, 40);
    // Planted: no following.
    auto fixed = known(s);
    fixed.follow_clock = false;
    EXPECT_NE(fsk::rx::receive(samples, s.rate, fixed).text, text);
}

// A steady clock under noise: tone changes found early or late by the noise steer the
// loop by their mean, so the ratio stays near the measured one instead of swinging by
// parts per thousand until a symbol slips.
TEST(Condition, SteadyClockUnderNoiseStaysNearTheMeasuredRatio) {
    Sender s;
    s.rate = 22050;
    s.mark = 3750;
    s.space = 5718.75;
    s.amplitude = 4000;
    s.noise_sigma = 1500;
    s.clock_ppm = 300;
    const std::string text = message(300);
    const auto samples = s.send(bitsFor(text));
    const auto r = fsk::rx::receive(samples, s.rate);
    EXPECT_EQ(r.text, text);
    EXPECT_GT(r.conditioning.stats.follow_min_ppm, -300);
    EXPECT_LT(r.conditioning.stats.follow_max_ppm, 300);
}

// A whistle 10 dB louder than the signal, outside the band, is gone from what the
// demodulator sees: the text comes through, where as-is the tracker holds the whistle.
TEST(Condition, WhistleOutsideTheBandIsRejected) {
    Sender s;
    s.whistle_hz = 2000;
    s.whistle_amplitude = 3 * s.amplitude;
    const std::string text = message(40);
    const auto samples = s.send(bitsFor(text));
    auto options = known(s);
    EXPECT_EQ(fsk::rx::receive(samples, s.rate, options).text, text);
    options.as_is = true;
    EXPECT_NE(fsk::rx::receive(samples, s.rate, options).text, text);
}

// What the receiver decodes is the demodulator's reading of the conditioned samples, and its
// frames' input times lie on the input's time axis.
TEST(Condition, ReceiverCharactersAreTheDemodulatorsOnTheConditionedSamples) {
    // Resampled, and at the input's rate with a lead that leaves 360 samples of padding.
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        Sender s;
        s.rate = rate;
        s.lead = 3000;
        const std::string text = message(50);
        const auto samples = s.send(bitsFor(text));
        const auto r = fsk::rx::receive(samples, s.rate, known(s));
        EXPECT_EQ(r.text, text);
        fsk::Demodulator demod;
        EXPECT_EQ(demod.decode(r.conditioned), r.characters);
        ASSERT_FALSE(r.frames.empty());
        const double seconds = static_cast<double>(samples.size()) / s.rate;
        EXPECT_NEAR(r.frames.back().input_time, seconds, 0.05);
        // The first frame that holds the carrier begins where the silence ends, or a symbol
        // later when the first frame only finds the carrier.
        // (At 48000 Hz the input's 3000 samples of silence and the zeros that put the first
        // symbol on the grid lie before it: frame times must count both.)
        ASSERT_GE(r.conditioning.stats.padding + r.conditioning.stats.muted, 3000u);
        for (const auto& f : r.frames) {
            if (f.report.locked) {
                const double after = f.input_time - s.lead / s.rate;
                EXPECT_GT(after, -0.002);
                EXPECT_LT(after, 1 / s.baud + 0.002);
                EXPECT_NEAR(std::remainder(after, 1 / s.baud), 0, 0.002) << f.input_time;
                break;
            }
        }
    }
}

// A file already at 480 samples a symbol with nothing near its tones' level outside their
// bands goes to the demodulator as it is, only placed on the frame grid; anything that would
// compete with the tones for the tracker (a whistle, noise near the tones' level), another
// rate, or asking for it, gets the band-pass and the resampler.
TEST(Condition, StrongSignalAtFrameRateGoesAsItIs) {
    const struct {
        const char* name;
        double rate, whistle_amplitude, noise_sigma;
        bool condition_always, as_is;
    } cases[] = {
        {"clean", 48000, 0, 0, false, true},
        {"noise far below", 48000, 0, 500, false, true},
        {"whistle at the tones' level", 48000, 4000, 0, false, false},
        {"noise near the tones' level", 48000, 0, 6000, false, false},
        {"44100 Hz", 44100, 0, 0, false, false},
        {"told to condition", 48000, 0, 0, true, false},
    };
    const std::string text = message(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sender s;
        s.rate = c.rate;
        s.amplitude = 4000;
        s.lead = 1000;
        s.whistle_hz = 1000;
        s.whistle_amplitude = c.whistle_amplitude;
        s.noise_sigma = c.noise_sigma;
        const std::string bits = bitsFor(text);
        const auto samples = s.send(bits);
        fsk::rx::ReceiverOptions options;
        options.condition_always = c.condition_always;
        const auto r = fsk::rx::receive(samples, s.rate, options);
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.conditioning.taps == 0, c.as_is);
        if (!c.as_is) {
            continue;
        }
        // Every sample of the symbols unchanged, the first on a frame boundary (as measured,
        // within a sample or two; a sample or two before the measured start may be muted).
        const auto first = samples.begin() + 1000;
        const auto symbols = static_cast<std::ptrdiff_t>(bits.size() * 480);
        const auto found =
            std::search(r.conditioned.begin(), r.conditioned.end(), first + 2, first + symbols);
        ASSERT_NE(found, r.conditioned.end());
        EXPECT_LE(std::fabs(std::remainder(found - 2 - r.conditioned.begin(), 480.0)), 2);
    }
}

// Read as they are, the samples before the first symbol that the padding would leave alone in a
// frame of zeros are muted: a frame of zeros and one noisy sample has a nearly flat spectrum,
// on which the tracker may lock and then read the idle line as a jump (a false framing at the
// start of noisy files). Where no such sliver is left, every sample goes out as it came.
TEST(Condition, ReadAsItIsNoSliverOfNoiseBeforeTheFirstSymbol) {
    const struct {
        double symbol_start;
        std::size_t padding, muted;
    } cases[] = {{0.6, 479, 1}, {3.2, 477, 3}, {0.3, 0, 0}, {240, 240, 0}};
    std::vector<int16_t> in(4800);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<int16_t>(1000 + i % 7);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "symbols from " << c.symbol_start);
        fsk::rx::ConditionPlan plan;
        plan.input_rate = 48000;
        plan.baud = 100;
        plan.mark_hz = 3750;
        plan.space_hz = 5718.75;
        plan.symbol_start = c.symbol_start;
        plan.as_is = true;
        fsk::rx::Conditioner conditioner(plan);
        std::vector<int16_t> out;
        // In two pieces: the muting may not start over with the second.
        conditioner.feed(std::span<const int16_t>(in).first(2), out);
        conditioner.feed(std::span<const int16_t>(in).subspan(2), out);
        conditioner.finish(out);
        EXPECT_EQ(conditioner.stats().padding, c.padding);
        ASSERT_EQ(out.size(), c.padding + in.size());
        const auto zeros = static_cast<std::ptrdiff_t>(c.padding + c.muted);
        EXPECT_TRUE(
            std::all_of(out.begin(), out.begin() + zeros, [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(out.begin() + zeros, out.end(),
                               in.begin() + static_cast<std::ptrdiff_t>(c.muted)));
    }
}

}  // namespace

namespace {

// Noise before, between and after two transmissions: band-passed noise would pass for a
// carrier and decode to stray bytes; the squelch leaves the demodulator only the text.
TEST(Condition, NoiseBetweenTransmissionsDecodesToNothing) {
    Sender s;
    s.noise_sigma = 1500;
    s.lead = 61000;
    s.tail = 0.8;
    auto samples = s.send(bitsFor("Hello"));
    s.lead = 0;
    const auto second = s.send(bitsFor("world"));
    samples.insert(samples.end(), second.begin(), second.end());
    const auto r = fsk::rx::receive(samples, s.rate);
    EXPECT_EQ(r.text, "Helloworld");
    EXPECT_GT(r.conditioning.stats.muted, 48000u);
}

// Three seconds of in-band noise 25 dB under the tones before a transmission: its weak tone
// changes neither place the symbols nor steer the clock; the first symbol is on the frame grid
// and the text comes through.
TEST(Condition, NoiseBeforeATransmissionDoesNotPlaceItsSymbols) {
    const std::string text = message(80);
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Sender s;
        s.lead = 3 * s.rate + 100;
        auto samples = s.send(bitsFor(text));
        // White noise whose share in the band of the tones is 25 dB under a tone.
        const double band = 2 * (s.space - s.mark + 6 * s.baud) / s.rate;
        const double sigma = s.amplitude / std::sqrt(2 * band) * std::pow(10, -25.0 / 20);
        fskgen::GaussianNoise noise(seed);
        for (long n = 0; n < static_cast<long>(s.lead); ++n) {
            samples[n] = static_cast<int16_t>(std::lround(sigma * noise.next()));
        }
        const auto r = fsk::rx::receive(samples, s.rate, known(s));
        EXPECT_EQ(r.text, text);
        // The first symbol on the grid: the first frame holding the carrier begins where the
        // noise ends, or a symbol later.
        const auto locked = std::find_if(r.frames.begin(), r.frames.end(),
                                         [](const auto& f) { return f.report.locked; });
        ASSERT_NE(locked, r.frames.end());
        const double after = locked->input_time - s.lead / s.rate;
        EXPECT_NEAR(std::remainder(after, 1 / s.baud), 0, 12 / s.rate) << "first lock at " << after;
        EXPECT_LT(after, 1 / s.baud + 0.002);
    }
}

// Two transmissions 3 s apart, the second half a symbol off the first's grid: it is moved
// onto the grid once, and both come through.
TEST(Condition, LaterTransmissionIsRealigned) {
    Sender s;
    s.tail = 3;
    auto samples = s.send(bitsFor("First transmission."));
    s.lead = 240;
    s.tail = 0.5;
    const auto second = s.send(bitsFor("Second transmission."));
    samples.insert(samples.end(), second.begin(), second.end());
    const auto r = fsk::rx::receive(samples, s.rate, known(s));
    EXPECT_EQ(r.text, "First transmission.Second transmission.");
    EXPECT_EQ(r.conditioning.stats.realignments, 1);
}

// Crackle (bursts of loud noise, 150 ms every 0.3 s) over a steady clock puts tone changes
// anywhere, many in a row: the clock is not steered by them. A drift far beyond any wander
// about the measured mean (to 2500 ppm over 100 s) is not chased beyond a part per thousand.
TEST(Condition, CrackleDoesNotSteerTheClockAndAHugeDriftIsNotChased) {
    {
        Sender s;
        auto samples = s.send(bitsFor(message(200)));
        fskgen::GaussianNoise noise(5);
        for (std::size_t n = 4000; n + 7200 < samples.size();
             n += static_cast<std::size_t>(0.3 * s.rate)) {
            for (std::size_t k = n; k < n + 7200; ++k) {
                samples[k] = static_cast<int16_t>(
                    std::clamp(std::lround(samples[k] + 30000 * noise.next()), -32768L, 32767L));
            }
        }
        const auto r = fsk::rx::receive(samples, s.rate, known(s));
        EXPECT_GT(r.conditioning.stats.follow_min_ppm, -300);
        EXPECT_LT(r.conditioning.stats.follow_max_ppm, 300);
    }
    {
        Sender s;
        s.rate = 22050;
        s.drift_ppm_s = 25;
        const auto samples = s.send(bitsFor(message(1000)));
        const auto r = fsk::rx::receive(samples, s.rate, known(s));
        EXPECT_GE(r.conditioning.stats.follow_min_ppm, -1000);
        EXPECT_LE(r.conditioning.stats.follow_max_ppm, 1000);
    }
}

// A recording at -40 dBFS is scaled up for the demodulator without clipping anything.
TEST(Condition, QuietRecordingIsScaledUpWithoutClipping) {
    Sender s;
    s.amplitude = 0.01 * 32767;
    s.noise_sigma = 2;
    const std::string text = message(60);
    // (Told to: so clean a signal at 480 samples a symbol would go as it is, unscaled.)
    fsk::rx::ReceiverOptions options;
    options.condition_always = true;
    const auto r = fsk::rx::receive(s.send(bitsFor(text)), s.rate, options);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.conditioning.stats.clipped, 0u);
    int peak = 0;
    for (int16_t v : r.conditioned) {
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_GT(peak, 2000);
    EXPECT_LT(peak, 32767);
}

// At a symbol of 480 input samples and the clock not followed, a tone in the band comes out as
// it went in, sample for sample: neither the resampling nor the band-pass moves it in time.
TEST(Condition, ToneInTheBandComesOutWhereItWentIn) {
    Sender s;
    ConditionPlan plan = planFor(s);
    plan.follow_clock = false;
    plan.symbol_start = 0;
    Conditioner c(plan);
    const double hz = s.mark + 40;
    std::vector<int16_t> in(48000), out;
    for (std::size_t n = 0; n < in.size(); ++n) {
        in[n] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * kPi * hz / s.rate * n)));
    }
    c.feed(in, out);
    c.finish(out);
    ASSERT_GE(out.size(), in.size()) << c.stats().padding;
    double worst = 0;
    // Away from the ends, where the band-pass rings in and out.
    for (std::size_t n = 4800; n + 4800 < out.size(); ++n) {
        worst = std::max(worst, std::abs(static_cast<double>(out[n]) - in[n]));
    }
    EXPECT_LT(worst, 80) << "of an amplitude of 8000";
}

// The rounding to 16 bits, vectorised, is nearbyint() of the scaled value clipped, bit for bit:
// on ties and the doubles either side of them, at the edges of the 16-bit range and of the
// clamp before it, on huge values and zeros, over blocks and an odd tail.
TEST(Condition, QuantiseRoundsTiesToEvenAndClipsAsNearbyint) {
    std::vector<double> x;
    for (const double k : {0.0, 1.0, 2.0, 3.0, 100.0, 32766.0, 32767.0, 32768.0, 32769.0, 65534.0,
                           65535.0, 65536.0, 65537.0, 1e6}) {
        for (const double sign : {1.0, -1.0}) {
            for (const double at : {k, k + 0.5, k - 0.5}) {
                x.push_back(sign * at);
                x.push_back(sign * std::nextafter(at, 1e300));
                x.push_back(sign * std::nextafter(at, -1e300));
            }
        }
    }
    for (const double v : {1e300, -1e300, 0.0, -0.0, 0.49999999999999994, -0.49999999999999994}) {
        x.push_back(v);
    }
    std::mt19937_64 random(5);
    while (x.size() < 2051) {
        x.push_back(std::uniform_real_distribution<double>(-70000, 70000)(random));
    }
    for (const double gain : {1.0, 0.5, 3.0}) {
        std::vector<int16_t> q(x.size());
        const uint64_t clipped = fsk::rx::quantise(x, gain, q);
        uint64_t expected_clipped = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = std::nearbyint(std::clamp(x[i] * gain, -65536.0, 65536.0));
            expected_clipped += v > 32767 || v < -32768;
            ASSERT_EQ(q[i], static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)))
                << x[i] << " times " << gain << " at " << i;
        }
        EXPECT_EQ(clipped, expected_clipped) << gain;
    }
}

// A gain far too high clips the band-passed tone to the 16-bit range, never wraps it round,
// and counts what it clipped: the samples at full scale, less the few that land there exactly.
TEST(Condition, TooHighAGainClipsAndCountsWhatItClipped) {
    Sender s;
    ConditionPlan plan = planFor(s);
    plan.gain = 64;  // an amplitude of 8000 to 512000
    Conditioner c(plan);
    std::vector<int16_t> out;
    c.feed(s.send(bitsFor(message(20))), out);
    c.finish(out);
    std::size_t full = 0, middle = 0;
    for (int16_t v : out) {
        full += v == 32767 || v == -32768;
        middle += std::abs(static_cast<int>(v)) < 16384;
    }
    const uint64_t clipped = c.stats().clipped;
    EXPECT_GT(full, out.size() / 2);
    EXPECT_LE(clipped, full);
    EXPECT_GE(clipped, full - full / 100);
    // A sine clipped at a sixteenth of its amplitude spends a tenth of its time below half
    // full scale: in its crossings, and in the silence before and after the tone.
    EXPECT_LT(middle, out.size() / 4);
}

}  // namespace

namespace {

// A stream told nothing is held while its start is measured, a second and a half once its
// keying is heard: its first byte comes out within the delay the receiver states, counted in
// samples fed.
TEST(Condition, StreamMeasuredGivesItsFirstByteWithinTheStatedDelay) {
    Sender s;
    s.lead = 30000;
    const std::string text = message(300);
    const auto samples = s.send(bitsFor(text));
    uint64_t fed = 0, first_byte_fed = 0;
    fsk::rx::Receiver::Sinks sinks;
    sinks.event = [&](const fsk::rx::Event& e) {
        if (e.kind == fsk::rx::Event::Kind::Byte && first_byte_fed == 0) {
            first_byte_fed = fed;
        }
    };
    fsk::rx::Receiver receiver(s.rate, fsk::rx::ReceiverOptions{}, sinks);
    for (std::size_t at = 0; at < samples.size() && first_byte_fed == 0; at += 480) {
        const std::size_t n = std::min<std::size_t>(480, samples.size() - at);
        fed += n;
        receiver.feed({samples.data() + at, n});
    }
    ASSERT_GT(first_byte_fed, 0u);
    const double delay = receiver.latencySeconds();
    EXPECT_LE(delay, 1.5 + 0.25);
    // The first byte's stop bit ends after 20 idle symbols and its 10 bits.
    const double stop_end = s.lead + 30 * s.rate / s.baud;
    EXPECT_LE(static_cast<double>(first_byte_fed) - stop_end, delay * s.rate);
}

// A stream whose baud and tones are given is not held for measuring: each byte comes out
// within the delay the receiver states (at most a quarter of a second at 100 baud) after its
// stop bit, counted in samples fed, the first one included.
TEST(Condition, StreamToldItsToneAndBaudGivesEachByteWithinTheStatedDelay) {
    Sender s;
    s.lead = 30000;
    // Bytes of one change a symbol long each first: few changes to find the phase by.
    const std::string text = std::string(4, '\xff') + message(30);
    const auto samples = s.send(bitsFor(text));
    uint64_t fed = 0;
    std::vector<uint64_t> byte_fed;
    fsk::rx::Receiver::Sinks sinks;
    sinks.event = [&](const fsk::rx::Event& e) {
        if (e.kind == fsk::rx::Event::Kind::Byte) {
            byte_fed.push_back(fed);
        }
    };
    fsk::rx::Receiver receiver(s.rate, known(s), sinks);
    for (std::size_t at = 0; at < samples.size(); at += 48) {
        const std::size_t n = std::min<std::size_t>(48, samples.size() - at);
        fed += n;
        receiver.feed({samples.data() + at, n});
    }
    ASSERT_EQ(byte_fed.size(), text.size());
    const double delay = receiver.latencySeconds();
    EXPECT_LE(delay, 0.25);
    for (std::size_t k = 0; k < byte_fed.size(); ++k) {
        // Byte k's stop bit ends after 20 idle symbols and k + 1 characters of 10 bits.
        const double stop_end = s.lead + static_cast<double>(20 + 10 * (k + 1)) * s.rate / s.baud;
        EXPECT_LE(static_cast<double>(byte_fed[k]) - stop_end, delay * s.rate) << "byte " << k;
    }
}

}  // namespace

namespace {

// A stream of noise alone is refused as a file of it is: its start is measured only once
// keying is heard, so that a minute of noise, tried again and again, is never taken for a
// signal and decoded into garbage.
TEST(Condition, StreamOfNoiseAloneDecodesToNothing) {
    fskgen::GaussianNoise noise(3);
    std::vector<int16_t> samples(60 * 48000);
    for (int16_t& v : samples) {
        v = static_cast<int16_t>(std::clamp(std::lround(5792.6 * noise.next()), -32768L, 32767L));
    }
    std::size_t bytes = 0;
    fsk::rx::Receiver::Sinks sinks;
    sinks.event = [&](const fsk::rx::Event& e) { bytes += e.kind == fsk::rx::Event::Kind::Byte; };
    fsk::rx::Receiver receiver(48000, fsk::rx::ReceiverOptions{}, sinks);
    for (std::size_t at = 0; at < samples.size(); at += 4800) {
        receiver.feed({samples.data() + at, std::min<std::size_t>(4800, samples.size() - at)});
    }
    receiver.finish();
    EXPECT_FALSE(receiver.measurement().found);
    EXPECT_EQ(bytes, 0u);
}

}  // namespace
