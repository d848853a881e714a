// The link layer on characters and bytes made here: synchronous bytes after a preamble, SAME
// voting and fields, caller ID messages and their checksum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/callerid.h"
#include "link/same.h"
#include "link/sync_decoder.h"
#include "tools/fskgen_modes.h"

namespace {

using fsk::link::CallerIdMessage;
using fsk::link::CallerIdParser;
using fsk::link::SameDecoder;
using fsk::link::SameMessage;
using fsk::link::SyncDecoder;
using fsk::link::SyncEvent;

// A byte's bits as the demodulator gives them, least significant first.
std::string bitsOf(const std::string& bytes, bool inverted = false) {
    std::string out;
    for (unsigned char b : bytes) {
        for (int i = 0; i < 8; ++i) {
            // The comparison with inverted binds tighter than the ?:, so a set bit gives '1'
            // upright and '0' inverted. 0xAB comes out as "11010101", or "00101010" when inverted.
            out += (((b >> i) & 1) != 0) != inverted ? '1' : '0';
        }
    }
    return out;
}

// 0xAB repeated n times; the default of 16 bytes is 128 bits, which the index arithmetic in the
// tests relies on.
std::string preamble(int n = 16) {
    return std::string(static_cast<std::size_t>(n), static_cast<char>(0xAB));
}

// What one run of the decoder gave: events holds each event in order, Byte events included, and
// bytes is the text those Byte events spell.
struct SyncRun {
    std::string bytes;
    std::vector<SyncEvent> events;
};

// Feeds the characters one at a time: '0' and '1' are bits, '.' is lost carrier and a newline ends
// the transmission. The callback writes into r by reference, so r is declared before the decoder
// and outlives it.
SyncRun runSync(const std::string& chars) {
    SyncRun r;
    SyncDecoder d([&r](const SyncEvent& e) {
        r.events.push_back(e);
        if (e.kind == SyncEvent::Kind::Byte) {
            r.bytes += static_cast<char>(e.byte);
        }
    });
    for (char c : chars) {
        d.feed(c);
    }
    // Closes a run that is still synchronised, which shows up as one more Lost event with carrier
    // false.
    d.finish();
    return r;
}

int count(const SyncRun& r, SyncEvent::Kind kind) {
    int n = 0;
    for (const auto& e : r.events) {
        n += e.kind == kind;
    }
    return n;
}

TEST(SyncDecoder, FindsTheByteBoundaryFromThePreambleAtEveryOffset) {
    // Junk of every length before the preamble, including bits that look like part of it.
    for (int lead = 0; lead < 16; ++lead) {
        // The first seven junk bits match a preamble byte and the eighth does not, so the longer
        // leads tempt the decoder to a wrong boundary.
        const std::string junk = std::string("1101010011100101").substr(0, lead);
        const auto r = runSync("1111" + junk + bitsOf(preamble() + "ZCZC-") + "1111");
        EXPECT_EQ(r.bytes.substr(0, 5), "ZCZC-") << "lead " << lead;
        ASSERT_EQ(count(r, SyncEvent::Kind::Synchronised), 1) << "lead " << lead;
        // The index is that of the first bit after the preamble, counted from 0: with lead 3 it is
        // 4 + 3 + 128 = 135.
        EXPECT_EQ(r.events[0].index, 4u + lead + 16 * 8) << "lead " << lead;
    }
}

// Preamble and text are both inverted, and the decoder must hand out upright bytes and say in the
// event that it turned them over.
TEST(SyncDecoder, TheComplementOfThePreambleInvertsTheBytes) {
    const auto r = runSync(bitsOf(preamble() + "NNNN", true));
    EXPECT_EQ(r.bytes, "NNNN");
    ASSERT_FALSE(r.events.empty());
    EXPECT_TRUE(r.events[0].inverted);
}

// Tests both sides of the threshold: two sync bytes give no output at all, three are enough.
TEST(SyncDecoder, NeedsThreeSyncBytesInARow) {
    EXPECT_EQ(runSync(bitsOf(preamble(2) + "NNNN")).bytes, "");
    EXPECT_EQ(runSync(bitsOf(preamble(3) + "NNNN")).bytes, "NNNN");
}

TEST(SyncDecoder, CarrierLossEndsTheBytesUntilTheNextPreamble) {
    // A loss in the middle of a byte: the byte is lost, and so is everything after the loss
    // until a preamble comes again, at whatever offset.
    const std::string first = bitsOf(preamble() + "AB");
    const std::string cut = bitsOf("C").substr(0, 5);
    // The three extra bits put the second preamble off the first one's byte grid, so the decoder
    // cannot get by with its old boundary. DEF has no preamble after the loss and must not appear.
    const std::string after = bitsOf("DEF") + "101" + bitsOf(preamble() + "GH");
    const auto r = runSync(first + cut + "..." + after);
    EXPECT_EQ(r.bytes, "ABGH");
    EXPECT_EQ(count(r, SyncEvent::Kind::Synchronised), 2);
    // One loss for the three dots together and one from finish().
    ASSERT_EQ(count(r, SyncEvent::Kind::Lost), 2);
    for (const auto& e : r.events) {
        if (e.kind == SyncEvent::Kind::Lost) {
            // Only the loss at the dots is a carrier loss. Its index is 18 * 8 + 5 = 149, just
            // past the five bits of the cut byte.
            EXPECT_EQ(e.carrier, e.index == first.size() + cut.size()) << e.index;
        }
    }
}

TEST(SyncDecoder, APreambleAtAnotherOffsetTakesOver) {
    // No carrier loss between two bursts, and the second three bits off the first's grid.
    const auto r = runSync(bitsOf(preamble() + "NNNN") + "110" + bitsOf(preamble() + "ZCZC"));
    // Until the new boundary is found, the second preamble may be read on the old grid as stray
    // bytes, so only the two ends of the output are compared.
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 4), "ZCZC");
    EXPECT_EQ(r.bytes.substr(0, 4), "NNNN");
    EXPECT_EQ(count(r, SyncEvent::Kind::Synchronised), 2);
}

