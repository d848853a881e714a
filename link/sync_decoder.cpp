// Synchronous byte decoding: the preamble search and the byte clock.
#include "link/sync_decoder.h"

#include <utility>

namespace fsk::link {

namespace {
// Finds the byte alignment in a stream of tone characters by looking for a run of sync bytes at
// every bit offset and in either polarity, then cuts the bits that follow into bytes. feed()
// passes tones to bit() and carrier loss or a newline to lose(); bit() keeps searching while
// synchronised, so a new preamble can move the byte clock. Synchronised is held back until the
// first byte that is not a sync byte, so a preamble with nothing after it produces no events.
constexpr int kWindowBits = SyncDecoder::kSyncBytes * 8;
constexpr uint32_t kWindowMask = (1u << kWindowBits) - 1;
}  // namespace

SyncDecoder::SyncDecoder(Sink sink, SyncFormat format) : sink_(std::move(sink)), format_(format) {}

void SyncDecoder::emit(SyncEvent::Kind kind, uint8_t byte, bool carrier) {
    SyncEvent e;
    e.kind = kind;
    e.transmission = transmission_;
    e.index = index_;
    e.byte = byte;
    e.inverted = inverted_;
    e.carrier = carrier;
    if (sink_) {
        sink_(e);
    }
}

bool SyncDecoder::preambleEnds(bool& inverted) const {
    // After a loss recent_ is all zeros, which must not count as received bits.
    if (held_ < kWindowBits) {
        return false;
    }
    // recent_ holds the oldest bit in bit 0, as the bytes' bits are sent: the window read as
    // kSyncBytes little-endian bytes.
    uint32_t pattern = 0;
    for (int i = 0; i < SyncDecoder::kSyncBytes; ++i) {
        pattern |= static_cast<uint32_t>(format_.sync_byte) << (8 * i);
    }
    if (recent_ == pattern) {
        inverted = false;
        return true;
    }
    // recent_ has no bits above the window, so the complement is masked to match.
    if (recent_ == (~pattern & kWindowMask)) {
        inverted = true;
        return true;
    }
    return false;
}

void SyncDecoder::bit(bool mark) {
    recent_ = (recent_ >> 1) | (static_cast<uint32_t>(mark) << (kWindowBits - 1));
    if (held_ < kWindowBits) {
        ++held_;
    }
    bool inverted = false;
    const bool preamble = preambleEnds(inverted);
    if (synced_) {
        const bool data = mark != inverted_;
        value_ = static_cast<uint8_t>(value_ | (data ? 1u : 0u) << bit_);
        if (++bit_ == 8) {
            const uint8_t v = value_;
            bit_ = 0;
            value_ = 0;
            // The rest of a long preamble is swallowed here, before the test for a new one.
            if (in_preamble_ && v == format_.sync_byte) {
                return;
            }
            if (preamble && !in_preamble_) {
                // The same preamble at our own offset: the bytes went on back to back.
                in_preamble_ = true;
                emit(SyncEvent::Kind::Lost);
                return;
            }
            if (in_preamble_) {
                in_preamble_ = false;
                ++synchronisations_;
                SyncEvent e;
                e.kind = SyncEvent::Kind::Synchronised;
                e.transmission = transmission_;
                // index_ is the byte's eighth bit, so its first is seven back: bits 24 to 31 give
                // 24. emit() would stamp 31.
                e.index = index_ - 7;
                e.inverted = inverted_;
                if (sink_) {
                    sink_(e);
                }
            }
            ++bytes_;
            emit(SyncEvent::Kind::Byte, v);
            return;
        }
        if (!preamble) {
            return;
        }
        // A preamble at another offset: a new transmission began without a carrier loss.
        if (!in_preamble_) {
            emit(SyncEvent::Kind::Lost);
        }
    } else if (!preamble) {
        return;
    }
    // Reached while hunting and when a preamble shows up in mid-byte; the next bit becomes bit 0
    // of a byte.
    synced_ = true;
    in_preamble_ = true;
    inverted_ = inverted;
    bit_ = 0;
    value_ = 0;
}

void SyncDecoder::lose(bool carrier) {
    // Lost is given only when Synchronised went out before it.
    if (synced_ && !in_preamble_) {
        emit(SyncEvent::Kind::Lost, 0, carrier);
    }
    synced_ = false;
    in_preamble_ = false;
    held_ = 0;
    recent_ = 0;
    bit_ = 0;
    value_ = 0;
}

void SyncDecoder::feed(char c) {
    switch (c) {
        case '0':
        case '1':
            bit(c == '1');
            ++index_;
            break;
        case '.':
            lose(true);
            ++index_;
            break;
        case '\n':
            if (index_ > 0) {
                // lose() must run before index_ and transmission_ change, as its event carries
                // their values.
                lose(false);
                index_ = 0;
                ++transmission_;
            }
            break;
        default:
            break;
    }
}

void SyncDecoder::finish() {
    feed('\n');
}

}  // namespace fsk::link
