// HDLC frames from the demodulator's characters (NRZI, stuffing, the check sequence, aborts,
// the single-bit fix), AX.25 addresses and monitor lines, and the KISS server on the loopback.
#include "link/ax25.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/hdlc_decoder.h"
#include "tools/kiss_server.h"

namespace {

using fsk::link::Ax25Frame;
using fsk::link::HdlcCounts;
using fsk::link::HdlcDecoder;
using fsk::link::HdlcFormat;
using fsk::link::HdlcFrame;
using Bytes = std::vector<uint8_t>;

const std::string kFlag = "01111110";

// Repeating the flag gives idle fill. Neighbouring copies each keep both of their 0 bits here, so
// n flags are exactly 8 * n bits.
std::string flags(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += kFlag;
    }
    return s;
}

// Bits (after NRZI decoding) as the demodulator's characters, from mark.
std::string tones(const std::string& bits, bool inverted = false) {
    // NRZI carries data in changes of tone, not in the tone itself. The start tone is sent first
    // and also seeds the encoder, so the first bit has a level to differ from. Starting at '0'
    // swaps mark and space throughout while the bits stay the same.
    char tone = inverted ? '0' : '1';
    return std::string(1, tone) + fsk::link::nrziEncode(bits, tone);
}

struct Decoded {
    std::vector<HdlcFrame> frames;
    HdlcCounts counts;
};

// Runs a whole character stream through a fresh decoder and gathers what it reports. With fix_bits
// at 0 no repair is asked for.
Decoded decode(const std::string& chars, int fix_bits = 0) {
    Decoded r;
    HdlcFormat format;
    format.fix_bits = fix_bits;
    // The sink holds r by reference, so r has to be declared before the decoder and outlive it.
    HdlcDecoder d([&r](const HdlcFrame& f) { r.frames.push_back(f); }, format);
    for (char c : chars) {
        d.feed(c);
    }
    // The counts are read after finish(), so whatever ending the stream adds to them is included.
    d.finish();
    r.counts = d.counts();
    return r;
}

// A frame of 20 bytes whose payload needs stuffing: 0x7E and 0xFF among ordinary bytes.
Bytes payload() {
    Bytes b;
    // The bytes run 7E FF 43 7E FF 46 and so on: two that need stuffing, then an ordinary one that
    // differs each time, so a lost or swapped group shows up in the comparison.
    for (int i = 0; i < 20; ++i) {
        b.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0x7E : i % 3 == 1 ? 0xFF : 0x41 + i));
    }
    return b;
}

