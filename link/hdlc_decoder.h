// HDLC frames (as AX.25 packet radio sends them) from the demodulator's output characters: one
// character per symbol, "1" mark, "0" space, "." no carrier; a newline (the start of the
// closing line "-- FIN") ends one transmission.
//
// The line code is NRZI: a 0 bit is a change of tone, a 1 bit no change, so the tones' names
// (and a pair read inverted) do not matter. Frames lie between flags (01111110); inside a
// frame the sender puts a 0 after every five 1s in a row, which the decoder removes; seven or
// more 1s in a row abort the frame. A frame's last two bytes are its frame check sequence:
// CRC-16-CCITT, reflected polynomial 0x8408, initial value 0xFFFF, complemented, least
// significant byte first. Bytes are sent least significant bit first.
//
// Every frame of at least min_bytes (check sequence included) whose bits make whole bytes is
// given out: with its check passed, passed after one bit was inverted (fix_bits = 1), or
// failed. Shorter frames, frames of a bit count that is not a multiple of eight, aborted
// frames and frames cut short by a "." or the end of a transmission are only counted.
//
// The single-bit fix inverts the bits as received, before the stuffed 0s are removed: one bit
// corrupted on the air can add or remove a stuffed bit, which shifts every later bit of the
// de-stuffed frame, so that no single inversion after de-stuffing would repair it. Each bit
// is tried in turn, from the first; the first inversion whose frame passes the check wins.
// An inversion that makes six 1s in a row cannot have been sent and is skipped. A check of
// 16 bits tried once per bit lets a frame damaged in more than one bit pass, wrongly fixed,
// about once in 65536 / bits: a caller keeps fixed frames apart (and may check their
// contents).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fsk::link {

struct HdlcFormat {
    // The shortest frame given out, check sequence included: AX.25's two addresses and a
    // control byte make 15, with the check 17.
    std::size_t min_bytes = 17;
    // The longest frame taken; a longer one is counted as an overrun and dropped.
    std::size_t max_bytes = 4096;
    int fix_bits = 0;  // 0: none; 1: try inverting each single bit of a frame failing its check
};

struct HdlcFrame {
    std::vector<uint8_t> bytes;  // the frame without its check sequence
    bool crc_ok = false;         // the check passed (possibly after a fix)
    bool fixed = false;          // it passed only after one received bit was inverted
    std::size_t fixed_bit = 0;   // fixed: the received bit inverted, from 0 after the flag
    uint64_t transmission = 0;   // 1 for the first transmission of the input
    uint64_t start = 0;          // character of the frame's first bit within the transmission
    uint64_t end = 0;            // character of the closing flag's last bit
};

struct HdlcCounts {
    uint64_t frames = 0;   // given out with their check passed, fixed ones included
    uint64_t fixed = 0;    // of those, passed after a single-bit fix
    uint64_t bad_crc = 0;  // given out with their check failed
    uint64_t short_frames = 0;
    uint64_t misaligned = 0;  // a bit count that is not a multiple of eight
    uint64_t aborted = 0;     // seven 1s in a row inside a frame
    uint64_t cut = 0;         // a frame in progress when the carrier or transmission ended
    uint64_t overruns = 0;
};

// CRC-16-CCITT as AX.25 uses it: the value sent as the frame check sequence of `bytes`
// (already complemented).
uint16_t hdlcFcs(const uint8_t* bytes, std::size_t n);
// The bits that send `bytes` as one frame: the bytes and their check sequence, least
// significant bit first, with a 0 stuffed after every five 1s; no flags, no NRZI.
std::string hdlcFrameBits(const std::vector<uint8_t>& bytes);
// NRZI: the tones ("1" mark, "0" space) that send `bits` ('0' a change, '1' none), starting
// from the tone `tone` ('1' or '0'), which is updated to the last tone sent.
std::string nrziEncode(const std::string& bits, char& tone);

class HdlcDecoder {
  public:
    using Sink = std::function<void(const HdlcFrame&)>;
    // Every frame goes to sink from inside feed() and finish(), in the order of the stream.
    explicit HdlcDecoder(Sink sink, HdlcFormat format = {});

    // Takes one character of the demodulator's output: "0", "1", "." and a newline count,
    // every other character is ignored.
    void feed(char c);
    // Ends the input as at a newline.
    void finish();

    const HdlcCounts& counts() const { return counts_; }

  private:
    void bit(bool one);
    void closeFrame();
    void reset();
    // De-stuffs raw_[0, n) with the bit at `flip` inverted (none when flip >= n) into bytes;
    // false when the bits hold six 1s in a row or do not make whole bytes.
    bool destuff(std::size_t n, std::size_t flip, std::vector<uint8_t>& out) const;

    Sink sink_;
    HdlcFormat format_;
    HdlcCounts counts_;
    uint64_t transmission_ = 1;
    uint64_t index_ = 0;  // next character of this transmission
    bool have_tone_ = false;
    bool tone_ = false;         // the last tone, for NRZI
    uint8_t recent_ = 0;        // the last eight bits, newest in bit 7, for flags
    int held_ = 0;              // bits in recent_ since the carrier was found (at most 8)
    int ones_ = 0;              // 1s in a row
    bool in_frame_ = false;     // a flag was seen: raw_ collects the bits after it
    std::vector<uint8_t> raw_;  // bits as received since the last flag, one a byte
    uint64_t start_ = 0;
};

}  // namespace fsk::link
