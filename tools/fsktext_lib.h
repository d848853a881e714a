// fsktext's options and its verbose report of the text decoder's events.
#pragma once

#include <string>

#include "rx/text_decoder.h"

namespace fsktext {

using fsk::rx::Counts;
using fsk::rx::Decoder;
using fsk::rx::Event;
using fsk::rx::SerialFormat;

struct Options {
    SerialFormat format;
    bool verbose = false;
    bool help = false;
    bool version = false;
    double rate_hz = 0;  // 0: report positions in characters only
};

// Parses the command line (argv[0] is the program name). On error returns false with a
// message naming the option; -h/--help or --version set help or version and nothing else is
// checked.
bool parseOptions(int argc, char** argv, Options& out, std::string& error);
// Help text for --help.
std::string usage();

// One line (with its newline) of the verbose report of an event, as fsktext -v prints it;
// empty for events it does not report one by one (bytes). rate_hz > 0 adds seconds, counted
// at 480 samples per character.
std::string describe(const Event& event, double rate_hz);

}  // namespace fsktext
