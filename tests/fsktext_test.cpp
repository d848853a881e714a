// The serial frame decoder: bytes, the framing search after a lock and after a framing error,
// carrier loss, transmissions, its events and how late it gives bytes out; fsktext's options.
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tools/fsktext_lib.h"

namespace {

using Kind = fsktext::Event::Kind;

struct Decoded {
    std::string bytes;
    fsktext::Counts counts;
    std::vector<fsktext::Event> events;
    uint64_t worst_delay = 0;  // characters between a byte's stop bit and its event
};

Decoded decodeAll(const std::string& chars, fsktext::SerialFormat format = {}) {
    Decoded out;
    uint64_t fed = 0;  // frame characters of the current transmission taken so far
    fsktext::Decoder d(
        [&](const fsktext::Event& e) {
            out.events.push_back(e);
            if (e.kind == Kind::Byte) {
                out.bytes += static_cast<char>(e.byte);
                out.worst_delay = std::max(out.worst_delay, fed - 1 - e.index);
            }
        },
        format);
    for (char c : chars) {
        if (c == '0' || c == '1' || c == '.')
            ++fed;
        d.feed(c);
        if (c == '\n')
            fed = 0;
    }
    d.finish();
    out.counts = d.counts();
    return out;
}

// One serial frame: start bit, data bits least significant first, stop bit.
std::string frame(unsigned value, int data_bits = 8) {
    std::string s = "0";
    for (int i = 0; i < data_bits; ++i)
        s += (value >> i) & 1 ? '1' : '0';
    return s + "1";
}

// A frame in any format; stop_symbols is the stop bits as the demodulator prints them.
std::string frameIn(unsigned value, const fsktext::SerialFormat& f, int stop_symbols) {
    std::string s(f.start_bits, '0');
    for (int i = 0; i < f.data_bits; ++i)
        s += (value >> i) & 1 ? '1' : '0';
    return s + std::string(stop_symbols, '1');
}

std::string frames(const std::string& text) {
    std::string s;
    for (unsigned char c : text)
        s += frame(c);
    return s;
}

// What the demodulator prints for the symbols `line` right after a lock when the bit it
// holds from before is `held`: that bit, until the first change of symbol.
std::string afterLock(std::string line, char held) {
    std::size_t change = 1;
    while (change < line.size() && line[change] == line[change - 1])
        ++change;
    for (std::size_t i = 0; i < change; ++i)
        line[i] = held;
    return line;
}

std::string idle(int n) {
    return std::string(n, '1');
}

// A frame without carrier, as every transmission starts.
std::string dot() {
    return ".";
}

bool parse(std::vector<std::string> args, fsktext::Options& opt, std::string& error) {
    return testsupport::parseArgs(fsktext::parseOptions, "fsktext", std::move(args), opt, error);
}

}  // namespace

