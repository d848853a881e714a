// Micro-benchmarks of the per-frame stages on a clean signal (mark bin 40, space bin 61), and of
// the transform by every kernel this CPU supports.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "demod/engine.h"
#include "dsp/fft.h"
#include "dsp/frame.h"
#include "tools/fskgen_lib.h"

namespace {

std::vector<int16_t> makeSignal() {
    fskgen::Options opt;
    opt.bits.assign(200, '1');
    for (std::size_t i = 0; i < opt.bits.size(); i += 3)
        opt.bits[i] = '0';
    fskgen::Generator gen(opt);
    std::vector<int16_t> s(opt.bits.size() * 480);
    gen.next(s.data(), s.size());
    return s;
}

const std::vector<int16_t>& signalSamples() {
    static const std::vector<int16_t> s = makeSignal();
    return s;
}

// The next block of 480 samples of the signal, wrapping around.
std::span<const int16_t> nextBlock(std::size_t& pos) {
    const auto& s = signalSamples();
    if (pos + 480 > s.size())
        pos = 0;
    pos += 480;
    return {s.data() + pos - 480, 480};
}

void assemble(fsk::Engine& e) {
    fsk::applyWindow(e.ring, e.window, e.sync.adj, e.signal);
}

// The spectrum of the frame in the ring, as the tracker receives it.
void spectrumOfNextFrame(fsk::Engine& e) {
    assemble(e);
    e.fft_result.assign(e.signal.begin(), e.signal.end());
    fsk::fft(e.fft_result);
    e.fft_result[0] = e.fft_result[1];
}

void BM_RingToFrame(benchmark::State& state) {
    fsk::Engine e;
    std::size_t pos = 0;
    for (auto _ : state) {
        const auto block = nextBlock(pos);
        e.ring.put(block.data(), block.size());
        assemble(e);
        benchmark::DoNotOptimize(e.signal.data());
    }
    state.SetItemsProcessed(state.iterations() * 480);
}

// The transform of one windowed frame by `kernel`, from a buffer on a 64-byte boundary or
// `offset_bytes` past one.
void transformCase(benchmark::State& state, const fsk::FftKernel* kernel,
                   std::size_t offset_bytes) {
    fsk::Engine e;
    std::size_t pos = 0;
    const auto block = nextBlock(pos);
    e.ring.put(block.data(), block.size());
    assemble(e);
    std::vector<fsk::Complex> buffer(512 + 8);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::size_t skip = ((64 - address % 64) % 64 + offset_bytes) / sizeof(fsk::Complex);
    const std::span<fsk::Complex> x(buffer.data() + skip, 512);
    for (auto _ : state) {
        std::copy(e.signal.begin(), e.signal.end(), x.begin());
        if (kernel == nullptr)
            fsk::fft(x);
        else
            fsk::fft(x, *kernel);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_Transform(benchmark::State& state) {
    state.SetLabel(fsk::fftKernel().name);
    transformCase(state, nullptr, 0);
}

// Every kernel this CPU supports, aligned and 16 bytes off, to choose between them.
void registerKernelCases() {
    for (const fsk::FftKernel& k : fsk::fftKernels()) {
        if (!k.supported())
            continue;
        for (std::size_t offset : {0u, 16u}) {
            const std::string name =
                std::string("BM_TransformKernel/") + k.name + (offset == 0 ? "/aligned" : "/off16");
            benchmark::RegisterBenchmark(name.c_str(), transformCase, &k, offset);
        }
    }
}

void BM_Tracker(benchmark::State& state) {
    fsk::Engine e;
    std::size_t pos = 0;
    const auto block = nextBlock(pos);
    e.ring.put(block.data(), block.size());
    spectrumOfNextFrame(e);
    for (auto _ : state) {
        e.tracker.bin_pre = 40;
        benchmark::DoNotOptimize(
            e.tracker.carrierTracking(e.fft_result, e.sync, e.extractor.records));
    }
}

// White noise: no bin is accepted, so all five tries run.
void BM_TrackerNoise(benchmark::State& state) {
    fsk::Engine e;
    fskgen::GaussianNoise noise(7);
    for (int i = 0; i < 480; ++i) {
        e.ring.put(static_cast<int16_t>(std::lround(3000 * noise.next())));
    }
    spectrumOfNextFrame(e);
    for (auto _ : state) {
        e.tracker.bin_pre = 1000;
        benchmark::DoNotOptimize(
            e.tracker.carrierTracking(e.fft_result, e.sync, e.extractor.records));
    }
}

// White noise, a different frame each time, as in a real decode of noise (the branches of the
// search cannot learn one frame).
void BM_TrackerNoiseFrames(benchmark::State& state) {
    fsk::Engine e;
    fskgen::GaussianNoise noise(11);
    std::vector<std::vector<fsk::Complex>> spectra;
    for (int f = 0; f < 64; ++f) {
        for (int i = 0; i < 480; ++i) {
            e.ring.put(static_cast<int16_t>(std::lround(3000 * noise.next())));
        }
        spectrumOfNextFrame(e);
        spectra.emplace_back(e.fft_result.begin(), e.fft_result.end());
    }
    std::size_t f = 0;
    for (auto _ : state) {
        e.tracker.bin_pre = 1000;
        benchmark::DoNotOptimize(
            e.tracker.carrierTracking(spectra[f], e.sync, e.extractor.records));
        f = (f + 1) % spectra.size();
    }
}

void BM_WholeFrame(benchmark::State& state) {
    fsk::Engine e;
    std::size_t pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e.pass(nextBlock(pos)));
    }
    state.SetItemsProcessed(state.iterations() * 480);
}

}  // namespace

BENCHMARK(BM_RingToFrame);
BENCHMARK(BM_Transform);
BENCHMARK(BM_Tracker);
BENCHMARK(BM_TrackerNoise);
BENCHMARK(BM_TrackerNoiseFrames);
BENCHMARK(BM_WholeFrame);

int main(int argc, char** argv) {
    registerKernelCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
