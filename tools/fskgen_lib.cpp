// Option parsing, text loading, tone checks and sample generation for fskgen.
#include "tools/fskgen_lib.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <tuple>

#include "tools/cli.h"
#include "tools/fskgen_modes.h"

namespace fskgen {

namespace {

// A tone of b bins turns b/512 of a cycle per sample, whatever the sample rate. Conversion from Hz
// is therefore Hz * 512 / rate, and 256 bins is half the sample rate.
constexpr double BINS_PER_TRANSFORM = 512.0;
// The help text of --idle states this number in words, so the two have to change together.
constexpr long kTailSymbols = 4;  // text mode: mark symbols after the last frame

const char* const kFooter =
    "Exit status: 0 success, 1 --text-file unreadable, output not writable or a\n"
    "terminal, 2 bad option.";

// %g drops trailing zeros and keeps six significant digits: 40.0 prints as "40" and 23.466667 as
// "23.4667".
std::string formatBins(double bins) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", bins);
    return buf;
}

// splitmix64: expands a seed into the state of the noise generator.
uint64_t splitmix(uint64_t& x) {
    // The state is advanced through the reference, so repeated calls on one variable walk through
    // the sequence. The unsigned sums and products wrap by design.
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256**: a fixed, portable generator, so a seed gives the same signal everywhere.
uint64_t nextRandom(uint64_t* s) {
    // The result comes from the state before this call's update, and t has to be saved before s[1]
    // changes. The four XORs that follow use words already updated by the ones before, so their
    // order is part of the generator: reordering them would change the signal of every seed.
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

// The seed is taken by value, so the caller's copy stays as it was. Four successive splitmix
// outputs are distinct, so the state cannot be all zeros, from which xoshiro would produce nothing
// but zeros.
void seedRandom(uint64_t* s, uint64_t seed) {
    for (int i = 0; i < 4; ++i) {
        s[i] = splitmix(seed);
    }
}

// Reads with read(2) so that a directory or a failing read is reported with its cause, where a
// stream would have opened the directory and given back no bytes and no error.
bool readAll(const std::string& path, std::string& text, std::string& error) {
    // A file that is really named "-" has to be given with a path, such as "./-".
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : "'" + path + "'";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "--text-file: cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        // A pipe may return fewer bytes than asked for, so a short read is not the end; only a
        // return of 0 is. An interrupted read (EINTR) matches no branch below and simply goes
        // round again.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The message is built before the descriptor is closed, since close() may overwrite
            // errno.
            error = "--text-file: cannot read " + name + ": " + std::strerror(errno);
            if (!from_stdin) {
                ::close(fd);
            }
            return false;
        }
    }
    if (!from_stdin) {
        ::close(fd);
    }
    return true;
}

// Every option's value as written, checked after CLI11 has sorted out the syntax, so that
// each message says what was expected in the tool's own words.
struct Words {
    std::string bits, random, text, text_file, seed, idle, data_bits, mark, space, mark_hz,
        space_hz, rate, symbol_samples, lead_in, amplitude, snr, noise_seed, mode, baud, txdelay;
    bool ax25 = false;
};

// Binds each option to a string inside w by reference, so w has to stay alive for as long as app
// is parsed. Both usage() and parseOptions() come through here, which keeps the help and the
// accepted syntax the same.
void defineOptions(CLI::App& app, Words& w) {
    app.description(
        "Writes phase-continuous two-tone FSK as raw signed 16-bit little-endian mono\n"
        "samples on standard output. Tones are in bins of a 512-point transform:\n"
        "Hz = bin * rate / 512. fskdemod follows a space tone 17 to 25 bins above mark.");
    const std::string send = "What to send (exactly one)";
    const std::string other = "Options";
    app.add_option("-b,--bits", w.bits, "symbols as 0 (space) and 1 (mark)")
        ->option_text("STRING")
        ->group(send);
    app.add_option("-r,--random", w.random, "N random bits (see --seed)")
        ->option_text("N")
        ->group(send);
    app.add_option("-t,--text", w.text, "bytes of STRING as 8-N-1 serial frames")
        ->option_text("STRING")
        ->group(send);
    app.add_option("-f,--text-file", w.text_file,
                   "bytes of FILE (- for standard input) as serial\nframes")
        ->option_text("FILE")
        ->group(send);
    app.add_option("--mode", w.mode,
                   "send in a mode: its tones in Hz, baud and framing,\nat --rate (default "
                   "48000); --text is the text, a\nSAME header or MMDDHHMM,NUMBER[,NAME]: " +
                       modeList())
        ->option_text("NAME")
        ->group(send);
    app.add_flag("--ax25", w.ax25,
                 "AX.25 UI frames (HDLC, NRZI), one a line of --text or\n--text-file "
                 "(default: standard input) as monitor\nlines SOURCE>DEST[,DIGI[*]...]:info; "
                 "the\ndemodulator's tones and symbols unless --mode ax25\n(1200 baud, "
                 "1200/2200 Hz) or ax25-300 (300 baud,\n1600/1800 Hz) is given")
        ->group(send);
    // Options that need nothing special go in this table as names, destination, placeholder and
    // help. parseOptions() looks them up by the same long names, so a renamed option has to be
    // changed there too.
    const struct {
        const char* names;
        std::string* value;
        const char* text;
        const char* help;
    } options[] = {
        {"--seed", &w.seed, "N", "seed of the random bits (default 1)"},
        {"--idle", &w.idle, "N",
         "text mode: mark symbols before the first frame (default\n20); 4 more follow the last"},
        {"--data-bits", &w.data_bits, "N", "text mode: data bits per frame, 5 to 8 (default 8)"},
        {"-m,--mark", &w.mark, "BIN", "mark (1) tone in bins (default 40)"},
        {"-s,--space", &w.space, "BIN", "space (0) tone in bins (default 61)"},
        {"--mark-hz", &w.mark_hz, "HZ", "mark tone in Hz; needs --rate"},
        {"--space-hz", &w.space_hz, "HZ", "space tone in Hz; needs --rate"},
        {"--rate", &w.rate, "HZ", "sample rate for the Hz options, --mode and --baud"},
        {"--baud", &w.baud, "BD", "symbols a second at --rate (default: the mode's)"},
        {"-n,--symbol-samples", &w.symbol_samples, "N", "samples per symbol (default 480)"},
        {"-l,--lead-in", &w.lead_in, "N",
         "samples of mark tone before the first symbol\n(default 0)"},
        {"-a,--amplitude", &w.amplitude, "A", "peak amplitude, 0 to 32767 (default 8000)"},
        {"--snr", &w.snr, "DB",
         "add white Gaussian noise: tone power (A^2/2) over noise\npower (variance per "
         "sample), in dB"},
        {"--noise-seed", &w.noise_seed, "N", "seed of the noise (default 1)"},
        {"--txdelay", &w.txdelay, "N",
         "AX.25: flags before the first frame (default 0.3 s\nworth at the baud, at least 8)"},
    };
    for (const auto& o : options) {
        app.add_option(o.names, *o.value, o.help)->option_text(o.text)->group(other);
    }
    fsktools::cli::configure(app, "fskgen", "fskgen [OPTION]... > signal.raw", kFooter);
}

}  // namespace

