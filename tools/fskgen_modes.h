// fskgen's modes: one row a mode (tones, baud, framing), and the symbols each framing sends.
// Symbols are '1' mark, '0' space and '-' silence (no tone); a framing with 1.5 stop bits is
// sent in half symbols, each bit as two.
#pragma once

#include <string>
#include <string_view>

namespace fskgen {

enum class Framing {
    Serial,    // asynchronous frames: start bit, data bits least significant first, stop bits
    Same,      // NOAA SAME: preamble and header three times, then NNNN three times
    CallerId,  // Bell 202 caller ID: channel seizure, mark, SDMF or MDMF message in 8-N-1
    Ax25,      // AX.25 UI frames in HDLC: flags, stuffed bits, NRZI
};

struct Mode {
    const char* names;  // the name, then its aliases, separated by '|'
    double baud;
    double mark_hz, space_hz;
    Framing framing;
    int data_bits;
    int stop_halves;  // stop bits in halves: 2, 3 or 4
    bool baudot;
};

// The mode a name or alias stands for, or nullptr.
const Mode* findMode(std::string_view name);
// Every mode's names, for help and messages ("rtty, tdd, 300 (bell103), ...").
std::string modeList();

// The symbols that send `text` in `mode`'s framing: for Serial the bytes (Baudot: the text
// through ITA2, letters and figures shifts as needed, characters it lacks left out), for Same
// a header "ZCZC-...-", for CallerId "MMDDHHMM,NUMBER[,NAME]" (a name sends MDMF, none SDMF;
// O or P for the number or name sends that reason for its absence). symbols_per_bit: 2 when
// the framing needs half symbols (1.5 stop bits), else 1. False with a message when the text
// does not fit the framing.
bool modeSymbols(const Mode& mode, const std::string& text, long idle_symbols, std::string& symbols,
                 int& symbols_per_bit, std::string& error);

// The symbols that send one AX.25 UI frame per line of `text` (monitor lines,
// SOURCE>DEST[,DIGI[*]...]:info; empty lines skipped) as HDLC in NRZI: `preamble_flags` flags,
// each frame followed by a flag, then two more flags. False with a message naming the line
// when a line is not a monitor line or there is none.
bool ax25Symbols(const std::string& text, long preamble_flags, std::string& symbols,
                 std::string& error);
// The flags AX.25 sends before the first frame by default at `baud`: 0.3 s worth, at least 8.
long ax25PreambleFlags(double baud);

// ITA2 codes of a text as a teleprinter would be sent it: a letters shift first, then
// figures and letters shifts where the text changes case of shift (a space returns to
// letters, as receivers unshift on space). Characters ITA2 lacks are left out; lower case is
// sent as upper case.
std::string ita2Encode(const std::string& text);

}  // namespace fskgen