TEST(Hdlc, CheckSequenceOfTheStandardTestString) {
    // CRC-16/X.25 (as AX.25 sends it) of "123456789" is 0x906E.
    const std::string s = "123456789";
    EXPECT_EQ(fsk::link::hdlcFcs(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0x906E);
}

TEST(Hdlc, StuffsAZeroAfterFiveOnes) {
    // 0xFF then 0x7E, least significant bit first: 11111[0]111 0 11111[0]10.
    const std::string bits = fsk::link::hdlcFrameBits({0xFF, 0x7E});
    // The two data bytes and their two stuffed zeros take 18 characters. The nineteenth, a 0, is
    // the first bit of the check sequence, 0x6A7E, sent low byte first from its least significant
    // bit.
    EXPECT_EQ(bits.substr(0, 19), "1111101110111110100") << bits;
}

TEST(Hdlc, FramesWithStuffedBytesDecodeInEitherTonePolarity) {
    const Bytes all = payload();
    // Seventeen bytes before the check sequence must pass, while the 14 in the dropping test must
    // not, so the decoder's minimum lies between them.
    const Bytes shortest(all.begin(), all.begin() + 17);
    // A single flag stands between the frames, so it has to close the first and open the second at
    // once.
    const std::string bits = flags(4) + fsk::link::hdlcFrameBits(all) + kFlag +
                             fsk::link::hdlcFrameBits(shortest) + flags(2);
    for (bool inverted : {false, true}) {
        const Decoded r = decode(tones(bits, inverted));
        ASSERT_EQ(r.frames.size(), 2u) << "inverted " << inverted;
        EXPECT_TRUE(r.frames[0].crc_ok);
        EXPECT_FALSE(r.frames[0].fixed);
        EXPECT_EQ(r.frames[0].bytes, payload());
        EXPECT_EQ(r.frames[1].bytes, shortest);
        EXPECT_EQ(r.counts.frames, 2u);
        EXPECT_EQ(r.counts.bad_crc + r.counts.misaligned + r.counts.aborted, 0u);
    }
}

TEST(Hdlc, DropsAbortedShortAndCutFrames) {
    const std::string frame = fsk::link::hdlcFrameBits(payload());
    const std::string good = kFlag + frame + kFlag;
    // Each case names, by member pointer, the one counter its damage must raise. Stuffing never
    // lets six 1s through, so seven are an abort. The 14-byte frame carries a correct check
    // sequence and is refused for its length alone. The "." interrupts the tones after 60 bits,
    // and the tones after it start afresh from mark.
    struct Case {
        const char* name;
        std::string chars;
        uint64_t HdlcCounts::*counter;
    } cases[] = {
        {"abort", tones(flags(3) + frame.substr(0, 60) + "1111111" + good), &HdlcCounts::aborted},
        {"short", tones(flags(3) + fsk::link::hdlcFrameBits(Bytes(14, 0x55)) + good),
         &HdlcCounts::short_frames},
        {"carrier lost", tones(flags(3) + frame.substr(0, 60)) + "." + tones(flags(3) + good),
         &HdlcCounts::cut},
    };
    for (const auto& c : cases) {
        const Decoded r = decode(c.chars);
        // The frame after the damaged one is found again.
        ASSERT_EQ(r.frames.size(), 1u) << c.name;
        EXPECT_EQ(r.frames[0].bytes, payload()) << c.name;
        EXPECT_EQ(r.counts.*c.counter, 1u) << c.name;
        // None of these losses may be booked as a failed check sequence as well.
        EXPECT_EQ(r.counts.bad_crc, 0u) << c.name;
    }
}

TEST(Hdlc, SingleBitErrorsFixedOnlyWhenAsked) {
    const std::string frame = fsk::link::hdlcFrameBits(payload());
    int fixed = 0, repairable_count = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        std::string damaged = frame;
        // The flip is made in the stuffed stream, so it can hit a stuffed zero or create one. The
        // frame starts 0 11111 [0] 1 0: flipping index 1 leaves four 1s, the stuffed zero then
        // reads as data and all later bits shift by one, yet it is repairable. Flipping index 6
        // makes seven 1s, an abort.
        damaged[i] = damaged[i] == '1' ? '0' : '1';
        const std::string chars = tones(flags(3) + damaged + flags(2));
        const Decoded plain = decode(chars, 0);
        for (const auto& f : plain.frames) {
            EXPECT_FALSE(f.crc_ok) << "bit " << i;
        }
        // A frame that fails its check may still reach the sink with crc_ok false, but it must not
        // be counted in counts.frames.
        EXPECT_EQ(plain.counts.frames, 0u) << "bit " << i;
        const Decoded fix = decode(chars, 1);
        for (const auto& f : fix.frames) {
            if (f.crc_ok) {
                // Never a wrong frame passed as fixed.
                EXPECT_TRUE(f.fixed) << "bit " << i;
                // The reported position counts transmitted bits after the opening flag, stuffed
                // zeros included, so it equals i directly.
                EXPECT_EQ(f.fixed_bit, i) << "bit " << i;
                EXPECT_EQ(f.bytes, payload()) << "bit " << i;
                ++fixed;
            }
        }
        // Only an inversion that makes six 1s in a row (a flag or an abort, which split the
        // frame) is beyond repair; the flag before the frame ends in a 0.
        const bool repairable = ("0" + damaged + "0").find("111111") == std::string::npos;
        EXPECT_EQ(fix.counts.fixed, repairable ? 1u : 0u) << "bit " << i;
        repairable_count += repairable;
        // With one bit always damaged, no frame can pass unless it was repaired.
        EXPECT_EQ(fix.counts.fixed, fix.counts.frames) << "bit " << i;
    }
    EXPECT_EQ(fixed, repairable_count);
    // Guards against the test passing with hardly anything repaired: over three quarters of the
    // positions must be repairable.
    EXPECT_GT(repairable_count, static_cast<int>(frame.size()) * 3 / 4);
}