// Nothing is parsed here; the words exist only because defineOptions() needs somewhere to bind the
// options.
std::string usage() {
    CLI::App app;
    Words w;
    defineOptions(app, w);
    return app.help();
}

// Each byte becomes a 0 start symbol, data_bits symbols with the lowest bit first, and a 1 stop
// symbol. 'A' (0x41) with 8 data bits gives 0 10000010 1; with 5 it gives 0 10000 1, the upper
// three bits being dropped without an error. One byte with 20 idle and 4 tail symbols makes 34
// symbols. Both symbol counts have to be non-negative, as they are cast to an unsigned size.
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
    namespace cli = fsktools::cli;
    CLI::App app;
    Words w;
    defineOptions(app, w);
    Options opt;
    if (const auto outcome = cli::parseFlags(app, argc, argv, opt, error);
        outcome != cli::Outcome::Run) {
        if (outcome == cli::Outcome::Error) {
            return false;
        }
        // No value has been read yet, so apart from the help or version flag these are the default
        // options.
        out = opt;  // help or version asked for
        return true;
    }
    // Presence comes from the parser's count, not from whether the word is empty. The name has to
    // be one that defineOptions() registers, because CLI11 throws on an unknown one.
    auto given = [&](const char* name) { return app.count(name) > 0; };
    // Returns false so that a check can set the message and leave in one statement. Mind the
    // argument order: value before expectation here, the reverse in badValue().
    auto bad = [&](const std::string& name, const std::string& value, const std::string& what) {
        error = cli::badValue(name, what, value);
        return false;
    };
    // Scratch values shared by the checks below. The parse functions may write to them even when
    // they refuse a word, so a target is assigned only after its check has passed.
    double d = 0.0;
    long long n = 0;

    // Counts how many sources were given. --ax25 is not among them: it changes how text is framed
    // and does not supply any.
    const int sources =
        given("--bits") + given("--random") + given("--text") + given("--text-file");
    // The mode is looked up early because its framing decides which sources are allowed. An
    // unknown name leaves this null and is refused further down, after the source checks.
    const Mode* named = given("--mode") ? findMode(w.mode) : nullptr;
    const bool ax25 = w.ax25 || (named && named->framing == Framing::Ax25);
    if (ax25 && (given("--bits") || given("--random"))) {
        error = "AX.25 sends the monitor lines of --text or --text-file, not --bits or --random";
        return false;
    }
    if (!ax25 && given("--txdelay")) {
        error = "--txdelay is for AX.25 (--ax25 or --mode ax25)";
        return false;
    }
    if (ax25 && sources == 0) {
        // Plain --ax25 reads standard input. Only the word is set, so given("--text-file") stays
        // false; the later test that fills opt.text_file therefore also checks for sources == 0.
        w.text_file = "-";
    } else if (sources != 1) {
        error = sources == 0 ? "nothing to send: give --bits, --random, --text or --text-file"
                             : "give only one of --bits, --random, --text and --text-file";
        return false;
    }
    const Mode* mode = nullptr;
    if (given("--mode")) {
        mode = findMode(w.mode);
        if (!mode) {
            return bad("--mode", w.mode, "expected one of " + modeList());
        }
        // The mode is kept by name, and loadTextFile() looks it up again.
        opt.mode = w.mode;
    }
    // -1 stands for "not given", since --random 0 is accepted and yields no symbols.
    long long random_count = -1;
    if (given("--bits")) {
        if (w.bits.empty() || w.bits.find_first_not_of("01") != std::string::npos) {
            return bad("--bits", w.bits, "expected a string of 0 and 1");
        }
        opt.bits = w.bits;
    }
    if (given("--random")) {
        if (!cli::parseWhole(w.random, 0, 100000000, random_count)) {
            return bad("--random", w.random, cli::wholeRange(0, 100000000));
        }
    }
    uint64_t seed = 1;
    // The tuples hold pointers, so writing through target reaches the original variables. The
    // upper bound is INT64_MAX because parseWhole() delivers a signed value, although the seeds
    // are unsigned.
    for (auto [name, value, target] :
         {std::tuple{"--seed", &w.seed, &seed},
          std::tuple{"--noise-seed", &w.noise_seed, &opt.noise_seed}}) {
        if (given(name)) {
            if (!cli::parseWhole(*value, 0, INT64_MAX, n)) {
                return bad(name, *value, cli::wholeRange(0, INT64_MAX));
            }
            *target = static_cast<uint64_t>(n);
        }
    }
    if (given("--idle")) {
        if (!cli::parseWhole(w.idle, 0, 1000000, n)) {
            return bad("--idle", w.idle, cli::wholeRange(0, 1000000));
        }
        opt.idle_symbols = static_cast<long>(n);
    }
    if (given("--data-bits")) {
        if (!cli::parseWhole(w.data_bits, 5, 8, n)) {
            return bad("--data-bits", w.data_bits, cli::wholeRange(5, 8));
        }
        opt.data_bits = static_cast<int>(n);
    }
    for (auto [name, value, target] : {std::tuple{"--mark", &w.mark, &opt.mark_bins},
                                       std::tuple{"--space", &w.space, &opt.space_bins}}) {
        if (given(name)) {
            // 256 bins is half the sample rate, the same limit that tones given in Hz meet after
            // conversion. parseNumber() has already refused NaN and infinity, so these comparisons
            // can be relied on.
            if (!cli::parseNumber(*value, d) || d <= 0.0 || d >= 256.0) {
                return bad(name, *value, "expected a bin above 0 and below 256");
            }
            *target = d;
        }
    }
    // Empty means the user did not give the option. The conflict checks below depend on that, so a
    // mode's values may go in only after them.
    std::optional<double> mark_hz, space_hz, rate, baud;
    for (auto [name, value, target] :
         {std::tuple{"--mark-hz", &w.mark_hz, &mark_hz},
          std::tuple{"--space-hz", &w.space_hz, &space_hz}, std::tuple{"--rate", &w.rate, &rate},
          std::tuple{"--baud", &w.baud, &baud}}) {
        if (given(name)) {
            if (!cli::parseNumber(*value, d) || d <= 0.0 || d > 1e9) {
                return bad(name, *value, "expected a number of Hz above 0, at most 1000000000");
            }
            *target = d;
        }
    }
    if (given("--symbol-samples")) {
        // The lower bound of 1 matters to Generator::next(), which divides by this number when no
        // symbol rate is set.
        if (!cli::parseWhole(w.symbol_samples, 1, 100000000, n)) {
            return bad("--symbol-samples", w.symbol_samples, cli::wholeRange(1, 100000000));
        }
        opt.symbol_samples = static_cast<long>(n);
    }
    if (given("--lead-in")) {
        if (!cli::parseWhole(w.lead_in, 0, 1000000000, n)) {
            return bad("--lead-in", w.lead_in, cli::wholeRange(0, 1000000000));
        }
        opt.lead_in_samples = static_cast<long>(n);
    }
    if (given("--amplitude")) {
        // The limit is the largest positive 16-bit sample, so a tone without noise is never
        // clipped. 0 gives silence, and also silences --snr noise, whose level is derived from the
        // amplitude.
        if (!cli::parseNumber(w.amplitude, d) || d < 0.0 || d > 32767.0) {
            return bad("--amplitude", w.amplitude, "expected a number from 0 to 32767");
        }
        opt.amplitude = d;
    }
    if (given("--snr")) {
        if (!cli::parseNumber(w.snr, d) || d < -100.0 || d > 200.0) {
            return bad("--snr", w.snr, "expected a number of dB from -100 to 200");
        }
        opt.snr_db = d;
    }

    // This has to run before the mode's tones are copied into mark_hz and space_hz, or --mode with
    // --mark would be refused as a conflict.
    if ((mark_hz && given("--mark")) || (space_hz && given("--space"))) {
        error = "give each tone either in bins or in Hz, not both";
        return false;
    }
    // Tested before rate gets its 48000 default, so a tone in Hz needs an explicit --rate even
    // together with --mode or --baud.
    if ((mark_hz || space_hz) && !rate) {
        error = (mark_hz ? std::string("--mark-hz") : std::string("--space-hz")) + " needs --rate";
        return false;
    }
    if (rate && !mark_hz && !space_hz && !mode && !baud) {
        error = "--rate is used only with --mark-hz, --space-hz, --mode or --baud";
        return false;
    }
    if (baud && given("--symbol-samples")) {
        error = "give either --baud or --symbol-samples, not both";
        return false;
    }
    if (mode || baud) {
        if (!rate) {
            rate = 48000.0;
        }
        // A tone the user gave, in either unit, wins over the mode's. With --mode and --mark 50,
        // mark stays at 50 bins and only space comes from the mode.
        if (mode && !mark_hz && !given("--mark")) {
            mark_hz = mode->mark_hz;
        }
        if (mode && !space_hz && !given("--space")) {
            space_hz = mode->space_hz;
        }
    }
    // The tuples copy the optionals, so this list has to be built after the mode's defaults are in
    // place. For example, 1200 Hz at 48000 becomes 1200 * 512 / 48000 = 12.8 bins; 2200 Hz at a
    // rate of 4400 becomes 256 and is refused.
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
    // The bits are the jumps between the two tones: with one tone there is nothing to decode.
    if (opt.mark_bins == opt.space_bins) {
        error = std::string(mark_hz ? "--mark-hz" : "--mark") + " and " +
                (space_hz ? "--space-hz" : "--space") + " give the same tone (" +
                formatBins(opt.mark_bins) + " bins); mark and space must differ";
        return false;
    }
    // Each symbol is the top bit of one generator step, so with the same seed --random 10 gives
    // the first ten symbols of --random 20.
    if (random_count >= 0) {
        uint64_t s[4];
        seedRandom(s, seed);
        opt.bits.resize(static_cast<std::size_t>(random_count));
        for (auto& b : opt.bits) {
            b = (nextRandom(s) >> 63) ? '1' : '0';
        }
    }
    int symbols_per_bit = 1;
    if (given("--text") && !ax25) {
        if (mode) {
            // Uses opt.idle_symbols, so --idle has to be parsed before this point. The call also
            // reports how many symbols make up one bit, which scales the symbol rate below.
            if (!modeSymbols(*mode, w.text, opt.idle_symbols, opt.bits, symbols_per_bit, error)) {
                error = "--text: " + error;
                return false;
            }
        } else {
            opt.bits = textToBits(w.text, opt.data_bits, opt.idle_symbols, kTailSymbols);
        }
    }
    // The file has not been read yet, so the symbols per bit are worked out from the mode: an odd
    // number of half stop bits, such as 3, only fits symbols half a bit long. This has to agree
    // with what modeSymbols() reports for the same mode.
    if (given("--text-file") && mode && mode->stop_halves % 2 == 1 && !ax25) {
        symbols_per_bit = 2;
    }
    if (mode || baud) {
        opt.sample_rate_hz = *rate;
        // --baud comes first, then --symbol-samples (480 at 48000 Hz is 100 symbols a second),
        // then the mode. The last branch is reached only without --baud, and then the enclosing
        // test guarantees a mode. At 50 baud with two symbols per bit the stored rate is 100.
        const double symbol_rate = baud                        ? *baud
                                   : given("--symbol-samples") ? *rate / opt.symbol_samples
                                                               : mode->baud;
        opt.symbols_per_second = symbol_rate * symbols_per_bit;
    }
    if (given("--text-file") || (ax25 && sources == 0)) {
        opt.text_file = w.text_file;
    }
    if (ax25) {
        opt.ax25 = true;
        // Comes after the symbol rate is set, because the default preamble length is computed from
        // it. The count is kept in opt, as loadTextFile() needs it to encode a file later.
        opt.ax25_flags = ax25PreambleFlags(opt.symbols_per_second);
        if (given("--txdelay")) {
            if (!cli::parseWhole(w.txdelay, 1, 100000, n)) {
                return bad("--txdelay", w.txdelay, cli::wholeRange(1, 100000));
            }
            opt.ax25_flags = static_cast<long>(n);
        }
        if (given("--text") && !ax25Symbols(w.text, opt.ax25_flags, opt.bits, error)) {
            error = "--text: " + error;
            return false;
        }
    }
    out = opt;
    return true;
}

