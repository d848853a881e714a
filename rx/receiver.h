// The receiver: recorded audio in, text out. It measures the signal (rx/measure.h), conditions
// the samples for the demodulator (resampled so that a symbol lasts FRAME_SAMPLES samples,
// band-passed around the tones, padded so that symbols start on frame boundaries, the sender's
// clock followed as it wanders), runs an unchanged Demodulator on them and decodes the
// characters into bytes with the text decoder. It sits in front of the demodulator, never
// inside it: the demodulator's characters for the conditioned samples are exactly fskdemod's.
#pragma once

#include <fskdemod/demodulator.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rx/measure.h"
#include "rx/text_decoder.h"

namespace fsk::rx {

struct ReceiverOptions {
    MeasureOptions known;  // baud and tones the user knows better
    bool as_is = false;    // no conditioning: the input goes to the demodulator unchanged
    int data_bits = 8;
};

// Everything a frame of the conditioned stream produced, for -v, pictures and bindings.
struct Frame {
    FrameReport report;
    double input_time = 0;  // seconds into the input where the frame begins
};

// Streaming receiver. Samples go in as they arrive; conditioned samples, frame characters and
// decoder events come out through the callbacks as soon as they are decided.
class Receiver {
  public:
    struct Sinks {
        std::function<void(std::span<const int16_t>)> conditioned;  // what the demodulator sees
        std::function<void(const Frame&)> frame;
        std::function<void(const Event&)> event;  // bytes, framing errors, carrier events
    };

    // `rate` is the input's sample rate in Hz. For a stream, the signal is measured on the
    // first seconds (`measure_seconds`), then its clock is followed; samples are held until
    // then (the latency, see latencySeconds()). For a file, measure first with measure() over
    // the whole of it and pass the result in `measured`.
    Receiver(double rate, const ReceiverOptions& options, Sinks sinks);
    Receiver(double rate, const ReceiverOptions& options, Sinks sinks, const Measurement& measured);
    ~Receiver();

    void feed(std::span<const int16_t> samples);
    void finish();

    // What was measured (valid once measured; found = false when no signal was found).
    const Measurement& measurement() const;
    // The conditioned stream's sample rate (FRAME_SAMPLES * baud) and the resampling ratio.
    double conditionedRate() const;
    // Seconds from a sample's arrival to its frame's character, in a stream.
    double latencySeconds() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fsk::rx
