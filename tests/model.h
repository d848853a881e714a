// The straightforward form of every stage that the product implements in a faster way: one
// ring call per sample, a transform that derives every twiddle on the fly, and a tracker that
// takes hypot of every bin on every try. Tests run both and require identical results.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/state.h"

namespace model {

void applyWindow();
void fft(std::span<fsk::Complex> x);
bool carrierTracking();
// The whole frame sequence, built from the stages above and the product's bit extractor and
// synchroniser (which have no faster form).
char processFrame();
// Feeds samples one put() at a time in blocks of 480, as the program reads them.
std::string decode(const std::vector<int16_t>& samples);

}  // namespace model
