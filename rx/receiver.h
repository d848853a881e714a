// The receiver: recorded audio in, text out. It finds the transmissions in an input
// (rx/transmissions.h), measures each (rx/measure.h), conditions its samples for the
// demodulator (resampled so that a symbol lasts FRAME_SAMPLES samples, band-passed around each
// tone, padded so that symbols start on frame boundaries, the sender's clock followed as it
// wanders), runs an unchanged Demodulator on them and decodes the characters into bytes with
// the text decoder. It sits in front of the demodulator, never
// inside it: the demodulator's characters for the conditioned samples are exactly fskdemod's.
#pragma once

#include <fskdemod/demodulator.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rx/condition.h"
#include "rx/hum.h"
#include "rx/measure.h"
#include "rx/text_decoder.h"
#include "rx/transmissions.h"

namespace fsk::rx {

struct ReceiverOptions {
    MeasureOptions known;  // baud and tones the user knows better
    bool as_is = false;    // no conditioning: the input goes to the demodulator unchanged
    SerialFormat format;   // of the text
    // A stream is measured on this much of its start once keying is heard in it, and again
    // on more while no signal is found. Where none is heard, nothing is measured (until the
    // end, for what was there instead) and twice kUnheardSeconds are held at most.
    double measure_seconds = 1.5;
    static constexpr double kUnheardSeconds = 4;
    bool follow_clock = true;  // steer the resampling by the symbols found as the signal goes
    // Condition every transmission of an input read whole. Otherwise one already at
    // FRAME_SAMPLES a symbol, with nothing near its tones' level outside their bands, goes to
    // the demodulator as it is, only placed on the frame grid.
    bool condition_always = false;
    // An input read whole in which no signal the demodulator can follow as it is was found,
    // and neither the baud nor a tone was given: the common modes (rx/modes.h) are tried
    // through the tone transplant, and the one whose keying stands out most, if any, is
    // decoded with its serial format.
    bool recognise_modes = true;
    // An input read whole: mains hum (a steady comb at the multiples of 50 or 60 Hz) found on
    // its first seconds is removed from all of it before anything else reads it (rx/hum.h).
    bool remove_hum = true;
};

// What the conditioning does to the samples, once the signal is measured.
struct Conditioning {
    bool active = false;  // false: as-is, or not (yet) measured, or no signal found
    double rate = 0;      // the conditioned stream's sample rate, FRAME_SAMPLES * baud
    double ratio = 1;     // conditioned samples per input sample, as measured
    double low_hz = 0;    // the band-pass filter's edges (half gain) and length; 0 taps
    double high_hz = 0;   // (edges 0): the samples as they are, only placed on the frame grid
    int taps = 0;
    double gain = 1;                  // the band-passed signal's scale before rounding to 16 bits
    double input_offset_seconds = 0;  // a stream's start that held no signal, skipped
    // The tone transplant (rx/transplant.h) instead of the band-pass: tones the demodulator
    // cannot follow as they are, given with the baud.
    bool transplanted = false;
    int stretched = 0;  // characters whose 1.5 stop bits the transplant made two
    std::string mode;   // the mode recognised (ReceiverOptions::recognise_modes), if one was
    ConditionStats stats;
};

// One transmission of an input read whole (Receiver::run()): where it lies, what was measured on
// its own samples, and what it carried.
struct Transmission {
    double start_seconds = 0;  // in the input: where its keying was heard, within half a second
    double end_seconds = 0;
    double low_hz = 0;  // the tones as the finder heard them, before measuring
    double high_hz = 0;
    Measurement measurement;  // found = false: keying heard, but no signal to decode measured
    uint64_t bytes = 0;
    uint64_t framing_errors = 0;
};

// Everything a frame of the conditioned stream produced, for -v, pictures and bindings.
struct Frame {
    FrameReport report;
    // Seconds into the input where the frame begins; never below 0: a frame begun in the
    // zeros that put the input's start on the frame grid begins at its first sample.
    double input_time = 0;
};

// Streaming receiver. Samples go in as they arrive; conditioned samples, frame characters and
// decoder events come out through the callbacks as soon as they are decided.
class Receiver {
  public:
    struct Sinks {
        std::function<void(std::span<const int16_t>)> conditioned;  // what the demodulator sees
        std::function<void(const Frame&)> frame;
        std::function<void(const Event&)> event;  // bytes, framing errors, carrier events
        // An input read whole: each transmission, once its bytes are all given out.
        std::function<void(const Transmission&)> transmission;
    };

    // `rate` is the input's sample rate in Hz. For a stream, the signal is measured on the
    // first seconds (`measure_seconds`; none when the baud and both tones are given), then its
    // clock is followed; samples are held until then (the latency, see latencySeconds()). An
    // input that can be read twice goes to run() instead. With `measured`, the signal is taken
    // as measured elsewhere and the stream conditioned from its first sample.
    Receiver(double rate, const ReceiverOptions& options, Sinks sinks);
    Receiver(double rate, const ReceiverOptions& options, Sinks sinks, const Measurement& measured);
    ~Receiver();

    void feed(std::span<const int16_t> samples);
    void finish();

    // An input that can be read twice from its start (a file, samples in memory), instead of
    // feed() and finish(): a first reading finds every transmission in it; the second measures
    // each on its own first seconds, conditions it with that measurement and decodes it. Between
    // transmissions the demodulator sees zeros, as many as the input's samples there. Memory
    // does not grow with the input. `read` fills its argument from the input in order and
    // returns how many samples it gave, 0 at the end; `rewind` starts the input again.
    using Read = std::function<std::size_t(std::span<int16_t>)>;
    void run(const Read& read, const std::function<void()>& rewind);
    // run(): the transmissions found so far, in order.
    const std::vector<Transmission>& transmissions() const;
    // run(): a synchronous mode (rx/modes.h) whose keying was recognised, which gives no text
    // unless it is named; empty otherwise.
    const std::string& suggestedMode() const;
    // run(): the mains hum removed from the input (hz 0: none was found).
    const Hum& hum() const;

    // Whether the signal has been measured yet (a stream's first seconds are held for it), and
    // what was measured (found = false when no signal was found).
    bool measured() const;
    const Measurement& measurement() const;
    // run(): keying was heard but nothing measured, and the demodulator read the input as it
    // is well, so it was given the input as it is (measurement().found stays false).
    bool readAsIs() const;
    Conditioning conditioning() const;
    // The rate of the samples the demodulator sees: conditioned, or the input's as-is.
    double conditionedRate() const;
    // The longest wait from a sample's arrival to its frame's character in a stream: the
    // measurement at its start, then the conditioning's hold at each transmission's start.
    double latencySeconds() const;
    // The demodulator, for a frame sink that wants more than the report (its spectrum).
    const Demodulator& demodulator() const;
    const Counts& counts() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Everything a receive() produced.
struct Received {
    Measurement measurement;
    Conditioning conditioning;
    std::string text;        // the decoded bytes
    std::string characters;  // the demodulator's characters, one per frame
    std::vector<int16_t> conditioned;
    std::vector<Frame> frames;
    std::vector<Event> events;
    std::vector<Transmission> transmissions;
    bool read_as_is = false;  // see Receiver::readAsIs()
    Hum hum;                  // see Receiver::hum()
};

// Samples held in memory: measured as a whole, conditioned and decoded.
Received receive(std::span<const int16_t> samples, double rate,
                 const ReceiverOptions& options = {});

}  // namespace fsk::rx
