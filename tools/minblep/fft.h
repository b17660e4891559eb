#pragma once

// In-place radix-2 FFT of a power-of-two length (double precision), used by
// the step-table generator and by the engine's spectral tests.

#include <complex>
#include <cstddef>
#include <vector>

namespace minblep_tools {

inline void fft(std::vector<std::complex<double>>& a, bool inverse = false)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    const double pi = 3.14159265358979323846;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wlen = std::polar(1.0, 2.0 * pi / double(len) * (inverse ? 1.0 : -1.0));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= wlen) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    if (inverse)
        for (std::complex<double>& x : a)
            x /= double(n);
}

}  // namespace minblep_tools
