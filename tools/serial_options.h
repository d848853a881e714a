// The serial format options that fsktext and fskrx share, defined once so that both spell and
// check them the same: --data-bits (-b), --start-bits, --stop-bits, --baudot.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "rx/text_decoder.h"

namespace fsktools {

// The options' values as written, checked by serialFormat() once CLI11 has parsed them.
struct SerialWords {
    std::string data_bits, start_bits, stop_bits;
    bool baudot = false;
};

// Adds the options to `app`, their values going to `words`.
void addSerialOptions(CLI::App& app, SerialWords& words);

// The format the parsed options give; false with a message naming the option and the values
// it takes when one is out of range.
bool serialFormat(const CLI::App& app, const SerialWords& words, fsk::rx::SerialFormat& format,
                  std::string& error);

}  // namespace fsktools
