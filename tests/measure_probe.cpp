// Prints the measurement of a raw signed 16-bit little-endian mono file at a given rate, one
// name=value per line, for the test scripts that measure peers' signals:
//   measure_probe FILE RATE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "rx/measure.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: measure_probe FILE RATE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "measure_probe: %s: cannot open\n", argv[1]);
        return 1;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    const fsk::rx::Measurement m = fsk::rx::measure(samples, std::atof(argv[2]));
    std::printf("found=%d\nmark=%.4f\nspace=%.4f\nbaud=%.6f\nnominal=%.6f\nppm=%.2f\n", m.found,
                m.mark.hz, m.space.hz, m.baud, m.nominal_baud, m.clock_error_ppm);
    std::printf("symbol_start=%.3f\nsnr=%.2f\nmark_dbfs=%.2f\nspace_dbfs=%.2f\n", m.symbol_start,
                m.snr_db, m.mark.dbfs, m.space.dbfs);
    return 0;
}
