// Audio input of fskrx: any file libsndfile reads, or raw signed 16-bit little-endian mono,
// delivered as the signed 16-bit mono samples the demodulator takes, converted as sox converts
// them without dither (`sox -D in.wav -t raw -e signed-integer -b 16 out.raw`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fskrx {

// Exit statuses of fskrx.
inline constexpr int kStatusInput = 1;  // the input cannot be opened or read, or is not audio
inline constexpr int kStatusUsage = 2;  // bad option, or an option the input needs is missing

// A failure that ends the program: `what()` names the file and the cause.
class InputError : public std::runtime_error {
  public:
    InputError(const std::string& message, int status)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// sox's internal sample is a signed 32-bit value with full scale at ±2^31; integer formats are
// placed in its top bits (8-bit unsigned WAV: (u - 128) << 24; 24-bit: s << 8).

// A 32-bit float sample (full scale ±1.0) as sox's internal sample: multiplied by 2^31,
// truncated toward zero, clipped to the 32-bit range. NaN and infinities are no level at all:
// 0, silence (AudioInput counts them, see InputDamage).
int32_t floatToSample(float value);

// A 64-bit float sample as sox's internal sample: multiplied by 2^31, rounded to the nearest
// integer with halves away from zero, clipped to the 32-bit range. NaN and infinities: 0.
int32_t doubleToSample(double value);

// sox's internal sample as signed 16-bit without dither: rounded to the nearest 2^16 step
// (halves upward), clipped at the top.
int16_t sampleToInt16(int32_t sample);

struct InputOptions {
    bool raw = false;  // raw signed 16-bit little-endian mono, no header
    int raw_rate = 0;  // the raw input's sample rate in Hz
    int channel = 0;   // 1-based channel to take from a multi-channel file; 0: must be mono
};

struct AudioInfo {
    int rate = 0;        // samples per second per channel
    int channels = 1;    // in the file; one of them is delivered
    std::string format;  // e.g. "WAV, 24-bit", "raw 16-bit"
};

// What was wrong with the samples of an input, found as it was read: each is told once the
// input ends (describe()), and the samples there are still decoded.
struct InputDamage {
    // Samples (per channel) that the header promised and the input ended without, 0 until the
    // end is reached. A header's length of 2^31 - 4096 bytes or more is not counted: writers to
    // a pipe put such a length (sox 0x7ffff000, others 0xffffffff) for "unknown".
    uint64_t missing = 0;
    uint64_t promised = 0;  // the header's samples (per channel), where missing is counted
    uint64_t nan = 0;       // NaN samples in the channel read, taken as 0
    uint64_t infinite = 0;  // infinite samples in the channel read, taken as 0
};

// One line per kind of damage, without the input's name, e.g. "truncated: the header promises
// 48000 samples (1.000 s), the input ends after 37999 (0.792 s): 10001 samples (0.208 s)
// missing; ...". None for an undamaged input.
std::vector<std::string> describe(const InputDamage& damage, int rate);

// Where fskrx's samples come from: a file or stream (AudioInput), UDP datagrams or a sound card
// (tools/udp_input.h, tools/pulse_input.h).
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual const AudioInfo& info() const = 0;
    // How errors and -v name the input: a file's name, "standard input", "UDP 127.0.0.1:7355".
    virtual const std::string& name() const = 0;
    // Blocks until `max` samples have arrived or the input ends, and stores them in `out`.
    // Returns how many, 0 at the end (a live input ends on SIGINT or SIGTERM, see
    // tools/stop_signal.h). Throws InputError on a read error.
    virtual std::size_t read(int16_t* out, std::size_t max) = 0;
    // Starts the input again from its first sample; false when it cannot, and then nothing
    // changed.
    virtual bool rewind() { return false; }
    // The descriptor read with plain read() calls, for catchStopSignals(); -1 when the input
    // waits on stopDescriptor() itself.
    virtual int descriptor() const { return -1; }
    // For -v at the end: what the input counted on the way (datagrams, losses), or empty.
    virtual std::string summary() const { return {}; }
    // What was wrong with the samples read so far (a file cut short, NaN or infinite samples);
    // nothing for an input that cannot tell.
    virtual const InputDamage& damage() const {
        static const InputDamage none;
        return none;
    }
};

// The --plot picture's title: the input's name and the rate of what is drawn, the conditioned
// stream's ("conditioned to 48000 Hz") or the input's as it is ("48000 Hz, as it is", the
// samples only placed on the frame grid); the rate alone where nothing was conditioned.
// `transplanted`: the conditioned stream's tones are the carriers the input's tones keyed
// ("conditioned to 576000 Hz, tones transplanted").
std::string plotTitle(const std::string& input_name, int rate, bool conditioned, int taps,
                      bool transplanted = false);

// Reads an input to its end, a block at a time.
class AudioInput : public SampleSource {
  public:
    // Opens `path` ("-" for standard input). Throws InputError naming the file and the cause:
    // missing, a directory, empty, not audio, no such channel, multi-channel without a channel.
    AudioInput(const std::string& path, const InputOptions& options);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    const AudioInfo& info() const override { return info_; }
    const std::string& name() const override { return name_; }
    std::size_t read(int16_t* out, std::size_t max) override;
    // False for a pipe, or a format that cannot seek.
    bool rewind() override;
    int descriptor() const override;

    // What was wrong with the samples read so far; a sample read twice (after rewind()) is
    // counted once.
    const InputDamage& damage() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AudioInfo info_;
    std::string name_;
};

}  // namespace fskrx
