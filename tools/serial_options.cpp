// fsktext's and fskrx's serial format options and their checks.
#include "tools/serial_options.h"

#include "tools/cli.h"

namespace fsktools {

// Registers the serial format options with CLI11 and later turns their words into a SerialFormat.
// CLI11 stores through references into `words`, so that object must outlive the parse, and
// serialFormat() may run only after it. The numbers are kept as text, so that serialFormat()
// checks ranges itself and can quote the rejected word.
void addSerialOptions(CLI::App& app, SerialWords& words) {
    const std::string group = "Serial format (default 8-N-1)";
    app.add_option("-b,--data-bits", words.data_bits,
                   "data bits per character, 5 to 8 (default 8; 5 with\n--baudot)")
        ->option_text("N")
        ->group(group);
    app.add_option("--start-bits", words.start_bits, "start bits, 1 or 2 (default 1)")
        ->option_text("N")
        ->group(group);
    app.add_option("--stop-bits", words.stop_bits,
                   "stop bits, 1, 1.5 or 2 (default 1); 1.5 checks one\nstop symbol")
        ->option_text("N")
        ->group(group);
    app.add_flag("--baudot", words.baudot,
                 "ITA2 (Baudot) with 5 data bits: letters and figures\nshifts, printed as "
                 "a teleprinter prints them")
        ->group(group);
}

// Builds the result in a local `f` and assigns it last, so a rejected option leaves the caller's
// `format` untouched. An option not given skips its check.
bool serialFormat(const CLI::App& app, const SerialWords& words, fsk::rx::SerialFormat& format,
                  std::string& error) {
    fsk::rx::SerialFormat f;
    f.baudot = words.baudot;
    f.data_bits = f.baudot ? 5 : 8;
    long long n = 0;
    if (app.count("--data-bits")) {
        if (!cli::parseWhole(words.data_bits, 5, 8, n)) {
            error = cli::badValue("--data-bits", cli::wholeRange(5, 8), words.data_bits);
            return false;
        }
        // 6 to 8 pass the range check above but are refused with --baudot; an explicit 5 is
        // accepted.
        if (f.baudot && n != 5) {
            error = cli::badValue("--data-bits", "--baudot takes 5 data bits", words.data_bits);
            return false;
        }
        f.data_bits = static_cast<int>(n);
    }
    if (app.count("--start-bits")) {
        if (!cli::parseWhole(words.start_bits, 1, 2, n)) {
            error = cli::badValue("--start-bits", "expected 1 or 2", words.start_bits);
            return false;
        }
        f.start_bits = static_cast<int>(n);
    }
    if (app.count("--stop-bits")) {
        double v = 0;
        if (!cli::parseNumber(words.stop_bits, v) || (v != 1 && v != 1.5 && v != 2)) {
            error = cli::badValue("--stop-bits", "expected 1, 1.5 or 2", words.stop_bits);
            return false;
        }
        // Counted in half symbols to stay whole: 1 gives 2, 1.5 gives 3, 2 gives 4.
        f.stop_halves = static_cast<int>(v * 2);
    }
    format = f;
    return true;
}

}  // namespace fsktools
