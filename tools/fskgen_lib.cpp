// Option parsing and sample generation for fskgen.
#include "tools/fskgen_lib.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <tuple>

namespace fskgen {

namespace {

constexpr double BINS_PER_TRANSFORM = 512.0;

bool parseDouble(const std::string& s, double& v) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(v);
}

bool parseInteger(const std::string& s, long long lo, long long hi, long long& v) {
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

// splitmix64: expands a seed into the state of the noise generator.
uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256**: a fixed, portable generator, so a seed gives the same signal everywhere.
uint64_t nextRandom(uint64_t* s) {
    const uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

void seedRandom(uint64_t* s, uint64_t seed) {
    for (int i = 0; i < 4; ++i) {
        s[i] = splitmix(seed);
    }
}

bool readAll(const std::string& path, std::string& text, std::string& error) {
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            error = "--text-file: cannot read standard input";
            return false;
        }
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--text-file: cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "--text-file: cannot read '" + path + "'";
        return false;
    }
    text = ss.str();
    return true;
}

}  // namespace

const char* usage() {
    return "Usage: fskgen [OPTION]... > signal.raw\n"
           "Writes phase-continuous two-tone FSK as raw signed 16-bit little-endian mono\n"
           "samples on standard output. Tones are in bins of a 512-point transform:\n"
           "Hz = bin * rate / 512.\n"
           "\n"
           "What to send (exactly one):\n"
           "  -b, --bits STRING        symbols as 0 (space) and 1 (mark)\n"
           "  -r, --random N           N random bits (see --seed)\n"
           "  -t, --text STRING        bytes of STRING as 8-N-1 serial frames\n"
           "  -f, --text-file FILE     bytes of FILE (- for standard input) as serial frames\n"
           "\n"
           "Options:\n"
           "      --seed N             seed of the random bits (default 1)\n"
           "      --idle N             text mode: mark symbols before the first frame\n"
           "                           (default 20); 4 more follow the last\n"
           "      --data-bits N        text mode: data bits per frame, 5 to 8 (default 8)\n"
           "  -m, --mark BIN           mark (1) tone in bins (default 40)\n"
           "  -s, --space BIN          space (0) tone in bins (default 61)\n"
           "      --mark-hz HZ         mark tone in Hz; needs --rate\n"
           "      --space-hz HZ        space tone in Hz; needs --rate\n"
           "      --rate HZ            sample rate for the Hz options\n"
           "  -n, --symbol-samples N   samples per symbol (default 480)\n"
           "  -l, --lead-in N          samples of mark tone before the first symbol (default 0)\n"
           "  -a, --amplitude A        peak amplitude, 0 to 32767 (default 8000)\n"
           "      --snr DB             add white Gaussian noise: tone power (A^2/2) over noise\n"
           "                           power (variance per sample), in dB\n"
           "      --noise-seed N       seed of the noise (default 1)\n"
           "  -h, --help               print this help and exit\n"
           "\n"
           "Exit status: 0 success, 1 write error, 2 bad option.\n";
}

