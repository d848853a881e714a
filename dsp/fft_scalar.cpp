// The scalar butterfly kernel: plain C++ for any CPU, one butterfly at a time, stage after
// stage. It defines the transform's bits; every other kernel must match it exactly.
#include "dsp/fft_kernels.h"

namespace fsk::kernels {

void scalar(double* x, const FftPlan& p) {
    const uint32_t N = p.size;
    for (uint32_t s = 0; s < p.stages; ++s) {
        const uint32_t k = N >> (s + 1);
        const double* cc = p.ccOf(s);
        const double* nd = p.ndOf(s);
        for (uint32_t g = 0; g < N; g += 2 * k) {
            for (uint32_t l = 0; l < k; ++l) {
                double* a = x + 2 * (g + l);
                double* b = a + 2 * k;
                const double c = cc[2 * l];
                const double d = nd[2 * l + 1];
                const double tre = a[0] - b[0];
                const double tim = a[1] - b[1];
                a[0] = a[0] + b[0];
                a[1] = a[1] + b[1];
                b[0] = tre * c - tim * d;
                b[1] = tre * d + tim * c;
            }
        }
    }
}

}  // namespace fsk::kernels
