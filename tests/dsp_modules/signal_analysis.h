#pragma once

// Measurements on rendered signals for the module tests.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "tools/minblep/fft.h"

namespace analysis {

constexpr double PI = 3.14159265358979323846;

// Frequency from the rising zero crossings (mean removed), linearly
// interpolated between samples: (crossings - 1) cycles between the first and
// the last crossing.
inline double zero_crossing_frequency(const std::vector<float>& x, double sampleRate)
{
    double mean = 0.0;
    for (float v : x)
        mean += v;
    mean /= double(x.size());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0.0 && b >= 0.0) {
            const double t = double(i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return double(crossings - 1) * sampleRate / (last - first);
}

// Amplitude of the component at `freq` (least-squares fit of a sine and a
// cosine over the whole block).
inline double tone_amplitude(const std::vector<float>& x, double freq, double sampleRate)
{
    double s = 0.0, c = 0.0, ss = 0.0, cc = 0.0, sc = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double ph = 2.0 * PI * freq * double(i) / sampleRate;
        const double si = std::sin(ph), co = std::cos(ph);
        s += x[i] * si;
        c += x[i] * co;
        ss += si * si;
        cc += co * co;
        sc += si * co;
    }
    const double det = ss * cc - sc * sc;
    const double a = (s * cc - c * sc) / det;
    const double b = (c * ss - s * sc) / det;
    return std::sqrt(a * a + b * b);
}

// Power per bin (0 .. n/2) of a Blackman-Harris-windowed block whose length
// is a power of two, mean removed.
inline std::vector<double> power_spectrum(const std::vector<float>& x)
{
    const std::size_t n = x.size();
    double mean = 0.0;
    for (float v : x)
        mean += v;
    mean /= double(n);
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = 2.0 * PI * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r);
        a[i] = (x[i] - mean) * w;
    }
    minblep_tools::fft(a);
    std::vector<double> p(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        p[k] = std::norm(a[k]);
    return p;
}

// Power far from every harmonic of f0 (aliases) over power near them, in dB.
inline double alias_to_harmonic_db(const std::vector<float>& x, double f0, double sampleRate)
{
    const std::vector<double> p = power_spectrum(x);
    const double binHz = sampleRate / double(x.size());
    const double guard = 6.0 * binHz;
    double harmonic = 0.0, alias = 0.0;
    for (std::size_t k = 1; k < p.size(); ++k) {
        const double f = double(k) * binHz;
        const double nearest = std::round(f / f0) * f0;
        if (f < guard)
            continue;  // DC
        if (nearest > 0.0 && std::fabs(f - nearest) <= guard)
            harmonic += p[k];
        else
            alias += p[k];
    }
    return 10.0 * std::log10(alias / harmonic);
}

// The strongest partial below `limit` Hz that is not a harmonic of f0, over
// the fundamental, in dB (each partial's power summed over the window's main
// lobe, +-4 bins). f0 must not divide the rate, or aliases land on harmonics.
inline double strongest_alias_db(const std::vector<float>& x, double f0, double sampleRate, double limit)
{
    const std::vector<double> p = power_spectrum(x);
    const double binHz = sampleRate / double(x.size());
    const long last = long(p.size()) - 5;
    const auto lobe = [&](long k) {
        double s = 0.0;
        for (long j = k - 4; j <= k + 4; ++j)
            s += p[std::size_t(j)];
        return s;
    };
    long peak = std::lround(f0 / binHz);
    for (long j = peak - 3, c = peak; j <= c + 3; ++j)
        if (p[std::size_t(j)] > p[std::size_t(peak)])
            peak = j;
    const double fundamental = lobe(peak);
    double strongest = 0.0;
    for (long k = 5; k < last && double(k) * binHz < limit; ++k) {
        const double f = double(k) * binHz;
        if (f < 30.0 || std::fabs(f - std::round(f / f0) * f0) <= 10.0 * binHz)
            continue;
        if (p[std::size_t(k)] >= p[std::size_t(k - 1)] && p[std::size_t(k)] >= p[std::size_t(k + 1)])
            strongest = std::max(strongest, lobe(k));
    }
    return 10.0 * std::log10(strongest / fundamental + 1e-30);
}

}  // namespace analysis