TEST(TextDecoder, FramesToBytes) {
    const std::string A = frame('A'), C = frame('C');
    const std::string before = frames("Hi, "), after = frames("at 9") + idle(20);
    // 'C' with its second data bit (a 1) lost, with its last data bit (a 0) read twice (the
    // slips of a receiver whose clock runs fast or slow), and with a stop bit of 0.
    const std::string C_lost = C.substr(0, 2) + C.substr(3);
    const std::string C_added = C.substr(0, 9) + C.substr(8);
    const std::string C_bad_stop = C.substr(0, 9) + "0";
    // clang-format off
    const struct {
        const char* name;
        std::string chars;
        int data_bits;
        std::string bytes;
        uint64_t framing, reacquired, aborted, transmissions;
    } cases[] = {
        {"one byte after idle",             dot() + idle(2) + A + idle(1),                8, "A",    0, 0, 0, 1},
        {"back to back",                    dot() + idle(1) + A + frame('B'),             8, "AB",   0, 0, 0, 1},
        {"one idle symbol",                 dot() + idle(1) + C + C + idle(3),            8, "CC",   0, 0, 0, 1},
        {"no idle symbol",                  dot() + C + C + idle(3),                      8, "CC",   0, 0, 0, 1},
        // Idle read as "0" up to the first jump: the start bit is found just before it.
        {"idle read as 0 before a start",   dot() + afterLock(idle(12) + C + C + idle(9), '0'), 8, "CC", 0, 0, 0, 1},
        // ...and further back when the first data bits are 0: the nearer guesses meet a
        // stop bit of 0 in the next frames.
        {"idle read as 0, data bits 0",     dot() + afterLock(idle(4) + frames("\x10 K") + idle(20), '0'), 8, "\x10 K", 0, 0, 0, 1},
        {"all-zero byte after idle read 0", dot() + afterLock(idle(4) + frames(std::string(1, '\0') + "K ") + idle(20), '0'), 8, std::string(1, '\0') + "K ", 0, 0, 0, 1},
        // A first frame that starts before the lock cannot be decoded; the next one is.
        {"lock inside a byte",              dot() + afterLock("00101" + frames("12, ") + after, '1'), 8, "12, at 9", 0, 0, 0, 1},
        // After a framing error the next frame may start right after the bad stop bit, where
        // noise hit it: the byte is given out as received...
        {"stop bit hit by noise",           dot() + idle(1) + before + C_bad_stop + after, 8, "Hi, Cat 9", 1, 1, 0, 1},
        // ...but not after an idle line, nor in a framing not yet confirmed by a few bytes.
        {"bad stop bit, then idle",         dot() + idle(1) + before + C_bad_stop + idle(3) + after, 8, "Hi, at 9", 1, 1, 0, 1},
        {"bad stop bit in the second byte", dot() + idle(1) + frame('H') + C_bad_stop + after, 8, "Hat 9", 1, 1, 0, 1},
        // ...at the bad stop bit itself...
        {"a symbol lost",                   dot() + idle(1) + before + C_lost + after,  8, "Hi, at 9", 1, 1, 0, 1},
        // ...or after the real stop bit.
        {"a symbol added",                  dot() + idle(1) + before + C_added + after, 8, "Hi, at 9", 1, 1, 0, 1},
        // While its window synchroniser settles, the demodulator may read a symbol twice
        // right after a lock, before the framing is confirmed: the byte whose stop bit came
        // one symbol late is given out as received.
        {"a symbol added in the second byte", dot() + idle(1) + C + frame('Q').substr(0, 9) + "0" "1" + frames(" CQ DE") + idle(20), 8, "CQ CQ DE", 1, 1, 0, 1},
        {"carrier lost in the stop bit",    dot() + idle(2) + "010000010." + idle(3), 8, "",     0, 0, 1, 1},
        {"carrier lost in a later stop bit", dot() + idle(1) + before + "010000010." + idle(3), 8, "Hi, ", 0, 0, 1, 1},
        {"carrier lost mid byte",           dot() + idle(2) + "01000." + idle(1) + A, 8, "A",    0, 0, 1, 1},
        {"input ends mid byte",             dot() + idle(2) + "0100",                       8, "",     0, 0, 1, 1},
        // A closing line ends one transmission; the next decodes from its own start.
        {"closing line then another run",   dot() + idle(2) + A + "\n-- FIN\n" + dot() + afterLock(idle(5) + A + idle(3), '0') + "\n-- FIN\n", 8, "AA", 0, 0, 0, 2},
        // A framing that fails in its second frame: the start bit lies among the failed
        // byte's data bits, two symbols after the first one.
        {"start among a failed byte's data bits", ".1111111101010110011100110001101111", 8, "5c", 1, 1, 0, 1},
        // A start bit lost after two frames, then a "0" at the stop bit of the frame read
        // from the data bits: the byte that lost its start bit is not given out as one whose
        // stop bit came late, and the next byte is not dropped in its place.
        {"lost start, then a bad stop bit", ".1110100010000001001010111011010111101110001001101010111111111111111111111", 5, std::string("\x00\x0a\x0f\x04\x15", 5), 2, 2, 0, 1},
        {"five data bits",                  dot() + idle(1) + "0101011" + idle(11), 5, "\x15", 0, 0, 0, 1},
        {"other characters are ignored",    ". 1 0 1000 0010 1 1",                        8, "A",    0, 0, 0, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decodeAll(c.chars, {c.data_bits});
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.counts.bytes, c.bytes.size());
        EXPECT_EQ(got.counts.framing_errors, c.framing);
        EXPECT_EQ(got.counts.reacquisitions, c.reacquired);
        EXPECT_EQ(got.counts.aborted, c.aborted);
        EXPECT_EQ(got.counts.transmissions, c.transmissions);
    }
}

