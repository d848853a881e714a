// The receiver's choices that show only in what it reports or on inputs built for them: noise
// in a pause inside a transmission muted, where a transmission begins and ends and the tones
// its finder heard, a whistle alone not taken for keying, which transmissions go as they are,
// when the clock is followed, the zeros between transmissions, the clock error, the given
// rate's bound, 1.5 stop bits, the symbol start and phase, and the start padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "rx/measure.h"
#include "rx/receiver.h"
#include "rx/text_decoder.h"
#include "tools/fskgen_lib.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A recording built piece by piece: keying (phase continuous, by a sender's clock), silence,
// and then tones and noise laid over stretches of it.
struct Signal {
    double rate = 48000;
    std::vector<double> x;
    double phase = 0;
    std::vector<double> levels;  // each symbol's amplitude in turn, instead of key()'s one

    double seconds() const { return static_cast<double>(x.size()) / rate; }
    Signal& pause(double s) {
        x.resize(x.size() + static_cast<std::size_t>(std::lround(s * rate)), 0.0);
        return *this;
    }
    // `bits` at `baud`, tones and rate as a clock off by `ppm` makes them.
    Signal& key(const std::string& bits, double ppm = 0, double amplitude = 8000, double baud = 100,
                double mark = 3750, double space = 5718.75) {
        const double e = 1 + ppm * 1e-6;
        double symbols = 0;
        for (;;) {
            const auto k = static_cast<std::size_t>(symbols);
            if (k >= bits.size()) {
                break;
            }
            x.push_back((levels.empty() ? amplitude : levels[k % levels.size()]) * std::sin(phase));
            const double f = (bits[k] == '1' ? mark : space) * e;
            phase = std::fmod(phase + 2 * kPi * f / rate, 2 * kPi);
            symbols += baud * e / rate;
        }
        return *this;
    }
    Signal& text(const std::string& t, double ppm = 0, double amplitude = 8000, double baud = 100,
                 double mark = 3750, double space = 5718.75) {
        return key(fskgen::textToBits(t, 8, 20, 10), ppm, amplitude, baud, mark, space);
    }
    Signal& tone(double hz, double amplitude, double from_s = 0,
                 double to_s = std::numeric_limits<double>::infinity()) {
        const auto a = static_cast<std::size_t>(std::lround(from_s * rate));
        const auto b = std::min(x.size(), static_cast<std::size_t>(std::min(to_s * rate, 1e12)));
        for (std::size_t n = a; n < b; ++n) {
            x[n] += amplitude * std::sin(2 * kPi * hz * static_cast<double>(n - a) / rate);
        }
        return *this;
    }
    Signal& noise(double sigma, uint64_t seed, double from_s = 0,
                  double to_s = std::numeric_limits<double>::infinity()) {
        fskgen::GaussianNoise g(seed);
        const auto a = static_cast<std::size_t>(std::lround(from_s * rate));
        const auto b = std::min(x.size(), static_cast<std::size_t>(std::min(to_s * rate, 1e12)));
        for (std::size_t n = a; n < b; ++n) {
            x[n] += sigma * g.next();
        }
        return *this;
    }
    std::vector<int16_t> samples() const {
        std::vector<int16_t> out(x.size());
        for (std::size_t n = 0; n < x.size(); ++n) {
            out[n] = static_cast<int16_t>(std::clamp(std::lround(x[n]), -32768L, 32767L));
        }
        return out;
    }
};

std::string message(std::size_t bytes, char first = 'A') {
    std::string t;
    for (std::size_t i = 0; i < bytes; ++i) {
        t.push_back(static_cast<char>(first + i % 26));
    }
    return t;
}

// The text without the lone 0xFF that the noise of the frames just before an idle line may
// give, where a pause ends: what the receiver must decode of a message cut by pauses.
std::string withoutIdleBytes(std::string text) {
    std::erase(text, '\xff');
    return text;
}

