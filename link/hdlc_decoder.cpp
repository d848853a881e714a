// HDLC frame decoding: NRZI, flags, de-stuffing, the check sequence and the single-bit fix.
#include "link/hdlc_decoder.h"

#include <utility>

namespace fsk::link {

namespace {

// Turns the demodulator's tone characters into checked frames. feed() undoes the NRZI by comparing
// each tone with the one before, bit() looks for flags and collects the still stuffed bits after
// them, and closeFrame() de-stuffs, tests the check sequence, tries the single-bit fix and calls
// the sink. One flag both closes a frame and opens the next, while reset() drops whatever is in
// progress. hdlcFrameBits() and nrziEncode() go the other way, from bytes to tones.
constexpr uint8_t kFlag = 0x7E;
// The single-bit fix costs a de-stuffing and a check per bit, so the square of the frame's
// length: it is tried on frames up to this long (AX.25's longest is 330 bytes).
constexpr std::size_t kMaxFixBytes = 1024;

bool checkPasses(const std::vector<uint8_t>& b) {
    const std::size_t n = b.size();
    // The size test comes first because n - 2 would wrap on fewer than two bytes.
    return n >= 2 && hdlcFcs(b.data(), n - 2) == (b[n - 2] | b[n - 1] << 8);
}

}  // namespace

uint16_t hdlcFcs(const uint8_t* bytes, std::size_t n) {
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
        }
    }
    return static_cast<uint16_t>(~crc);
}

std::string hdlcFrameBits(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> all = bytes;
    const uint16_t fcs = hdlcFcs(bytes.data(), bytes.size());
    all.push_back(static_cast<uint8_t>(fcs & 0xFF));
    all.push_back(static_cast<uint8_t>(fcs >> 8));
    std::string out;
    // Counted across byte borders: 0xFF goes out as 111110111, and its last three 1s count towards
    // the run in the next byte.
    int ones = 0;
    for (uint8_t b : all) {
        for (int i = 0; i < 8; ++i) {
            const bool one = (b >> i) & 1;
            out += one ? '1' : '0';
            ones = one ? ones + 1 : 0;
            if (ones == 5) {
                out += '0';
                ones = 0;
            }
        }
    }
    return out;
}

std::string nrziEncode(const std::string& bits, char& tone) {
    std::string out;
    out.reserve(bits.size());
    for (char b : bits) {
        if (b == '0') {
            tone = tone == '1' ? '0' : '1';
        }
        out += tone;
    }
    return out;
}

HdlcDecoder::HdlcDecoder(Sink sink, HdlcFormat format) : sink_(std::move(sink)), format_(format) {}

bool HdlcDecoder::destuff(std::size_t n, std::size_t flip, std::vector<uint8_t>& out) const {
    out.clear();
    int ones = 0, taken = 0;
    uint8_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The outer comparison acts as an exclusive or that inverts the bit at flip; with flip
        // equal to n no index matches.
        const bool one = (raw_[i] != 0) != (i == flip);
        if (ones == 5) {
            if (one) {
                return false;
            }
            ones = 0;
            continue;
        }
        ones = one ? ones + 1 : 0;
        value = static_cast<uint8_t>(value | (one ? 1u : 0u) << taken);
        if (++taken == 8) {
            out.push_back(value);
            value = 0;
            taken = 0;
        }
    }
    return taken == 0;
}

void HdlcDecoder::closeFrame() {
    // raw_ ends with the closing flag.
    const std::size_t n = raw_.size() - 8;
    if (n == 0) {
        return;  // flags back to back
    }
    // n still counts stuffed bits, so a frame can pass here (136 bits for 17 bytes) and yet be too
    // short once de-stuffed, which is tested again below.
    if (n < format_.min_bytes * 8) {
        ++counts_.short_frames;
        return;
    }
    HdlcFrame f;
    f.transmission = transmission_;
    f.start = start_;
    f.end = index_;
    const bool whole = destuff(n, n, f.bytes);
    f.crc_ok = whole && f.bytes.size() >= format_.min_bytes && checkPasses(f.bytes);
    // Also tried when the bits did not make whole bytes, since one wrong bit can create or hide a
    // stuffed 0 and so change the length.
    if (!f.crc_ok && format_.fix_bits >= 1 && n <= kMaxFixBytes * 8) {
        std::vector<uint8_t> tried;
        for (std::size_t i = 0; i < n; ++i) {
            if (destuff(n, i, tried) && tried.size() >= format_.min_bytes && checkPasses(tried)) {
                f.bytes = std::move(tried);
                f.crc_ok = true;
                f.fixed = true;
                f.fixed_bit = i;
                break;
            }
        }
    }
    if (!f.crc_ok && !whole) {
        ++counts_.misaligned;
        return;
    }
    if (!f.crc_ok && f.bytes.size() < format_.min_bytes) {
        ++counts_.short_frames;
        return;
    }
    f.bytes.resize(f.bytes.size() - 2);
    if (f.crc_ok) {
        ++counts_.frames;
        counts_.fixed += f.fixed;
    } else {
        ++counts_.bad_crc;
    }
    if (sink_) {
        sink_(f);
    }
}

void HdlcDecoder::bit(bool one) {
    ones_ = one ? ones_ + 1 : 0;
    recent_ = static_cast<uint8_t>(recent_ >> 1 | (one ? 0x80 : 0));
    // held_ keeps the zeros left by reset() from passing as received bits: 1111110 straight after
    // a reset would otherwise read as a flag.
    if (held_ < 8) {
        ++held_;
    }
    if (in_frame_) {
        raw_.push_back(one);
        // Stuffing adds at most one bit in five.
        if (raw_.size() > (format_.max_bytes * 8 * 6) / 5 + 16) {
            ++counts_.overruns;
            in_frame_ = false;
            raw_.clear();
        }
    }
    if (ones_ == 7) {
        // Seven 1s straight after a flag are the line idling after the last frame.
        if (in_frame_ && raw_.size() >= 7 + 8) {
            ++counts_.aborted;
        }
        in_frame_ = false;
        raw_.clear();
        return;
    }
    if (held_ == 8 && recent_ == kFlag) {
        if (in_frame_) {
            closeFrame();
        }
        in_frame_ = true;
        raw_.clear();
        // feed() advances index_ only after bit() returns, so index_ is still the flag's last bit
        // and the frame starts one later.
        start_ = index_ + 1;
    }
}

void HdlcDecoder::reset() {
    if (in_frame_ && raw_.size() >= 16) {
        ++counts_.cut;
    }
    in_frame_ = false;
    raw_.clear();
    have_tone_ = false;
    held_ = 0;
    recent_ = 0;
    ones_ = 0;
}

void HdlcDecoder::feed(char c) {
    switch (c) {
        case '0':
        case '1': {
            const bool tone = c == '1';
            // The first tone after a reset has nothing to be compared with, so it yields no bit
            // but still takes up an index.
            if (have_tone_) {
                bit(tone == tone_);
            }
            have_tone_ = true;
            tone_ = tone;
            ++index_;
            break;
        }
        case '.':
            reset();
            ++index_;
            break;
        case '\n':
            // Blank lines, or finish() after a newline, find index_ at 0 and start no new
            // transmission.
            if (index_ > 0) {
                reset();
                index_ = 0;
                ++transmission_;
            }
            break;
        default:
            break;
    }
}

void HdlcDecoder::finish() {
    feed('\n');
}

}  // namespace fsk::link