TEST(TextDecoder, EveryFirstByteAfterIdleOfEitherPolarity) {
    // Whatever the first byte, and whichever bit the demodulator held from before the lock,
    // the whole message comes out.
    for (char held : {'0', '1'}) {
        for (int lead : {1, 2, 11}) {
            for (unsigned first = 0; first < 256; ++first) {
                std::string message(1, static_cast<char>(first));
                message += "K 7";
                std::string chars = ".";
                chars += afterLock(idle(lead) + frames(message) + idle(25), held);
                const auto got = decodeAll(chars);
                ASSERT_EQ(got.bytes, message) << "held " << held << ", lead " << lead;
            }
        }
    }
}

TEST(TextDecoder, SlipsLoseOnlyTheByteTheyHit) {
    // A receiver clock that is off loses (or adds) one symbol now and then, always the same
    // way. Each slip here hits a different bit of a letter in a text of letters, which keeps
    // several framings plausible for a while.
    const std::string text = "a modem sends the quick brown fox over the lazy dog in each frame";
    for (const bool lost : {true, false}) {
        std::string line = idle(3);
        std::string want;
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string f = frame(static_cast<unsigned char>(text[i]));
            if (i % 7 == 3) {
                const std::size_t at = 1 + (i / 7) % 8;
                const char bit = f[at];
                if (lost)
                    f.erase(at, 1);
                else
                    f.insert(at, 1, bit);
            } else {
                want += text[i];
            }
            line += f;
        }
        const auto got = decodeAll(dot() + line + idle(25));
        SCOPED_TRACE(lost ? "symbols lost" : "symbols added");
        EXPECT_EQ(got.bytes, want);
    }
}

TEST(TextDecoder, OneLostOrAddedSymbolCostsOnlyTheByteItHits) {
    // Continuous text, each byte in turn losing (or having read twice) each symbol of its
    // frame in turn, start and stop bits included: every other byte comes out, and the slip
    // is reported as a framing error (but for a stop bit read twice, which is only idle).
    const std::string text = "the quick brown fox jumps over the lazy dog";
    for (const bool lost : {true, false}) {
        for (std::size_t hit = 1; hit + 1 < text.size(); ++hit) {
            for (std::size_t at = 0; at < 10; ++at) {
                std::string line = idle(3);
                for (std::size_t i = 0; i < text.size(); ++i) {
                    std::string f = frame(static_cast<unsigned char>(text[i]));
                    if (i == hit) {
                        lost ? f.erase(at, 1) : f.insert(at, 1, f[at]);
                    }
                    line += f;
                }
                const auto got = decodeAll(dot() + line + idle(25));
                SCOPED_TRACE(testing::Message() << (lost ? "lost" : "added") << " byte " << hit
                                                << " symbol " << at << ": " << got.bytes);
                ASSERT_LE(got.bytes.size(), text.size());
                EXPECT_EQ(got.bytes.substr(0, hit), text.substr(0, hit));
                EXPECT_EQ(got.bytes.substr(got.bytes.size() - (text.size() - hit - 1)),
                          text.substr(hit + 1));
                EXPECT_EQ(got.counts.framing_errors, !lost && at == 9 ? 0u : 1u);
            }
        }
    }
}

