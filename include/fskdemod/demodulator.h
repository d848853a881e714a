// The demodulator engine as a library: one Demodulator per stream of samples. Instances share
// nothing that changes, so any number can run side by side, on one thread or several (each
// instance used by one thread at a time).
//
//   fsk::Demodulator demod;
//   while (block = next block of up to FRAME_SAMPLES samples)
//       if (auto c = demod.pass(block)) use *c and demod.report();
//
// Samples are signed 16-bit mono. One character comes out per FRAME_SAMPLES samples put in:
// '.' while no carrier is locked, else the current bit, '1' after a jump down to the mark tone
// and '0' after a jump up to the space tone FSK_SHIFT bins higher; a tone that holds within
// FSK_ERR bins repeats the previous bit.
#pragma once

#include <fskdemod/constants.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace fsk {

// What one frame did, for a caller that wants to watch the demodulator (a diagnostic, a plot,
// a binding). Filled as the frame runs; valid until the next frame.
struct FrameReport {
    uint64_t index = 0;               // frames processed before this one
    int64_t position = 0;             // input sample at the frame's first position, counted from 0
    char character = '.';             // what the frame printed: '.', '0' or '1'
    bool locked = false;              // a carrier was accepted
    int32_t bin = -1;                 // locked: the accepted bin; else the new reference bin
    int32_t shift = 0;                // locked: accepted bin minus the reference bin before it
    double magnitude = 0.0;           // locked: the accepted bin's magnitude
    bool recorded = false;            // a tone record was added
    double opposite_magnitude = 0.0;  // recorded: magnitude at the other tone's bin
    int32_t adjustment = 0;           // samples the frame boundary moved before this frame
    int32_t next_adjustment = 0;      // samples it moves before the next frame (0: none)
};

class Engine;

class Demodulator {
  public:
    Demodulator();
    ~Demodulator();
    Demodulator(Demodulator&&) noexcept;
    Demodulator& operator=(Demodulator&&) noexcept;
    Demodulator(const Demodulator&) = delete;
    Demodulator& operator=(const Demodulator&) = delete;

    // Puts `block` into the sample ring and, once FRAME_SAMPLES samples are held, runs one
    // frame and returns its character; returns nothing while fewer are held. At most one
    // frame runs per call: feed blocks of at most FRAME_SAMPLES samples to get one character
    // per FRAME_SAMPLES samples (larger blocks leave samples in the ring, and a ring of
    // RING_CAPACITY samples drops its oldest when full).
    std::optional<char> pass(std::span<const int16_t> block);

    // The last frame's report.
    const FrameReport& report() const;

    // Passes `samples` in blocks of FRAME_SAMPLES and returns the characters: what the program
    // prints for them, without the closing line.
    std::string decode(std::span<const int16_t> samples);

    // Every state variable of the stages, for tests and diagnostics (demod/engine.h).
    Engine& engine() { return *engine_; }
    const Engine& engine() const { return *engine_; }

  private:
    std::unique_ptr<Engine> engine_;
};

// The library's version, "MAJOR.MINOR.PATCH".
const char* version();

}  // namespace fsk
