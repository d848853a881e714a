// fskgen: writes a two-tone FSK test signal as raw samples on standard output.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/cli.h"
#include "tools/fskgen_lib.h"
#include "tools/stream_io.h"

int main(int argc, char** argv) {
    namespace cli = fsktools::cli;
    fskgen::Options opt;
    std::string error;
    if (!fskgen::parseOptions(argc, argv, opt, error)) {
        return cli::usageError("fskgen", error);
    }
    if (opt.help || opt.version) {
        return cli::printText("fskgen",
                              opt.help ? fskgen::usage() : cli::versionLine("fskgen") + "\n");
    }
    // Samples on a terminal are a screenful of noise that can leave it in a strange state.
    if (::isatty(STDOUT_FILENO)) {
        std::fputs(
            "fskgen: standard output is a terminal; send the samples to a file or a pipe "
            "(fskgen ... > signal.raw)\n",
            stderr);
        return cli::kStatusFailure;
    }
    if (const std::string warning = fskgen::toneWarning(opt); !warning.empty()) {
        std::fprintf(stderr, "fskgen: %s\n", warning.c_str());
    }
    if (!fskgen::loadTextFile(opt, error)) {
        std::fprintf(stderr, "fskgen: %s\n", error.c_str());
        return cli::kStatusFailure;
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