TEST(SyncDecoder, ANewlineEndsTheTransmission) {
    const auto r = runSync(bitsOf(preamble() + "AB") + "\n-- FIN\n" + bitsOf("CD"));
    EXPECT_EQ(r.bytes, "AB");
    // The newline already ended the synchronised stretch, so finish() adds no second Lost.
    ASSERT_EQ(count(r, SyncEvent::Kind::Lost), 1);
    EXPECT_FALSE(r.events.back().carrier);
}

// A well-formed header of 49 characters with two locations; the tests below cut, damage and parse
// it.
const std::string kHeader = "ZCZC-WXR-TOR-039173-039175+0030-1591829-KCLE/NWS-";

// The characters of copies sent as fskgen sends them, silence between copies.
std::vector<SameMessage> runSame(const std::vector<std::string>& copies, std::size_t gap = 521) {
    // Chains the two decoders as a receiver would: characters go to SyncDecoder, its events to
    // SameDecoder, and voted messages into out. The gap of dots after each copy is the carrier
    // loss that ends it.
    std::string chars;
    for (const auto& c : copies) {
        chars += bitsOf(preamble() + c) + std::string(gap, '.');
    }
    std::vector<SameMessage> out;
    SameDecoder same([&out](const SameMessage& m) { out.push_back(m); });
    SyncDecoder sync([&same](const SyncEvent& e) { same.feed(e); });
    for (char c : chars) {
        sync.feed(c);
    }
    // The order matters: finishing sync can still send an event to same, and only then may same
    // give out the group it holds.
    sync.finish();
    same.finish();
    return out;
}

TEST(Same, OneDamagedCopyAtAnyBytePositionLosesNothing) {
    for (const std::string& text : {kHeader, std::string("NNNN")}) {
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            for (int copy = 0; copy < 3; ++copy) {
                std::vector<std::string> copies(3, text);
                // Flips two bits, so 'N' (0x4E) becomes 'o' (0x6F). Positions 0 to 3 damage the
                // very characters that tell a header from an end of message.
                copies[copy][pos] = static_cast<char>(copies[copy][pos] ^ 0x21);
                const auto got = runSame(copies);
                ASSERT_EQ(got.size(), 1u) << text << " pos " << pos << " copy " << copy;
                EXPECT_EQ(got[0].text, text) << "pos " << pos << " copy " << copy;
                EXPECT_EQ(got[0].copies, 3);
                // Counts the one position at which the copies differ; the other two copies outvote
                // the damaged one there.
                EXPECT_EQ(got[0].disagreements, 1);
                EXPECT_EQ(got[0].header.has_value(), text == kHeader);
            }
        }
    }
}

