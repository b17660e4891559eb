// The filter's per-sample pass as vectors across several filters (one voice
// per lane), in plain SSE2 and in AVX2. Each lane does exactly the scalar
// operations of process() in the same order (no fused multiply-adds), so the
// results are the same bits.
#include "UKT_Mk7_Filter.h"

#include <cstdint>
#include <cstring>

namespace {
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
}  // namespace

struct UKT_Mk7_Filter::lanes {
    template <int W>
    __attribute__((always_inline)) static inline void run(UKT_Mk7_Filter* const* filters, const float* in,
                                                          float* out, int n)
    {
        using V = typename vector_of<W>::type;
        using B = typename vector_of<W>::bits;
        using I = typename vector_of<W>::whole;
        const V one = V{} + 1.0f;
        const V input_limit = V{} + INPUT_LIMIT;
        const V band_limit = V{} + BAND_LIMIT;
        const V two = V{} + 2.0f;
        const V third = V{} + 1.0f / 3.0f;

        for (int base = 0; base < n; base += W) {
            const int count = n - base < W ? n - base : W;
            UKT_Mk7_Filter* active[W] = {};
            V input{}, gain{}, f{}, q{}, l1{}, b1{}, l2{}, b2{};
            B dither{};
            for (int i = 0; i < count; ++i) {
                UKT_Mk7_Filter* x = filters[base + i];
                if (x->computed) {
                    out[base + i] = x->cachedOutput;
                    continue;
                }
                active[i] = x;
                input[i] = in[base + i];
                gain[i] = x->inputGain;
                dither[i] = x->dither.state;
                f[i] = x->coefficient;
                q[i] = x->damping;
                l1[i] = x->low1;
                b1[i] = x->band1;
                l2[i] = x->low2;
                b2[i] = x->band2;
            }
            // The input and its dither: uniform_source::centred() on every
            // lane (the states of lanes not active are not kept).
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
            const V first = pass_out[0];
            const V second = pass_out[1];
            const V y = (V{} + 40.0f) * (second + first) / two;
            int written = 0;
            for (int i = 0; i < count; ++i) {
                UKT_Mk7_Filter* x = active[i];
                if (!x)
                    continue;
                x->dither.state = dither[i];
                x->low1 = l1[i];
                x->band1 = b1[i];
                x->low2 = l2[i];
                x->band2 = b2[i];
                x->cachedOutput = y[i];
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
};

void UKT_Mk7_Filter::process_lanes_baseline(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n)
{
    lanes::run<4>(filters, in, out, n);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void UKT_Mk7_Filter::process_lanes_avx2(UKT_Mk7_Filter* const* filters,
                                                                         const float* in, float* out, int n)
{
    lanes::run<8>(filters, in, out, n);
}

bool UKT_Mk7_Filter::lane_kernels_avx2_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
void UKT_Mk7_Filter::process_lanes_avx2(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n)
{
    lanes::run<4>(filters, in, out, n);
}

bool UKT_Mk7_Filter::lane_kernels_avx2_available() { return false; }
#endif
