// The common two-tone FSK modes by name: what a user who says "rtty" or "1200" means, the nominal
// symbol rate, the tones (mark first, whichever is higher), and the serial format. A mode's rate
// is nominal: senders run off it (a whole number of samples a symbol), and the receiver
// measures the rate near it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rx/text_decoder.h"

namespace fsk::rx {

struct Mode {
    std::string_view name;
    std::string_view aliases;  // other names, separated by spaces
    double baud = 0;
    double mark_hz = 0;
    double space_hz = 0;
    SerialFormat format;
    // Synchronous bytes (no start or stop bits, found by a sync pattern): the demodulator's
    // characters are given out, for a synchronous decoder to frame.
    bool synchronous = false;
    std::string_view description;
    // HDLC frames (AX.25 packet radio): the demodulator's characters are given out, for a frame
    // decoder to take apart. Such a mode shares its tones and rate with an asynchronous one,
    // which is the one recognised where no mode is named.
    bool hdlc = false;
};

// The modes, in the order a listing shows them.
const std::vector<Mode>& modes();
// The mode named `name` or one of its aliases (case as written).
std::optional<Mode> findMode(std::string_view name);

}  // namespace fsk::rx