// Pauses inside a transmission, with the noise going on through them: the finder marks them
// quiet and the receiver mutes them, in the first seconds it measures and after them alike,
// so the noise there decodes to nothing. At a moderate SNR the finder hears the tones frame by
// frame and still marks a half-second pause.
TEST(ReceiverPaths, NoiseInAPauseInsideATransmissionDecodesToNothing) {
    const struct {
        const char* name;
        double rate, sigma, pause;
        int pieces;
        bool exact;  // else a few bytes in error, but none more than sent
    } cases[] = {
        {"44100 Hz, 0.9 s pauses", 44100, 1000, 0.9, 3, true},
        {"SNR 0 dB, 0.5 s pauses", 48000, 8000, 0.5, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Signal s;
        s.rate = c.rate;
        std::string sent;
        s.pause(0.5);
        for (int i = 0; i < c.pieces; ++i) {
            const std::string piece = message(100, static_cast<char>('A' + i));
            s.text(piece).pause(i + 1 < c.pieces ? c.pause : 0.5);
            sent += piece;
        }
        s.noise(c.sigma, 5);
        const auto r = fsk::rx::receive(s.samples(), s.rate);
        ASSERT_EQ(r.transmissions.size(), 1u);
        if (c.exact) {
            EXPECT_EQ(withoutIdleBytes(r.text), sent);
        }
        EXPECT_LE(r.text.size(), sent.size() + c.pieces - 1);
    }
}

// A whistle after silence is one tone, not keying: no transmission is found, and the refusal
// names it, measured on the input's first ten seconds.
TEST(ReceiverPaths, WhistleAfterSilenceIsNoKeyingAndIsNamed) {
    for (const double lead : {2.0, 2.5}) {
        SCOPED_TRACE(lead);
        Signal s;
        s.pause(lead + 6).tone(1233.9, 8000, lead);
        const auto r = fsk::rx::receive(s.samples(), s.rate);
        EXPECT_TRUE(r.transmissions.empty());
        EXPECT_FALSE(r.measurement.found);
        EXPECT_EQ(r.text, "");
        if (lead == 2.0) {
            ASSERT_FALSE(r.measurement.strongest.empty());
            EXPECT_NEAR(r.measurement.strongest[0].hz, 1233.9, 1.0);
        }
    }
}

// Where the finder puts a transmission: its tones as heard (a tone between two of its bins
// placed between them), its end two to four of its frames (512 samples at 48000 Hz) after the
// last stop bit, wherever that falls in its blocks, and a second transmission after a silence
// found from its own start, not from the block where the first one's silence was noticed.
TEST(ReceiverPaths, FinderPlacesTransmissionsAndTheirTones) {
    const double frame = 512 / 48000.0;
    for (const double lead : {0.38, 0.39, 0.40, 0.41, 0.88, 0.89}) {
        SCOPED_TRACE(lead);
        Signal s;
        s.pause(lead).text(message(3)).pause(0.5);
        const auto r = fsk::rx::receive(s.samples(), s.rate);
        ASSERT_EQ(r.transmissions.size(), 1u);
        EXPECT_EQ(r.text, "ABC");
        const double keyed_end = lead + (3 * 10 + 30) / 100.0;
        EXPECT_GE(r.transmissions[0].end_seconds, keyed_end + 2 * frame - 1e-9);
        EXPECT_LE(r.transmissions[0].end_seconds, keyed_end + 4 * frame + 1e-9);
    }
    {
        // Tones a fifth of a bin apart (the finder's bins are 93.75 Hz), all nearest bin 40:
        // each heard near where it lies, not at the bin.
        std::vector<double> heard;
        for (const double low : {3755.0, 3775.0, 3795.0}) {
            SCOPED_TRACE(low);
            Signal s;
            s.pause(0.3).text(message(10), 0, 8000, 100, low, 5718.75).pause(0.3);
            const auto r = fsk::rx::receive(s.samples(), s.rate);
            ASSERT_EQ(r.transmissions.size(), 1u);
            EXPECT_NEAR(r.transmissions[0].low_hz, low, 40);
            EXPECT_NEAR(r.transmissions[0].high_hz, 5718.75, 40);
            heard.push_back(r.transmissions[0].low_hz);
        }
        // (The keying's sidebands pull the centroid: it moves with the tone, not in step.)
        EXPECT_GT(*std::max_element(heard.begin(), heard.end()) -
                      *std::min_element(heard.begin(), heard.end()),
                  5);
    }
    for (const double gap : {1.2, 1.5, 2.0}) {
        SCOPED_TRACE(gap);
        Signal s;
        s.pause(0.3).text(message(10)).pause(gap).text(message(10)).pause(0.3);
        s.noise(300, 3);
        const auto r = fsk::rx::receive(s.samples(), s.rate);
        ASSERT_EQ(r.transmissions.size(), 2u);
        EXPECT_EQ(r.text, message(10) + message(10));
        const double second = 0.3 + 1.3 + gap;
        EXPECT_LE(r.transmissions[1].start_seconds, second);
        EXPECT_GE(r.transmissions[1].start_seconds, second - 0.1);
    }
}

fsk::rx::Measurement measured(const Signal& s, double baud = 0) {
    fsk::rx::MeasureOptions o;
    o.baud = baud;
    return fsk::rx::measure(s.samples(), s.rate, o);
}

// 8 data bits and 1.5 stop bits a character, as half symbols (so keyed at twice the baud).
std::string halfSymbolsOneAndAHalfStop(const std::string& text) {
    std::string h(40, '1');
    for (const char ch : text) {
        h += "00";
        for (int b = 0; b < 8; ++b) {
            h += (static_cast<unsigned char>(ch) >> b & 1) ? "11" : "00";
        }
        h += "111";
    }
    return h + std::string(20, '1');
}

// The clock error and the rate: a real error of 206 ppm, measured on a few seconds in noise
// (an error bar of several ppm), is reported as it is, not snapped to the nominal rate; a
// given rate that the signal is 1.05 % off is not taken; 1.5 stop bits, whose changes gather
// at twice the rate, are 100 baud whatever the input's rate.
TEST(ReceiverPaths, MeasuredClockErrorAndNominalRate) {
    for (const double seconds : {3.0, 5.0}) {
        SCOPED_TRACE(seconds);
        Signal s;
        s.pause(0.2).text(message(static_cast<std::size_t>(seconds * 10)), 206).pause(0.2);
        s.noise(5000, 2);
        const auto m = measured(s);
        ASSERT_TRUE(m.found);
        EXPECT_EQ(m.nominal_baud, 100);
        EXPECT_GT(m.clock_error_bar_ppm, 3);
        EXPECT_NEAR(m.clock_error_ppm, 206, 3 * m.clock_error_bar_ppm);
        EXPECT_NEAR(m.baud, 100 * (1 + m.clock_error_ppm * 1e-6), 1e-9);
    }
    {
        Signal s;
        s.pause(0.2).text(message(20), 10500).pause(0.2);
        EXPECT_FALSE(measured(s, 100).found);
        EXPECT_TRUE(measured(s, 101).found);
    }
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        Signal s;
        s.rate = rate;
        s.pause(0.2).key(halfSymbolsOneAndAHalfStop(message(30)), 0, 8000, 200).pause(0.2);
        const auto m = measured(s);
        ASSERT_TRUE(m.found);
        EXPECT_EQ(m.nominal_baud, 100);
        EXPECT_NEAR(m.baud, 100, 0.01);
    }
}

