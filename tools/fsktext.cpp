// fsktext: turns fskdemod's output characters back into the bytes that were sent.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/cli.h"
#include "tools/fsktext_lib.h"
#include "tools/stream_io.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fsktext: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

}  // namespace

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
    fsktext::Decoder decoder(
        [&opt](const fsktext::Event& event) {
            if (event.kind == fsktext::Event::Kind::Byte) {
                // One write per byte: a reader at the end of the pipe sees each byte as soon
                // as it is decoded.
                fsktools::writeAllOrExit("fsktext", &event.byte, 1);
            } else if (opt.verbose) {
                std::fputs(fsktext::describe(event, opt.rate_hz).c_str(), stderr);
            }
        },
        opt.format);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("read error on standard input");
        }
        for (ssize_t i = 0; i < n; ++i) {
            decoder.feed(buf[i]);
        }
    }
    decoder.finish();
    if (opt.verbose) {
        const auto& c = decoder.counts();
        std::fprintf(stderr,
                     "fsktext: %" PRIu64 " transmissions, %" PRIu64 " bytes, %" PRIu64
                     " framing errors, %" PRIu64 " re-acquisitions, %" PRIu64 " aborted\n",
                     c.transmissions, c.bytes, c.framing_errors, c.reacquisitions, c.aborted);
    }
    return 0;
}
