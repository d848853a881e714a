// Everything one demodulator holds, under the names the algorithms use: the sample ring, the
// shared analysis window, the frame and spectrum buffers, and each stage with its state. The
// public Demodulator owns one; tests and diagnostics reach it through engineOf(), which is
// not installed with the public header.
#pragma once

#include <fskdemod/demodulator.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "demod/stages.h"
#include "dsp/aligned.h"
#include "dsp/complex.h"
#include "dsp/sample_ring.h"

namespace fsk {

class Engine {
  public:
    Engine();

    // The one pass: puts `block` into the ring and, when FRAME_SAMPLES samples are held, runs
    // one frame (filling `report`) and returns its character.
    std::optional<char> pass(std::span<const int16_t> block);

    // Buffers.
    SampleRing ring;
    std::span<const float> window;  // the shared, read-only analysis window
    // The frame and spectrum start on a cache line, as the transform's kernels load them best.
    std::vector<Complex, CacheAligned<Complex>> signal;      // the assembled frame, FFT_SIZE values
    std::vector<Complex, CacheAligned<Complex>> fft_result;  // spectrum of the current frame

    // Stages, each with its own state.
    CarrierTracker tracker;
    BitExtractor extractor;
    WindowSynchroniser sync;

    FrameReport report;
    uint64_t samples_in = 0;  // samples put into the ring so far
    uint64_t frames = 0;      // frames processed so far

  private:
    char processFrame();
};

// A Demodulator's engine, every state variable of its stages.
class EngineAccess {
  public:
    static Engine& of(Demodulator& demod) { return *demod.engine_; }
    static const Engine& of(const Demodulator& demod) { return *demod.engine_; }
};
inline Engine& engineOf(Demodulator& demod) {
    return EngineAccess::of(demod);
}
inline const Engine& engineOf(const Demodulator& demod) {
    return EngineAccess::of(demod);
}

}  // namespace fsk
