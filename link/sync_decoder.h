// Synchronous bytes from the demodulator's output characters: one character per symbol, "1"
// mark, "0" space, "." no carrier; a newline (the start of the closing line "-- FIN") ends
// one transmission. Bytes have no start or stop bits: eight data bits each, least significant
// first, back to back, after a preamble of a sync byte repeated (NOAA SAME: sixteen 0xAB).
//
// The byte boundaries come from the preamble alone: the decoder waits for kSyncBytes sync
// bytes in a row at any bit offset, takes that offset, skips the rest of the preamble and
// gives out every byte after it. The sync byte's complement in a row is taken as the preamble
// of a signal whose tones are the other way round, and its bytes are inverted back (the
// demodulator reads a tone pair with space below mark inverted). While synchronised, a new
// preamble at another offset (a transmission that followed without a carrier loss) takes over.
// A "." or the end of a transmission loses the synchronisation; the characters after a lock
// that repeat a stale bit cannot look like a preamble, which alternates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace fsk::link {

struct SyncFormat {
    uint8_t sync_byte = 0xAB;
};

struct SyncEvent {
    enum class Kind {
        Synchronised,  // index: first bit of the first byte after the preamble
        Byte,          // index: its last bit; byte: the value
        Lost,          // index: the "." or the end of the transmission
    };
    Kind kind = Kind::Byte;
    uint64_t transmission = 0;  // 1 for the first transmission of the input
    uint64_t index = 0;         // frame character within the transmission, from 0
    uint8_t byte = 0;
    bool inverted = false;  // Synchronised and Byte: the preamble came as its complement
    bool carrier = false;   // Lost: at a "." (else at the end of the transmission or a new
                            // preamble)
};

class SyncDecoder {
  public:
    using Sink = std::function<void(const SyncEvent&)>;
    // Sync bytes in a row that make a preamble: three bytes, 24 bits, of a fixed pattern a
    // text of 7-bit characters never holds.
    static constexpr int kSyncBytes = 3;

    // Every event goes to sink from inside feed() and finish(), in the order of the stream.
    explicit SyncDecoder(Sink sink, SyncFormat format = {});

    // Takes one character of the demodulator's output: "0", "1", "." and a newline count,
    // every other character is ignored.
    void feed(char c);
    // Ends the input as at a newline.
    void finish();

    uint64_t bytes() const { return bytes_; }
    uint64_t synchronisations() const { return synchronisations_; }

  private:
    void bit(bool mark);
    void lose(bool carrier);
    void emit(SyncEvent::Kind kind, uint8_t byte = 0, bool carrier = false);
    // The offset (0 to 7) at which the last kSyncBytes * 8 bits are sync bytes in a row
    // ending at the latest bit, if they are; inverted says whether they are complements.
    bool preambleEnds(bool& inverted) const;

    Sink sink_;
    SyncFormat format_;
    uint64_t transmission_ = 1;
    uint64_t index_ = 0;   // next frame character of this transmission
    uint32_t recent_ = 0;  // the last bits, newest in bit 23
    int held_ = 0;         // bits in recent_ since the carrier was found (at most 24)
    bool synced_ = false;
    bool in_preamble_ = false;  // synchronised, still among sync bytes
    bool inverted_ = false;
    int bit_ = 0;  // bits of the current byte taken
    uint8_t value_ = 0;
    uint64_t bytes_ = 0;
    uint64_t synchronisations_ = 0;
};

}  // namespace fsk::link
