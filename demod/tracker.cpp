// Carrier tracker.
//
// The tries pick bins in falling order of hypot magnitude, ties to the lower bin. hypot is
// costly, so bins are first ranked by their squared magnitude re² + im², which orders them the
// same way except where two magnitudes agree to rounding: a bin whose square lies more than a
// relative 1e-6 below the largest square cannot have a hypot as large as that bin's (both
// squares are within a few units in the last place of the exact ones, and hypot within one).
// hypot is therefore taken only of the bins near the top, and the pick among them is made on
// hypot exactly as a scan of every bin would make it.
//
// The squares are kept in blocks of eight bins with the largest square of each block. A try
// finds the largest square among the 32 block maxima and looks inside only the blocks that
// reach the near-top threshold; taking a bin refreshes its block's maximum. So a try costs
// about as much as a look at 32 values and one block, whatever the frame holds, and a frame
// of noise that runs all five tries does no more than five of those.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "demod/stages.h"
#include "dsp/fft.h"

#if defined(__SSE2__) && !defined(FSKDEMOD_SCALAR)
#include <emmintrin.h>
#define FSK_TRACKER_SSE2 1
#endif

namespace fsk {

double binMagnitude(std::span<const Complex> spectrum, int j) {
    return std::hypot(spectrum[j].re, spectrum[j].im);
}

namespace {

// Below this the relative error bounds of the squares no longer hold (subnormals).
constexpr double kTinySquare = 1e-200;
constexpr double kNearTop = 1.0 - 1e-6;
constexpr int kBlock = 8;
constexpr int kBlocks = SEARCH_BINS / kBlock;
static_assert(SEARCH_BINS % kBlock == 0 && kBlocks % 8 == 0, "whole blocks, in eights");

constexpr double kTaken = -1.0;  // the square of a taken bin, below every threshold

struct Search {
    explicit Search(std::span<const Complex> spectrum) : x(spectrum) {}
    std::span<const Complex> x;
    alignas(16) double square[SEARCH_BINS];
    alignas(16) double block_max[kBlocks];  // the largest square of each block
    double magnitude[SEARCH_BINS];
    bool have_magnitude[SEARCH_BINS] = {};