// Address characters are ASCII shifted left by one, so 'A' 0x41 becomes 0x82 and the padding space
// 0x40. The seventh byte holds the SSID shifted likewise: 0x6E is 0x60 plus 7 << 1, and 0xE3 is
// 0x80 (repeated), 0x60, 1 << 1 and the last-address bit.
TEST(Ax25, ParsesAndPrintsAFrameBuiltByHand) {
    // N0CALL-7>APRS,WIDE1-1*:hi, the destination's command bit set, the digipeater repeated.
    const Bytes bytes = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0,  // APRS
                         0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x6E,  // N0CALL-7
                         0xAE, 0x92, 0x88, 0x8A, 0x62, 0x40, 0xE3,  // WIDE1-1, H, last
                         0x03, 0xF0, 'h',  'i'};
    const auto f = fsk::link::parseAx25(bytes);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->source.call, "N0CALL");
    EXPECT_EQ(f->source.ssid, 7);
    ASSERT_EQ(f->digipeaters.size(), 1u);
    EXPECT_TRUE(f->digipeaters[0].flag);
    EXPECT_EQ(f->pid, 0xF0);
    EXPECT_EQ(fsk::link::formatAx25(*f), "N0CALL-7>APRS,WIDE1-1*:hi");
    std::string error;
    const auto line = fsk::link::parseMonitorLine("N0CALL-7>APRS,WIDE1-1*:hi", error);
    ASSERT_TRUE(line) << error;
    // The text shows neither the command bit nor the control and PID bytes, so the line parser has
    // to supply the same values as the hand-built frame.
    EXPECT_EQ(fsk::link::ax25Bytes(*line), bytes);
}

TEST(Ax25, MonitorLinesRoundTrip) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"N0CALL-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test",
         "N0CALL-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test"},
        {"A>B:", "A>B:"},
        // The "*" goes after the last repeated digipeater; the ones before it repeated too.
        {"W1AW>APRS,RELAY*,WIDE2-2*,WIDE3-3:x", "W1AW>APRS,RELAY,WIDE2-2*,WIDE3-3:x"},
        {"W1AW>APRS,R1,R2*,R3:x", "W1AW>APRS,R1,R2*,R3:x"},
        {"AB1CDE-15>ID-0,D1,D2,D3,D4,D5,D6,D7,D8*:y", "AB1CDE-15>ID,D1,D2,D3,D4,D5,D6,D7,D8*:y"},
        {"A>B:line<0x0d><0x0a>", "A>B:line<0x0d><0x0a>"},
        {"A>B:ends in space ", "A>B:ends in space<0x20>"},
        {"A>B:<0x7e><0xff><0xc0><0xdb><0x00><0x7f>", "A>B:~<0xff><0xc0><0xdb><0x00><0x7f>"},
        {"A>B:<0xc3><0xa9>t<0xc3><0xe9>", "A>B:\xc3\xa9t<0xc3><0xe9>"},  // UTF-8 as itself
        // Only in its shortest form, never a surrogate: an overlong "/" and U+D800 as bytes.
        {"A>B:<0xe0><0x80><0xaf><0xed><0xa0><0x80>",
         "A>B:<0xe0><0x80><0xaf><0xed><0xa0><0x80>"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto f = fsk::link::parseMonitorLine(c.in, error);
        ASSERT_TRUE(f) << c.in << ": " << error;
        // Going through the bytes puts the encoder and the byte parser under test too, not just
        // the two text functions.
        const auto back = fsk::link::parseAx25(fsk::link::ax25Bytes(*f));
        ASSERT_TRUE(back) << c.in;
        EXPECT_EQ(fsk::link::formatAx25(*back), c.out) << c.in;
    }
}

