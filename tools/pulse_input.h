// Sound-card input of fskrx through PulseAudio's simple API: a source (a card's input, or a
// sink's monitor such as "fsktest.monitor") recorded as signed 16-bit mono at the rate asked
// for, the server converting from the card's own. Built only with libpulse-simple
// (FSKDEMOD_PULSE); without it, opening a device says so.
#pragma once

#include <memory>
#include <string>

#include "tools/fskrx_lib.h"

namespace fskrx {

// Whether this fskrx was built with sound-card support.
bool haveDevices();

// Opens `device` ("default": the server's default source) at `rate` Hz. Throws InputError
// naming the device and the cause (no server, no such source, built without support).
std::unique_ptr<SampleSource> openDevice(const std::string& device, int rate);

}  // namespace fskrx
