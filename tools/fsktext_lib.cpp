// fsktext's option parsing and its verbose report of the decoder's events.
#include "tools/fsktext_lib.h"

#include <cinttypes>
#include <cstdio>

#include "tools/cli.h"

namespace fsktext {

std::string describe(const Event& event, double rate_hz) {
    const bool end = event.kind == Event::Kind::EndOfTransmission;
    char at[96];
    const int n = std::snprintf(at, sizeof at,
                                end ? "%" PRIu64 " characters" : "character %" PRIu64, event.index);
    if (rate_hz > 0 && n > 0) {
        std::snprintf(at + n, sizeof at - n, " (%.2f s)",
                      static_cast<double>(event.index) * 480.0 / rate_hz);
    }
    const char* what = nullptr;
    switch (event.kind) {
        case Event::Kind::CarrierFound:
            what = "carrier found at";
            break;
        case Event::Kind::CarrierLost:
            what = "carrier lost at";
            break;
        case Event::Kind::FramingError:
            what = "framing error at";
            break;
        case Event::Kind::Synchronised:
            what = event.after_error ? "framing found again, start bit at"
                                     : "framing found, start bit at";
            break;
        case Event::Kind::Aborted:
            what = "byte cut short at";
            break;
        case Event::Kind::Byte:
            return {};
        case Event::Kind::EndOfTransmission: {
            const Counts& c = event.counts;
            char line[256];
            std::snprintf(
                line, sizeof line,
                "fsktext: transmission %" PRIu64 ": ended after %s: %" PRIu64 " bytes, %" PRIu64
                " framing errors, %" PRIu64 " re-acquisitions, %" PRIu64 " aborted\n",
                event.transmission, at, c.bytes, c.framing_errors, c.reacquisitions, c.aborted);
            return line;
        }
    }
    char line[192];
    std::snprintf(line, sizeof line, "fsktext: transmission %" PRIu64 ": %s %s\n",
                  event.transmission, what, at);
    return line;
}

namespace {

// Every option's value as written, checked after CLI11 has sorted out the syntax, so that
// each message says what was expected in the tool's own words.
struct Words {
    std::string data_bits, rate;
};

void defineOptions(CLI::App& app, Words& w, bool& verbose) {
    app.description(
        "Decodes asynchronous serial frames (start bit 0, data bits least significant\n"
        "first, stop bit 1) from fskdemod's output characters and writes the bytes on\n"
        "standard output as they complete. The framing is found from the frames' start\n"
        "and stop bits, at the start of a transmission and again after a framing error;\n"
        "while it is being confirmed a byte may come out up to two characters late.\n"
        "A closing line ends one transmission; decoding continues with the next.");
    app.add_option("-b,--data-bits", w.data_bits, "data bits per frame, 5 to 8 (default 8)")
        ->option_text("N");
    app.add_flag("-v,--verbose", verbose,
                 "on standard error: each carrier found and lost,\n"
                 "framing found, framing error and aborted byte with\n"
                 "its position; the counts of each transmission; the\n"
                 "totals at the end");
    app.add_option("--rate", w.rate,
                   "sample rate of the signal, to give positions in\n"
                   "seconds too (480 samples per character)")
        ->option_text("HZ");
    fsktools::cli::configure(app, "fsktext", "fskdemod < signal.raw | fsktext [OPTION]...",
                             "Exit status: 0 success, 1 read or write error, 2 bad option.");
}

}  // namespace

std::string usage() {
    CLI::App app;
    Words w;
    bool verbose = false;
    defineOptions(app, w, verbose);
    return app.help();
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
    namespace cli = fsktools::cli;
    CLI::App app;
    Words w;
    Options opt;
    defineOptions(app, w, opt.verbose);
    if (const auto outcome = cli::parseFlags(app, argc, argv, opt, error);
        outcome != cli::Outcome::Run) {
        if (outcome == cli::Outcome::Error) {
            return false;
        }
        out = opt;  // help or version asked for
        return true;
    }
    long long n = 0;
    if (app.count("--data-bits")) {
        if (!cli::parseWhole(w.data_bits, 5, 8, n)) {
            error = cli::badValue("--data-bits", cli::wholeRange(5, 8), w.data_bits);
            return false;
        }
        opt.data_bits = static_cast<int>(n);
    }
    if (app.count("--rate") &&
        (!cli::parseNumber(w.rate, opt.rate_hz) || opt.rate_hz <= 0 || opt.rate_hz > 1e9)) {
        error =
            cli::badValue("--rate", "expected a number of Hz above 0, at most 1000000000", w.rate);
        return false;
    }
    out = opt;
    return true;
}

}  // namespace fsktext
