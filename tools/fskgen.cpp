// fskgen: writes a two-tone FSK test signal as raw samples on standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/fskgen_lib.h"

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
        // Little-endian whatever the host.
        for (std::size_t i = 0; i < n; ++i) {
            const auto u = static_cast<uint16_t>(block[i]);
            bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        std::size_t off = 0;
        while (off < 2 * n) {
            const ssize_t w = ::write(STDOUT_FILENO, bytes + off, 2 * n - off);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::fprintf(stderr, "fskgen: write error on standard output: %s\n",
                             std::strerror(errno));
                return 1;
            }
            off += static_cast<std::size_t>(w);
        }
    }
    return 0;
}