TEST(TextDecoder, EveryFormatDecodesAndSurvivesSlips) {
    // Each format, after idle read with either polarity; then, with one start bit and whole
    // stop bits, the same text with one symbol of one byte lost or read twice. At 1.5 stop
    // bits the demodulator prints one stop symbol or two, as its frames fall; here they
    // alternate. (With two start bits or 1.5 stop bits a slip may still cost a few bytes.)
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const struct {
        const char* name;
        fsktext::SerialFormat format;
        bool slips;
    } formats[] = {
        {"8N1", {8, 1, 2, false}, true},    {"7N1", {7, 1, 2, false}, true},
        {"5N1", {5, 1, 2, false}, true},    {"6N2", {6, 1, 4, false}, true},
        {"8N2", {8, 1, 4, false}, true},    {"8N2, 2 start bits", {8, 2, 4, false}, false},
        {"8N1.5", {8, 1, 3, false}, false}, {"5N1.5, 2 start bits", {5, 2, 3, false}, false},
    };
    for (const auto& [name, f, slips] : formats) {
        const unsigned mask = (1u << f.data_bits) - 1;
        std::string want;
        for (char c : text)
            want += static_cast<char>(static_cast<unsigned char>(c) & mask);
        const auto line = [&](std::size_t hit, std::size_t at, int slip) {
            std::string s = idle(5);
            for (std::size_t i = 0; i < text.size(); ++i) {
                const int stops = f.stopSymbols() + (f.stop_halves % 2 == 1 && i % 2 == 1);
                std::string fr = frameIn(static_cast<unsigned char>(text[i]), f, stops);
                if (i == hit && slip < 0)
                    fr.erase(at, 1);
                if (i == hit && slip > 0)
                    fr.insert(at, 1, fr[at]);
                s += fr;
            }
            return s + idle(30);
        };
        for (char held : {'0', '1'}) {
            SCOPED_TRACE(testing::Message() << name << ", held " << held);
            EXPECT_EQ(decodeAll(dot() + afterLock(line(0, 0, 0), held), f).bytes, want);
        }
        const int frame_symbols = f.frameSymbols();
        for (std::size_t hit = 4; slips && hit < text.size() - 2; hit += 3) {
            for (int at = 0; at < frame_symbols; ++at) {
                for (int slip : {-1, 1}) {
                    const auto got = decodeAll(dot() + line(hit, at, slip), f);
                    SCOPED_TRACE(testing::Message() << name << (slip < 0 ? ": lost" : ": added")
                                                    << " byte " << hit << " symbol " << at);
                    ASSERT_LE(got.bytes.size(), want.size());
                    EXPECT_EQ(got.bytes.substr(0, hit), want.substr(0, hit));
                    EXPECT_EQ(got.bytes.substr(got.bytes.size() - (want.size() - hit - 1)),
                              want.substr(hit + 1));
                }
            }
        }
    }
}

TEST(TextDecoder, OneSymbolGlitchOnAnIdleLineIsNoByteWithTwoStartBits) {
    // A single "0" on an idle line, after a lock and between bytes: the mark after it where
    // the second start bit was due says the line is idle again; no byte of marks follows.
    const fsktext::SerialFormat two_start{8, 2, 2, false};
    const auto byte = [&](unsigned c) { return frameIn(c, two_start, 1); };
    EXPECT_EQ(decodeAll(dot() + idle(20) + "01" + idle(20) + byte('A') + idle(20), two_start).bytes,
              "A");
    EXPECT_EQ(
        decodeAll(dot() + idle(5) + byte('B') + idle(20) + "01" + idle(20) + byte('A') + idle(20),
                  two_start)
            .bytes,
        "BA");
}

