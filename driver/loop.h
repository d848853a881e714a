// The program driver: one-time set-up, the read-and-process loop and the per-frame sequence.
#pragma once

#include <cstdio>

namespace fsk {

// Fixed text naming this build, printed by the banner.
extern const char* const BUILD_TAG;

// Writes the five-line banner with the build tag, FSK_SHIFT and FSK_ERR to `err`.
void banner(std::FILE* err);

// One-time set-up: window coefficients, the sample ring and the frame vector.
void reset();

// Runs the stages on the next frame of the ring and returns the frame's character: "." without
// carrier lock, else the current bit as "0" or "1". The caller makes sure a frame is held.
char processFrame();

// One pass of the loop: reads a block of up to FRAME_SAMPLES samples from standard input into
// the ring and, once a frame is held, writes and flushes one character. At end of input it
// writes the closing line and exits 0; a read or write error is reported on standard error and
// exits 1.
void update();

}  // namespace fsk
