// fskgen: writes a two-tone FSK test signal as raw samples on standard output.
#include <cstdio>
#include <string>

#include "tools/fskgen_lib.h"
#include "tools/stream_io.h"

int main(int argc, char** argv) {
    fskgen::Options opt;
    std::string error;
    if (!fskgen::parseOptions(argc, argv, opt, error)) {
        std::fprintf(stderr, "fskgen: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(fskgen::usage(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    fskgen::Generator gen(opt);
    int16_t block[4096];
    unsigned char bytes[sizeof block];
    for (;;) {
        const std::size_t n = gen.next(block, sizeof block / sizeof block[0]);
        if (n == 0) {
            break;
        }
        fsktools::toLittleEndian(block, n, bytes);
        fsktools::writeAllOrExit("fskgen", bytes, 2 * n);
    }
    return 0;
}
