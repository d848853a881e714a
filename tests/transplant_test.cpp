// The tone transplant: each common mode, sent the way its senders send it (either tone the
// higher, 1.5 stop bits, a clock a whole number of samples a symbol off the nominal rate) comes
// back as its text through the receiver told the mode's nominal rate and tones; the mark goes
// to the demodulator's lower tone whatever the input's order; the rate is measured; the
// symbols are on the frame grid; noise alone is muted; and a signal in the demodulator's own
// geometry still goes the usual way.
#include "rx/transplant.h"

#include <fskdemod/constants.h>
#include <fskdemod/demodulator.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "rx/modes.h"
#include "rx/receiver.h"

namespace {

using fsk::rx::SerialFormat;

constexpr double kPi = std::numbers::pi;

// ITA2 letters' codes, from the decoder's own table.
std::map<char, uint8_t> ita2Letters() {
    std::map<char, uint8_t> codes;
    for (uint8_t c = 0; c < 32; ++c) {
        fsk::rx::Ita2 ita2;
        if (auto ch = ita2.decode(c); ch && c != fsk::rx::Ita2::kFigureShift) {
            codes.emplace(*ch, c);
        }
    }
    return codes;
}

// Phase-continuous FSK: `samples_per_symbol` input samples a symbol (a sender's whole number,
// or the nominal rate's), mark idle before and after, characters back to back.
struct Sender {
    double rate = 8000;
    double samples_per_symbol = 0;
    double mark = 0, space = 0;
    double amplitude = 8000;
    double lead_seconds = 0.3;  // silence, then idle mark

