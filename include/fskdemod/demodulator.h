// The demodulator engine as a library: one Demodulator per stream of samples. Instances share
// nothing that changes, so any number can run side by side, on one thread or several (each
// instance used by one thread at a time).
//
//   fsk::Demodulator demod;
//   while (samples = any number of samples that have arrived)
//       std::cout << demod.feed(samples);
//   std::cout << demod.finish();  // at the end of the stream
//
// or, for a caller that wants each frame's report and cuts the blocks itself:
//
//   while (block = next block of up to FRAME_SAMPLES samples)
//       if (auto c = demod.pass(block)) use *c and demod.report();
//
// Samples are signed 16-bit mono. One character comes out per FRAME_SAMPLES samples put in:
// '.' while no carrier is locked, else the current bit, '1' after a jump down to the mark tone
// and '0' after a jump up to the space tone FSK_SHIFT bins higher; a tone that holds within
// FSK_ERR bins repeats the previous bit.
#pragma once

#include <fskdemod/constants.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
class EngineAccess;

class Demodulator {
  public:
    Demodulator();
    ~Demodulator();
    Demodulator(Demodulator&&) noexcept;
    Demodulator& operator=(Demodulator&&) noexcept;
    Demodulator(const Demodulator&) = delete;
    Demodulator& operator=(const Demodulator&) = delete;

    // Takes any number of samples and returns every character they complete: exactly what
    // fskdemod writes for the same stream, however it arrives. Like the program, it cuts the
    // stream into blocks of FRAME_SAMPLES and holds the samples of a block not yet complete
    // until the next call (or finish()). `on_frame`, if given, sees each frame's report as
    // the frame runs.
    using FrameSink = std::function<void(const FrameReport&)>;
    std::string feed(std::span<const int16_t> samples, const FrameSink& on_frame = {});

    // Ends the stream as the end of fskdemod's input does: passes the samples held of a block
    // not yet complete, if any, and returns the character they complete (empty if none; the
    // closing line is the program's own). A later feed() starts a new block.
    std::string finish(const FrameSink& on_frame = {});

    // Samples that feed() holds of a block not yet complete.
    std::size_t held() const { return held_.size(); }

    // feed(samples) and then finish(): what fskdemod writes for a whole input before its
    // closing line.
    std::string decode(std::span<const int16_t> samples);

    // For a caller that cuts the blocks itself and wants each frame's report: puts `block`,
    // of at most FRAME_SAMPLES samples, into the sample ring and, once FRAME_SAMPLES samples
    // are held, runs one frame and returns its character; returns nothing while fewer are
    // held. Blocks of FRAME_SAMPLES give one character per FRAME_SAMPLES samples, as the
    // program does. Throws std::invalid_argument for a longer block, and std::logic_error
    // while feed() holds samples of an incomplete block; either leaves the state unchanged.
    std::optional<char> pass(std::span<const int16_t> block);

    // The last frame's report.
    const FrameReport& report() const;

    // The magnitudes of the last frame's spectrum in the bins the carrier search looks at,
    // 0 to SEARCH_BINS - 1 (all zero before the first frame): what the tracker chose among,
    // for a picture of what the demodulator saw.
    std::array<double, SEARCH_BINS> magnitudes() const;

  private:
    friend class EngineAccess;  // for this project's own tests and tools, not installed
    std::unique_ptr<Engine> engine_;
    std::vector<int16_t> held_;  // feed(): the samples of a block not yet complete
};

// The magnitude that a full-scale sine (amplitude 32768) at a bin's centre gives in a frame's
// spectrum, as FrameReport::magnitude and magnitudes() measure it: the reference for levels
// in dBFS.
double fullScaleMagnitude();

// The library's version, "MAJOR.MINOR.PATCH".
const char* version();

}  // namespace fsk
