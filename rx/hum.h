// Mains hum in front of the receiver: a comb of steady lines at the multiples of 50 or 60 Hz
// found on an input's start, and removed from all of it by subtracting the hum's periodic
// average. The hum repeats every `period_samples` samples (whole cycles of the mains: one at
// 48000 Hz, three at 8000 Hz for 60 Hz); the average at each sample is taken over the periods
// within half a second either side of it, so that a slow drift in the mains' phase is followed.
// Where no hum is found the samples pass through unchanged, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace fsk::rx {

struct Hum {
    double hz = 0;      // the mains frequency; 0: no hum found
    int harmonics = 0;  // lines of the comb heard well above the noise (the fundamental counts)
    double db = 0;      // the comb's power against the rest of the input's
    std::size_t period_samples = 0;
};

// Hum found in `samples` at `rate` Hz: at least three lines, two of them among the first four
// harmonics, each 20 dB over the noise left in the periodic average and steady from the first
// half of the samples to the second, together no more than 20 dB below the rest.
Hum findHum(std::span<const int16_t> samples, double rate);

// Subtracts the periodic average of `period_samples` samples, over `half_periods` periods either
// side (fewer at the ends), from a stream; out lags in by half_periods * period_samples samples.
class HumRemover {
  public:
    HumRemover(std::size_t period_samples, std::size_t half_periods);
    void feed(std::span<const int16_t> in, std::vector<int16_t>& out);
    void finish(std::vector<int16_t>& out);

  private:
    void emit(std::vector<int16_t>& out);
    std::size_t period_, half_;
    std::vector<int64_t> sum_;
    std::vector<int32_t> count_;
    std::deque<int16_t> held_;  // input samples from lo_ on
    uint64_t lo_ = 0, in_ = 0, out_ = 0;
};

// A reader (fill a span, give the count, 0 at the end) with the hum found on its first
// kLookSeconds removed; rewind() starts it again, with the hum as found the first time.
class HumReader {
  public:
    using Read = std::function<std::size_t(std::span<int16_t>)>;
    static constexpr double kLookSeconds = 10;
    HumReader(double rate, Read read, std::function<void()> rewind);
    std::size_t read(std::span<int16_t> out);
    void rewind();
    const Hum& hum() const { return hum_; }

  private:
    std::size_t pull(std::span<int16_t> out);  // the input, the looked-at start first
    double rate_;
    Read read_;
    std::function<void()> rewind_;
    bool looked_ = false, ended_ = false;
    Hum hum_;
    std::size_t half_periods_ = 0;
    std::vector<int16_t> head_;
    std::size_t head_at_ = 0;
    std::vector<int16_t> ready_;
    std::size_t ready_at_ = 0;
    std::vector<int16_t> block_;
    std::vector<HumRemover> remover_;  // one, or none without hum
};

}  // namespace fsk::rx