TEST(TextDecoder, OneAndAHalfStopBitsReadAsOneMarkOrTwo) {
    // Frames sent back to back at 1.5 stop bits reach the decoder with one stop mark and two
    // in turn: the second mark is the half bit, not a pause, so bytes are not held while the
    // framing is searched again; and a symbol read twice costs the byte it hits only.
    const fsktext::SerialFormat f{8, 1, 3, false};
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const auto line = [&](std::size_t hit, std::size_t at) {
        std::string s = idle(5);
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string fr = frameIn(static_cast<unsigned char>(text[i]), f, 1 + i % 2);
            if (i == hit)
                fr.insert(at, 1, fr[at]);
            s += fr;
        }
        return dot() + s + idle(30);
    };
    const auto clean = decodeAll(line(text.size(), 0), f);
    EXPECT_EQ(clean.bytes, text);
    EXPECT_LE(clean.worst_delay, fsktext::Decoder::kHoldFrames * 10u);
    for (std::size_t hit : {10u, 21u}) {
        for (std::size_t at = 1; at < 9; ++at) {
            SCOPED_TRACE(testing::Message() << "byte " << hit << ", symbol " << at);
            EXPECT_EQ(decodeAll(line(hit, at), f).bytes,
                      text.substr(0, hit) + text.substr(hit + 1));
        }
    }
}

TEST(TextDecoder, SlipsLearntLatelyOutweighOlderOnes) {
    // Six lost symbols, then five added ones: the slips found lately are added ones, and a
    // symbol read twice in the last byte but one, which fits the frames after it as well as a
    // symbol lost would, is taken for what it is. The learning is bounded: older slips one
    // way do not outweigh as many recent ones the other way.
    const std::string text =
        "the quick brown fox jumps over the lazy dog and then runs back over the lazy dog again";
    std::string line = idle(3);
    std::string want;
    int lost = 0, added = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string f = frame(static_cast<unsigned char>(text[i]));
        const bool last_but_one = i + 2 == text.size();
        if (i % 7 == 3 && lost < 6) {
            f.erase(3, 1);
            ++lost;
        } else if ((i % 7 == 3 && added < 5) || last_but_one) {
            f.insert(4, 1, f[4]);
            added += !last_but_one;
        } else {
            want += text[i];
        }
        line += f;
    }
    ASSERT_EQ(added, 5);
    EXPECT_EQ(decodeAll(dot() + line + idle(25)).bytes, want);
}

TEST(TextDecoder, BaudotPrintsAsATeleprinter) {
    // The codes minimodem sends for "RYRY 123 HELLO, WORLD!" and a line feed: figures until a
    // letters shift or a space; then a carriage return, a blank, a bell in figures, and a
    // carrier found again, which starts in letters.
    const std::vector<unsigned> codes = {0x1f, 0x0a, 0x15, 0x0a, 0x15, 0x04, 0x1b, 0x17,
                                         0x13, 0x01, 0x04, 0x14, 0x01, 0x12, 0x12, 0x18,
                                         0x1b, 0x0c, 0x04, 0x13, 0x18, 0x0a, 0x12, 0x09,
                                         0x1b, 0x0d, 0x02, 0x08, 0x00, 0x1b, 0x05, 0x0a};
    fsktext::SerialFormat baudot;
    baudot.data_bits = 5;
    baudot.baudot = true;
    std::string line = idle(3);
    for (unsigned c : codes)
        line += frame(c, 5);
    const std::string after_loss = idle(3) + frame(0x0a, 5) + idle(8);
    const auto got = decodeAll(dot() + line + idle(8) + dot() + after_loss, baudot);
    EXPECT_EQ(got.bytes, "RYRY 123 HELLO, WORLD!\n\r\a4R");
    EXPECT_EQ(got.counts.bytes, got.bytes.size());
}

TEST(TextDecoder, SlipDirectionIsLearntPerTransmission) {
    // A symbol read twice in the last byte but one fits the frames that follow as well as a
    // symbol lost would: the slips found lately decide. Lost symbols in one transmission do
    // not decide for the next, which starts afresh.
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const auto slipped = [&](std::size_t hit, bool lost) {
        std::string s = idle(3);
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string f = frame(static_cast<unsigned char>(text[i]));
            if (i == hit)
                lost ? f.erase(4, 1) : f.insert(4, 1, f[4]);
            s += f;
        }
        return dot() + s + idle(25) + "\n-- FIN\n";
    };
    std::string lost_ones = dot() + idle(3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string f = frame(static_cast<unsigned char>(text[i]));
        if (i % 5 == 2)
            f.erase(3, 1);
        lost_ones += f;
    }
    lost_ones += idle(25) + "\n-- FIN\n";
    const auto alone = decodeAll(slipped(text.size() - 2, false));
    EXPECT_EQ(alone.bytes, text.substr(0, text.size() - 2) + text.back());
    const auto after = decodeAll(lost_ones + slipped(text.size() - 2, false));
    EXPECT_EQ(after.bytes.substr(after.bytes.size() - (text.size() - 1)),
              text.substr(0, text.size() - 2) + text.back());
}

