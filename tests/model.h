// The straightforward form of every stage that the product implements in a faster way: one
// ring call per sample, a transform that derives every twiddle on the fly, and a tracker that
// takes hypot of every bin on every try. Tests run both and require identical results.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "demod/engine.h"

namespace model {

void applyWindow(fsk::Engine& e);
void fft(std::span<fsk::Complex> x);
bool carrierTracking(fsk::Engine& e);
// One pass of the program's loop on `e`: the block goes into the ring one put() at a time, then
// at most one frame runs, built from the stages above and the product's bit extractor and
// synchroniser (which have no faster form).
std::optional<char> pass(fsk::Engine& e, std::span<const int16_t> block);
// A new engine fed in blocks of 480, as the program reads them.
std::string decode(const std::vector<int16_t>& samples);

}  // namespace model