TEST(Ax25, RefusesWhatIsNotAFrame) {
    // In order: no ">" or ":", the colon before the ">", seven characters where six fit, lower
    // case, an SSID above 15, a "*" on the destination, nine digipeaters where eight fit, an empty
    // digipeater, and a dash with no number.
    for (const char* bad : {"no separators", "A:B>C", "TOOLONG>B:x", "a>B:x", "A-16>B:x", "A>B*:x",
                            "A>B,1,2,3,4,5,6,7,8,9:x", "A>B,,C:x", "A->B:x"}) {
        std::string error;
        EXPECT_FALSE(fsk::link::parseMonitorLine(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // Bytes: one address only; a character that is no call sign's; no control byte.
    std::string error;
    const Bytes good = fsk::link::ax25Bytes(*fsk::link::parseMonitorLine("A>B:x", error));
    Bytes one = good;
    // Byte 6 ends the destination, and its low bit marks the last address, so no source follows.
    one[6] |= 1;
    Bytes lower = good;
    lower[0] = 'b' << 1;
    // Two addresses of seven bytes each and nothing after them.
    const Bytes no_control(good.begin(), good.begin() + 14);
    for (const Bytes& b : {one, lower, no_control}) {
        EXPECT_FALSE(fsk::link::parseAx25(b));
    }
    // The unedited frame parses, so the refusals above come from the edits.
    EXPECT_TRUE(fsk::link::parseAx25(good));
}

TEST(Kiss, EscapesFendAndFesc) {
    // The type byte 0x00 follows the opening 0xC0. Inside, 0xC0 becomes DB DC and 0xDB becomes DB
    // DD, while a 0xDC that stands alone in the data goes out unchanged.
    EXPECT_EQ(fsktools::kissFrame({0xC0, 0x01, 0xDB, 0xDC}),
              (Bytes{0xC0, 0x00, 0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xDC, 0xC0}));
}

// Connects before the server has accepted: the kernel completes the handshake for a listening
// socket, so one thread can play both sides. The caller closes the descriptor.
int connectTo(uint16_t port, int rcvbuf = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The receive buffer must be set before connecting, since TCP settles its window scaling in
    // the handshake.
    if (rcvbuf > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Blocks until the peer closes or an error occurs, so the server has to be closed first.
Bytes readToEnd(int fd) {
    Bytes out;
    uint8_t buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Bounded at 100 rounds so that a missing client fails the test instead of hanging it. A failed
// ASSERT here leaves this helper, not the calling test.
void acceptClients(fsktools::KissServer& server, std::size_t n) {
    for (int i = 0; i < 100 && server.clients() < n; ++i) {
        server.serve(50);
    }
    ASSERT_EQ(server.clients(), n);
}

TEST(Kiss, EveryClientGetsEveryFrameOverTheLoopback) {
    fsktools::KissServer server;
    std::string error;
    // Port 0 lets the system pick a free one, which port() then reports; a port given without a
    // host must bind to the loopback.
    ASSERT_TRUE(server.listen("0", error)) << error;
    EXPECT_EQ(server.address().rfind("127.0.0.1:", 0), 0u) << server.address();
    const Bytes frame = {0x82, 0xC0, 0x00, 0xDB, 0x41};
    const Bytes want = fsktools::kissFrame(frame);
    const int early = connectTo(server.port());
    acceptClients(server, 1);
    server.send(frame);
    // The second client joins after the first frame went out, so it must get the second frame
    // alone, with no replay.
    const int late = connectTo(server.port());
    acceptClients(server, 2);
    server.send(frame);
    server.close(1000);
    Bytes both = want;
    both.insert(both.end(), want.begin(), want.end());
    EXPECT_EQ(readToEnd(early), both);
    EXPECT_EQ(readToEnd(late), want);
    ::close(early);
    ::close(late);
}

TEST(Kiss, AClientThatDoesNotReadIsDroppedNotWaitedFor) {
    fsktools::KissServer server;
    std::string error;
    ASSERT_TRUE(server.listen("127.0.0.1:0", error)) << error;
    // A small receive buffer makes the unread data back up sooner.
    const int stuck = connectTo(server.port(), 4096);
    const int gone = connectTo(server.port());
    acceptClients(server, 2);
    ::close(gone);  // a client that left: dropped at the next round, no SIGPIPE
    const Bytes frame(256, 0x55);
    int sent = 0;
    // The cap on sends ends the loop even if the client is never dropped.
    while (server.dropped() == 0 && sent < 100000) {
        server.send(frame);  // never blocks, however far behind the client is
        ++sent;
    }
    // Both clients are gone but one is counted: dropped() covers the client that fell behind, not
    // the one that left by itself.
    EXPECT_EQ(server.dropped(), 1u);
    EXPECT_EQ(server.clients(), 0u);
    // It fell behind only after the bounded buffer and the sockets' buffers filled.
    EXPECT_GT(static_cast<std::size_t>(sent) * 260, fsktools::KissServer::kMaxBufferedBytes);
    ::close(stuck);
}

TEST(Kiss, RefusesABadAddress) {
    // 65536 is one past the highest port, and names under .invalid are reserved never to resolve.
    for (const char* bad : {"", "x", "127.0.0.1:", "65536", "no.such.host.invalid:1"}) {
        fsktools::KissServer server;
        std::string error;
        EXPECT_FALSE(server.listen(bad, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

}  // namespace