TEST(TextDecoder, BytesAreHeldBackBoundedly) {
    // Letters after idle read as "0" keep two framings alive (start at the last "0" before
    // the first jump, or two bits earlier) until a space or a digit: bytes wait while both fit.
    const std::string line = afterLock(idle(6) + frames("quququququququququ 1") + idle(30), '0');
    const auto got = decodeAll(dot() + line);
    EXPECT_EQ(got.bytes, "quququququququququ 1");
    EXPECT_LE(got.worst_delay, fsktext::Decoder::kTiedHoldFrames * 10u);
    // Clean frames after idle read as "1" wait only while the framing is being confirmed,
    // and not at a pause in frames sent back to back.
    const auto clean =
        decodeAll(dot() + idle(30) + frames("quququ 1 ququ") + idle(4) + frames("ququ") + idle(30));
    EXPECT_EQ(clean.bytes, "quququ 1 ququququ");
    EXPECT_LE(clean.worst_delay, fsktext::Decoder::kHoldFrames * 10u);
}

TEST(TextDecoder, EventsInStreamOrder) {
    // Transmission 1: carrier at 1, framing from 3, "Hi, " ends at 42, a bad stop bit at 52
    // (its 'C' given out all the same, the next start bit following it), framing again from
    // 53, 'C' ends at 62, idle, a start bit at 83 and the carrier lost at 84. Transmission 2
    // counts its characters from 0 again.
    const std::string C = frame('C');
    const std::string chars = dot() + idle(2) + frames("Hi, ") + C.substr(0, 9) + "0" + C +
                              idle(20) + "0." + "\n-- FIN\n" + dot() + idle(1) + C + "\n-- FIN\n";
    const auto got = decodeAll(chars);
    const struct {
        Kind kind;
        uint64_t transmission, index;
    } want[] = {
        // clang-format off
        {Kind::CarrierFound, 1, 1},  {Kind::Synchronised, 1, 3},  {Kind::Byte, 1, 12},
        {Kind::Byte, 1, 22},         {Kind::Byte, 1, 32},         {Kind::Byte, 1, 42},
        {Kind::FramingError, 1, 52}, {Kind::Byte, 1, 52},         {Kind::Synchronised, 1, 53},
        {Kind::Byte, 1, 62},
        {Kind::Aborted, 1, 84},      {Kind::CarrierLost, 1, 84},  {Kind::EndOfTransmission, 1, 85},
        {Kind::CarrierFound, 2, 1},  {Kind::Synchronised, 2, 2},  {Kind::Byte, 2, 11},
        {Kind::EndOfTransmission, 2, 12},
        // clang-format on
    };
    ASSERT_EQ(got.events.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.events[i].kind, want[i].kind);
        EXPECT_EQ(got.events[i].transmission, want[i].transmission);
        EXPECT_EQ(got.events[i].index, want[i].index);
    }
    EXPECT_EQ(got.bytes, "Hi, CCC");
    EXPECT_TRUE(got.events[8].after_error);
    EXPECT_FALSE(got.events[1].after_error);
    const auto& first = got.events[12].counts;
    EXPECT_EQ(first.bytes, 6u);
    EXPECT_EQ(first.framing_errors, 1u);
    EXPECT_EQ(first.reacquisitions, 1u);
    EXPECT_EQ(first.aborted, 1u);
    EXPECT_EQ(got.events[16].counts.bytes, 1u);
    EXPECT_EQ(got.counts.transmissions, 2u);
    EXPECT_EQ(got.counts.bytes, 7u);
}

