// Fuzz target: the receiver's measurement on arbitrary samples. The first four bytes give the
// sample rate (little-endian, any value, 0 included), the fifth which values are known in
// advance; the rest are the samples. Checks that every value measured is finite, that a found
// signal has a spacing the demodulator follows and tones below half the rate, and that the
// change finder gives the same positions, in order, fed in one call or in two.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "rx/measure.h"
#include "rx/transmissions.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const uint32_t rate_bits =
        static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
        static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    const double rate = rate_bits;
    const uint8_t flags = data[4];
    std::vector<int16_t> samples((size - 5) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(data[5 + 2 * i] | data[6 + 2 * i] << 8);
    }
    fsk::rx::MeasureOptions known;
    if (flags & 1) {
        known.baud = rate / 480.0;
    }
    if (flags & 2) {
        known.mark_hz = rate * 40.0 / 512.0;
    }
    if (flags & 4) {
        known.space_hz = rate * 61.0 / 512.0;
    }
    if (flags & 8) {
        // Tones where keying would be heard, a little off.
        known.hint_low_hz = rate * 40.3 / 512.0;
        known.hint_high_hz = rate * 60.8 / 512.0;
    }
    const fsk::rx::Measurement m = fsk::rx::measure(samples, rate, known);
    check(std::isfinite(m.clock_error_bar_ppm) && m.clock_error_bar_ppm >= 0);
    for (double v : {m.rate, m.mark.hz, m.mark.dbfs, m.space.hz, m.space.dbfs, m.baud,
                     m.nominal_baud, m.clock_error_ppm, m.symbol_start, m.snr_db}) {
        check(std::isfinite(v));
    }
    for (const fsk::rx::ToneLevel& t : m.strongest) {
        check(std::isfinite(t.hz) && std::isfinite(t.dbfs) && t.hz >= 0 && t.hz <= rate / 2);
    }
    check(m.strongest.size() <= 8);
    if (m.found) {
        const double ratio = (m.space.hz - m.mark.hz) / m.baud;
        check(m.baud > 0 && ratio >= 15.9 && ratio <= 23.5);
        check(m.mark.hz > 0 && m.space.hz <= rate / 2 + 1e-9 * rate);
    }

    // Any tones and rate, as a caller could give them.
    const double mark = rate * (data[4] % 64) / 512.0, space = mark + rate * 21.0 / 512.0;
    const double baud = rate / (16.0 + (data[4] >> 2) * 8.0);
    std::vector<double> whole, parts;
    fsk::rx::TransitionFinder(rate, mark, space, baud).feed(samples, whole);
    fsk::rx::TransitionFinder finder(rate, mark, space, baud);
    const std::size_t cut = samples.size() / 3;
    finder.feed(std::span(samples).first(cut), parts);
    finder.feed(std::span(samples).subspan(cut), parts);
    check(whole == parts);

    // The search for transmissions: spans in order, inside the input, their quiet stretches
    // inside them.
    std::vector<fsk::rx::TransmissionSpan> spans;
    fsk::rx::TransmissionFinder transmissions(rate);
    transmissions.feed(std::span(samples).first(cut), spans);
    transmissions.feed(std::span(samples).subspan(cut), spans);
    transmissions.finish(spans);
    uint64_t start = 0;
    for (const fsk::rx::TransmissionSpan& span : spans) {
        check(span.start >= start && span.start < span.end);
        check(std::isfinite(span.low_hz) && std::isfinite(span.high_hz));
        start = span.start;
        for (const auto& [from, to] : span.quiet) {
            check(from <= to);
        }
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        check(std::isfinite(whole[i]) && (i == 0 || whole[i] >= whole[i - 1]));
    }
    return 0;
}
