// Writes the report of every frame fskdemod runs for a file of raw samples, one line each,
// read in blocks as fskdemod reads them: the reference the Python package's reports are
// compared with, field by field, doubles to the last bit.
//   report_dump FILE
#include <fskdemod/demodulator.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: report_dump FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "report_dump: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    fsk::Demodulator demod;
    for (std::size_t i = 0; i < samples.size(); i += fsk::FRAME_SAMPLES) {
        const std::size_t n = std::min<std::size_t>(fsk::FRAME_SAMPLES, samples.size() - i);
        if (demod.pass({samples.data() + i, n})) {
            const fsk::FrameReport& r = demod.report();
            std::printf("%" PRIu64 " %" PRId64 " %c %d %d %d %a %d %a %d %d\n", r.index, r.position,
                        r.character, r.locked, r.bin, r.shift, r.magnitude, r.recorded,
                        r.opposite_magnitude, r.adjustment, r.next_adjustment);
        }
    }
}
