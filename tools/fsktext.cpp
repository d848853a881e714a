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
#include "tools/kiss_server.h"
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
    const auto writeText = [](const std::string& text) {
        fsktools::writeAllOrExit("fsktext", text.data(), text.size());
    };
    const auto verbose = [&opt](const std::string& line) {
        if (opt.verbose) {
            std::fputs(line.c_str(), stderr);
        }
    };
    fsk::link::CallerIdParser callerid([&](const fsk::link::CallerIdMessage& m) {
        writeText(fsktext::callerIdText(m));
        // Said whether or not -v was given: the fields above may be wrong.
        std::fputs(fsktext::callerIdWarning(m).c_str(), stderr);
    });
    fsktext::Decoder serial(
        [&](const fsktext::Event& event) {
            if (event.kind == fsktext::Event::Kind::Byte) {
                if (opt.link == fsktext::Link::CallerId) {
                    callerid.feed(event.byte);
                } else {
                    // One write per byte: a reader at the end of the pipe sees each byte as
                    // soon as it is decoded.
                    fsktools::writeAllOrExit("fsktext", &event.byte, 1);
                }
                return;
            }
            if (event.kind == fsktext::Event::Kind::CarrierLost ||
                event.kind == fsktext::Event::Kind::EndOfTransmission) {
                callerid.end();
            }
            verbose(fsktext::describe(event, opt.rate_hz));
        },
        opt.format);
    fsk::link::SameDecoder same([&](const fsk::link::SameMessage& m) {
        writeText(fsktext::sameText(m));
        verbose(fsktext::describeSame(m));
    });
    fsk::link::SyncDecoder sync(
        [&](const fsk::link::SyncEvent& event) {
            if (opt.link == fsktext::Link::Same) {
                same.feed(event);
            } else if (event.kind == fsk::link::SyncEvent::Kind::Byte) {
                fsktools::writeAllOrExit("fsktext", &event.byte, 1);
            }
            verbose(fsktext::describe(event, opt.rate_hz));
        },
        {opt.sync_byte});
    fsktools::KissServer kiss;
    const bool serving = !opt.kiss.empty();
    if (serving) {
        if (!kiss.listen(opt.kiss, error)) {
            std::fprintf(stderr, "fsktext: --kiss %s\n", error.c_str());
            return cli::kStatusFailure;
        }
        std::fprintf(stderr, "fsktext: serving KISS on %s\n", kiss.address().c_str());
    }
    fsk::link::HdlcFormat hdlc_format;
    hdlc_format.fix_bits = opt.fix_bits;
    fsk::link::HdlcDecoder hdlc(
        [&](const fsk::link::HdlcFrame& f) {
            verbose(fsktext::describeFrame(f, opt.rate_hz));
            if (!f.crc_ok) {
                return;
            }
            writeText(fsktext::ax25Text(f));
            if (serving) {
                kiss.send(f.bytes);
            }
        },
        hdlc_format);
    const bool ax25 = opt.link == fsktext::Link::Ax25;
    const bool synchronous = opt.link == fsktext::Link::Sync || opt.link == fsktext::Link::Same;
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
            if (errno == EINTR) {
                continue;
            }
            fail("read error on standard input");
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (ax25) {
                hdlc.feed(buf[i]);
            } else if (synchronous) {
                sync.feed(buf[i]);
            } else {
                serial.feed(buf[i]);
            }
        }
    }
    if (ax25) {
        hdlc.finish();
        // A client still taking the last frames gets a second to do so.
        kiss.close(1000);
        verbose(fsktext::describeCounts(hdlc.counts()));
        if (kiss.dropped() > 0) {
            std::fprintf(stderr, "fsktext: %" PRIu64 " KISS clients dropped for falling behind\n",
                         kiss.dropped());
        }
        return 0;
    }
    if (synchronous) {
        sync.finish();
        same.finish();
        if (opt.verbose) {
            std::fprintf(stderr, "fsktext: %" PRIu64 " preambles, %" PRIu64 " bytes\n",
                         sync.synchronisations(), sync.bytes());
        }
        return 0;
    }
    serial.finish();
    callerid.end();
    if (opt.verbose) {
        const auto& c = serial.counts();
        std::fprintf(stderr,
                     "fsktext: %" PRIu64 " transmissions, %" PRIu64 " bytes, %" PRIu64
                     " framing errors, %" PRIu64 " re-acquisitions, %" PRIu64 " aborted\n",
                     c.transmissions, c.bytes, c.framing_errors, c.reacquisitions, c.aborted);
    }
    return 0;
}