TEST(TextDecoder, DescribesEventsWithPositionAndSeconds) {
    fsktext::Event e;
    e.kind = Kind::CarrierFound;
    e.transmission = 2;
    e.index = 150;
    EXPECT_EQ(fsktext::describe(e, 0), "fsktext: transmission 2: carrier found at character 150\n");
    EXPECT_EQ(fsktext::describe(e, 48000),
              "fsktext: transmission 2: carrier found at character 150 (1.50 s)\n");
    e.kind = Kind::EndOfTransmission;
    e.counts.bytes = 7;
    e.counts.framing_errors = 1;
    e.counts.reacquisitions = 1;
    EXPECT_EQ(fsktext::describe(e, 0),
              "fsktext: transmission 2: ended after 150 characters: 7 bytes, 1 framing errors, "
              "1 re-acquisitions, 0 aborted\n");
    e.kind = Kind::Byte;
    EXPECT_EQ(fsktext::describe(e, 0), "");
}

TEST(TextDecoder, OptionErrorsNameTheOption) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--data-bits"}, "--data-bits"},
        {{"-b", "4"}, "-b"},
        {{"--data-bits=9"}, "--data-bits"},
        {{"-b", "x"}, "-b"},
        {{"--data-bits", "-6"}, "--data-bits"},
        {{"-q"}, "-q"},
        {{"--rate"}, "--rate"},
        {{"--rate", "0"}, "--rate"},
        {{"--rate=-48000"}, "--rate"},
        {{"--rate", "48k"}, "--rate"},
        {{"--start-bits", "3"}, "--start-bits: expected 1 or 2"},
        {{"--start-bits=0"}, "--start-bits"},
        {{"--stop-bits", "1.25"}, "--stop-bits: expected 1, 1.5 or 2"},
        {{"--stop-bits", "3"}, "--stop-bits"},
        {{"--stop-bits", "x"}, "--stop-bits"},
        {{"--baudot", "-b", "7"}, "--data-bits: --baudot takes 5 data bits"},
        {{"--sync", "0x1AB"}, "--sync: expected a byte"},
        {{"--sync", "256"}, "--sync: expected a byte"},
        {{"--sync", "0xZZ"}, "--sync: expected a byte"},
        {{"--same", "--callerid"}, "only one of --sync, --same, --callerid and --ax25"},
        {{"--ax25", "--same"}, "only one of"},
        {{"--ax25", "--data-bits", "7"}, "--data-bits is for serial frames; AX.25"},
        {{"--fix-bits", "1"}, "--fix-bits needs --ax25"},
        {{"--kiss", "8001"}, "--kiss needs --ax25"},
        {{"--ax25", "--fix-bits", "2"}, "--fix-bits: expected 0 or 1"},
        {{"--ax25", "--fix-bits", "x"}, "--fix-bits"},
        {{"--ax25", "--kiss", ""}, "--kiss"},
        {{"--same", "--sync", "0xAB"}, "only one of"},
        {{"--callerid", "--baudot"}, "--baudot is for serial frames"},
        {{"--same", "--stop-bits", "2"}, "--stop-bits is for serial frames"},
    };
    for (const auto& c : cases) {
        fsktext::Options opt;
        std::string error;
        EXPECT_FALSE(parse(c.args, opt, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    fsktext::Options opt;
    std::string error;
    ASSERT_TRUE(parse({"-b", "7", "-v", "--rate=9600"}, opt, error)) << error;
    EXPECT_EQ(opt.format.data_bits, 7);
    EXPECT_EQ(opt.format.start_bits, 1);
    EXPECT_EQ(opt.format.stop_halves, 2);
    EXPECT_TRUE(opt.verbose);
    EXPECT_EQ(opt.rate_hz, 9600.0);
    ASSERT_TRUE(parse({"--baudot", "--stop-bits=1.5", "--start-bits", "2"}, opt, error)) << error;
    EXPECT_TRUE(opt.format.baudot);
    EXPECT_EQ(opt.format.data_bits, 5);
    EXPECT_EQ(opt.format.start_bits, 2);
    EXPECT_EQ(opt.format.stop_halves, 3);
}