// Which way each transmission goes, and what the way taken shows: as it is (0 taps) only
// with nothing near its tones' level outside their bands (a whistle 2.5 symbol rates from the
// mark, noise at an in-band SNR near 4 dB) and a clock close enough to 480 samples a symbol
// over its length (100 ppm over 10 s is 48 samples); the start padding puts the measured
// symbol start on the frame grid; the clock followed on a clean signal put on the grid
// from its start (low tones at 44100 Hz, a lead of two symbols), not below an SNR of 10 dB;
// and the zeros between and around transmissions make a frame of every 480 input samples
// (the last one begun included). The strongest tones are not measured for a signal found.
TEST(ReceiverPaths, EachTransmissionsWayAndWhatItShows) {
    const struct {
        const char* name;
        double rate;
        Signal (*build)();
        bool as_is;
    } cases[] = {
        {"clean", 48000, [] { return Signal().pause(0.3).text(message(30), 0, 4000).pause(0.3); },
         true},
        {"noise 4000", 48000,
         [] { return Signal().pause(0.3).text(message(30), 0, 4000).pause(0.3).noise(4000, 7); },
         true},
        {"noise 5000", 48000,
         [] { return Signal().pause(0.3).text(message(30), 0, 4000).pause(0.3).noise(5000, 7); },
         false},
        {"whistle 250 Hz below the mark", 48000,
         [] { return Signal().pause(0.3).text(message(30), 0, 4000).pause(0.3).tone(3500, 4000); },
         false},
        {"whistle at 1000 Hz", 48000,
         [] { return Signal().pause(0.3).text(message(30), 0, 4000).pause(0.3).tone(1000, 4000); },
         false},
        {"100 ppm over 10 s", 48000,
         [] { return Signal().pause(0.3).text(message(100), 100).pause(0.3); }, false},
        {"low tones at 44100 Hz", 44100,
         [] {
             Signal s;
             s.rate = 44100;
             return s.pause(0.37).text(message(30), 0, 8000, 100, 2250, 4218.75).pause(0.3);
         },
         false},
        {"two transmissions", 48000,
         [] {
             return Signal()
                 .pause(0.1234)
                 .text(message(5))
                 .pause(0.77)
                 .text(message(5))
                 .pause(0.3011);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Signal s = c.build();
        s.rate = c.rate;
        const auto r = fsk::rx::receive(s.samples(), s.rate);
        ASSERT_TRUE(r.measurement.found);
        const auto& st = r.conditioning.stats;
        EXPECT_EQ(r.conditioning.taps == 0, c.as_is);
        for (const auto& t : r.transmissions) {
            EXPECT_TRUE(t.measurement.strongest.empty());
        }
        if (c.as_is) {
            EXPECT_EQ(r.characters.size(), (s.x.size() + 479) / 480);
            const double ms = r.measurement.symbol_start;
            EXPECT_LE(std::fabs(std::remainder(st.padding + (ms - std::floor(ms)), 480.0)), 0.5)
                << st.padding << " zeros, symbol start " << ms;
        } else if (r.measurement.snr_db < 10) {
            EXPECT_EQ(st.follow_min_ppm, 0);
            EXPECT_EQ(st.follow_max_ppm, 0);
        } else {
            EXPECT_GT(st.follow_max_ppm - st.follow_min_ppm, 1);
        }
    }
}

// Noise on a stop bit in text sent back to back: the byte is given with bad_stop (a framing
// error, the data bits as received), the late-stop flag left for a repeated symbol.
TEST(ReceiverPaths, ByteWithANoisyStopBitIsFlagged) {
    std::vector<fsk::rx::Event> events;
    fsk::rx::Decoder decoder([&](const fsk::rx::Event& e) { events.push_back(e); });
    std::string bits = std::string(20, '1');
    const auto frame = [](unsigned char c, char stop) {
        std::string f = "0";
        for (int b = 0; b < 8; ++b) {
            f += (c >> b & 1) ? '1' : '0';
        }
        return f + stop;
    };
    const std::string text = "The quick brown fox";
    for (std::size_t i = 0; i < text.size(); ++i) {
        bits += frame(static_cast<unsigned char>(text[i]), i == 12 ? '0' : '1');
    }
    bits += std::string(20, '1');
    for (const char c : bits) {
        decoder.feed(c);
    }
    decoder.finish();
    std::string got;
    int bad = 0, late = 0;
    for (const auto& e : events) {
        if (e.kind == fsk::rx::Event::Kind::Byte) {
            got.push_back(static_cast<char>(e.byte));
            bad += e.bad_stop;
            late += e.late_stop;
            if (e.bad_stop) {
                EXPECT_EQ(e.byte, static_cast<unsigned char>(text[12]));
                EXPECT_EQ(e.index, 20 + 13 * 10 - 1);
            }
        }
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(late, 0);
}

// At about -7 dB in the band, 10 s of text after a second of the noise alone, measured with
// the tones the search for keying hands over: the signal starts where its tones hold the
// window's power for a symbol, not at a peak of the noise before it, and the phase of its
// first changes puts the symbol start within an eightieth of a symbol (6 samples); the clock
// error's bar, with the noise's changes diluting the signal's, is as wide as the errors of
// three noise seeds spread (their RMS 37 ppm), not narrower.
TEST(ReceiverPaths, SymbolStartAndErrorBarAtLowSnr) {
    const struct {
        uint64_t seed;
        double ppm;
    } cases[] = {{2, 0}, {1, 300}, {2, 300}, {3, 300}};
    double bars = 0, squares = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.ppm << " ppm");
        Signal s;
        s.pause(1.0).text(message(100), c.ppm, 2000).pause(0.3).noise(8770, c.seed);
        fsk::rx::MeasureOptions o;
        o.hint_low_hz = 3770;
        o.hint_high_hz = 5700;
        const auto m = fsk::rx::measure(s.samples(), s.rate, o);
        ASSERT_TRUE(m.found);
        EXPECT_LT(m.snr_db, -6);
        if (c.ppm == 0) {
            EXPECT_NEAR(m.symbol_start, 48000, 6);
        } else {
            bars += m.clock_error_bar_ppm / 3;
            squares += (m.clock_error_ppm - c.ppm) * (m.clock_error_ppm - c.ppm) / 3;
        }
    }
    EXPECT_GT(bars, 1.2 * std::sqrt(squares));
    EXPECT_LT(bars, 3 * std::sqrt(squares));
}

// The tones' levels are the mean over all the frames of each tone: mark symbols alternately at
// full and half amplitude read their mean power, every frame counted once.
TEST(ReceiverPaths, ToneLevelIsTheMeanOverItsFrames) {
    std::string bits;
    for (int i = 0; i < 200; ++i) {
        bits += "01";
    }
    Signal s;
    s.levels = {8000, 8000, 8000, 4000};  // the space, then the mark at 8000, then at 4000
    s.pause(0.2).key(bits).pause(0.2);
    const auto m = measured(s);
    ASSERT_TRUE(m.found);
    const double full_scale = 32768.0 * 32768.0 / 2;
    EXPECT_NEAR(m.mark.dbfs, 10 * std::log10((8000.0 * 8000 + 4000.0 * 4000) / 4 / full_scale),
                0.1);
    EXPECT_NEAR(m.space.dbfs, 10 * std::log10(8000.0 * 8000 / 2 / full_scale), 0.1);
}

}  // namespace