TEST(Same, ACopyCutShortOrWithBytesAfterItLosesNothing) {
    // The first copy stops after its first location, leaving two voters for the rest. The other
    // two agree on a 0x7f past the end, which must still not become part of the text.
    const auto got = runSame({kHeader.substr(0, 20), kHeader + "\x7f\x01", kHeader + "\x7f\x02",
                              "NNNN", "NNNN", "NNNN"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, kHeader);
    EXPECT_EQ(got[0].kind, SameMessage::Kind::Header);
    EXPECT_EQ(got[1].text, "NNNN");
    EXPECT_EQ(got[1].kind, SameMessage::Kind::EndOfMessage);
}

TEST(Same, AGroupEndsAtTheOtherKindOrALongGap) {
    // Two copies of the header, then the end of message: the header comes out on its own.
    auto got = runSame({kHeader, kHeader, "NNNN", "NNNN", "NNNN"});
    ASSERT_EQ(got.size(), 2u);
    // The group is given out with two copies; it does not need a third.
    EXPECT_EQ(got[0].copies, 2);
    EXPECT_EQ(got[0].text, kHeader);
    EXPECT_EQ(got[1].copies, 3);
    // Copies far apart are two messages.
    got = runSame({"NNNN", "NNNN"}, SameDecoder::kMaxGapSymbols + 10);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].copies, 1);
}

TEST(Same, HeaderFields) {
    const auto h = fsk::link::parseSameHeader(kHeader);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->originator, "WXR");
    EXPECT_EQ(h->event, "TOR");
    EXPECT_EQ(h->locations, (std::vector<std::string>{"039173", "039175"}));
    // The purge time is hours and minutes, not a count of minutes: 0030 is 30, and 0115 below is
    // 60 + 15 = 75.
    EXPECT_EQ(h->purge_minutes, 30);
    // The issue time 1591829 splits into day of the year 159, hour 18 and minute 29.
    EXPECT_EQ(h->issue_day, 159);
    EXPECT_EQ(h->issue_hour, 18);
    EXPECT_EQ(h->issue_minute, 29);
    EXPECT_EQ(h->sender, "KCLE/NWS");
    EXPECT_EQ(fsk::link::sameEventName("TOR"), "Tornado Warning");
    const auto one = fsk::link::parseSameHeader("ZCZC-EAS-RMT-000000+0115-0011200-WABC/FM -");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->locations, std::vector<std::string>{"000000"});
    EXPECT_EQ(one->purge_minutes, 75);
    EXPECT_EQ(one->issue_day, 1);
    // The padding space is kept as part of the sender.
    EXPECT_EQ(one->sender, "WABC/FM ");
}

// Each string departs from a well-formed header in a single place, so a refusal points to one
// check.
TEST(Same, MalformedHeadersAreRefused) {
    for (const char* bad : {
             "ZCZC-WXR-TOR-039173+0030-1591829-KCLE/NWS",    // no closing '-'
             "ZCZC-WXR-TOR-03917+0030-1591829-KCLE/NWS-",    // a location of five digits
             "ZCZC-WXR-TOR-039173-+0030-1591829-KCLE/NWS-",  // an empty location
             "ZCZC-WXR-TOR-039173+0030-3671829-KCLE/NWS-",   // day 367
             "ZCZC-WXR-TOR-039173+0030-1592429-KCLE/NWS-",   // hour 24
             "ZCZC-WXR-TOR-039173+00x0-1591829-KCLE/NWS-",   // purge time not digits
             "ZCZD-WXR-TOR-039173+0030-1591829-KCLE/NWS-",
             "ZCZC-WXR-TOR-039173+0030-1591829-KCLE/NWS-X",
         }) {
        EXPECT_FALSE(fsk::link::parseSameHeader(bad)) << bad;
    }
}

std::vector<CallerIdMessage> runCallerId(const std::vector<uint8_t>& bytes) {
    std::vector<CallerIdMessage> out;
    CallerIdParser p([&out](const CallerIdMessage& m) { out.push_back(m); });
    for (uint8_t b : bytes) {
        p.feed(b);
    }
    // Tells the parser that no more bytes come, which is what brings out a message cut short.
    p.end();
    return out;
}

std::vector<uint8_t> withSeizure(std::vector<uint8_t> message) {
    // Thirty bytes of alternating bits ahead of the message, which the parser has to skip to find
    // the type byte.
    message.insert(message.begin(), 30, 0x55);
    return message;
}

