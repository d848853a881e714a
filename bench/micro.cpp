// Micro-benchmarks of the per-frame stages on a clean signal (mark bin 40, space bin 61), and of
// the transform by every kernel this CPU supports.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "demod/demod.h"
#include "driver/loop.h"
#include "driver/state.h"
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

void restart() {
    fsk::resetState();
    fsk::reset();
}

// Feeds the next block of 480 samples of the signal into the ring, wrapping around.
void feedBlock(std::size_t& pos) {
    const auto& s = signalSamples();
    if (pos + 480 > s.size())
        pos = 0;
    fsk::ring->put(s.data() + pos, 480);
    pos += 480;
}

void BM_RingToFrame(benchmark::State& state) {
    restart();
    std::size_t pos = 0;
    for (auto _ : state) {
        feedBlock(pos);
        fsk::applyWindow();
        benchmark::DoNotOptimize(fsk::signal.data());
    }
    state.SetItemsProcessed(state.iterations() * 480);
}

// The transform of one windowed frame by `kernel`, from a buffer on a 64-byte boundary or
// `offset_bytes` past one.
void transformCase(benchmark::State& state, const fsk::FftKernel* kernel,
                   std::size_t offset_bytes) {
    restart();
    std::size_t pos = 0;
    feedBlock(pos);
    fsk::applyWindow();
    std::vector<fsk::Complex> buffer(512 + 8);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::size_t skip = ((64 - address % 64) % 64 + offset_bytes) / sizeof(fsk::Complex);
    const std::span<fsk::Complex> x(buffer.data() + skip, 512);
    for (auto _ : state) {
        std::copy(fsk::signal.begin(), fsk::signal.end(), x.begin());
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

// The spectrum of the frame in the ring, as the tracker receives it.
void spectrumOfNextFrame() {
    fsk::applyWindow();
    fsk::fft_result.assign(fsk::signal.begin(), fsk::signal.end());
    fsk::fft(fsk::fft_result);
    fsk::fft_result[0] = fsk::fft_result[1];
}

void BM_Tracker(benchmark::State& state) {
    restart();
    std::size_t pos = 0;
    feedBlock(pos);
    spectrumOfNextFrame();
    for (auto _ : state) {
        fsk::bin_pre = 40;
        benchmark::DoNotOptimize(fsk::carrierTracking());
    }
}

// White noise: no bin is accepted, so all five tries run.
void BM_TrackerNoise(benchmark::State& state) {
    restart();
    fskgen::GaussianNoise noise(7);
    for (int i = 0; i < 480; ++i) {
        fsk::ring->put(static_cast<int16_t>(std::lround(3000 * noise.next())));
    }
    spectrumOfNextFrame();
    for (auto _ : state) {
        fsk::bin_pre = 1000;
        benchmark::DoNotOptimize(fsk::carrierTracking());
    }
}

void BM_WholeFrame(benchmark::State& state) {
    restart();
    std::size_t pos = 0;
    for (auto _ : state) {
        feedBlock(pos);
        benchmark::DoNotOptimize(fsk::processFrame());
    }
    state.SetItemsProcessed(state.iterations() * 480);
}

}  // namespace

BENCHMARK(BM_RingToFrame);
BENCHMARK(BM_Transform);
BENCHMARK(BM_Tracker);
BENCHMARK(BM_TrackerNoise);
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
