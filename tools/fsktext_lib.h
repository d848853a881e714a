// fsktext's options and its verbose report of the text decoder's events.
#pragma once

#include <string>

#include "link/ax25.h"
#include "link/callerid.h"
#include "link/hdlc_decoder.h"
#include "link/same.h"
#include "link/sync_decoder.h"
#include "rx/text_decoder.h"

namespace fsktext {

using fsk::rx::Counts;
using fsk::rx::Decoder;
using fsk::rx::Event;
using fsk::rx::SerialFormat;

// What the characters carry: asynchronous serial bytes, synchronous bytes after a sync-byte
// preamble, SAME messages (synchronous, sync byte 0xAB), caller ID messages (8-N-1) or AX.25
// frames (HDLC, NRZI).
enum class Link { Serial, Sync, Same, CallerId, Ax25 };

struct Options {
    SerialFormat format;
    Link link = Link::Serial;
    uint8_t sync_byte = 0xAB;
    int fix_bits = 0;  // AX.25: 1 tries inverting each single bit of a frame failing its check
    std::string kiss;  // AX.25: "[HOST:]PORT" to serve the frames on as KISS; empty: none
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
// The same for the synchronous decoder's events (none for bytes).
std::string describe(const fsk::link::SyncEvent& event, double rate_hz);

// What standard output shows of a SAME message: the text as voted and a newline.
std::string sameText(const fsk::link::SameMessage& m);
// Its verbose report: the copies voted, the positions they differed at, the fields by name;
// or why the header's fields do not parse.
std::string describeSame(const fsk::link::SameMessage& m);
// What standard output shows of a caller ID message: its fields as NAME=value lines, then
// CHECKSUM=BAD or INCOMPLETE where so, then an empty line.
std::string callerIdText(const fsk::link::CallerIdMessage& m);
// The warning on standard error for a message whose checksum fails or that was cut short;
// empty for a good one.
std::string callerIdWarning(const fsk::link::CallerIdMessage& m);

// What standard output shows of an HDLC frame whose check passed: its monitor line and a
// newline; a frame that is not AX.25 as its bytes in hex, in brackets. Empty for a frame whose
// check failed.
std::string ax25Text(const fsk::link::HdlcFrame& f);
// The verbose report of a frame: where it lay, its length, fixed or failed.
std::string describeFrame(const fsk::link::HdlcFrame& f, double rate_hz);
// The verbose totals of the HDLC decoder.
std::string describeCounts(const fsk::link::HdlcCounts& c);

}  // namespace fsktext
