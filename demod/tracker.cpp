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
// From the second try on, one pass keeps the eight largest squares of the untaken bins. While the
// bins near the top all lie on that list, a try looks at the list alone; when they may not (many
// bins of nearly equal magnitude, or a frame too weak for the error bounds), the try scans every
// bin instead.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "demod/stages.h"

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
constexpr int kListLength = 8;
static_assert(kListLength > MAX_CANDIDATES, "the list outlasts the tries");

constexpr double kTaken = -1.0;  // the square of a taken bin, below every threshold

struct Search {
    explicit Search(std::span<const Complex> spectrum) : x(spectrum) {}
    std::span<const Complex> x;
    alignas(16) double square[SEARCH_BINS];
    double magnitude[SEARCH_BINS];
    bool have_magnitude[SEARCH_BINS] = {};
    // The largest squares in falling order; every bin off the list has a square no larger
    // than the last entry's.
    int list_bin[kListLength];
    double list_square[kListLength];
    bool list_usable = false;

    double magnitudeOf(int b) {
        if (!have_magnitude[b]) {
            magnitude[b] = binMagnitude(x, b);
            have_magnitude[b] = true;
        }
        return magnitude[b];
    }
};

// re² + im² of bins 0..SEARCH_BINS-1.
void squaredMagnitudes(std::span<const Complex> spectrum, double* square) {
#ifdef FSK_TRACKER_SSE2
    // Two bins per instruction, the same products and sums.
    const double* x = &spectrum[0].re;
    for (int l = 0; l < SEARCH_BINS; l += 2) {
        const __m128d v0 = _mm_loadu_pd(x + 2 * l);
        const __m128d v1 = _mm_loadu_pd(x + 2 * l + 2);
        const __m128d p0 = _mm_mul_pd(v0, v0);
        const __m128d p1 = _mm_mul_pd(v1, v1);
        _mm_store_pd(square + l, _mm_add_pd(_mm_unpacklo_pd(p0, p1), _mm_unpackhi_pd(p0, p1)));
    }
#else
    for (int l = 0; l < SEARCH_BINS; ++l) {
        square[l] = spectrum[l].re * spectrum[l].re + spectrum[l].im * spectrum[l].im;
    }
#endif
}

// Bits b of the result for bins l and l + 1: square[l + b] > cutoff (or >= when `or_equal`).
inline int aboveMask(const double* square, int l, double cutoff, bool or_equal) {
#ifdef FSK_TRACKER_SSE2
    const __m128d v = _mm_load_pd(square + l);
    const __m128d c = _mm_set1_pd(cutoff);
    return _mm_movemask_pd(or_equal ? _mm_cmpge_pd(v, c) : _mm_cmpgt_pd(v, c));
#else
    if (or_equal) {
        return (square[l] >= cutoff ? 1 : 0) | (square[l + 1] >= cutoff ? 2 : 0);
    }
    return (square[l] > cutoff ? 1 : 0) | (square[l + 1] > cutoff ? 2 : 0);
#endif
}

void buildList(Search& s) {
    int len = 0;
    double cutoff = kTaken;  // accept anything until the list is full
    for (int l = 0; l < SEARCH_BINS; l += 2) {
        int above = aboveMask(s.square, l, cutoff, false);
        for (int b = l; above != 0; above >>= 1, ++b) {
            if ((above & 1) == 0 ||
                (len == kListLength && !(s.square[b] > s.list_square[len - 1]))) {
                continue;
            }
            int at = len < kListLength ? len++ : kListLength - 1;
            for (; at > 0 && s.list_square[at - 1] < s.square[b]; --at) {
                s.list_square[at] = s.list_square[at - 1];
                s.list_bin[at] = s.list_bin[at - 1];
            }
            s.list_square[at] = s.square[b];
            s.list_bin[at] = b;
            if (len == kListLength) {
                cutoff = s.list_square[kListLength - 1];
            }
        }
    }
}

double largestSquare(const double* square) {
#ifdef FSK_TRACKER_SSE2
    __m128d m0 = _mm_load_pd(square), m1 = _mm_load_pd(square + 2);
    for (int l = 4; l < SEARCH_BINS; l += 4) {
        m0 = _mm_max_pd(m0, _mm_load_pd(square + l));
        m1 = _mm_max_pd(m1, _mm_load_pd(square + l + 2));
    }
    m0 = _mm_max_pd(m0, m1);
    return std::max(_mm_cvtsd_f64(m0), _mm_cvtsd_f64(_mm_unpackhi_pd(m0, m0)));
#else
    return *std::max_element(square, square + SEARCH_BINS);
#endif
}

// One try: the untaken bin of largest magnitude, ties to the lower bin, or bin 0 with
// magnitude 0.0 when no untaken bin has a magnitude above 0.
void pick(Search& s, int32_t& idx, double& val) {
    idx = 0;
    val = 0.0;
    if (s.list_usable) {
        const double top = *std::max_element(s.list_square, s.list_square + kListLength);
        const double threshold = top * kNearTop;
        if (top >= kTinySquare && s.list_square[kListLength - 1] < threshold) {
            for (int e = 0; e < kListLength; ++e) {
                if (s.list_square[e] < threshold) {
                    continue;
                }
                const int b = s.list_bin[e];
                const double m = s.magnitudeOf(b);
                if (m > val || (m == val && b < idx)) {
                    idx = b;
                    val = m;
                }
            }
            return;
        }
        s.list_usable = false;
    }
    const double top = largestSquare(s.square);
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
    for (int l = 0; l < SEARCH_BINS; l += 2) {
        int near = aboveMask(s.square, l, threshold, true);
        for (int b = l; near != 0; near >>= 1, ++b) {
            if ((near & 1) == 0) {
                continue;
            }
            const double m = s.magnitudeOf(b);
            if (m > val) {  // strict, in increasing order: ties go to the lower bin
                idx = b;
                val = m;
            }
        }
    }
}

void take(Search& s, int b) {
    s.square[b] = kTaken;
    if (s.list_usable) {
        for (int e = 0; e < kListLength; ++e) {
            if (s.list_bin[e] == b) {
                s.list_square[e] = kTaken;
            }
        }
    }
}

}  // namespace

bool CarrierTracker::carrierTracking(std::span<const Complex> fft_result, WindowSynchroniser& sync,
                                     ToneRecords& records) {
    carrier_lock = 0;
    const int32_t prev = bin_pre;
    int32_t first = -1;

    Search s(fft_result);
    squaredMagnitudes(fft_result, s.square);

    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        if (j == 1) {
            // Most frames end at the first try; a frame that needs more draws up the list.
            buildList(s);
            s.list_usable = true;
        }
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
