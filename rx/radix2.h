// A radix-2 complex transform of any power-of-two size in double precision, for the receiver's
// measurements (the demodulator's own 512-point transform, whose bits are fixed, is another).
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace fsk::rx {

// Radix-2 complex transform of a fixed power-of-two size, real and imaginary parts apart.
class Radix2Fft {
  public:
    explicit Radix2Fft(std::size_t n) : n_(n), cos_(n / 2), sin_(n / 2), rev_(n) {
        for (std::size_t k = 0; k < n / 2; ++k) {
            const double a =
                2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
            cos_[k] = std::cos(a);
            sin_[k] = -std::sin(a);
        }
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < n) {
            ++bits;
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t r = 0;
            for (std::size_t b = 0; b < bits; ++b) {
                r |= ((i >> b) & 1u) << (bits - 1 - b);
            }
            rev_[i] = r;
        }
    }

    void run(std::vector<double>& re, std::vector<double>& im) const {
        for (std::size_t i = 0; i < n_; ++i) {
            if (rev_[i] > i) {
                std::swap(re[i], re[rev_[i]]);
                std::swap(im[i], im[rev_[i]]);
            }
        }
        for (std::size_t len = 2; len <= n_; len <<= 1) {
            const std::size_t half = len / 2;
            const std::size_t stride = n_ / len;
            for (std::size_t start = 0; start < n_; start += len) {
                for (std::size_t j = 0; j < half; ++j) {
                    const double wr = cos_[j * stride];
                    const double wi = sin_[j * stride];
                    const std::size_t p = start + j;
                    const std::size_t q = p + half;
                    const double tr = re[q] * wr - im[q] * wi;
                    const double ti = re[q] * wi + im[q] * wr;
                    re[q] = re[p] - tr;
                    im[q] = im[p] - ti;
                    re[p] += tr;
                    im[p] += ti;
                }
            }
        }
    }

  private:
    std::size_t n_;
    std::vector<double> cos_, sin_;
    std::vector<std::size_t> rev_;
};

}  // namespace fsk::rx
