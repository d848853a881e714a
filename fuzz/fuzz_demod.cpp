// Fuzz target: arbitrary bytes through the demodulator as the program reads them (samples in
// blocks of 480 through the ring, then frame assembly, transform, tracker, bit extractor and
// synchroniser), with a new demodulator each time. Checks that every processed frame gives exactly
// one of ".", "0", "1", that the ring keeps its invariants, and that the straightforward forms
// of the stages decode the same input to the same characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "demod/engine.h"
#include "tests/model.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<int16_t> samples(size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }

    fsk::Engine e;
    std::string out;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < samples.size(); i += fsk::FRAME_SAMPLES) {
        const std::size_t n = std::min<std::size_t>(fsk::FRAME_SAMPLES, samples.size() - i);
        const auto c = e.pass({samples.data() + i, n});
        check(e.ring.size() <= e.ring.capacity);
        check(e.ring.head < e.ring.capacity && e.ring.tail < e.ring.capacity);
        if (c) {
            ++frames;
            out += *c;
            check(e.report.character == *c && e.report.index + 1 == frames);
        } else {
            // Only the last, short block can leave the ring without a whole frame.
            check(n < static_cast<std::size_t>(fsk::FRAME_SAMPLES));
        }
    }
    check(out.size() == frames);
    check(out.find_first_not_of(".01") == std::string::npos);
    check(model::decode(samples) == out);
    return 0;
}
