// The link layer's decoders wired for a program (see link_output.h).
#include "tools/link_output.h"

#include <cinttypes>
#include <cstdio>

namespace fsktext {

namespace {

fsk::link::HdlcFormat hdlcFormat(const Options& o) {
    fsk::link::HdlcFormat f;
    f.fix_bits = o.fix_bits;
    return f;
}

}  // namespace

// The callbacks capture `this`, so a LinkOutput must stay where it was built: those of a copied or
// moved object would still point at the old one. They run only once a decoder has something to
// report, and `opt_.link` is looked up then, since two modes share each of `serial_` and `sync_`.
LinkOutput::LinkOutput(const Options& options, Sinks sinks)
    : opt_(options),
      sinks_(std::move(sinks)),
      callerid_([this](const fsk::link::CallerIdMessage& m) {
          text(callerIdText(m));
          // Said whether or not -v was given: the fields above may be wrong.
          if (const std::string w = callerIdWarning(m); !w.empty()) {
              sinks_.warning(w);
          }
      }),
      serial_(
          [this](const Event& event) {
              if (event.kind == Event::Kind::Byte) {
                  // Caller ID bytes are not printed themselves: the parser gathers them, and text
                  // comes out through its own callback.
                  if (opt_.link == Link::CallerId) {
                      callerid_.feed(event.byte);
                  } else {
                      // One at a time: a reader at the end of the pipe sees each byte as soon
                      // as it is decoded.
                      text(std::string(1, static_cast<char>(event.byte)));
                  }
                  return;
              }
              // A message cannot go on past the end of its transmission, so the parser is closed
              // before the event is reported. In serial mode it has been fed nothing.
              if (event.kind == Event::Kind::CarrierLost ||
                  event.kind == Event::Kind::EndOfTransmission) {
                  callerid_.end();
              }
              sinks_.verbose(describe(event, opt_.rate_hz));
          },
          options.format),
      same_([this](const fsk::link::SameMessage& m) {
          text(sameText(m));
          sinks_.verbose(describeSame(m));
      }),
      sync_(
          [this](const fsk::link::SyncEvent& event) {
              // The SAME decoder gets every event, not just the bytes; plain synchronous output
              // needs the bytes alone.
              if (opt_.link == Link::Same) {
                  same_.feed(event);
              } else if (event.kind == fsk::link::SyncEvent::Kind::Byte) {
                  text(std::string(1, static_cast<char>(event.byte)));
              }
              sinks_.verbose(describe(event, opt_.rate_hz));
          },
          {options.sync_byte}),
      hdlc_(
          [this](const fsk::link::HdlcFrame& f) {
              sinks_.verbose(describeFrame(f, opt_.rate_hz));
              // A frame that failed its check appears in the verbose report only: it is neither
              // printed, counted nor passed to the frame sink.
              if (!f.crc_ok) {
                  return;
              }
              text(ax25Text(f));
              // Calling an empty std::function throws. The other three sinks are called untested,
              // so they must be set.
              if (sinks_.frame) {
                  sinks_.frame(f.bytes);
              }
          },
          hdlcFormat(options)) {}

void LinkOutput::text(const std::string& s) {
    // One call is one unit of `given()`: a byte in the serial and synchronous modes, a whole
    // message or frame in the others. Warnings are not counted.
    ++given_;
    sinks_.text(s);
}

void LinkOutput::feed(char c) {
    switch (opt_.link) {
        case Link::Ax25:
            hdlc_.feed(c);
            break;
        case Link::Sync:
        case Link::Same:
            sync_.feed(c);
            break;
        case Link::Serial:
        case Link::CallerId:
            serial_.feed(c);
            break;
    }
}

void LinkOutput::finish() {
    // Enough for the longest line below: five 64-bit counts of up to 20 digits, 77 characters of
    // text and the terminator make 178.
    char line[200];
    switch (opt_.link) {
        case Link::Ax25:
            hdlc_.finish();
            sinks_.verbose(describeCounts(hdlc_.counts()));
            break;
        case Link::Sync:
        case Link::Same:
            // Upstream first: whatever `sync_` still gives out on finishing passes through its
            // callback into `same_`, which must be open to take it. `serial_` and `callerid_`
            // below follow the same order.
            sync_.finish();
            same_.finish();
            std::snprintf(line, sizeof line, "fsktext: %" PRIu64 " preambles, %" PRIu64 " bytes\n",
                          sync_.synchronisations(), sync_.bytes());
            sinks_.verbose(line);
            break;
        case Link::Serial:
        case Link::CallerId: {
            serial_.finish();
            callerid_.end();
            const auto& c = serial_.counts();
            std::snprintf(line, sizeof line,
                          "fsktext: %" PRIu64 " transmissions, %" PRIu64 " bytes, %" PRIu64
                          " framing errors, %" PRIu64 " re-acquisitions, %" PRIu64 " aborted\n",
                          c.transmissions, c.bytes, c.framing_errors, c.reacquisitions, c.aborted);
            sinks_.verbose(line);
            break;
        }
    }
}

}  // namespace fsktext
