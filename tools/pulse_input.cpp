// Sound-card input of fskrx through PulseAudio's simple API. A recording stream delivers
// samples in real time whatever the card hears (silence too), so a blocking read returns
// within a block and the stop signal is seen between blocks.
#include "tools/pulse_input.h"

#ifdef FSKRX_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

#include "tools/stop_signal.h"
#include "tools/stream_io.h"
#endif

namespace fskrx {

#ifdef FSKRX_PULSE

namespace {

class PulseInput : public SampleSource {
  public:
    PulseInput(const std::string& device, int rate)
        : info_{rate, 1, "PulseAudio source, signed 16-bit mono"}, name_("device " + device) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
        // Blocks of a frame (10 ms at 48 kHz), so that text appears as it is decoded.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 2 * 480;
        int error = 0;
        pulse_ = pa_simple_new(nullptr, "fskrx", PA_STREAM_RECORD,
                               device == "default" ? nullptr : device.c_str(), "FSK decoder",
                               &format, nullptr, &attr, &error);
        if (pulse_ == nullptr) {
            throw InputError(name_ + ": cannot record: " + pa_strerror(error), kStatusInput);
        }
    }
    ~PulseInput() override { pa_simple_free(pulse_); }
    PulseInput(const PulseInput&) = delete;
    PulseInput& operator=(const PulseInput&) = delete;

    const AudioInfo& info() const override { return info_; }
    const std::string& name() const override { return name_; }

    std::size_t read(int16_t* out, std::size_t max) override {
        if (stopSignal() != 0) {
            return 0;
        }
        bytes_.resize(2 * max);
        int error = 0;
        if (pa_simple_read(pulse_, bytes_.data(), bytes_.size(), &error) < 0) {
            throw InputError(name_ + ": read error: " + pa_strerror(error), kStatusInput);
        }
        for (std::size_t i = 0; i < max; ++i) {
            out[i] = fsktools::fromLittleEndian(bytes_.data() + 2 * i);
        }
        return max;
    }

  private:
    AudioInfo info_;
    std::string name_;
    pa_simple* pulse_ = nullptr;
    std::vector<unsigned char> bytes_;
};

}  // namespace

bool haveDevices() {
    return true;
}

std::unique_ptr<SampleSource> openDevice(const std::string& device, int rate) {
    return std::make_unique<PulseInput>(device, rate);
}

#else

bool haveDevices() {
    return false;
}

std::unique_ptr<SampleSource> openDevice(const std::string& device, int) {
    throw InputError(
        "--device " + device + ": this fskrx was built without sound-card support (libpulse)",
        kStatusUsage);
}

#endif

}  // namespace fskrx