    double magnitudeOf(int b) {
        if (!have_magnitude[b]) {
            magnitude[b] = binMagnitude(x, b);
            have_magnitude[b] = true;
        }
        return magnitude[b];
    }
};

// The largest of v[0..n), n even.
double largest(const double* v, int n) {
#ifdef FSK_TRACKER_SSE2
    __m128d m = _mm_load_pd(v);
    for (int i = 2; i < n; i += 2) {
        m = _mm_max_pd(m, _mm_load_pd(v + i));
    }
    return std::max(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
#else
    return *std::max_element(v, v + n);
#endif
}

// re² + im² of bins 0..SEARCH_BINS-1, and each block's largest.
void squaredMagnitudes(std::span<const Complex> spectrum, Search& s) {
    static const auto wide = fftKernel().squares;
    if (wide != nullptr) {
        wide(&spectrum[0].re, kBlocks, s.square, s.block_max);
        return;
    }
#ifdef FSK_TRACKER_SSE2
    // Two bins per instruction, the same products and sums.
    const double* x = &spectrum[0].re;
    for (int blk = 0; blk < kBlocks; ++blk) {
        __m128d m = _mm_set1_pd(kTaken);
        for (int l = blk * kBlock; l < (blk + 1) * kBlock; l += 2) {
            const __m128d v0 = _mm_loadu_pd(x + 2 * l);
            const __m128d v1 = _mm_loadu_pd(x + 2 * l + 2);
            const __m128d p0 = _mm_mul_pd(v0, v0);
            const __m128d p1 = _mm_mul_pd(v1, v1);
            const __m128d sq = _mm_add_pd(_mm_unpacklo_pd(p0, p1), _mm_unpackhi_pd(p0, p1));
            _mm_store_pd(s.square + l, sq);
            m = _mm_max_pd(m, sq);
        }
        s.block_max[blk] = std::max(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
    }
#else
    for (int l = 0; l < SEARCH_BINS; ++l) {
        s.square[l] = spectrum[l].re * spectrum[l].re + spectrum[l].im * spectrum[l].im;
    }
    for (int blk = 0; blk < kBlocks; ++blk) {
        s.block_max[blk] = largest(s.square + blk * kBlock, kBlock);
    }
#endif
}

// Bits i of the result for v[l + i], i = 0, 1: whether v[l + i] >= cutoff.
inline int atLeastMask(const double* v, int l, double cutoff) {
#ifdef FSK_TRACKER_SSE2
    return _mm_movemask_pd(_mm_cmpge_pd(_mm_load_pd(v + l), _mm_set1_pd(cutoff)));
#else
    return (v[l] >= cutoff ? 1 : 0) | (v[l + 1] >= cutoff ? 2 : 0);
#endif
}

// One try: the untaken bin of largest magnitude, ties to the lower bin, or bin 0 with
// magnitude 0.0 when no untaken bin has a magnitude above 0.
void pick(Search& s, int32_t& idx, double& val) {
    idx = 0;
    val = 0.0;
    const double top = largest(s.block_max, kBlocks);
    if (top == 0.0) {
        // Every untaken square is 0; unless some value is merely too small to square, every
        // magnitude is 0 and the pick is bin 0.
        bool all_zero = true;
        for (int l = 0; l < SEARCH_BINS && all_zero; ++l) {
            all_zero = s.square[l] == kTaken || (s.x[l].re == 0.0 && s.x[l].im == 0.0);
        }
        if (all_zero) {
            return;
        }
    }
    const double threshold = top < kTinySquare ? 0.0 : top * kNearTop;
    // Blocks and bins in increasing order, so that with a strict comparison ties go to the
    // lower bin.
    for (int pair = 0; pair < kBlocks; pair += 2) {
        for (int blocks = atLeastMask(s.block_max, pair, threshold), blk = pair; blocks != 0;
             blocks >>= 1, ++blk) {
            if ((blocks & 1) == 0) {
                continue;
            }
            for (int l = blk * kBlock; l < (blk + 1) * kBlock; l += 2) {
                for (int near = atLeastMask(s.square, l, threshold), b = l; near != 0;
                     near >>= 1, ++b) {
                    if ((near & 1) == 0) {
                        continue;
                    }
                    const double m = s.magnitudeOf(b);
                    if (m > val) {
                        idx = b;
                        val = m;
                    }
                }
            }
        }
    }
}

void take(Search& s, int b) {
    s.square[b] = kTaken;
    const int blk = b / kBlock;
    s.block_max[blk] = largest(s.square + blk * kBlock, kBlock);
}

}  // namespace

bool CarrierTracker::carrierTracking(std::span<const Complex> fft_result, WindowSynchroniser& sync,
                                     ToneRecords& records) {
    carrier_lock = 0;
    const int32_t prev = bin_pre;
    int32_t first = -1;

    Search s(fft_result);
    squaredMagnitudes(fft_result, s);

    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        int32_t idx;
        double val;
        pick(s, idx, val);
        take(s, idx);
        const int32_t dif = idx - prev;
        if (j == 0) {
            first = idx;
        }
        const int32_t dist = std::abs(dif);
        const bool shift = dist >= FSK_SHIFT - FSK_ERR && dist <= FSK_SHIFT + FSK_ERR;
        const bool drift = dist <= FSK_ERR;
        if (shift || drift) {
            bin_dif = dif;
            bin_idx = idx;
            bin_pre = idx;
            carrier_lock = 1;
            bin_val = val;
            if (idx != 0) {
                return true;
            }
            // Bin 0 holds a copy of bin 1 (DC is not a carrier), so accepting it is a loss.
            carrier_lock = 0;
            break;
        }
    }

    sync.rearm(records);
    bin_pre = first;
    return false;
}

}  // namespace fsk
