// The link layer's decoders wired for a program: the demodulator's characters in ("1", "0",
// "." one per symbol, a newline at the end of a transmission), the messages out as fsktext
// prints them: asynchronous serial bytes, synchronous bytes after a sync-byte preamble, SAME
// messages voted over their copies, caller ID fields, AX.25 frames in the monitor format.
// Text for standard output, warnings (a caller ID message that failed its check) and the -v
// report for standard error go to the sinks given; frames whose check passed also go to the
// frame sink (KISS). fsktext and fskrx's modes that carry more than serial text share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/fsktext_lib.h"

namespace fsktext {

class LinkOutput {
  public:
    struct Sinks {
        std::function<void(const std::string&)> text;            // standard output
        std::function<void(const std::string&)> warning;         // standard error, always
        std::function<void(const std::string&)> verbose;         // standard error, with -v only
        std::function<void(const std::vector<uint8_t>&)> frame;  // may be empty
    };

    LinkOutput(const Options& options, Sinks sinks);
    void feed(char c);
    // The end of the input: what is held is given out, then the totals to the verbose sink.
    void finish();
    // Messages, frames or bytes given out so far.
    uint64_t given() const { return given_; }

  private:
    void text(const std::string& s);

    Options opt_;
    Sinks sinks_;
    uint64_t given_ = 0;
    fsk::link::CallerIdParser callerid_;
    Decoder serial_;
    fsk::link::SameDecoder same_;
    fsk::link::SyncDecoder sync_;
    fsk::link::HdlcDecoder hdlc_;
};

}  // namespace fsktext