std::string textToBits(const std::string& text, int data_bits, long idle_symbols,
                       long tail_symbols) {
    std::string bits(static_cast<std::size_t>(idle_symbols), '1');
    for (unsigned char byte : text) {
        bits += '0';
        for (int i = 0; i < data_bits; ++i) {
            bits += ((byte >> i) & 1) ? '1' : '0';
        }
        bits += '1';
    }
    bits.append(static_cast<std::size_t>(tail_symbols), '1');
    return bits;
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
    Options opt;
    int sources = 0;
    long long random_count = -1;
    uint64_t seed = 1;
    long long idle = 20;
    long long data_bits = 8;
    std::string text;
    bool have_text = false;
    std::optional<double> mark_hz, space_hz, rate;
    bool have_mark_bins = false, have_space_bins = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        std::string name = arg;
        std::optional<std::string> inline_value;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        static const struct {
            const char* shortName;
            const char* longName;
        } aliases[] = {{"-b", "--bits"},           {"-r", "--random"},
                       {"-t", "--text"},           {"-f", "--text-file"},
                       {"-m", "--mark"},           {"-s", "--space"},
                       {"-n", "--symbol-samples"}, {"-l", "--lead-in"},
                       {"-a", "--amplitude"},      {"-h", "--help"}};
        for (const auto& a : aliases) {
            if (name == a.shortName) {
                name = a.longName;
            }
        }
        if (name == "--help") {
            if (inline_value) {
                error = "--help takes no value";
                return false;
            }
            opt.help = true;
            continue;
        }
        static const char* const with_value[] = {
            "--bits",           "--random",  "--text",      "--text-file", "--seed",      "--idle",
            "--data-bits",      "--mark",    "--space",     "--mark-hz",   "--space-hz",  "--rate",
            "--symbol-samples", "--lead-in", "--amplitude", "--snr",       "--noise-seed"};
        bool known = false;
        for (const char* w : with_value) {
            known = known || name == w;
        }
        if (!known) {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < argc && argv[i + 1]) {
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return false;
        }

        double d = 0.0;
        long long n = 0;
        auto bad = [&](const std::string& what) {
            error = name + ": " + what + ": '" + value + "'";
            return false;
        };
        if (name == "--bits") {
            if (value.empty() || value.find_first_not_of("01") != std::string::npos) {
                return bad("expected a string of 0 and 1");
            }
            opt.bits = value;
            ++sources;
        } else if (name == "--random") {
            if (!parseInteger(value, 0, 100000000, n)) {
                return bad("expected a whole number from 0 to 100000000");
            }
            random_count = n;
            ++sources;
        } else if (name == "--text") {
            text = value;
            have_text = true;
            ++sources;
        } else if (name == "--text-file") {
            if (!readAll(value, text, error)) {
                return false;
            }
            have_text = true;
            ++sources;
        } else if (name == "--seed" || name == "--noise-seed") {
            if (!parseInteger(value, 0, INT64_MAX, n)) {
                return bad("expected a whole number of at least 0");
            }
            (name == "--seed" ? seed : opt.noise_seed) = static_cast<uint64_t>(n);
        } else if (name == "--idle") {
            if (!parseInteger(value, 0, 1000000, n)) {
                return bad("expected a whole number from 0 to 1000000");
            }
            idle = n;
        } else if (name == "--data-bits") {
            if (!parseInteger(value, 5, 8, n)) {
                return bad("expected a whole number from 5 to 8");
            }
            data_bits = n;
        } else if (name == "--mark" || name == "--space") {
            if (!parseDouble(value, d) || d <= 0.0 || d >= 256.0) {
                return bad("expected a bin above 0 and below 256");
            }
            (name == "--mark" ? opt.mark_bins : opt.space_bins) = d;
            (name == "--mark" ? have_mark_bins : have_space_bins) = true;
        } else if (name == "--mark-hz" || name == "--space-hz" || name == "--rate") {
            if (!parseDouble(value, d) || d <= 0.0 || d > 1e9) {
                return bad("expected a frequency above 0 Hz");
            }
            (name == "--mark-hz" ? mark_hz : name == "--space-hz" ? space_hz : rate) = d;
        } else if (name == "--symbol-samples") {
            if (!parseInteger(value, 1, 100000000, n)) {
                return bad("expected a whole number from 1 to 100000000");
            }
            opt.symbol_samples = static_cast<long>(n);
        } else if (name == "--lead-in") {
            if (!parseInteger(value, 0, 1000000000, n)) {
                return bad("expected a whole number from 0 to 1000000000");
            }
            opt.lead_in_samples = static_cast<long>(n);
        } else if (name == "--amplitude") {
            if (!parseDouble(value, d) || d < 0.0 || d > 32767.0) {
                return bad("expected a number from 0 to 32767");
            }
            opt.amplitude = d;
        } else if (name == "--snr") {
            if (!parseDouble(value, d) || d < -100.0 || d > 200.0) {
                return bad("expected a number of dB from -100 to 200");
            }
            opt.snr_db = d;
        }
    }

    if (opt.help) {
        out = opt;
        return true;
    }
    if (sources != 1) {
        error = sources == 0 ? "nothing to send: give --bits, --random, --text or --text-file"
                             : "give only one of --bits, --random, --text and --text-file";
        return false;
    }
    if ((mark_hz && have_mark_bins) || (space_hz && have_space_bins)) {
        error = "give each tone either in bins or in Hz, not both";
        return false;
    }
    if ((mark_hz || space_hz) && !rate) {
        error = (mark_hz ? std::string("--mark-hz") : std::string("--space-hz")) + " needs --rate";
        return false;
    }
    if (rate && !mark_hz && !space_hz) {
        error = "--rate is used only with --mark-hz or --space-hz";
        return false;
    }
    for (auto [hz, bins, name] : {std::tuple{mark_hz, &opt.mark_bins, "--mark-hz"},
                                  std::tuple{space_hz, &opt.space_bins, "--space-hz"}}) {
        if (hz) {
            *bins = *hz * BINS_PER_TRANSFORM / *rate;
            if (*bins >= 256.0) {
                error = std::string(name) + ": must lie below half the sample rate";
                return false;
            }
        }
    }
    if (random_count >= 0) {
        uint64_t s[4];
        seedRandom(s, seed);
        opt.bits.resize(static_cast<std::size_t>(random_count));
        for (auto& b : opt.bits) {
            b = (nextRandom(s) >> 63) ? '1' : '0';
        }
    }
    if (have_text) {
        opt.bits = textToBits(text, static_cast<int>(data_bits), static_cast<long>(idle), 4);
    }
    out = opt;
    return true;
}