// Completes opt.bits for a file source and has to run after parseOptions() and before a Generator
// is built. Being separate lets main report an unreadable file with a different exit status from a
// bad option. Without a file it succeeds and leaves the bits alone.
bool loadTextFile(Options& opt, std::string& error) {
    if (!opt.text_file) {
        return true;
    }
    std::string text;
    if (!readAll(*opt.text_file, text, error)) {
        return false;
    }
    // Tested before the mode, because an AX.25 mode also sets opt.mode and would otherwise be sent
    // through modeSymbols().
    if (opt.ax25) {
        if (!ax25Symbols(text, opt.ax25_flags, opt.bits, error)) {
            error = (*opt.text_file == "-" ? std::string("standard input")
                                           : "--text-file " + *opt.text_file) +
                    ": " + error;
            return false;
        }
        return true;
    }
    if (!opt.mode.empty()) {
        // Required by the call but not used afterwards: parseOptions() has already put this factor
        // into symbols_per_second.
        int symbols_per_bit = 1;
        // The lookup is dereferenced unchecked, which relies on parseOptions() having accepted the
        // name.
        if (!modeSymbols(*findMode(opt.mode), text, opt.idle_symbols, opt.bits, symbols_per_bit,
                         error)) {
            error = "--text-file: " + error;
            return false;
        }
        return true;
    }
    opt.bits = textToBits(text, opt.data_bits, opt.idle_symbols, kTailSymbols);
    return true;
}

