// fsktext's option parsing and its verbose report of the decoder's events.
#include "tools/fsktext_lib.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "tools/cli.h"
#include "tools/serial_options.h"

namespace fsktext {

// Builds the position first, since all reported kinds share it, then picks the wording. A Byte
// event gives an empty string, and the end of a transmission gives a line with its counts instead
// of a single position.
std::string describe(const Event& event, double rate_hz) {
    const bool end = event.kind == Event::Kind::EndOfTransmission;
    char at[96];
    const int n = std::snprintf(at, sizeof at,
                                end ? "%" PRIu64 " characters" : "character %" PRIu64, event.index);
    // Appends the time over the terminating null of the position, at offset n. A character stands
    // for 480 samples, so index 100 at 48000 Hz gives 100 * 480 / 48000 = 1.00 s. With a rate of 0
    // the position stays in characters alone.
    if (rate_hz > 0 && n > 0) {
        std::snprintf(at + n, sizeof at - n, " (%.2f s)",
                      static_cast<double>(event.index) * 480.0 / rate_hz);
    }
    // Each case below either sets this or returns, so it is no longer null when the shared line is
    // formatted. A new event kind has to do one or the other.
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
            // after_error tells framing regained within a transmission from framing found without
            // an error before it.
            what = event.after_error ? "framing found again, start bit at"
                                     : "framing found, start bit at";
            break;
        case Event::Kind::Aborted:
            what = "byte cut short at";
            break;
        case Event::Kind::Byte:
            return {};
        // Returns its own line, as the shared format below has no room for counts. Here `at` reads
        // as a length, such as "100 characters (1.00 s)", not as the place of one character.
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

// The counterpart of the function above for synchronous bytes, with the same 480 samples per
// character. Byte events give an empty string, so a caller can pass on every event and print what
// is not empty.
std::string describe(const fsk::link::SyncEvent& event, double rate_hz) {
    using Kind = fsk::link::SyncEvent::Kind;
    if (event.kind == Kind::Byte) {
        return {};
    }
    char at[96];
    const int n = std::snprintf(at, sizeof at, "character %" PRIu64, event.index);
    if (rate_hz > 0 && n > 0) {
        std::snprintf(at + n, sizeof at - n, " (%.2f s)",
                      static_cast<double>(event.index) * 480.0 / rate_hz);
    }
    // Only Byte has been ruled out by now, so any kind other than Synchronised is worded as an end
    // of synchronisation. `carrier` then decides whether the loss is put down to the carrier.
    const char* what = event.kind == Kind::Synchronised
                           ? (event.inverted ? "preamble found (tones inverted), bytes from"
                                             : "preamble found, bytes from")
                       : event.carrier ? "synchronisation lost with the carrier at"
                                       : "synchronisation ended at";
    char line[192];
    std::snprintf(line, sizeof line, "fsktext: transmission %" PRIu64 ": %s %s\n",
                  event.transmission, what, at);
    return line;
}

std::string sameText(const fsk::link::SameMessage& m) {
    return m.text + "\n";
}

// Builds the report line by line and stops early where there is nothing more to tell: an end of
// message has no header fields, and text that did not parse as a header gets a line giving the
// expected form. The voting line comes first in all cases.
std::string describeSame(const fsk::link::SameMessage& m) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "fsktext: SAME: %d of %d copies voted, %d byte positions differed\n", m.copies,
                  fsk::link::SameDecoder::kCopies, m.disagreements);
    std::string out = line;
    if (m.kind == fsk::link::SameMessage::Kind::EndOfMessage) {
        return out + "fsktext: SAME: end of message\n";
    }
    // Must stay ahead of the dereference below, because the header is absent when the text did not
    // parse.
    if (!m.header) {
        return out +
               "fsktext: SAME: not a header of the form "
               "ZCZC-ORG-EEE-PSSCCC+TTTT-JJJHHMM-LLLLLLLL-\n";
    }
    const auto& h = *m.header;
    // An empty name means the code has no known meaning, and then the code is printed alone,
    // without empty brackets.
    auto named = [](const std::string& code, const std::string& name) {
        return name.empty() ? code : code + " (" + name + ")";
    };
    out += "fsktext: SAME: originator " +
           named(h.originator, fsk::link::sameOriginatorName(h.originator)) + "\n";
    out += "fsktext: SAME: event " + named(h.event, fsk::link::sameEventName(h.event)) + "\n";
    out += "fsktext: SAME: locations";
    for (const auto& l : h.locations) {
        out += " " + l;
    }
    // The leading newline ends the locations line, which the loop above leaves open because the
    // number of locations varies. The purge time is split into hours and minutes: 90 becomes "1 h
    // 30 min".
    std::snprintf(line, sizeof line,
                  "\nfsktext: SAME: purge after %d h %02d min\n"
                  "fsktext: SAME: issued day %03d %02d:%02d UTC\n",
                  h.purge_minutes / 60, h.purge_minutes % 60, h.issue_day, h.issue_hour,
                  h.issue_minute);
    out += line;
    return out + "fsktext: SAME: sender " + h.sender + "\n";
}