Generator::Generator(const Options& opt)
    : opt_(opt),
      total_(static_cast<uint64_t>(opt.lead_in_samples) +
             static_cast<uint64_t>(opt.symbol_samples) * opt.bits.size()),
      noise_(opt.noise_seed) {
    if (opt.snr_db) {
        // Tone power A²/2; noise variance σ² = A²/2 / 10^(SNR/10).
        noise_sigma_ = opt.amplitude / std::sqrt(2.0 * std::pow(10.0, *opt.snr_db / 10.0));
    }
}

GaussianNoise::GaussianNoise(uint64_t seed) {
    seedRandom(state_, seed);
}

double GaussianNoise::next() {
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    // Box–Muller on two uniforms in (0, 1].
    const double u1 = (static_cast<double>(nextRandom(state_) >> 11) + 1.0) * 0x1.0p-53;
    const double u2 = (static_cast<double>(nextRandom(state_) >> 11) + 1.0) * 0x1.0p-53;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 2.0 * std::numbers::pi * u2;
    spare_ = r * std::sin(a);
    have_spare_ = true;
    return r * std::cos(a);
}

std::size_t Generator::next(int16_t* out, std::size_t max) {
    const double two_pi = 2.0 * std::numbers::pi;
    const uint64_t lead = static_cast<uint64_t>(opt_.lead_in_samples);
    std::size_t count = 0;
    while (count < max && pos_ < total_) {
        bool mark = true;
        if (pos_ >= lead) {
            mark = opt_.bits[(pos_ - lead) / static_cast<uint64_t>(opt_.symbol_samples)] == '1';
        }
        const double bins = mark ? opt_.mark_bins : opt_.space_bins;
        double v = opt_.amplitude * std::sin(phase_);
        if (opt_.snr_db) {
            v += noise_sigma_ * noise_.next();
        }
        v = std::nearbyint(v);
        v = v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
        out[count++] = static_cast<int16_t>(v);
        phase_ += two_pi * bins / BINS_PER_TRANSFORM;
        if (phase_ >= two_pi) {
            phase_ -= two_pi;
        }
        ++pos_;
    }
    return count;
}

}  // namespace fskgen
