// fsktext: turns fskdemod's output characters back into the bytes that were sent.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/fsktext_lib.h"
#include "tools/kiss_server.h"
#include "tools/link_output.h"
#include "tools/stream_io.h"

namespace {

// Takes the cause from errno, so it must follow the failed call directly, with nothing in between
// that could change errno. It leaves through std::exit, so main's locals are not destroyed and
// link.finish() is not reached.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fsktext: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

}  // namespace

// Options are settled first, then the KISS socket is opened, so a bad option or an unusable
// address ends the run before any input is read. After that each input character goes through
// link.feed(), and results come back through the sinks.
int main(int argc, char** argv) {
    namespace cli = fsktools::cli;
    fsktext::Options opt;
    std::string error;
    if (!fsktext::parseOptions(argc, argv, opt, error)) {
        return cli::usageError("fsktext", error);
    }
    if (opt.help || opt.version) {
        return cli::printText("fsktext",
                              opt.help ? fsktext::usage() : cli::versionLine("fsktext") + "\n");
    }
    fsktools::KissServer kiss;
    const bool serving = !opt.kiss.empty();
    if (serving) {
        if (!kiss.listen(opt.kiss, error)) {
            std::fprintf(stderr, "fsktext: --kiss %s\n", error.c_str());
            return cli::kStatusFailure;
        }
        std::fprintf(stderr, "fsktext: serving KISS on %s\n", kiss.address().c_str());
    }
    fsktext::LinkOutput::Sinks sinks;
    sinks.text = [](const std::string& text) {
        fsktools::writeAllOrExit("fsktext", text.data(), text.size());
    };
    sinks.warning = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
    // Holds opt by reference, which works because opt is declared before link and so outlives it.
    sinks.verbose = [&opt](const std::string& line) {
        if (opt.verbose) {
            std::fputs(line.c_str(), stderr);
        }
    };
    // Without --kiss the frame sink stays unset and kiss is never asked to send.
    if (serving) {
        sinks.frame = [&kiss](const std::vector<uint8_t>& frame) { kiss.send(frame); };
    }
    fsktext::LinkOutput link(opt, std::move(sinks));
    char buf[4096];
    for (;;) {
        if (serving) {
            // Clients are accepted and served while the input is awaited.
            kiss.waitReadable(STDIN_FILENO);
        }
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal interrupted the wait before any data arrived, so nothing is lost by
            // starting the round again.
            if (errno == EINTR) {
                continue;
            }
            fail("read error on standard input");
        }
        for (ssize_t i = 0; i < n; ++i) {
            link.feed(buf[i]);
        }
    }
    // Must come before kiss.close(), so that a frame completed only by the end of input can still
    // be sent to the clients.
    link.finish();
    if (serving) {
        // A client still taking the last frames gets a second to do so.
        kiss.close(1000);
        if (kiss.dropped() > 0) {
            std::fprintf(stderr, "fsktext: %" PRIu64 " KISS clients dropped for falling behind\n",
                         kiss.dropped());
        }
    }
    return 0;
}
