// Fuzz target: the serial frame decoder on arbitrary characters. The first byte chooses the
// serial format: data, start and stop bits, Baudot. Checks that every byte given out is framed by
// the characters it came from (a "0" start bit, its data bits, a "1" stop bit, one symbol late
// after a "0" when the decoder says so, or a "0" followed at once by the next start bit when the
// decoder says noise hit it), that it comes out no later than the decoder promises after
// its stop bit, that every byte is counted, and that no more bytes, framing errors at a space and
// cut-short bytes are counted than spaces were seen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/fsktext_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fsktext::SerialFormat format;
    format.data_bits = 5 + data[0] % 4;
    format.start_bits = 1 + (data[0] >> 2) % 2;
    format.stop_halves = 2 + (data[0] >> 3) % 3;
    format.baudot = format.data_bits == 5 && (data[0] & 0x80) != 0;
    const int start_bits = format.start_bits, data_bits = format.data_bits;
    const uint64_t frame_bits = format.frameSymbols();
    std::string chars;  // frame characters of the current transmission
    uint64_t emitted = 0, late_bytes = 0, spaces = 0, lost_starts = 0;
    fsktext::Decoder decoder(
        [&](const fsktext::Event& e) {
            if (e.kind == fsktext::Event::Kind::FramingError) {
                // At a space (a bad stop bit), or at a mark where a start bit was due.
                if (e.index >= chars.size()) {
                    std::abort();
                }
                lost_starts += chars[e.index] == '1';
            }
            if (e.kind != fsktext::Event::Kind::Byte) {
                return;
            }
            ++emitted;
            // A byte whose stop bit came one symbol late has a "0" in the first stop bit's
            // place.
            const uint64_t stop = e.index, late = e.late_stop ? 1 : 0;
            late_bytes += late;
            if (stop < frame_bits - 1 + late || stop >= chars.size() ||
                chars.size() - 1 - stop > fsktext::Decoder::kTiedHoldFrames * frame_bits) {
                std::abort();
            }
            const uint64_t start = stop + 1 - frame_bits - late;
            for (int b = 0; b < start_bits; ++b) {
                if (chars[start + b] != '0') {
                    std::abort();
                }
            }
            const uint64_t stops = start + start_bits + data_bits + late;
            // A bad stop bit is the last, a "0", with the next start bit right after it.
            const uint64_t good_end = e.bad_stop ? stop : stop + 1;
            if ((late && chars[stops - 1] != '0') || (e.bad_stop && late) ||
                (e.bad_stop &&
                 (chars[stop] != '0' || stop + 1 >= chars.size() || chars[stop + 1] != '0')) ||
                chars.compare(stops, good_end - stops, std::string(good_end - stops, '1')) != 0) {
                std::abort();
            }
            // A Baudot byte is the character its code prints.
            for (int b = 0; b < data_bits && !format.baudot; ++b) {
                if ((chars[start + start_bits + b] == '1') != (((e.byte >> b) & 1) != 0)) {
                    std::abort();
                }
            }
        },
        format);
    for (std::size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '0' || c == '1' || c == '.') {
            chars += c;
        }
        decoder.feed(c);
        if (c == '\n') {
            chars.clear();
        }
        spaces += c == '0';
    }
    decoder.finish();
    const auto& c = decoder.counts();
    // A byte given out with a late stop bit is also counted as a framing error.
    if (c.bytes != emitted ||
        c.bytes - late_bytes + c.framing_errors - lost_starts + c.aborted > spaces ||
        c.reacquisitions > c.framing_errors) {
        std::abort();
    }
    return 0;
}
