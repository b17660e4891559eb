#pragma once

// 2^x for eight floats at once, bit for bit what the C library's exp2f gives
// on x86-64 processors with AVX2 and FMA (where it takes its FMA variant):
// the same method in the same order. x = k/32 + r with integer k and
// |r| <= 1/64; 2^(k/32) from a table of the 32 doubles nearest 2^(i/32),
// its exponent raised by k's high bits; 2^r from a cubic, all in double,
// rounded to float once at the end. Inputs with |x| >= 128, and NaNs, take
// exp2f itself (the library's special cases).
//
// The lanes use it only where matches_library() says so: exp2_check compares
// every input below 128 in magnitude, and the first call of
// matches_library() a spread of them with the C library at hand.
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace exp2_lanes {

// The magnitude bits below which the vector path holds: |x| < 128.
constexpr std::uint32_t VECTOR_LIMIT_BITS = 0x43000000u;

// 2^(i/32) as the nearest double, less i in the exponent's place (so that
// adding k << 47 for any integer k gives 2^(k/32)).
alignas(64) inline constexpr std::uint64_t POWERS[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

// The cubic's coefficients for 2^r - 1 (r^3, r^2, r), and the constant that
// rounds x to a multiple of 1/32 when added (1.5 * 2^47).
constexpr double CUBIC3 = 0x1.c6af84b912394p-5;
constexpr double CUBIC2 = 0x1.ebfce50fac4f3p-3;
constexpr double CUBIC1 = 0x1.62e42ff0c52d6p-1;
constexpr double ROUND_TO_32NDS = 0x1.8p+47;

// Whether the processor has AVX2 and FMA.
bool processor_supported();
// Whether it has and eight() agrees with exp2f on a spread of inputs
// (decided once, at the first call).
bool matches_library();

#if defined(__x86_64__) || defined(__i386__)
// Four lanes in double.
__attribute__((target("avx2,fma"), always_inline)) inline __m128 four(__m256d x)
{
    const __m256d shift = _mm256_set1_pd(ROUND_TO_32NDS);
    const __m256d rounded = _mm256_add_pd(x, shift);
    const __m256i k = _mm256_castpd_si256(rounded);
    const __m256d r = _mm256_sub_pd(x, _mm256_sub_pd(rounded, shift));
    const __m256i index = _mm256_and_si256(k, _mm256_set1_epi64x(31));
    const __m256i power = _mm256_add_epi64(
        _mm256_i64gather_epi64(reinterpret_cast<const long long*>(POWERS), index, 8), _mm256_slli_epi64(k, 47));
    const __m256d z = _mm256_fmadd_pd(_mm256_set1_pd(CUBIC3), r, _mm256_set1_pd(CUBIC2));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(CUBIC1), r, _mm256_set1_pd(1.0));
    y = _mm256_fmadd_pd(z, r2, y);
    return _mm256_cvtpd_ps(_mm256_mul_pd(y, _mm256_castsi256_pd(power)));
}

// Whether one() computes 2^x itself (|x| < 128), not through exp2f.
inline bool computes(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffu) < VECTOR_LIMIT_BITS;
}

// 2^x for one x that computes(): four()'s operations on one double in the
// same order, so the same bits as a lane of eight().
__attribute__((target("avx2,fma"), always_inline)) inline float computed(float x)
{
    const double xd = x;
    const double rounded = xd + ROUND_TO_32NDS;
    std::uint64_t k;
    std::memcpy(&k, &rounded, sizeof k);
    const double r = xd - (rounded - ROUND_TO_32NDS);
    const std::uint64_t power_bits = POWERS[k & 31] + (k << 47);
    double power;
    std::memcpy(&power, &power_bits, sizeof power);
    const double z = __builtin_fma(CUBIC3, r, CUBIC2);
    const double r2 = r * r;
    double y = __builtin_fma(CUBIC1, r, 1.0);
    y = __builtin_fma(z, r2, y);
    return float(y * power);
}

// 2^x for one float, as a lane of eight().
__attribute__((target("avx2,fma"), always_inline)) inline float one(float x)
{
    return computes(x) ? computed(x) : std::exp2(x);
}

// 2^x on eight lanes: exp2f(x[i]) in lane i.
// (Callers raise the lanes they leave alone to +0, whose power is 1: up to
// four voices leave the last four so, and skip their half.)
__attribute__((target("avx2,fma"), always_inline)) inline __m256 eight(__m256 x)
{
    const __m128 low = four(_mm256_cvtps_pd(_mm256_castps256_ps128(x)));
    const __m128i upper = _mm_castps_si128(_mm256_extractf128_ps(x, 1));
    const __m128 high = _mm_testz_si128(upper, upper) ? _mm_set1_ps(1.0f)
                                                      : four(_mm256_cvtps_pd(_mm_castsi128_ps(upper)));
    __m256 y = _mm256_set_m128(high, low);
    // Lanes outside the range (or NaN): the library's own answer.
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7fffffff));
    const __m256i outside =
        _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(std::int32_t(VECTOR_LIMIT_BITS - 1)));
    if (int bits = _mm256_movemask_ps(_mm256_castsi256_ps(outside))) [[unlikely]] {
        alignas(32) float in[8], out[8];
        _mm256_store_ps(in, x);
        _mm256_store_ps(out, y);
        for (; bits; bits &= bits - 1) {
            const int i = __builtin_ctz(unsigned(bits));
            out[i] = std::exp2(in[i]);
        }
        y = _mm256_load_ps(out);
    }
    return y;
}

#endif

}  // namespace exp2_lanes