// Marks a doubtful message in its own text, so that a reader of standard output alone can tell.
// Being incomplete is tested first and hides the checksum result, since a message cut short has no
// checksum worth judging.
std::string callerIdText(const fsk::link::CallerIdMessage& m) {
    std::string out = fsk::link::describeCallerId(m);
    if (!m.complete) {
        out += "INCOMPLETE\n";
    } else if (!m.checksum_ok) {
        out += "CHECKSUM=BAD\n";
    }
    return out + "\n";
}

std::string callerIdWarning(const fsk::link::CallerIdMessage& m) {
    const char* format = m.format == fsk::link::CallerIdMessage::Format::Sdmf ? "SDMF" : "MDMF";
    // The second byte is the message's length field, which leaves out the type byte, itself and
    // the checksum, hence the 3: a length of 18 means 21 bytes in all. It can be read only once
    // two bytes have arrived; until then the total is unknown and given as 0.
    const std::size_t want = m.bytes.size() >= 2 ? m.bytes[1] + 3u : 0;
    char line[192];
    if (!m.complete) {
        std::snprintf(line, sizeof line,
                      "fsktext: caller ID: %s message cut short after %zu of %zu bytes\n", format,
                      m.bytes.size(), want);
    } else if (!m.checksum_ok) {
        std::snprintf(line, sizeof line,
                      "fsktext: caller ID: %s message of %zu bytes fails its checksum; its "
                      "fields are given as received\n",
                      format, m.bytes.size());
    } else {
        // A complete message with a good checksum needs no warning, which the empty string tells
        // the caller.
        return {};
    }
    return line;
}

// Gives an empty string for a frame that failed its check, so its contents never reach the text
// output; describeFrame() reports such a frame instead. A frame that passed but does not parse as
// AX.25 is shown as hex: bytes 0x01 0xFF become "[not AX.25: 01 ff]".
std::string ax25Text(const fsk::link::HdlcFrame& f) {
    if (!f.crc_ok) {
        return {};
    }
    if (const auto frame = fsk::link::parseAx25(f.bytes)) {
        return fsk::link::formatAx25(*frame) + "\n";
    }
    std::string out = "[not AX.25:";
    for (uint8_t b : f.bytes) {
        // Room for exactly a space, two hex digits and the terminating null.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        out += hex;
    }
    return out + "]\n";
}

// Gives both ends of the frame in characters, but the time of its start only: a start at character
// 50 and 48000 Hz gives 0.50 s.
std::string describeFrame(const fsk::link::HdlcFrame& f, double rate_hz) {
    char at[96];
    const int n =
        std::snprintf(at, sizeof at, "characters %" PRIu64 " to %" PRIu64, f.start, f.end);
    if (rate_hz > 0 && n > 0) {
        std::snprintf(at + n, sizeof at - n, " (%.2f s)",
                      static_cast<double>(f.start) * 480.0 / rate_hz);
    }
    char line[224];
    // The failed check is tested first, so the repaired bit is named only for a frame whose check
    // now holds.
    if (!f.crc_ok) {
        std::snprintf(line, sizeof line,
                      "fsktext: transmission %" PRIu64
                      ": frame of %zu bytes at %s fails its "
                      "check; not printed\n",
                      f.transmission, f.bytes.size(), at);
    } else if (f.fixed) {
        std::snprintf(line, sizeof line,
                      "fsktext: transmission %" PRIu64
                      ": frame of %zu bytes at %s fixed by "
                      "inverting received bit %zu\n",
                      f.transmission, f.bytes.size(), at, f.fixed_bit);
    } else {
        std::snprintf(line, sizeof line,
                      "fsktext: transmission %" PRIu64 ": frame of %zu bytes at %s\n",
                      f.transmission, f.bytes.size(), at);
    }
    return line;
}

