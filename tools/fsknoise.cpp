// fsknoise: adds white Gaussian noise at a given SNR to raw signed 16-bit little-endian mono
// samples. SNR is the input's mean power (over all its samples) over the noise variance.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fskgen_lib.h"
#include "tools/stream_io.h"

namespace {

const char* const kUsage =
    "Usage: fsknoise (--snr DB | --sigma S) [--seed N] < in.raw > out.raw\n"
    "Adds white Gaussian noise to raw signed 16-bit little-endian mono samples, clipped to\n"
    "the sample range. With --snr the noise variance per sample is the mean power of the\n"
    "whole input divided by 10^(DB/10); with --sigma its standard deviation is S.\n"
    "Exit status: 0 success, 1 read or write error, 2 bad option.\n";

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "fsknoise: %s\n", message.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    double snr_db = NAN;
    double sigma = NAN;
    unsigned long long seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg != "--snr" && arg != "--sigma" && arg != "--seed") {
            usageError("unknown option '" + arg + "' (see --help)");
        }
        if (i + 1 >= argc) {
            usageError(arg + " needs a value");
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        errno = 0;
        if (arg == "--snr" || arg == "--sigma") {
            const double v = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) ||
                (arg == "--sigma" && v < 0)) {
                usageError(arg + ": expected a number" + (arg == "--snr" ? " of dB" : " >= 0") +
                           ": '" + value + "'");
            }
            (arg == "--snr" ? snr_db : sigma) = v;
        } else {
            seed = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0) {
                usageError("--seed: expected a whole number of at least 0: '" + value + "'");
            }
        }
    }
    if (std::isnan(snr_db) == std::isnan(sigma)) {
        usageError("give one of --snr and --sigma");
    }

    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "fsknoise: read error on standard input: %s\n",
                         std::strerror(errno));
            return 1;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    const std::size_t count = bytes.size() / 2;
    double power = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = fsktools::fromLittleEndian(&bytes[2 * i]);
        power += x * x;
    }
    power = count ? power / static_cast<double>(count) : 0.0;
    if (std::isnan(sigma)) {
        sigma = std::sqrt(power / std::pow(10.0, snr_db / 10.0));
    }

    fskgen::GaussianNoise noise(seed);
    for (std::size_t i = 0; i < count; ++i) {
        double x = fsktools::fromLittleEndian(&bytes[2 * i]);
        x = std::nearbyint(x + sigma * noise.next());
        x = x > 32767.0 ? 32767.0 : x < -32768.0 ? -32768.0 : x;
        const auto sample = static_cast<int16_t>(x);
        fsktools::toLittleEndian(&sample, 1, &bytes[2 * i]);
    }
    fsktools::writeAllOrExit("fsknoise", bytes.data(), 2 * count);
    return 0;
}
