// Signal generator for tests and users: phase-continuous two-tone FSK as raw signed 16-bit
// little-endian mono samples. Tones are given in bins of the 512-point transform (Hz = bin ×
// rate / 512) or in Hz with a sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fskgen {

struct Options {
    std::string bits;  // symbols to send, each '0' (space), '1' (mark) or '-' (silence)
    double mark_bins = 40.0;
    double space_bins = 61.0;
    long symbol_samples = 480;
    long lead_in_samples = 0;  // mark tone before the first symbol
    double amplitude = 8000.0;
    std::optional<double> snr_db;  // white Gaussian noise; SNR = tone power / noise power
    uint64_t noise_seed = 1;
    std::optional<std::string> text_file;  // bytes to send, read by loadTextFile ("-": stdin)
    int data_bits = 8;                     // text mode: data bits per serial frame
    long idle_symbols = 20;                // text mode: mark symbols before the first frame
    std::string mode;                      // --mode's name, empty without one
    bool ax25 = false;                     // the text is AX.25 monitor lines, one frame each
    long ax25_flags = 8;                   // AX.25: flags before the first frame
    // With a mode (or --baud): symbols a second at sample_rate_hz samples a second, so that a
    // symbol may last a fraction of a sample more or less than another; 0: symbol_samples.
    double symbols_per_second = 0;
    double sample_rate_hz = 0;
    bool help = false;
    bool version = false;
};

// Parses the command line (argv[0] is the program name). On error returns false with a message
// that names the option; nothing has been read or written then. A --text-file is only named
// in `out`; loadTextFile reads it.
bool parseOptions(int argc, char** argv, Options& out, std::string& error);

// Reads the --text-file of `opt`, if any, and sets its bits. On failure returns false with a
// message naming the file and the cause (a directory, a read error).
bool loadTextFile(Options& opt, std::string& error);

// A warning when fskdemod cannot follow the tone pair of `opt` as mark and space: it accepts
// a shift of 21 ± 4 bins from the lower (mark) tone up to the higher (space) tone. Empty when
// the pair is fine.
std::string toneWarning(const Options& opt);

// Usage text for --help.
std::string usage();

// 8-N-1 asynchronous frames of `data_bits` bits each (least significant first) after
// `idle_symbols` mark symbols and before `tail_symbols` mark symbols.
std::string textToBits(const std::string& text, int data_bits, long idle_symbols,
                       long tail_symbols);

// White Gaussian noise of unit variance from a fixed, portable generator, so that a seed gives
// the same noise on every machine.
class GaussianNoise {
  public:
    explicit GaussianNoise(uint64_t seed);
    double next();

  private:
    uint64_t state_[4] = {};
    bool have_spare_ = false;
    double spare_ = 0.0;
};

// Produces the signal a block at a time, so that signals of any length need no storage.
class Generator {
  public:
    explicit Generator(const Options& opt);
    // Fills up to `max` samples; returns how many, 0 once the signal has ended.
    std::size_t next(int16_t* out, std::size_t max);

  private:
    const Options& opt_;
    uint64_t total_;
    uint64_t pos_ = 0;
    double phase_ = 0.0;  // radians, kept in [0, 2π) so long signals keep their precision
    double noise_sigma_ = 0.0;
    GaussianNoise noise_;
};

}  // namespace fskgen
