// The table of modes (see modes.h).
#include "rx/modes.h"

namespace fsk::rx {

namespace {

// The stop length is counted in half bits so that 1.5 stop bits stay a whole number: 3 stands for
// 1.5 and 4 for 2.
SerialFormat baudot(int stop_halves) {
    SerialFormat f;
    f.data_bits = 5;
    f.baudot = true;
    f.stop_halves = stop_halves;
    return f;
}

}  // namespace

const std::vector<Mode>& modes() {
    // Order matters beyond listings: mode recognition skips an entry whose baud, mark and space
    // equal an earlier one's, so "1200" stands for "callerid" too. It also keeps pointers to
    // entries, which stay valid because the table is built once and is const.
    static const std::vector<Mode> table = {
        {"rtty", "", 45.45, 1585, 1415, baudot(3), false, "RTTY, ITA2 1.5 stop bits, 170 Hz shift"},
        {"tdd", "", 45.45, 1400, 1800, baudot(4), false, "TTY/TDD, ITA2 2 stop bits"},
        {"300", "bell103", 300, 1270, 1070, SerialFormat{}, false, "Bell 103 originate, 8-N-1"},
        {"1200", "bell202", 1200, 1200, 2200, SerialFormat{}, false, "Bell 202, 8-N-1"},
        {"callerid", "", 1200, 1200, 2200, SerialFormat{}, false,
         "Bell 202 caller ID, the message's bytes 8-N-1"},
        {"v21", "", 300, 980, 1180, SerialFormat{}, false, "V.21 channel 1, 8-N-1"},
        {"v23", "", 1200, 1300, 2100, SerialFormat{}, false, "V.23 forward channel, 8-N-1"},
        {"same", "", 1562.5 / 3, 1562.5 * 4 / 3, 1562.5, SerialFormat{}, true,
         "NOAA SAME, synchronous bytes after 0xAB"},
        {"ax25", "aprs", 1200, 1200, 2200, SerialFormat{}, false,
         "AX.25 packet radio on Bell 202 tones (VHF APRS), HDLC frames", true},
        {"ax25-300", "", 300, 1600, 1800, SerialFormat{}, false,
         "AX.25 packet radio at 300 baud (HF), HDLC frames", true},
    };
    return table;
}

std::optional<Mode> findMode(std::string_view name) {
    for (const Mode& m : modes()) {
        if (m.name == name) {
            return m;
        }
        for (std::string_view rest = m.aliases; !rest.empty();) {
            const std::size_t space = rest.find(' ');
            // After the last separator `space` is npos, and substr then takes all that is left, so
            // the final alias is compared too.
            if (rest.substr(0, space) == name) {
                return m;
            }
            // The npos case needs its own branch: npos + 1 wraps to 0, which would leave `rest`
            // unchanged and the loop endless.
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
    return std::nullopt;
}

}  // namespace fsk::rx
