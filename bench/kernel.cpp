// Prints the name of the transform kernel that fskdemod would use in this environment (the
// same rule, the same FSKDEMOD_KERNEL), so that benchmark reports can say which one ran.
//   fskbench_kernel          the chosen kernel
//   fskbench_kernel --all    every built-in kernel with "yes" or "no" for this CPU
#include <cstdio>
#include <cstring>

#include "dsp/fft.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
        for (const fsk::FftKernel& k : fsk::fftKernels())
            std::printf("%s %s\n", k.name, k.supported() ? "yes" : "no");
        return 0;
    }
    std::printf("%s\n", fsk::fftKernel().name);
    return 0;
}