TEST(CallerId, SdmfOfThePublishedExample) {
    // Date 09301224, number 6095551212: checksum 0x51.
    std::vector<uint8_t> bytes = {0x04, 0x12};
    for (char c : std::string("093012246095551212")) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    // The checksum makes all bytes sum to zero modulo 256: the others add up to 943, which is 0xAF
    // modulo 256, and 0x100 - 0xAF = 0x51.
    bytes.push_back(0x51);
    // An empty name selects the single message format; the next test passes a name and gets type
    // 0x80.
    EXPECT_EQ(fsk::link::callerIdBytes("09301224", "6095551212", ""), bytes);
    const auto got = runCallerId(withSeizure(bytes));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].checksum_ok);
    EXPECT_EQ(got[0].format, CallerIdMessage::Format::Sdmf);
    EXPECT_EQ(got[0].date, "09301224");
    EXPECT_EQ(got[0].number, "6095551212");
    EXPECT_EQ(fsk::link::describeCallerId(got[0]), "DATE=0930\nTIME=1224\nNUMBER=6095551212\n");
}

TEST(CallerId, MdmfParameters) {
    const auto bytes = fsk::link::callerIdBytes("12151030", "5551234567", "JOHN DOE");
    ASSERT_EQ(bytes[0], 0x80);
    // The length leaves out the type, the length byte itself and the checksum. Here the parameters
    // take 10 + 12 + 10 = 32 of 35 bytes.
    EXPECT_EQ(bytes[1], bytes.size() - 3);
    const auto got = runCallerId(withSeizure(bytes));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].checksum_ok);
    EXPECT_TRUE(got[0].well_formed);
    EXPECT_EQ(got[0].format, CallerIdMessage::Format::Mdmf);
    EXPECT_EQ(fsk::link::describeCallerId(got[0]),
              "DATE=1215\nTIME=1030\nNUMBER=5551234567\nNAME=JOHN DOE\n");
    ASSERT_EQ(got[0].parameters.size(), 3u);
    EXPECT_EQ(got[0].parameters[2].type, 0x07);
    // Reasons for absence.
    const auto absent = runCallerId(fsk::link::callerIdBytes("01010000", "P", "O"));
    ASSERT_EQ(absent.size(), 1u);
    EXPECT_EQ(fsk::link::describeCallerId(absent[0]),
              "DATE=0101\nTIME=0000\nNUMBER=(private)\nNAME=(out of area)\n");
}

TEST(CallerId, ADamagedByteAnywhereFailsTheChecksumAndIsSaid) {
    for (const auto& good : {fsk::link::callerIdBytes("09301224", "6095551212", ""),
                             fsk::link::callerIdBytes("12151030", "5551234567", "JOHN DOE")}) {
        // From the first byte after the length (a damaged type or length is another message).
        for (std::size_t i = 2; i < good.size(); ++i) {
            auto bad = good;
            // Flipping one bit moves the sum by 16 up or down, so it can never still be zero
            // modulo 256. The last round damages the checksum byte itself.
            bad[i] ^= 0x10;
            const auto got = runCallerId(bad);
            ASSERT_EQ(got.size(), 1u) << "byte " << i;
            // The message length at index 1 is intact, so the parser still knows where the message
            // ends, even when a parameter's own length is damaged.
            EXPECT_TRUE(got[0].complete) << "byte " << i;
            EXPECT_FALSE(got[0].checksum_ok) << "byte " << i;
        }
    }
}

TEST(CallerId, AMessageCutShortIsGivenOutIncomplete) {
    auto bytes = fsk::link::callerIdBytes("12151030", "5551234567", "JOHN DOE");
    // Two bytes of type and length plus a parameter of 1 + 1 + 8 bytes make 12.
    bytes.resize(12);  // type, length and the date parameter whole
    const auto got = runCallerId(withSeizure(bytes));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].complete);
    EXPECT_FALSE(got[0].checksum_ok);
    // A parameter that arrived whole is still read, though the checksum never came to confirm it.
    EXPECT_EQ(got[0].date, "12151030");
}

TEST(Ita2, EncodesWithShiftsAsTheDecoderPrints) {
    // LTRS, then R Y, space, FIGS 5 9 9, space (unshift), LTRS-free letters again.
    const std::string codes = fskgen::ita2Encode("ry 599 de");
    // Eleven codes for nine characters: the leading 0x1f and the 0x1b before the digits are added.
    // The letter d follows the space directly, since the space already returned to letters.
    const std::string want = {0x1f, 0x0a, 0x15, 0x04, 0x1b, 0x10, 0x18, 0x18, 0x04, 0x09, 0x01};
    EXPECT_EQ(codes, want);
}

}  // namespace
