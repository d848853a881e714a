// Conditioning for a signal whose tones lie elsewhere than the demodulator's geometry (a shift
// of about 19.7 symbol rates): the tone transplant. Each tone's component is isolated by a
// correlator one symbol long (a sliding transform bin, the matched filter for a symbol of that
// tone), and its magnitude envelope keys a clean carrier: the mark's at MARK_BIN, the space's
// FSK_SHIFT bins above it, at FRAME_SAMPLES output samples a symbol, whichever of the two input
// tones is the higher. The demodulator still takes every bit; the transplant only decides where
// the symbols are (the rate, measured near the nominal one, and their phase, from the instants
// where the two envelopes cross), so that symbols begin on frame boundaries. A character with
// 1.5 stop bits puts every other character half a symbol off the frame grid: its stop bits are
// stretched to two on the character lattice found, so that the decoder reads two.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace fsk::rx {

// The bin the mark's carrier goes to; the space's lies FSK_SHIFT bins above.
inline constexpr int kTransplantMarkBin = 40;

struct TransplantPlan {
    double input_rate = 0;  // Hz
    double baud = 0;        // nominal symbols per second
    double mark_hz = 0;     // either tone may be the higher one
    double space_hz = 0;
    // Measure the rate within kRateRange of `baud` from the tone changes; false: take `baud`.
    // Senders run at a whole number of samples a symbol, often not the nominal rate's, and
    // at a low sample rate far from it: 27 samples at 8000 Hz for 300 baud are 296.3 baud,
    // 7 for 1200 baud 1142.9 baud.
    bool measure_rate = true;
    static constexpr double kRateRange = 0.06;
    // A character's length in half symbols when its stop bits are 1.5 (15 for 5 data bits,
    // 1 start bit): each character is stretched by half a symbol of its stop bits, so that
    // every character starts on the frame grid. 0: no lattice, every symbol on the grid.
    int character_halves = 0;
    // Only measure (the rate, the phase, whether keying is there): no output.
    bool measure_only = false;
};

struct Transplanted {
    bool found = false;  // keying found between the tones (else `samples` is empty)
    double baud = 0;     // as measured (or the nominal one)
    double rate = 0;     // output samples per second: FRAME_SAMPLES * baud
    // Where the first output sample lies in the input, in input samples (may be negative: the
    // zeros before it), and output samples per input sample.
    double input_start = 0;
    double ratio = 0;
    double symbol_start = 0;  // an input sample position where a symbol begins
    int stretched = 0;        // characters whose stop bits were stretched
    uint64_t muted = 0;       // output samples given out as zeros: no keying heard there
    uint64_t clipped = 0;
    uint64_t output_samples = 0;
    // How far the tone changes agree on the symbols' phase: Rayleigh's statistic (about 1 for
    // noise alone; found needs 12).
    double keying = 0;
    // The weaker tone's level where it sounds over the stronger's (1: as loud; near 0: one
    // tone keyed on and off, another signal's tone near it).
    double balance = 0;
    double snr_db = 0;             // the tones' envelope over the other tone's, where keyed (dB)
    double level_dbfs = 0;         // the louder tone's level where keyed
    std::vector<int16_t> samples;  // the overload without a sink only
};

// Whether tones `mark_hz` and `space_hz` at `baud` need the transplant: a shift that is not
// within the demodulator's reach of FSK_SHIFT bins at FRAME_SAMPLES a symbol, or a mark above
// the space (the demodulator's mark is the lower tone).
bool needsTransplant(double baud, double mark_hz, double space_hz);

// Conditions the whole of `x` (at plan.input_rate) for the demodulator, whose samples go to
// `sink` in blocks of whole frames (the last one may end inside a frame), starting on the
// frame grid; nothing when no keying is found. `measured` (if set) learns what was measured
// before the first block (the counts of the output are left at 0 there).
Transplanted transplant(std::span<const int16_t> x, const TransplantPlan& plan,
                        const std::function<void(std::span<const int16_t>)>& sink,
                        const std::function<void(const Transplanted&)>& measured = {});
// The same, the samples in Transplanted::samples.
Transplanted transplant(std::span<const int16_t> x, const TransplantPlan& plan);

}  // namespace fsk::rx
