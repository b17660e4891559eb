#pragma once
// The filter's per-sample pass as vectors across several filters (one voice
// per lane), in plain SSE2 and in AVX2. Each lane does exactly the scalar
// operations of process() in the same order (no fused multiply-adds), so the
// results are the same bits. Inline, so that the engine's lane kernels can
// run the filters in their own code.
#include "UKT_Mk7_Filter.h"
#include "row_transpose.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace filter_vectors {
template <int W>
struct vector_of;
template <>
struct vector_of<4> {
    typedef float type __attribute__((vector_size(16)));
    typedef std::uint32_t bits __attribute__((vector_size(16)));
    typedef std::int32_t whole __attribute__((vector_size(16)));
};
template <>
struct vector_of<8> {
    typedef float type __attribute__((vector_size(32)));
    typedef std::uint32_t bits __attribute__((vector_size(32)));
    typedef std::int32_t whole __attribute__((vector_size(32)));
};
}  // namespace filter_vectors

struct UKT_Mk7_Filter::lanes {
    template <int W>
    using vector_of = filter_vectors::vector_of<W>;

    // One sample of process() on every lane, from the lanes' states (which
    // it updates) and inputs, into y. The input dither is
    // uniform_source::centred() on every lane. (Vectors go by reference:
    // this is always inlined, into code built with and without AVX.)
    template <int W, typename V = typename vector_of<W>::type, typename B = typename vector_of<W>::bits>
    __attribute__((always_inline)) static inline void pass(const V& input, const V& gain, B& dither, const V& f,
                                                           const V& q, V& l1, V& b1, V& l2, V& b2, V& y)
    {
        using I = typename vector_of<W>::whole;
        const V one = V{} + 1.0f;
        const V input_limit = V{} + INPUT_LIMIT;
        const V band_limit = V{} + BAND_LIMIT;
        const V two = V{} + 2.0f;
        const V third = V{} + 1.0f / 3.0f;

        dither ^= dither << 13;
        dither ^= dither >> 17;
        dither ^= dither << 5;
        const V noise = 0.5f - __builtin_convertvector(I(dither >> 8), V) * (1.0f / 16777216.0f);
        const V x_in = input * gain + 0.000001f * noise;
        const V u = x_in > input_limit ? input_limit : (x_in < -input_limit ? -input_limit : x_in);
        // Two passes of both sections; each gives the second section's
        // low-pass output before its saturation.
        V pass_out[2];
        for (int p = 0; p < 2; ++p) {
            l1 = l1 + f * b1;
            const V h1 = u - q * b1 - l1;
            const V nb1 = b1 + f * h1;
            b1 = nb1 > band_limit ? band_limit : (nb1 < -band_limit ? -band_limit : nb1);
            const V t = l1;
            const V c1 = l1 > one ? one : (l1 < -one ? -one : l1);
            l1 = c1 - ((c1 * c1) * c1) * third;

            l2 = l2 + f * b2;
            const V h2 = t - two * b2 - l2;
            const V nb2 = b2 + f * h2;
            b2 = nb2 > band_limit ? band_limit : (nb2 < -band_limit ? -band_limit : nb2);
            pass_out[p] = l2;
            const V c2 = l2 > one ? one : (l2 < -one ? -one : l2);
            l2 = c2 - ((c2 * c2) * c2) * third;
        }
        y = (V{} + 40.0f) * (pass_out[1] + pass_out[0]) / two;
    }

    // Any count of filters, some of which may have run this sample already.
    template <int W>
    __attribute__((always_inline)) static inline void run(UKT_Mk7_Filter* const* filters, const float* in,
                                                          float* out, int n)
    {
        using V = typename vector_of<W>::type;
        using B = typename vector_of<W>::bits;
        for (int base = 0; base < n; base += W) {
            const int count = n - base < W ? n - base : W;
            UKT_Mk7_Filter* active[W] = {};
            V input{}, gain{}, f{}, q{}, l1{}, b1{}, l2{}, b2{};
            B dither{};
            for (int i = 0; i < count; ++i) {
                UKT_Mk7_Filter* x = filters[base + i];
                if (x->computed) {
                    out[base + i] = x->state.cachedOutput;
                    continue;
                }
                active[i] = x;
                input[i] = in[base + i];
                gain[i] = x->state.inputGain;
                dither[i] = x->dither.state;
                f[i] = x->state.coefficient;
                q[i] = x->state.damping;
                l1[i] = x->state.low1;
                b1[i] = x->state.band1;
                l2[i] = x->state.low2;
                b2[i] = x->state.band2;
            }
            // (The dither states of lanes not active are not kept.)
            V y;
            pass<W>(input, gain, dither, f, q, l1, b1, l2, b2, y);
            int written = 0;
            for (int i = 0; i < count; ++i) {
                UKT_Mk7_Filter* x = active[i];
                if (!x)
                    continue;
                x->dither.state = dither[i];
                x->state.low1 = l1[i];
                x->state.band1 = b1[i];
                x->state.low2 = l2[i];
                x->state.band2 = b2[i];
                x->state.cachedOutput = y[i];
                x->computed = true;
                ++written;
            }
            // A whole vector goes out as one store, so that a wide load of it
            // is forwarded from the store queue.
            if (written == W) {
                std::memcpy(out + base, &y, sizeof y);
            } else {
                for (int i = 0; i < count; ++i)
                    if (active[i])
                        out[base + i] = y[i];
            }
        }
    }

#if defined(__x86_64__) || defined(__i386__)
    // Eight filters none of which has run this sample: each filter's pass
    // state comes in as one row and goes back as one row.
    // filter_at(i) gives the filter of lane i; the outputs go to y.
    template <typename At>
    __attribute__((target("avx2"), always_inline)) static inline void run_eight(const At& filter_at, const float* in,
                                                                               vector_of<8>::type& y)
    {
        using V = vector_of<8>::type;
        using B = vector_of<8>::bits;
        UKT_Mk7_Filter* const filters[8] = {filter_at(0), filter_at(1), filter_at(2), filter_at(3),
                                            filter_at(4), filter_at(5), filter_at(6), filter_at(7)};
        __m256 r[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_load_ps(&filters[i]->state.coefficient);
        transpose_rows(r);
        B dither = {filters[0]->dither.state, filters[1]->dither.state, filters[2]->dither.state,
                    filters[3]->dither.state, filters[4]->dither.state, filters[5]->dither.state,
                    filters[6]->dither.state, filters[7]->dither.state};
        V input;
        std::memcpy(&input, in, sizeof input);
        V l1 = V(r[3]), b1 = V(r[4]), l2 = V(r[5]), b2 = V(r[6]);
        pass<8>(input, V(r[2]), dither, V(r[0]), V(r[1]), l1, b1, l2, b2, y);
        r[3] = __m256(l1);
        r[4] = __m256(b1);
        r[5] = __m256(l2);
        r[6] = __m256(b2);
        r[7] = __m256(y);
        transpose_rows(r);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            _mm256_store_ps(&filters[i]->state.coefficient, r[i]);
            filters[i]->dither.state = dither[i];
            filters[i]->computed = true;
        }
    }
#endif
};