std::string describeCounts(const fsk::link::HdlcCounts& c) {
    // Large enough for all eight counters at their full 20 digits together with the words around
    // them.
    char line[320];
    std::snprintf(
        line, sizeof line,
        "fsktext: %" PRIu64 " frames (%" PRIu64 " fixed), %" PRIu64 " failed their check, %" PRIu64
        " too short, %" PRIu64 " not whole bytes, %" PRIu64 " aborted, %" PRIu64
        " cut short, %" PRIu64 " too long\n",
        c.frames, c.fixed, c.bad_crc, c.short_frames, c.misaligned, c.aborted, c.cut, c.overruns);
    return line;
}

namespace {

// Every option's value as written, checked after CLI11 has sorted out the syntax, so that
// each message says what was expected in the tool's own words.
struct Words {
    std::string rate, sync, fix_bits, kiss;
    bool same = false, callerid = false, ax25 = false;
    fsktools::SerialWords serial;
};

// CLI11 keeps references to `w` and `verbose` and writes to them while parsing, so both must live
// as long as `app` is used. usage() and parseOptions() share this function, which keeps the help
// text in step with what is accepted.
void defineOptions(CLI::App& app, Words& w, bool& verbose) {
    const std::string link = "What the characters carry (default: serial frames)";
    app.add_option("--sync", w.sync,
                   "synchronous bytes (no start or stop bits, least\nsignificant bit first) "
                   "after a preamble of BYTE\nrepeated, such as 0xAB")
        ->option_text("BYTE")
        ->group(link);
    app.add_flag("--same", w.same,
                 "NOAA SAME: synchronous bytes after 0xAB; each\nheader and end of message "
                 "voted over its three\ncopies and printed once as sent")
        ->group(link);
    app.add_flag("--callerid", w.callerid,
                 "caller ID (Bell 202, 8-N-1): SDMF and MDMF\nmessages as NAME=value lines, "
                 "a failed checksum\nsaid")
        ->group(link);
    app.add_flag("--ax25", w.ax25,
                 "AX.25 packet radio (APRS): HDLC frames in NRZI,\none monitor line each "
                 "(SOURCE>DEST,PATH:info); a\nframe failing its check is not printed")
        ->group(link);
    app.add_option("--fix-bits", w.fix_bits,
                   "--ax25: 1 tries inverting each single bit of a\nframe failing its check "
                   "(default 0)")
        ->option_text("N")
        ->group(link);
    app.add_option("--kiss", w.kiss,
                   "--ax25: serve the frames as KISS over TCP too, on\nthe loopback unless "
                   "HOST is given (PORT 0: any\nfree port, said on standard error)")
        ->option_text("[HOST:]PORT")
        ->group(link);
    app.description(
        "Decodes asynchronous serial frames (start bits 0, data bits least significant\n"
        "first, stop bits 1) from fskdemod's output characters and writes the bytes on\n"
        "standard output as they complete. The framing is found from the frames' start\n"
        "and stop bits, at the start of a transmission and again after a framing error;\n"
        "while it is being confirmed a byte may come out up to eight characters late.\n"
        "A closing line ends one transmission; decoding continues with the next.\n"
        "--sync, --same, --callerid and --ax25 decode synchronous bytes, SAME\n"
        "messages, caller ID messages and AX.25 frames instead.");
    app.add_flag("-v,--verbose", verbose,
                 "on standard error: each carrier found and lost,\n"
                 "framing found, framing error and aborted byte with\n"
                 "its position; the counts of each transmission; the\n"
                 "totals at the end");
    app.add_option("--rate", w.rate,
                   "sample rate of the signal, to give positions in\n"
                   "seconds too (480 samples per character)")
        ->option_text("HZ");
    fsktools::addSerialOptions(app, w.serial);
    fsktools::cli::configure(
        app, "fsktext", "fskdemod < signal.raw | fsktext [OPTION]...",
        "Exit status: 0 success, 1 read or write error or no --kiss socket, 2 bad\noption.");
}

}  // namespace

// Sets up the options only to have CLI11 format them; nothing is parsed, and the local values are
// discarded.
std::string usage() {
    CLI::App app;
    Words w;
    bool verbose = false;
    defineOptions(app, w, verbose);
    return app.help();
}

