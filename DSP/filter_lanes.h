#pragma once
// The filter's per-sample pass as vectors across several filters (one voice
// per lane), in plain SSE2 and in AVX2. Each lane does exactly the scalar
// operations of process() in the same order (no fused multiply-adds), so the
// results are the same bits. Inline, so that the engine's lane kernels can
// run the filters in their own code.
#include "UKT_Mk7_Filter.h"
#include "exp2_lanes.h"
#include "first_lanes.h"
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

// Eight-wide vectors go by value only between these always-inlined helpers
// and into the AVX2 kernels, so no call with the AVX ABI is ever made (GCC
// warns of one all the same).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct UKT_Mk7_Filter::lanes {
    template <int W>
    using vector_of = filter_vectors::vector_of<W>;

    // v held within +-limit as clampf holds it, the low side first: that
    // form compiles to a max and a min instruction (the same results, NaN
    // included) instead of compares and blends, given bounds that are not
    // constants to the compiler (see pass()).
    template <typename V>
    __attribute__((always_inline)) static inline V limited(const V& v, const V& limit)
    {
        const V low = -limit;
        const V raised = v < low ? low : v;
        return raised > limit ? limit : raised;
    }

    // One sample of process() on every lane, from the lanes' states (which
    // it updates) and inputs, into y. The input dither is
    // uniform_source::centred() on every lane. (Vectors go by reference:
    // this is always inlined, into code built with and without AVX.)
    template <int W, typename V = typename vector_of<W>::type, typename B = typename vector_of<W>::bits>
    __attribute__((always_inline)) static inline void pass(const V& input, const V& gain, B& dither, const V& f,
                                                           const V& q, V& l1, V& b1, V& l2, V& b2, V& y,
                                                           float saturation, int passes)
    {
        using I = typename vector_of<W>::whole;
        V one = V{} + 1.0f;
        V input_limit = V{} + INPUT_LIMIT;
        V band_limit = V{} + BAND_LIMIT;
#if defined(__x86_64__) || defined(__i386__)
        // With constant bounds GCC makes each limit a compare and a blend.
        __asm__("" : "+x"(one), "+x"(input_limit), "+x"(band_limit));
#endif
        const V two = V{} + 2.0f;
        const V a = V{} + saturation;

        dither ^= dither << 13;
        dither ^= dither >> 17;
        dither ^= dither << 5;
        const V noise = 0.5f - __builtin_convertvector(I(dither >> 8), V) * (1.0f / 16777216.0f);
        const V x_in = input * gain + 0.000001f * noise;
        const V u = limited(x_in, input_limit);
        // A pass of both sections gives the second section's low-pass
        // output before its saturation.
        auto one_pass = [&]() __attribute__((always_inline)) {
            l1 = l1 + f * b1;
            const V h1 = u - q * b1 - l1;
            b1 = limited(b1 + f * h1, band_limit);
            const V t = l1;
            const V c1 = limited(l1, one);
            l1 = c1 - ((c1 * c1) * c1) * a;

            l2 = l2 + f * b2;
            const V h2 = t - two * b2 - l2;
            b2 = limited(b2 + f * h2, band_limit);
            const V out = l2;
            const V c2 = limited(l2, one);
            l2 = c2 - ((c2 * c2) * c2) * a;
            return out;
        };
        V first = one_pass();
        V second = one_pass();
        for (int p = 2; p < passes; ++p) {
            first = second;
            second = one_pass();
        }
        y = (V{} + 40.0f) * (second + first) / two;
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
            const filter_rows* rate_of = nullptr;  // the first active filter's rows
            for (int i = 0; i < count; ++i) {
                UKT_Mk7_Filter* x = filters[base + i];
                const pass_state s = x->state();
                if (s.computed()) {
                    out[base + i] = s.cachedOutput();
                    continue;
                }
                if (!rate_of)
                    rate_of = s.r;
                // (Filters of engines at another rate, which one engine
                // never has, run on their own.)
                if (s.r->passes != rate_of->passes || s.r->saturation != rate_of->saturation) [[unlikely]] {
                    out[base + i] = x->process(in[base + i]);
                    continue;
                }
                active[i] = x;
                input[i] = in[base + i];
                gain[i] = s.inputGain();
                dither[i] = s.dither();
                f[i] = s.coefficient();
                q[i] = s.damping();
                l1[i] = s.low1();
                b1[i] = s.band1();
                l2[i] = s.low2();
                b2[i] = s.band2();
            }
            if (!rate_of)
                continue;
            // (The dither states of lanes not active are not kept.)
            V y;
            pass<W>(input, gain, dither, f, q, l1, b1, l2, b2, y, rate_of->saturation, rate_of->passes);
            int written = 0;
            for (int i = 0; i < count; ++i) {
                UKT_Mk7_Filter* x = active[i];
                if (!x)
                    continue;
                const pass_state s = x->state();
                s.dither() = dither[i];
                s.low1() = l1[i];
                s.band1() = b1[i];
                s.low2() = l2[i];
                s.band2() = b2[i];
                s.cachedOutput() = y[i];
                s.computed() = 1;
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

    // process() of one filter that has not run this sample (lane `lane` of
    // `r`), as lane 0 of the vector pass: the same bits, with the clamps as
    // min and max instructions (profile feedback turns the scalar code's
    // into branches on the end of the passes' chain).
    __attribute__((always_inline)) static inline float run_one(filter_rows& r, int lane, float input)
    {
        using V = vector_of<4>::type;
        using B = vector_of<4>::bits;
        B dither = {r.dither[lane]};
        V l1 = {r.low1[lane]}, b1 = {r.band1[lane]}, l2 = {r.low2[lane]}, b2 = {r.band2[lane]};
        V y;
        pass<4>(V{input}, V{r.inputGain[lane]}, dither, V{r.coefficient[lane]}, V{r.damping[lane]}, l1, b1, l2, b2,
                y, r.saturation, r.passes);
        r.low1[lane] = l1[0];
        r.band1[lane] = b1[0];
        r.low2[lane] = l2[0];
        r.band2[lane] = b2[0];
        r.cachedOutput[lane] = y[0];
        r.dither[lane] = dither[0];
        r.frame.flags[lane] = 1;
        return y[0];
    }

    // Eight lanes of a row from lane `lane`, and back.
    template <typename V, typename E>
    __attribute__((always_inline)) static inline V row_at(const E* row, int lane)
    {
        V v;
        std::memcpy(&v, row + lane, sizeof v);
        return v;
    }
    template <typename V, typename E>
    __attribute__((always_inline)) static inline void store_at(E* row, int lane, const V& v)
    {
        std::memcpy(row + lane, &v, sizeof v);
    }

#if defined(__x86_64__) || defined(__i386__)
    // A row's lanes lane..lane + 7 set to v, or (Partial) only the first
    // `count` of them.
    template <bool Partial, typename V, typename E>
    __attribute__((target("avx2"), always_inline)) static inline void store_lanes(E* row, int lane, const V& v,
                                                                                 int count)
    {
        static_assert(sizeof(E) == 4 && sizeof(V) == 32);
        if constexpr (Partial)
            store_first_lanes(row + lane, __m256i(v), count);
        else
            store_at(row, lane, v);
    }

    // Eight filters none of which has run this sample: lanes lane..lane + 7
    // of `rows`. Partial: only the first `count` lanes keep their new state;
    // the others' (other voices') stays as it was.
    template <bool Partial>
    __attribute__((target("avx2"), always_inline)) static inline void run_eight(filter_rows& rows, int lane,
                                                                               const float* in,
                                                                               vector_of<8>::type& y, int count)
    {
        using V = vector_of<8>::type;
        using B = vector_of<8>::bits;
        B dither = row_at<B>(rows.dither, lane);
        const V input = row_at<V>(in, 0);
        V l1 = row_at<V>(rows.low1, lane), b1 = row_at<V>(rows.band1, lane);
        V l2 = row_at<V>(rows.low2, lane), b2 = row_at<V>(rows.band2, lane);
        pass<8>(input, row_at<V>(rows.inputGain, lane), dither, row_at<V>(rows.coefficient, lane),
                row_at<V>(rows.damping, lane), l1, b1, l2, b2, y, rows.saturation, rows.passes);
        store_lanes<Partial>(rows.low1, lane, l1, count);
        store_lanes<Partial>(rows.band1, lane, b1, count);
        store_lanes<Partial>(rows.low2, lane, l2, count);
        store_lanes<Partial>(rows.band2, lane, b2, count);
        store_lanes<Partial>(rows.cachedOutput, lane, y, count);
        store_lanes<Partial>(rows.dither, lane, dither, count);
        const vector_of<8>::whole ran = {1, 1, 1, 1, 1, 1, 1, 1};
        store_lanes<Partial>(rows.frame.flags, lane, ran, count);
    }

    // setFreqVoltage() on the lanes of eight filters (lanes lane..lane + 7
    // of `rows`) whose bits are set, the CVs from `cv`. The new frequencies'
    // powers of two come from exp2_lanes where it gives exp2f's bits, else
    // from std::exp2 lane by lane, as in the scalar code (own_exp2:
    // exp2_lanes::matches_library(), looked up by the caller: a call here
    // would make the kernels keep their vectors around it).
    // (FMA for exp2_lanes::eight in line, as in vco_lanes::set_voltages_eight;
    // in line itself, so that its chain of table gather, cubic and
    // coefficient overlaps the kernel's other work.)
    __attribute__((target("avx2,fma"), always_inline)) static inline void set_freq_voltages_eight(filter_rows& rows,
                                                                                                 int lane,
                                                                                                 const float* cv,
                                                                                                 int bits,
                                                                                                 bool own_exp2)
    {
        using V = vector_of<8>::type;
        using I = vector_of<8>::whole;
        const V x = row_at<V>(cv, 0);
        const I moved = (I{1, 2, 4, 8, 16, 32, 64, 128} & bits) != 0;
        store_at(rows.controlVoltage, lane, moved ? x : row_at<V>(rows.controlVoltage, lane));
        V v = x + row_at<V>(rows.initialFrequency, lane);
        v = v > 10.0f ? V{} + 10.0f : v;
        const V total = row_at<V>(rows.totalVoltage, lane);
        const V distance = V(I(total - v) & 0x7fffffff);
        const I changed = moved & (distance > 0.00001f);
        int changed_bits = _mm256_movemask_ps(__m256(changed));
        if (!changed_bits)
            return;
        store_at(rows.totalVoltage, lane, changed ? v : total);
        V power{};
        if (own_exp2) [[likely]] {
            // (Unchanged lanes raise 2 to 0.)
            power = V(exp2_lanes::eight(__m256(changed ? v : V{})));
        } else {
            for (; changed_bits; changed_bits &= changed_bits - 1) {
                const int i = __builtin_ctz(unsigned(changed_bits));
                power[i] = std::exp2(v[i]);
            }
        }
        // setFrequency(10 * 2^v)
        const V hz = 10.0f * power;
        const V w = row_at<V>(rows.frequencyScale, lane) * hz;
        const V f = 2.0f * (w - ((w * w) * w) * (1.0f / 6.0f));
        const V coefficient = f > MAX_COEFFICIENT ? V{} + MAX_COEFFICIENT : f;
        store_at(rows.coefficient, lane, changed ? coefficient : row_at<V>(rows.coefficient, lane));
        // fitDamping(hz): nothing grows up to 48 kHz.
        const V per_hz = row_at<V>(rows.dampingPerHz, lane);
        if (_mm256_movemask_ps(__m256(per_hz != 0.0f)) == 0)
            return;
        const V top = hz < DAMPING_FIT_TOP_HZ ? hz : V{} + DAMPING_FIT_TOP_HZ;
        const V shift = per_hz * top;
        store_at(rows.dampingShift, lane, changed ? shift : row_at<V>(rows.dampingShift, lane));
        const V q = row_at<V>(rows.resonanceDamping, lane) + shift * row_at<V>(rows.dampingWeight, lane);
        store_at(rows.damping, lane, changed ? q : row_at<V>(rows.damping, lane));
    }

    // setFreqVoltage(cv) on one filter with its power of two from
    // exp2_lanes::computed (so only where exp2_lanes::matches_library()), in
    // line for the ninth voice of the kernels; a cut-off that exp2_lanes
    // leaves to exp2f is set out of line.
    __attribute__((target("avx2,fma"), always_inline)) static inline void set_freq_voltage_one(UKT_Mk7_Filter& f,
                                                                                              float cv)
    {
        float v;
        if (!f.takeFreqVoltage(cv, v))
            return;
        // (v is at most 10 V and never NaN here: only the low end can leave
        // exp2_lanes' range.)
        if (!(v > -128.0f)) [[unlikely]]
            return set_far_cutoff(f, v);
        f.setFrequency(10.0f * exp2_lanes::computed(v));
    }
    static void set_far_cutoff(UKT_Mk7_Filter& f, float volts);

    // Whether the eight filters from filters[0] are consecutive lanes of one
    // set of rows.
    static bool consecutive(UKT_Mk7_Filter* const* filters)
    {
        for (int i = 1; i < 8; ++i)
            if (!filters[i]->is_lane(filters[0]->rows, filters[0]->lane + i))
                return false;
        return true;
    }
#endif
};
#pragma GCC diagnostic pop
