// Measurement of a two-tone FSK signal in recorded audio: its tones, symbol rate, the sender's
// clock error, symbol phase and signal-to-noise ratio, and the instants where the tone changes.
// The receiver uses these to resample, filter and align the samples so that the demodulator
// sees symbols of exactly FRAME_SAMPLES samples starting on frame boundaries.
//
// A signal the demodulator can follow has its tones FSK_SHIFT bins apart at the rate where a
// symbol lasts FRAME_SAMPLES samples: shift / baud = FSK_SHIFT * FRAME_SAMPLES / FFT_SIZE
// (19.6875), give or take FSK_ERR bins.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace fsk::rx {

// shift / baud of a signal made for this demodulator.
inline constexpr double kShiftPerBaud = 21.0 * 480.0 / 512.0;

struct ToneLevel {
    double hz = 0;
    double dbfs = 0;  // level of the tone alone, 0 dBFS being a full-scale sine
};

// What is known in advance; 0 means "measure it". Known tones are taken as they are; a known
// baud is the nominal rate, and the rate is measured within 1 % of it (or taken as it is when
// no signal follows it there).
struct MeasureOptions {
    double baud = 0;
    double mark_hz = 0;   // the lower tone
    double space_hz = 0;  // the higher tone
    // Tones where keying was heard (a few tens of Hz off), tried before the pairs the search
    // finds and refined like them; not taken as they are.
    double hint_low_hz = 0;
    double hint_high_hz = 0;
    // False: the strongest steady tones (Measurement::strongest) are looked for only where no
    // signal is found, to tell what was there instead. They take a fifth of a short input's
    // measurement, for a list nothing else reads once a signal is found.
    bool strongest_when_found = true;
};

struct Measurement {
    bool found = false;  // an FSK signal that the demodulator can follow was found
    double rate = 0;     // the input's sample rate, Hz
    ToneLevel mark;      // the lower tone
    ToneLevel space;     // the higher tone
    // Symbols per second as measured on the input's sample clock.
    double baud = 0;
    // The rate the sender meant, and its clock's error against it, in parts per million:
    // baud = nominal_baud * (1 + clock_error_ppm / 1e6). The rate given in MeasureOptions, or
    // the nearest of rate / 480 (a symbol of 480 input samples), 45.45 baud and the round
    // rates (whole numbers of baud below 50 baud, multiples of 5 from there) that lies within
    // 0.5 % of the measured rate; else the measured rate itself (clock error 0).
    double nominal_baud = 0;
    double clock_error_ppm = 0;
    // The measurement's error bar on the rate (one standard deviation), in parts per million. A
    // clock error within three of them is taken for none: the nominal rate is the baud then.
    double clock_error_bar_ppm = 0;
    // An input sample position (fractional) where a symbol begins: the symbol boundary nearest
    // the signal's start. Boundaries follow every `rate / baud` samples. It lies up to half a
    // symbol before 0 when the input begins inside a symbol.
    double symbol_start = 0;
    // The signal's power (one tone at a time) over the power of the noise in the band from
    // mark - shift / 2 to space + shift / 2, the noise's density measured at the two tones
    // while the other one sounds. White noise of the signal's power over the whole band of a
    // 48000 Hz input (shift 1968.75 Hz) reads 7.85 dB.
    double snr_db = 0;
    // The strongest steady tones of the input, strongest first, the signal's own left out:
    // what was found instead when no FSK signal was, and what a band-pass must keep out (empty
    // where a signal was found and MeasureOptions::strongest_when_found is false).
    std::vector<ToneLevel> strongest;
};

// Measures the signal in `samples` taken at `rate` Hz (a whole file, or the first seconds of
// a stream). Never throws on any samples; an input without a usable signal gives found = false.
Measurement measure(std::span<const int16_t> samples, double rate,
                    const MeasureOptions& known = {});

// Follows a stream at `rate` Hz whose tones are known, and reports each change between the
// two tones as a fractional input sample position counted from the first sample fed. Used to
// keep the symbol clock while a stream goes on; a file is fed in one call or in blocks alike.
// A change is placed where the two tones' powers over the last half symbol cross, and is
// reported about half a symbol after it (a sixteenth of a symbol being the finder's step).
// While the tones are more than 13 dB below the loudest they were in the last seconds (they
// halve every 4 s), nothing is reported, and the first change after that is not either.
class TransitionFinder {
  public:
    // `gate_power`: a tone power (amplitude² / 2) below which nothing is reported, instead
    // of the gate that follows the loudest recent signal; 0 keeps that one.
    TransitionFinder(double rate, double mark_hz, double space_hz, double baud,
                     double gate_power = 0);
    ~TransitionFinder();
    TransitionFinder(TransitionFinder&&) noexcept;
    TransitionFinder& operator=(TransitionFinder&&) noexcept;

    // Appends to `out` the positions of the changes that `samples` complete.
    void feed(std::span<const int16_t> samples, std::vector<double>& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The tones' fit's windowed sums, four at a time: lane l sums x[pos[l] .. pos[l] + w.size())
// weighted by w and times exp(-2πi cycles[l] n), n the absolute sample index, from an
// oscillator turned sample by sample (a chain of dependent products, so four run side by side
// in vector registers). Each lane's bits are those of that sum worked out alone.
void windowedSums(std::span<const int16_t> x, const std::array<std::size_t, 4>& pos,
                  const std::vector<double>& w, const std::array<double, 4>& cycles,
                  std::array<double, 4>& re, std::array<double, 4>& im);

}  // namespace fsk::rx