    std::vector<int16_t> send(const std::string& text, const SerialFormat& f) const {
        std::vector<std::pair<bool, double>> bits;  // (mark, symbols)
        bits.push_back({true, 8});
        const auto letters = ita2Letters();
        for (const char ch : text) {
            unsigned code = static_cast<unsigned char>(ch);
            if (f.baudot) {
                code = letters.at(ch);
            }
            bits.push_back({false, static_cast<double>(f.start_bits)});
            for (int b = 0; b < f.data_bits; ++b) {
                bits.push_back({((code >> b) & 1) != 0, 1});
            }
            bits.push_back({true, f.stop_halves / 2.0});
        }
        bits.push_back({true, 6});
        std::vector<int16_t> x(static_cast<std::size_t>(lead_seconds * rate), 0);
        double phase = 0, at = 0;
        std::size_t n = 0;
        for (const auto& [is_mark, symbols] : bits) {
            at += symbols * samples_per_symbol;
            for (; static_cast<double>(n) < at; ++n) {
                phase += 2 * kPi * (is_mark ? mark : space) / rate;
                x.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
            }
        }
        x.resize(x.size() + static_cast<std::size_t>(0.2 * rate), 0);
        return x;
    }
};

struct Case {
    const char* name;
    const char* mode;
    double rate;
    double sender_samples;  // a symbol at the sender, 0: the nominal rate's
    bool inverted;          // the sender's tones the other way round
};

// The mode's sender at `rate` Hz.
Sender senderFor(const fsk::rx::Mode& m, const Case& c) {
    Sender s;
    s.rate = c.rate;
    s.samples_per_symbol = c.sender_samples > 0 ? c.sender_samples : c.rate / m.baud;
    s.mark = c.inverted ? m.space_hz : m.mark_hz;
    s.space = c.inverted ? m.mark_hz : m.space_hz;
    return s;
}

fsk::rx::ReceiverOptions optionsFor(const fsk::rx::Mode& m, bool inverted = false) {
    fsk::rx::ReceiverOptions o;
    o.known.baud = m.baud;
    o.known.mark_hz = inverted ? m.space_hz : m.mark_hz;
    o.known.space_hz = inverted ? m.mark_hz : m.space_hz;
    o.format = m.format;
    return o;
}

std::string textFor(const fsk::rx::Mode& m) {
    return m.format.baudot ? "CQ CQ DE TEST THE QUICK BROWN FOX" : "The quick brown fox, 0123!";
}

class Modes : public testing::TestWithParam<Case> {};

TEST_P(Modes, TextComesBackThroughTheReceiver) {
    const Case& c = GetParam();
    const auto mode = fsk::rx::findMode(c.mode);
    ASSERT_TRUE(mode);
    const Sender s = senderFor(*mode, c);
    const std::string text = textFor(*mode);
    const auto x = s.send(text, mode->format);
    const auto r = fsk::rx::receive(x, s.rate, optionsFor(*mode, c.inverted));
    EXPECT_EQ(r.text, text);
    ASSERT_TRUE(r.measurement.found);
    EXPECT_TRUE(r.conditioning.transplanted);
    // The rate is the sender's, not the nominal one: the last symbol within a tenth of a
    // symbol of where the sender put it.
    const double sent_baud = s.rate / s.samples_per_symbol;
    const double symbols =
        (static_cast<double>(x.size()) - (s.lead_seconds + 0.2) * s.rate) / s.samples_per_symbol;
    EXPECT_NEAR(r.measurement.baud / sent_baud - 1, 0, 0.1 / symbols) << r.measurement.baud;
    // Told the tones the other way round, the demodulator reads the complement: no text.
    EXPECT_NE(fsk::rx::receive(x, s.rate, optionsFor(*mode, !c.inverted)).text, text);
}

INSTANTIATE_TEST_SUITE_P(
    Transplant, Modes,
    testing::Values(
        // minimodem's senders: a whole number of samples a symbol (1056 at 48 kHz for 45.45
        // baud, 176 at 8 kHz: 45.4545 baud; 92 at 48 kHz for SAME: 521.74 baud).
        Case{"rtty", "rtty", 8000, 176, false}, Case{"rtty_inverted", "rtty", 8000, 176, true},
        Case{"tdd", "tdd", 8000, 176, false}, Case{"bell103", "300", 8000, 0, false},
        Case{"bell103_inverted", "300", 8000, 0, true}, Case{"bell202", "1200", 9600, 0, false},
        Case{"bell202_at_48000", "1200", 48000, 0, false}, Case{"v21", "v21", 8000, 0, false},
        Case{"v23", "v23", 9600, 0, false}, Case{"rtty_at_11025", "rtty", 11025, 0, false},
        // A sender 0.2 % fast: the last of its 300 symbols half a symbol early at the nominal
        // rate.
        Case{"bell202_fast", "1200", 9600, 7.984, false}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// SAME's bytes are synchronous: the demodulator's characters carry its bits, least significant
// first, after the preamble.
TEST(Transplant, SameBitsComeOutOfTheDemodulator) {
    const auto mode = fsk::rx::findMode("same");
    ASSERT_TRUE(mode);
    Sender s = senderFor(*mode, Case{"same", "same", 48000, 92, false});
    // No start or stop bits: laid out by hand.
    std::string bits;
    for (const unsigned char byte : std::string("\xab\xab\xab\xabZCZC-WXR")) {
        for (int b = 0; b < 8; ++b) {
            bits.push_back((byte >> b) & 1 ? '1' : '0');
        }
    }
    std::vector<int16_t> x(4000, 0);
    double phase = 0, at = static_cast<double>(x.size());
    for (const char b : bits) {
        at += s.samples_per_symbol;
        while (static_cast<double>(x.size()) < at) {
            phase += 2 * kPi * (b == '1' ? s.mark : s.space) / s.rate;
            x.push_back(static_cast<int16_t>(std::lround(8000 * std::sin(phase))));
        }
    }
    x.resize(x.size() + 4000, 0);
    const auto r = fsk::rx::receive(x, s.rate, optionsFor(*mode));
    std::string got;
    for (const char c : r.characters) {
        if (c == '0' || c == '1') {
            got.push_back(c);
        }
    }
    // The first bits after the carrier is found are the demodulator's stale ones; the rest is
    // the message.
    EXPECT_NE(got.find(bits.substr(16)), std::string::npos) << got;
}

// The transplant's output: symbols begin on frame boundaries (the carrier changes there), and
// nothing but zeros where no tone was heard.
TEST(Transplant, SymbolsOnTheFrameGridAndSilenceMuted) {
    // Tones far apart (8.8 baud): each correlator hears its own tone alone.
    const auto mode = fsk::rx::findMode("tdd");
    Sender s = senderFor(*mode, Case{"", "tdd", 8000, 176, false});
    s.lead_seconds = 0.5;
    const auto x = s.send("RYRYRYRYRY", mode->format);
    fsk::rx::TransplantPlan plan;
    plan.input_rate = s.rate;
    plan.baud = mode->baud;
    plan.mark_hz = mode->mark_hz;
    plan.space_hz = mode->space_hz;
    const auto t = fsk::rx::transplant(x, plan);
    ASSERT_TRUE(t.found);
    // Frames from `offset` on where both carriers sound about as loud: in a frame on the grid
    // the symbol's tone is three times the other's (the correlator's envelope is centred on
    // the symbol); half a symbol off, both are as loud in every frame where the tone changes.
    const auto mixedAt = [&](std::size_t offset, int& keyed) {
        int mixed = 0;
        keyed = 0;
        for (std::size_t at = offset; at + fsk::FRAME_SAMPLES <= t.samples.size();
             at += fsk::FRAME_SAMPLES) {
            std::array<double, 2> level{};
            for (int k = 0; k < 2; ++k) {
                const int bin = fsk::rx::kTransplantMarkBin + k * fsk::FSK_SHIFT;
                double re = 0, im = 0;
                for (int n = 0; n < fsk::FRAME_SAMPLES; ++n) {
                    const double v = t.samples[at + static_cast<std::size_t>(n)];
                    re += v * std::cos(2 * kPi * bin * n / fsk::FFT_SIZE);
                    im += v * std::sin(2 * kPi * bin * n / fsk::FFT_SIZE);
                }
                level[static_cast<std::size_t>(k)] = std::hypot(re, im);
            }
            if (level[0] + level[1] > 1e5) {
                ++keyed;
                mixed += std::min(level[0], level[1]) > 0.5 * std::max(level[0], level[1]);
            }
        }
        return mixed;
    };
    int keyed = 0, keyed_off = 0;
    const int mixed = mixedAt(0, keyed);
    const int mixed_off = mixedAt(fsk::FRAME_SAMPLES / 2, keyed_off);
    EXPECT_GT(keyed, 60);
    EXPECT_EQ(mixed, 0) << mixed << " of " << keyed;
    EXPECT_GT(mixed_off, keyed_off / 3) << "the check cannot tell the grid";
    // The silence before the signal: zeros.
    const auto silent = static_cast<std::size_t>(0.4 * s.rate * t.ratio);
    for (std::size_t n = 0; n < silent; ++n) {
        ASSERT_EQ(t.samples[n], 0) << n;
    }
}

// Noise alone over a quieter stretch: the squelch mutes it, so that the demodulator finds no
// carrier there and the text decoder no bytes.
TEST(Transplant, NoiseBetweenTransmissionsGivesNoBytes) {
    const auto mode = fsk::rx::findMode("rtty");
    Sender s = senderFor(*mode, Case{"", "rtty", 8000, 176, false});
    const std::string text = "RYRYRY DE TEST";
    auto x = s.send(text, mode->format);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 300);
    std::vector<int16_t> lead(static_cast<std::size_t>(3 * s.rate));
    for (int16_t& v : lead) {
        v = static_cast<int16_t>(std::lround(noise(rng)));
    }
    x.insert(x.begin(), lead.begin(), lead.end());
    const auto r = fsk::rx::receive(x, s.rate, optionsFor(*mode));
    EXPECT_EQ(r.text, text);
}

// Told nothing, the receiver recognises a mode by its keying at the mode's tones, and decodes
// it with the mode's serial format.
TEST(Transplant, ModeRecognisedWhenNothingIsTold) {
    // (TDD's tones are 400 Hz apart, as far as the geometry's at half its rate: measured
    // there, it must still be taken for TDD.)
    for (const char* name : {"rtty", "300", "tdd"}) {
        const auto mode = fsk::rx::findMode(name);
        const Sender s = senderFor(*mode, Case{"", name, 8000, 0, false});
        std::string text = textFor(*mode);
        for (int i = 0; i < 3; ++i) {
            text += " " + textFor(*mode);
        }
        const auto r = fsk::rx::receive(s.send(text, mode->format), s.rate);
        EXPECT_EQ(r.text, text) << name;
        EXPECT_EQ(r.conditioning.mode, name);
    }
}

// Noise alone, at each mode's rate: no keying found, nothing given to the demodulator.
TEST(Transplant, NoiseAloneIsNoSignal) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> x(5 * 8000);
    for (int16_t& v : x) {
        v = static_cast<int16_t>(std::lround(noise(rng)));
    }
    for (const auto& m : fsk::rx::modes()) {
        fsk::rx::TransplantPlan plan;
        plan.input_rate = 8000;
        plan.baud = m.baud;
        plan.mark_hz = m.mark_hz;
        plan.space_hz = m.space_hz;
        plan.character_halves = m.format.stop_halves == 3 ? 15 : 0;
        const auto t = fsk::rx::transplant(x, plan);
        EXPECT_FALSE(t.found) << m.name << ": keying " << t.keying;
        EXPECT_TRUE(t.samples.empty()) << m.name;
        const auto r = fsk::rx::receive(x, 8000, optionsFor(m));
        EXPECT_FALSE(r.measurement.found) << m.name;
        EXPECT_EQ(r.text, "") << m.name;
    }
}

TEST(Transplant, OnlyForGeometriesTheDemodulatorCannotFollow) {
    EXPECT_FALSE(fsk::rx::needsTransplant(100, 3750, 5718.75));
    EXPECT_TRUE(fsk::rx::needsTransplant(100, 5718.75, 3750));  // the mark above
    EXPECT_TRUE(fsk::rx::needsTransplant(45.45, 1585, 1415));
    EXPECT_TRUE(fsk::rx::needsTransplant(300, 1070, 1270));
    EXPECT_FALSE(fsk::rx::needsTransplant(0, 1070, 1270));
    for (const auto& m : fsk::rx::modes()) {
        EXPECT_TRUE(fsk::rx::needsTransplant(m.baud, m.mark_hz, m.space_hz)) << m.name;
    }
}

TEST(Modes, NamesAndAliases) {
    ASSERT_TRUE(fsk::rx::findMode("bell103"));
    EXPECT_EQ(fsk::rx::findMode("bell103")->name, "300");
    EXPECT_EQ(fsk::rx::findMode("bell202")->name, "1200");
    EXPECT_FALSE(fsk::rx::findMode("bell"));
    EXPECT_FALSE(fsk::rx::findMode(""));
    EXPECT_EQ(fsk::rx::findMode("rtty")->format.stop_halves, 3);
    EXPECT_EQ(fsk::rx::findMode("tdd")->format.stop_halves, 4);
}

}  // namespace
