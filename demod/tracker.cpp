// Carrier tracker.
//
// The tries pick bins in falling order of hypot magnitude, ties to the lower bin. hypot is
// costly, so bins are first ranked by their squared magnitude re² + im², which orders them the
// same way except where two magnitudes agree to rounding: a bin whose square lies more than a
// relative 1e-6 below the largest square cannot have a hypot as large as that bin's (both
// squares are within a few units in the last place of the exact ones, and hypot within one).
// hypot is therefore taken only of the bins near the top, and the pick among them is made on
// hypot exactly as a scan of every bin would make it.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "demod/demod.h"
#include "driver/state.h"

namespace fsk {

namespace {

// Below this the relative error bounds of the squares no longer hold (subnormals); a frame
// whose strongest untaken bin is this weak is searched with hypot on every bin.
constexpr double kTinySquare = 1e-200;
constexpr double kNearTop = 1.0 - 1e-6;

}  // namespace

double binMagnitude(int j) {
    return std::hypot(fft_result[j].re, fft_result[j].im);
}

namespace {

// re² + im² of bins 0..SEARCH_BINS-1, two bins per instruction.
void squaredMagnitudes(double* square) {
    const double* x = &fft_result[0].re;
    for (int l = 0; l < SEARCH_BINS; l += 2) {
        const __m128d v0 = _mm_loadu_pd(x + 2 * l);
        const __m128d v1 = _mm_loadu_pd(x + 2 * l + 2);
        const __m128d p0 = _mm_mul_pd(v0, v0);
        const __m128d p1 = _mm_mul_pd(v1, v1);
        _mm_store_pd(square + l, _mm_add_pd(_mm_unpacklo_pd(p0, p1), _mm_unpackhi_pd(p0, p1)));
    }
}

double largest(const double* square) {
    __m128d m0 = _mm_load_pd(square), m1 = _mm_load_pd(square + 2);
    for (int l = 4; l < SEARCH_BINS; l += 4) {
        m0 = _mm_max_pd(m0, _mm_load_pd(square + l));
        m1 = _mm_max_pd(m1, _mm_load_pd(square + l + 2));
    }
    m0 = _mm_max_pd(m0, m1);
    return std::max(_mm_cvtsd_f64(m0), _mm_cvtsd_f64(_mm_unpackhi_pd(m0, m0)));
}

}  // namespace

bool carrierTracking() {
    carrier_lock = 0;
    const int32_t prev = bin_pre;
    int32_t first = -1;

    // A taken bin's square is set to −1, below every threshold.
    alignas(16) double square[SEARCH_BINS];
    squaredMagnitudes(square);
    double magnitude[SEARCH_BINS];
    bool have_magnitude[SEARCH_BINS] = {};

    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        const double top = largest(square);
        const __m128d threshold = _mm_set1_pd(top < kTinySquare ? 0.0 : top * kNearTop);
        int32_t idx = 0;
        double val = 0.0;
        for (int l = 0; l < SEARCH_BINS; l += 2) {
            int near = _mm_movemask_pd(_mm_cmpge_pd(_mm_load_pd(square + l), threshold));
            for (int b = l; near != 0; near >>= 1, ++b) {
                if ((near & 1) == 0) {
                    continue;
                }
                if (!have_magnitude[b]) {
                    magnitude[b] = binMagnitude(b);
                    have_magnitude[b] = true;
                }
                if (magnitude[b] > val) {  // strict: ties go to the lower bin
                    idx = b;
                    val = magnitude[b];
                }
            }
        }
        square[idx] = -1.0;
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

    lst_adj = 1;
    gradient_step = INITIAL_STEP;
    gradient_iter = 0;
    sign_changes = 0;
    mrkn = 0;
    spcn = 0;
    bin_pre = first;
    return false;
}

}  // namespace fsk
