// Fuzz target: the serial frame decoder on arbitrary characters. The first byte chooses the
// number of data bits. Checks that every byte given out is counted, that no more bytes,
// framing errors and aborted bytes are counted than start bits were seen, and that nothing
// comes out after the end of input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/fsktext_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fsktext::Decoder decoder(5 + data[0] % 4);
    uint64_t emitted = 0, spaces = 0;
    for (std::size_t i = 1; i < size; ++i) {
        const bool was_finished = decoder.finished();
        const auto byte = decoder.feed(static_cast<char>(data[i]));
        if (byte) {
            ++emitted;
            if (was_finished)
                std::abort();
        }
        spaces += data[i] == '0';
    }
    decoder.finish();
    const auto& c = decoder.counts();
    if (c.bytes != emitted || c.bytes + c.framing_errors + c.aborted > spaces) {
        std::abort();
    }
    return 0;
}
