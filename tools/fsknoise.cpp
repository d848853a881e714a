// fsknoise: adds white Gaussian noise at a given SNR to raw signed 16-bit little-endian mono
// samples. SNR is the input's mean power (over all its samples) over the noise variance.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/fskgen_lib.h"
#include "tools/stream_io.h"

namespace {

namespace cli = fsktools::cli;

// Reads all of standard input into memory, adds Gaussian noise to each sample in place and writes
// the result in one go. parseOptions fills this struct and makes sure that exactly one of the two
// levels is given; main tells which by testing sigma for NaN. An SNR needs the mean power of the
// whole input before the first sample can be changed, hence two passes over the buffer, and memory
// use that grows with the input.
struct Options {
    double snr_db = NAN;
    double sigma = NAN;
    uint64_t seed = 1;
};

// Returns the status to exit with, or -1 to go on.
int parseOptions(int argc, char** argv, Options& opt) {
    CLI::App app;
    // The values are taken as text, so that the range checks below can quote what was typed in
    // their messages.
    std::string snr, sigma, seed;
    app.description(
        "Adds white Gaussian noise to raw signed 16-bit little-endian mono samples, clipped\n"
        "to the sample range. With --snr the noise variance per sample is the mean power of\n"
        "the whole input divided by 10^(DB/10); with --sigma its standard deviation is S.");
    app.add_option("--snr", snr, "signal-to-noise ratio in dB")->option_text("DB");
    app.add_option("--sigma", sigma, "standard deviation of the noise, at least 0")
        ->option_text("S");
    app.add_option("--seed", seed, "seed of the noise (default 1)")->option_text("N");
    cli::configure(app, "fsknoise", "fsknoise (--snr DB | --sigma S) [--seed N] < in.raw > out.raw",
                   "Exit status: 0 success, 1 read or write error, 2 bad option.");
    std::string text;
    switch (cli::parse(app, argc, argv, text)) {
        case cli::Outcome::Help:
        case cli::Outcome::Version:
            return cli::printText("fsknoise", text);
        case cli::Outcome::Error:
            return cli::usageError("fsknoise", text);
        case cli::Outcome::Run:
            break;
    }
    // The two tests are equal when both options are given or neither is.
    if ((app.count("--snr") > 0) == (app.count("--sigma") > 0)) {
        return cli::usageError("fsknoise", "give one of --snr and --sigma");
    }
    // The ranges are fskgen's: beyond them the output is the input unchanged, or every sample
    // clipped to the sample range.
    if (app.count("--snr") &&
        (!cli::parseNumber(snr, opt.snr_db) || opt.snr_db < -100.0 || opt.snr_db > 200.0)) {
        return cli::usageError(
            "fsknoise", cli::badValue("--snr", "expected a number of dB from -100 to 200", snr));
    }
    if (app.count("--sigma") &&
        (!cli::parseNumber(sigma, opt.sigma) || opt.sigma < 0 || opt.sigma > 1e6)) {
        return cli::usageError(
            "fsknoise", cli::badValue("--sigma", "expected a number from 0 to 1000000", sigma));
    }
    long long n = 0;
    if (app.count("--seed")) {
        if (!cli::parseWhole(seed, 0, INT64_MAX, n)) {
            return cli::usageError("fsknoise",
                                   cli::badValue("--seed", cli::wholeRange(0, INT64_MAX), seed));
        }
        opt.seed = static_cast<uint64_t>(n);
    }
    // Exit statuses are 0 or more, so main takes a negative value as the sign to go on.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (const int status = parseOptions(argc, argv, opt); status >= 0) {
        return status;
    }
    // Samples on a terminal are a screenful of noise that can leave it in a strange state.
    if (::isatty(STDOUT_FILENO)) {
        std::fputs(
            "fsknoise: standard output is a terminal; send the samples to a file or a pipe "
            "(fsknoise ... < in.raw > noisy.raw)\n",
            stderr);
        return cli::kStatusFailure;
    }
    double sigma = opt.sigma;

    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    for (;;) {
        // A read may end in the middle of a sample; gathering bytes first and pairing them
        // afterwards keeps the samples aligned.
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
    // An odd last byte is dropped: 7 bytes make 3 samples, and 6 bytes are written.
    const std::size_t count = bytes.size() / 2;
    double power = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = fsktools::fromLittleEndian(&bytes[2 * i]);
        power += x * x;
    }
    power = count ? power / static_cast<double>(count) : 0.0;
    if (std::isnan(sigma)) {
        // A tone of amplitude 8000 has a mean power of 32,000,000; at 20 dB the variance is
        // 320,000 and sigma about 566. Silent or empty input has power 0, so sigma is 0 and no
        // noise is added.
        sigma = std::sqrt(power / std::pow(10.0, opt.snr_db / 10.0));
    }

    fskgen::GaussianNoise noise(opt.seed);
    for (std::size_t i = 0; i < count; ++i) {
        double x = fsktools::fromLittleEndian(&bytes[2 * i]);
        x = std::nearbyint(x + sigma * noise.next());
        // Clipping must come before the cast, since converting a double outside the range of
        // int16_t is undefined behaviour.
        x = x > 32767.0 ? 32767.0 : x < -32768.0 ? -32768.0 : x;
        const auto sample = static_cast<int16_t>(x);
        // The sample goes back over its own two bytes, which this pass has already read.
        fsktools::toLittleEndian(&sample, 1, &bytes[2 * i]);
    }
    fsktools::writeAllOrExit("fsknoise", bytes.data(), 2 * count);
    return 0;
}