// Returns an empty string when there is nothing to say. The text is only advice: main prints it
// and still generates the signal.
std::string toneWarning(const Options& opt) {
    // A mode's signal is meant for fskrx and the peers, which take any tones and baud.
    if (!opt.mode.empty()) {
        return "";
    }
    // The sign matters: the default tones give 61 - 40 = +21 and pass, while the same tones
    // swapped give -21 and get the warning about inverted bits. Both limits are inclusive.
    const double shift = opt.space_bins - opt.mark_bins;
    const double lo = 17.0, hi = 25.0;  // a shift of 21 bins, give or take 4
    if (shift >= lo && shift <= hi) {
        return "";
    }
    if (-shift >= lo && -shift <= hi) {
        return "warning: space (" + formatBins(opt.space_bins) + " bins) lies below mark (" +
               formatBins(opt.mark_bins) +
               " bins): fskdemod takes a jump down for 1 and so reads every bit inverted";
    }
    return "warning: mark (" + formatBins(opt.mark_bins) + " bins) and space (" +
           formatBins(opt.space_bins) + " bins) lie " + formatBins(std::fabs(shift)) +
           " bins apart; fskdemod follows only a space 17 to 25 bins above mark";
}

// The length is fixed here from opt.bits, so the text has to be loaded first. With a symbol rate,
// the total is rounded up so that the last symbol keeps its final partial sample: 7 symbols at
// 9600 a second and 44100 Hz take 32.16 samples, hence 33. Otherwise each symbol lasts exactly
// symbol_samples.
Generator::Generator(const Options& opt)
    : opt_(opt),
      total_(static_cast<uint64_t>(opt.lead_in_samples) +
             (opt.symbols_per_second > 0
                  ? static_cast<uint64_t>(std::ceil(static_cast<double>(opt.bits.size()) *
                                                    opt.sample_rate_hz / opt.symbols_per_second))
                  : static_cast<uint64_t>(opt.symbol_samples) * opt.bits.size())),
      noise_(opt.noise_seed) {
    // With amplitude 8000 and 20 dB, the tone power is 32000000 and the noise variance 320000, so
    // sigma is about 566.
    if (opt.snr_db) {
        // Tone power A²/2; noise variance σ² = A²/2 / 10^(SNR/10).
        noise_sigma_ = opt.amplitude / std::sqrt(2.0 * std::pow(10.0, *opt.snr_db / 10.0));
    }
}

