// The program driver: the banner, and the loop that reads blocks of samples from standard
// input, passes them to a Demodulator and writes one character per frame.
#pragma once

#include <cstdio>

namespace fsk {

// Fixed text naming this build, printed by the banner.
extern const char* const BUILD_TAG;

// Writes the five-line banner with the build tag, FSK_SHIFT and FSK_ERR to `err`.
void banner(std::FILE* err);

// Reads standard input in blocks of up to FRAME_SAMPLES samples until it ends, writing and
// flushing each frame's character as soon as the frame is done. At end of input it writes the
// closing line and exits 0; a read or write error is reported on standard error and exits 1
// (a read error after the samples that did arrive have been processed, and the closing line).
[[noreturn]] void run();

}  // namespace fsk
