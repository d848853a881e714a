// The per-frame sequence: frame assembly, transform, tracker, synchroniser, bit extractor.
#include "demod/engine.h"

#include <algorithm>

#include "dsp/fft.h"
#include "dsp/frame.h"

namespace fsk {

Engine::Engine()
    : ring(RING_CAPACITY),
      window(analysisWindow()),
      signal(FFT_SIZE, Complex{0.0, 0.0}),
      fft_result(FFT_SIZE, Complex{0.0, 0.0}) {}

std::optional<char> Engine::pass(std::span<const int16_t> block) {
    ring.put(block.data(), block.size());
    samples_in += block.size();
    if (ring.size() < static_cast<std::size_t>(FRAME_SAMPLES)) {
        return std::nullopt;
    }
    return processFrame();
}

char Engine::processFrame() {
    FrameReport r;
    r.index = frames++;
    r.adjustment = sync.adj;
    // The oldest sample held is input sample samples_in − size; the frame's first position lies
    // `adj` samples from it either way (later when positive, repeated from before when negative).
    r.position = static_cast<int64_t>(samples_in - ring.size()) + sync.adj;

    applyWindow(ring, window, sync.adj, signal);
    // The transform leaves `signal` as it is: the next frame assembly may reuse its tail.
    fft(std::span<const Complex>(signal).first(FFT_SIZE), std::span<Complex>(fft_result));
    // Bin 0 (DC) must never win the peak search on its own: it takes bin 1's value.
    fft_result[0] = fft_result[1];

    r.locked = tracker.carrierTracking(fft_result, sync, extractor.records);
    if (!r.locked) {
        r.character = '.';
        r.bin = tracker.bin_pre;
    } else {
        if (extractor.records.full()) {
            sync.windowSync(extractor.records);
        }
        const std::optional<double> opposite = extractor.extractBit(tracker, fft_result);
        r.character = extractor.bit ? '1' : '0';
        r.bin = tracker.bin_idx;
        r.shift = tracker.bin_dif;
        r.magnitude = tracker.bin_val;
        r.recorded = opposite.has_value();
        r.opposite_magnitude = opposite.value_or(0.0);
    }
    r.next_adjustment = sync.adj;
    report = r;
    return r.character;
}

}  // namespace fsk