// The noise has its own generator state, so changing --noise-seed leaves the --random bits as they
// were.
GaussianNoise::GaussianNoise(uint64_t seed) {
    seedRandom(state_, seed);
}

// Each pair of uniforms yields two independent normal values: the cosine one is returned at once
// and the sine one kept for the next call. Skipping or adding a call therefore shifts all the
// noise after it.
double GaussianNoise::next() {
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    // Box–Muller on two uniforms in (0, 1].
    const double u1 = (static_cast<double>(nextRandom(state_) >> 11) + 1.0) * 0x1.0p-53;
    // Drawn in a statement of its own after u1, which fixes the order of the two draws and so
    // keeps a seed's noise reproducible.
    const double u2 = (static_cast<double>(nextRandom(state_) >> 11) + 1.0) * 0x1.0p-53;
    // u1 is never 0, so the logarithm stays finite. The smallest value, 2^-53, gives r of about
    // 8.57, which bounds the noise at that many sigmas.
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 2.0 * std::numbers::pi * u2;
    spare_ = r * std::sin(a);
    have_spare_ = true;
    return r * std::cos(a);
}

// Fills at most max samples and returns how many it wrote; 0 tells the caller that the signal has
// ended. Position, phase and noise state carry over between calls, so the block size does not
// affect the samples.
std::size_t Generator::next(int16_t* out, std::size_t max) {
    const double two_pi = 2.0 * std::numbers::pi;
    const uint64_t lead = static_cast<uint64_t>(opt_.lead_in_samples);
    std::size_t count = 0;
    while (count < max && pos_ < total_) {
        char symbol = '1';
        if (pos_ >= lead) {
            // Reached only when there is at least one symbol: with empty bits the total equals the
            // lead-in and the loop ends first. That also keeps size() - 1 below from wrapping.
            const uint64_t at = pos_ - lead;
            // The index is computed from the absolute position, so fractional symbol lengths do
            // not drift: at 4.59375 samples a symbol, the first four last 5, 5, 4 and 5 samples.
            // The min guards against floating-point rounding carrying the last sample past the
            // final symbol.
            const uint64_t i =
                opt_.symbols_per_second > 0
                    ? std::min<uint64_t>(
                          static_cast<uint64_t>(static_cast<double>(at) * opt_.symbols_per_second /
                                                opt_.sample_rate_hz),
                          opt_.bits.size() - 1)
                    : at / static_cast<uint64_t>(opt_.symbol_samples);
            symbol = opt_.bits[i];
        }
        const double bins = symbol == '0' ? opt_.space_bins : opt_.mark_bins;
        // A '-' symbol is silence, but its phase still advances at the mark frequency, and noise
        // is still added to it when an SNR is set.
        double v = symbol == '-' ? 0.0 : opt_.amplitude * std::sin(phase_);
        if (opt_.snr_db) {
            v += noise_sigma_ * noise_.next();
        }
        v = std::nearbyint(v);
        // Noise can push the sum beyond 16 bits, and converting an out-of-range double to an
        // integer is undefined, so the clamp has to come before the cast.
        v = v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
        out[count++] = static_cast<int16_t>(v);
        // A symbol change alters only the size of this step, never the phase itself, which keeps
        // the waveform continuous across tones.
        phase_ += two_pi * bins / BINS_PER_TRANSFORM;
        // Tones lie below 256 bins, so a step is less than half a turn and one subtraction is
        // enough. Keeping the phase small preserves its precision in long signals.
        if (phase_ >= two_pi) {
            phase_ -= two_pi;
        }
        ++pos_;
    }
    return count;
}

}  // namespace fskgen