// Works on a local `opt` and copies it to `out` only on success or for help and version. On false,
// `error` holds the message and `out` is as the caller left it. Checks run in a fixed order, so
// with several mistakes only the first one found is reported.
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
    if (!fsktools::serialFormat(app, w.serial, opt.format, error)) {
        return false;
    }
    // Adds the flags up as 0 or 1: --same with --ax25 gives 2 and is refused. --sync is counted by
    // its presence, not by its text, so an empty value still counts as given. With at most one
    // link chosen, the assignments to opt.link further down cannot overwrite each other.
    const int links = (app.count("--sync") > 0) + w.same + w.callerid + w.ax25;
    if (links > 1) {
        error = "give only one of --sync, --same, --callerid and --ax25";
        return false;
    }
    if (links == 1) {
        // These names must match options that addSerialOptions() defines, because CLI11's count()
        // throws for a name it does not know.
        for (const char* name : {"--data-bits", "--start-bits", "--stop-bits", "--baudot"}) {
            if (app.count(name)) {
                error = std::string(name) + " is for serial frames; " +
                        (w.callerid ? "--callerid takes 8-N-1"
                         : w.ax25   ? "AX.25 frames have none"
                                    : "synchronous bytes have none");
                return false;
            }
        }
    }
    // Refused rather than ignored, so that nobody believes frames are being repaired or served
    // when another link is decoded.
    for (const char* name : {"--fix-bits", "--kiss"}) {
        if (app.count(name) && !w.ax25) {
            error = std::string(name) + " needs --ax25";
            return false;
        }
    }
    if (app.count("--fix-bits")) {
        long long n = 0;
        // The bounds 0 and 1 are enforced here, so the narrowing to int below loses nothing.
        if (!cli::parseWhole(w.fix_bits, 0, 1, n)) {
            error = cli::badValue("--fix-bits", "expected 0 or 1", w.fix_bits);
            return false;
        }
        opt.fix_bits = static_cast<int>(n);
    }
    if (app.count("--kiss")) {
        // An empty value has to be refused here because main() takes an empty opt.kiss to mean
        // that no server is wanted. Otherwise the text is passed on as written, and a bad address
        // shows up only when main() calls listen().
        if (w.kiss.empty()) {
            error = cli::badValue("--kiss", "expected [HOST:]PORT", w.kiss);
            return false;
        }
        opt.kiss = w.kiss;
    }
    if (w.ax25) {
        opt.link = Link::Ax25;
    }
    if (app.count("--sync")) {
        long long byte = -1;
        const std::string& v = w.sync;
        // Needs at least one character after the prefix; a bare "0x" goes to the decimal branch.
        const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
        if (hex) {
            char* end = nullptr;
            byte = std::strtoll(v.c_str() + 2, &end, 16);
            // strtoll stops at the first character that is not a hex digit, so anything left over
            // refuses the value, and the length limit allows at most two characters after the
            // prefix. "0xAB" gives 171, while "0x1AB" is too long and "0xAG" stops at the G.
            if (*end != '\0' || v.size() > 4) {
                byte = -1;
            }
        } else if (!cli::parseWhole(v, 0, 255, byte)) {
            byte = -1;
        }
        // Both branches report failure as -1, so this one test covers bad syntax and bad range,
        // and the cast to uint8_t below always fits.
        if (byte < 0 || byte > 255) {
            error = cli::badValue("--sync", "expected a byte, 0 to 255 or 0x00 to 0xFF", v);
            return false;
        }
        opt.link = Link::Sync;
        opt.sync_byte = static_cast<uint8_t>(byte);
    }
    if (w.same) {
        opt.link = Link::Same;
    }
    if (w.callerid) {
        opt.link = Link::CallerId;
    }
    // The order matters: parseNumber() has to fill in opt.rate_hz before the range is tested. Zero
    // is refused when given explicitly, since describe() and describeFrame() leave out the seconds
    // unless the rate is above 0.
    if (app.count("--rate") &&
        (!cli::parseNumber(w.rate, opt.rate_hz) || opt.rate_hz <= 0 || opt.rate_hz > 1e9)) {
        error =
            cli::badValue("--rate", "expected a number of Hz above 0, at most 1000000000", w.rate);
        return false;
    }
    // Reached only when every check has passed, so the caller never sees half-checked options.
    out = opt;
    return true;
}

}  // namespace fsktext
