#pragma once
// Eight VCOs' square outputs at once, one VCO per lane (AVX2). Each lane does
// the float operations of MinBlepPulse::generate() in the same order (no
// fused multiply-adds), so the results are the same bits. A lane whose
// generator has an edge to place or a step to retire this sample, or whose
// square was already read this frame, runs the scalar code instead: those
// are the rare samples, and only they change the generator's block.
#include "vco.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#include "row_transpose.h"

// Eight-wide vectors go by value only between these always-inlined helpers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct vco_lanes {
    typedef float floats __attribute__((vector_size(32)));
    typedef std::int32_t words __attribute__((vector_size(32)));

    // Pairs of words in the order 0 1 4 5 2 3 6 7 back in order.
    __attribute__((target("avx2"), always_inline)) static inline floats in_lane_order(__m256 x)
    {
        return floats(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(x), _MM_SHUFFLE(3, 1, 2, 0))));
    }

    // The ages and sizes of the lanes' ring entries at `slot` (one entry per
    // lane), from each generator's ring (`ring` are the rings' byte offsets
    // from lane 0's, `base` lane 0's ring).
    __attribute__((target("avx2"), always_inline)) static inline void steps_at(const long long* base,
                                                                              __m256i ring_low, __m256i ring_high,
                                                                              words slot, floats& position,
                                                                              floats& amplitude)
    {
        const __m256i s = __m256i(slot);
        const __m256i low = _mm256_add_epi64(ring_low, _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(s)), 3));
        const __m256i high =
            _mm256_add_epi64(ring_high, _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(s, 1)), 3));
        // Each gather brings four (age, size) pairs.
        const __m256 a = _mm256_castsi256_ps(_mm256_i64gather_epi64(base, low, 1));
        const __m256 b = _mm256_castsi256_ps(_mm256_i64gather_epi64(base, high, 1));
        position = in_lane_order(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        amplitude = in_lane_order(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // MinBlepTable::operator[] on every lane.
    __attribute__((target("avx2"), always_inline)) static inline floats table_at(const MinBlepTable& table,
                                                                                floats position)
    {
        const words inside = position < table.lastPosition;
        floats p = position < 0.0f ? floats{} : position;
        p = inside ? p : floats{};  // an index that stays in the table
        const words i = __builtin_convertvector(p, words);
        const float* values = table.values.data();
        const floats at = floats(_mm256_i32gather_ps(values, __m256i(i), 4));
        const floats next = floats(_mm256_i32gather_ps(values + 1, __m256i(i), 4));
        const floats y = at + (p - __builtin_convertvector(i, floats)) * (next - at);
        return inside ? y : floats{} + values[table.size - 1];
    }

    // The lanes of the bits take the scalar code; the others keep y.
    __attribute__((noinline)) static void with_scalar_lanes(vco* const* v, float* y, int bits)
    {
        for (int i = 0; i < 8; ++i) {
            if (bits >> i & 1) {
                y[i] = v[i]->square();
            } else {
                v[i]->dirty &= ~vco::DIRTY_PULSE;
                v[i]->cachedPulse = y[i];
            }
        }
    }

    // vco_at(i) gives the VCO of lane i.
    template <typename At>
    __attribute__((target("avx2"), always_inline)) static inline floats square_eight(const At& vco_at)
    {
        vco* const v[8] = {vco_at(0), vco_at(1), vco_at(2), vco_at(3), vco_at(4), vco_at(5), vco_at(6), vco_at(7)};
        __m256 r[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_load_ps(reinterpret_cast<const float*>(&v[i]->phasor));
        transpose_rows(r);
        const floats ph = floats(r[0]), nf = floats(r[1]);
        const words wrapped = words(r[6]);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_load_ps(reinterpret_cast<const float*>(&v[i]->pulseGen.state));
        transpose_rows(r);
        const floats e = floats(r[1]), level = floats(r[2]), last_edge = floats(r[3]);
        const words armed = words(r[4]), count = words(r[5]), head = words(r[6]);
        const words dirty = {v[0]->dirty, v[1]->dirty, v[2]->dirty, v[3]->dirty,
                             v[4]->dirty, v[5]->dirty, v[6]->dirty, v[7]->dirty};

        const long long* const base = reinterpret_cast<const long long*>(v[0]->pulseGen.steps);
        const auto ring_offset = [&](int i) __attribute__((always_inline)) {
            return reinterpret_cast<const char*>(v[i]->pulseGen.steps) - reinterpret_cast<const char*>(base);
        };
        const __m256i ring_low = _mm256_setr_epi64x(0, ring_offset(1), ring_offset(2), ring_offset(3));
        const __m256i ring_high =
            _mm256_setr_epi64x(ring_offset(4), ring_offset(5), ring_offset(6), ring_offset(7));

        // The lanes the scalar code takes: a step to retire, an edge, or the
        // square already read.
        floats first, first_size;
        steps_at(base, ring_low, ring_high, head, first, first_size);
        const words retire = (count > 0) & (first >= MINBLEP_RETIRE_POSITION);
        const words free_edge = (1.0f - nf > ph) & (ph - last_edge > nf);
        const words falls = (level == 1.0f) & (ph >= e) & ((armed != 0) | free_edge);
        const words rises = (level == 0.0f) & (ph <= e) & free_edge;
        const words scalar = retire | (wrapped != 0) | falls | rises | ((dirty & int(vco::DIRTY_PULSE)) == 0);
        const words vector = ~scalar;

        // The pending steps, oldest first, as generate() adds them.
        const MinBlepTable& table = v[0]->pulseGen.table;
        floats out = level;
        for (int n = 0;; ++n) {
            const words live = vector & (n < count);
            const int live_bits = _mm256_movemask_ps(__m256(live));
            if (!live_bits)
                break;
            const words slot = (head + n) & (MinBlepPulse::RING - 1);
            floats position, amplitude;
            steps_at(base, ring_low, ring_high, slot, position, amplitude);
            const floats sum = out + amplitude * (1.0f - table_at(table, position));
            out = live ? sum : out;
            const floats aged = position + MINBLEP_POINTS_PER_SAMPLE;
            for (int bits = live_bits; bits; bits &= bits - 1) {
                const int i = __builtin_ctz(unsigned(bits));
                v[i]->pulseGen.steps[slot[i]].position = aged[i];
            }
        }

        floats y = 10.0f * out;
        if (const int bits = _mm256_movemask_ps(__m256(scalar))) [[unlikely]] {
            float each[8];
            _mm256_storeu_ps(each, __m256(y));
            with_scalar_lanes(v, each, bits);
            return floats(_mm256_loadu_ps(each));
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            v[i]->dirty &= ~vco::DIRTY_PULSE;
            v[i]->cachedPulse = y[i];
        }
        return y;
    }
};
#pragma GCC diagnostic pop
#endif
