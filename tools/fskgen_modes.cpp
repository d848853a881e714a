// fskgen's mode table and the framings' symbols.
#include "tools/fskgen_modes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "link/ax25.h"
#include "link/callerid.h"
#include "link/hdlc_decoder.h"
#include "link/same.h"

namespace fskgen {

namespace {

// Turns a text into a string of '1', '0' and '-' symbols for one of a fixed set of modes. findMode
// picks a row of the table, and modeSymbols switches on that row's framing to build serial frames
// (through ita2Encode for Baudot), SAME bursts, a caller ID message, or HDLC bits through
// ax25Symbols. The tones are carried in the table but play no part in the symbols. Nothing is kept
// between calls: symbols and messages go into the caller's strings, and failure is a false return.
constexpr double kSameBaud = 3125.0 / 6.0;  // 520.83 baud; the tones are 3 and 4 times it

// The array size must equal the number of rows: a larger one would add a row with null names,
// which findMode and modeList read. Only Framing::Serial takes its data and stop bits from here;
// the other framings have their layout fixed in modeSymbols, so changing those two columns in
// their rows alters no symbol.
constexpr std::array<Mode, 12> kModes{{
    {"rtty", 45.45, 2125.0, 2295.0, Framing::Serial, 5, 3, true},
    {"rtty50", 50.0, 2125.0, 2575.0, Framing::Serial, 5, 3, true},
    {"rtty75", 75.0, 2125.0, 2975.0, Framing::Serial, 5, 3, true},
    {"tdd", 45.45, 1400.0, 1800.0, Framing::Serial, 5, 4, true},
    {"300|bell103", 300.0, 1270.0, 1070.0, Framing::Serial, 8, 2, false},
    {"1200|bell202", 1200.0, 1200.0, 2200.0, Framing::Serial, 8, 2, false},
    {"v21", 300.0, 980.0, 1180.0, Framing::Serial, 8, 2, false},
    {"v23", 1200.0, 1300.0, 2100.0, Framing::Serial, 8, 2, false},
    {"same", kSameBaud, 4 * kSameBaud, 3 * kSameBaud, Framing::Same, 8, 0, false},
    {"callerid", 1200.0, 1200.0, 2200.0, Framing::CallerId, 8, 2, false},
    {"ax25|aprs", 1200.0, 1200.0, 2200.0, Framing::Ax25, 8, 0, false},
    {"ax25-300", 300.0, 1600.0, 1800.0, Framing::Ax25, 8, 0, false},
}};

// Compares whole parts only, so "bell" does not find "300|bell103". There the first bar is at 3
// and "300" is tried, then start is 4 and "bell103" is tried; start becomes 12, past the size of
// 11, and the loop ends.
bool nameMatches(std::string_view names, std::string_view name) {
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t bar = names.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? names.size() : bar;
        if (names.substr(start, end - start) == name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// One asynchronous frame of `byte`.
void appendFrame(std::string& out, unsigned byte, int data_bits, int stop_halves, int per_bit) {
    auto put = [&](char c, int halves) {
        // Lengths come in half bits so that 1.5 stop bits stay a whole number: at per_bit 2, 3
        // halves give 3 symbols; at per_bit 1, 2 halves give 1 and 4 give 2. An odd count needs
        // per_bit 2, or the division drops a half.
        out.append(static_cast<std::size_t>(halves * per_bit / 2), c);
    };
    put('0', 2);
    for (int i = 0; i < data_bits; ++i) {
        put(((byte >> i) & 1) ? '1' : '0', 2);
    }
    put('1', stop_halves);
}

// Eight data bits with no start or stop bit, least significant first: 0xAB becomes 11010101.
void appendSync(std::string& out, unsigned byte) {
    for (int i = 0; i < 8; ++i) {
        out += ((byte >> i) & 1) ? '1' : '0';
    }
}

}  // namespace

// The result points into the static table, so it stays valid for the whole run and is not the
// caller's to free.
const Mode* findMode(std::string_view name) {
    for (const auto& m : kModes) {
        if (nameMatches(m.names, name)) {
            return &m;
        }
    }
    return nullptr;
}

std::string modeList() {
    std::string out;
    for (const auto& m : kModes) {
        std::string names = m.names;
        // "300|bell103" is listed as "300 (bell103)".
        if (const auto bar = names.find('|'); bar != std::string::npos) {
            names = names.substr(0, bar) + " (" + names.substr(bar + 1) + ")";
        }
        out += (out.empty() ? "" : ", ") + names;
    }
    return out;
}

std::string ita2Encode(const std::string& text) {
    // The tables the receiver prints from (US teleprinter), as code -> character.
    static constexpr char kLetters[33] = "\0E\nA SIU\rDRJNFCKTZLWHYPQOBG\0MXV\0";
    // The literal is split after its first "\0" because an octal escape takes up to three digits:
    // joined, "\03" would be one character and the codes after it would move down by one.
    static constexpr char kFigures[33] =
        "\0"
        "3\n- \a87\r$4',!:(5\")2#6019?&\0./;\0";
    constexpr char kFigs = 0x1b, kLtrs = 0x1f;
    // For "A1 B" the result is 1f 03 1b 17 04 19: letters shift, A, figures shift, 1, space, B.
    // The space has already cleared `figures`, so B needs no shift of its own.
    std::string out(1, kLtrs);
    bool figures = false;
    for (char raw : text) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        // '\0' marks the table places without a character, the two shift codes among them, so a
        // NUL in the text would match one and be sent as a code.
        if (c == '\0') {
            continue;
        }
        int letter = -1, figure = -1;
        for (int i = 0; i < 32; ++i) {
            if (kLetters[i] == c) {
                letter = i;
            }
            if (kFigures[i] == c) {
                figure = i;
            }
        }
        if (letter < 0 && figure < 0) {
            continue;
        }
        if (letter >= 0 && figure >= 0) {  // space, CR, LF: in both shifts
            out += static_cast<char>(letter);
        } else if (letter >= 0) {
            if (figures) {
                out += kLtrs;
                figures = false;
            }
            out += static_cast<char>(letter);
        } else {
            if (!figures) {
                out += kFigs;
                figures = true;
            }
            out += static_cast<char>(figure);
        }
        if (c == ' ') {
            figures = false;
        }
    }
    return out;
}

long ax25PreambleFlags(double baud) {
    // At 1200 baud this gives 45 flags; at 300 baud 11.25 is rounded up to 12.
    return std::max(8L, static_cast<long>(std::ceil(0.3 * baud / 8.0)));
}

bool ax25Symbols(const std::string& text, long preamble_flags, std::string& symbols,
                 std::string& error) {
    const std::string flag = "01111110";
    std::string bits;
    for (long i = 0; i < preamble_flags; ++i) {
        bits += flag;
    }
    int frames = 0, line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before empty lines are skipped, so the number in a message is the line's place
        // in the text.
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const auto frame = fsk::link::parseMonitorLine(line, error);
        if (!frame) {
            error = "line " + std::to_string(line_number) + ": " + error;
            return false;
        }
        // The flag that closes one frame also opens the next, so no second flag is put between
        // them.
        bits += fsk::link::hdlcFrameBits(fsk::link::ax25Bytes(*frame)) + flag;
        ++frames;
    }
    if (frames == 0) {
        error = "no frame to send: expected lines SOURCE>DEST[,DIGI...]:information";
        return false;
    }
    bits += flag + flag;
    char tone = '1';
    // NRZI expresses a bit as a change of tone or none, so each symbol depends on the one before;
    // flags and frames are therefore encoded together in one run. `symbols` is untouched until
    // here, when nothing can fail any more.
    symbols = fsk::link::nrziEncode(bits, tone);
    return true;
}

bool modeSymbols(const Mode& mode, const std::string& text, long idle_symbols, std::string& symbols,
                 int& symbols_per_bit, std::string& error) {
    symbols.clear();
    symbols_per_bit = 1;
    switch (mode.framing) {
        case Framing::Serial: {
            symbols_per_bit = mode.stop_halves % 2 == 1 ? 2 : 1;
            const std::string bytes = mode.baudot ? ita2Encode(text) : text;
            // The idle time is given in bits and scaled here: 20 with half symbols is 40 symbols.
            // It must not be negative, as the product is cast to an unsigned size.
            symbols.assign(static_cast<std::size_t>(idle_symbols * symbols_per_bit), '1');
            for (unsigned char b : bytes) {
                appendFrame(symbols, b, mode.data_bits, mode.stop_halves, symbols_per_bit);
            }
            symbols.append(static_cast<std::size_t>(4 * symbols_per_bit), '1');
            return true;
        }
        case Framing::Same: {
            std::string header = text;
            while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) {
                header.pop_back();
            }
            if (!fsk::link::parseSameHeader(header)) {
                error = "not a SAME header (ZCZC-ORG-EEE-PSSCCC+TTTT-JJJHHMM-LLLLLLLL-): '" +
                        header + "'";
                return false;
            }
            // 520.83 rounds to 521 symbols.
            const auto second = static_cast<std::size_t>(kSameBaud + 0.5);
            for (const std::string& burst : {header, std::string("NNNN")}) {
                for (int copy = 0; copy < 3; ++copy) {
                    for (int i = 0; i < 16; ++i) {
                        appendSync(symbols, 0xAB);
                    }
                    for (unsigned char b : burst) {
                        appendSync(symbols, b);
                    }
                    symbols.append(second, '-');  // a second between copies, and after the last
                }
            }
            return true;
        }
        case Framing::CallerId: {
            std::string fields[3];
            int n = 0;
            for (char c : text) {
                if (c == '\n' || c == '\r') {
                    continue;
                }
                // Only the first two commas separate fields; a later one is kept as part of the
                // name, so "01021530,5551234,DOE, J" has the name "DOE, J".
                if (c == ',' && n < 2) {
                    ++n;
                } else {
                    fields[n] += c;
                }
            }
            const bool date_ok = fields[0].size() == 8 &&
                                 fields[0].find_first_not_of("0123456789") == std::string::npos;
            if (!date_ok || fields[1].empty() || fields[1].size() + fields[2].size() > 200) {
                error = "expected MMDDHHMM,NUMBER[,NAME] (O or P for an absent number or name): '" +
                        text + "'";
                return false;
            }
            const auto bytes = fsk::link::callerIdBytes(fields[0], fields[1], fields[2]);
            // The channel seizure: 300 bits alternating from space, as thirty 0x55 frames.
            for (int i = 0; i < 30; ++i) {
                // With its start bit 0 and stop bit 1, 0x55 is sent as 0101010101, so the
                // alternation runs on unbroken from frame to frame.
                appendFrame(symbols, 0x55, 8, 2, 1);
            }
            symbols.append(180, '1');  // 150 ms of mark
            for (uint8_t b : bytes) {
                appendFrame(symbols, b, 8, 2, 1);
            }
            symbols.append(4, '1');
            return true;
        }
        case Framing::Ax25:
            return ax25Symbols(text, ax25PreambleFlags(mode.baud), symbols, error);
    }
    // Each framing's case returns, so only a value outside the enum gets here; `error` is then
    // left as it was.
    return false;
}

}  // namespace fskgen
