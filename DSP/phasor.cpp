#include "phasor.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

Phasor::Phasor(float sr, phasor_rows* r, int l)
    : rows(r && l >= 0 && l < phasor_rows::LANES ? r : nullptr), lane(rows ? l : 0)
{
    if (!rows) {
        own = std::make_unique<phasor_rows>();
        rows = own.get();
    }
    setSampleRate(sr);
    setFrequency(0.0f);
    rows->steppedNormFreq[lane] = 0.0f;  // rows may come from an earlier voice
    setPhase(0.0f);
}

void Phasor::setSampleRate(float sr)
{
    sampleRate = sr;
    rows->invSampleRate[lane] = float(1.0 / double(sr));
}

void Phasor::setPhase(float p)
{
    float v = p - rows->normFreq[lane];
    if (!std::isfinite(v))
        v = 0.0f;
    while (v < 0.0f)
        v += 1.0f;
    while (v >= 1.0f)
        v -= 1.0f;
    rows->phase[lane] = v;
}

#if defined(__x86_64__) || defined(__i386__)
// update() eight lanes at a time: the same operations, so the same bits.
__attribute__((target("avx2"), always_inline)) static inline void eight(phasor_rows& r, int l)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 nf = _mm256_loadu_ps(r.normFreq + l);
    const __m256 p = _mm256_add_ps(_mm256_loadu_ps(r.phase + l), nf);
    const __m256 wraps = _mm256_cmp_ps(p, one, _CMP_GE_OQ);
    _mm256_storeu_ps(r.phase + l, _mm256_blendv_ps(p, _mm256_sub_ps(p, one), wraps));
    _mm256_storeu_ps(r.steppedNormFreq + l, nf);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.wrapped + l), _mm256_srli_epi32(_mm256_castps_si256(wraps), 31));
}

// The same on the first eight lanes whose lane of `live` is all ones; the
// others (other voices') stay as they were.
__attribute__((target("avx2"), always_inline)) static inline void first_eight(phasor_rows& r, __m256 live)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 was = _mm256_loadu_ps(r.phase);
    const __m256 nf = _mm256_loadu_ps(r.normFreq);
    const __m256 p = _mm256_add_ps(was, nf);
    const __m256 wraps = _mm256_cmp_ps(p, one, _CMP_GE_OQ);
    _mm256_storeu_ps(r.phase, _mm256_blendv_ps(was, _mm256_blendv_ps(p, _mm256_sub_ps(p, one), wraps), live));
    _mm256_storeu_ps(r.steppedNormFreq, _mm256_blendv_ps(_mm256_loadu_ps(r.steppedNormFreq), nf, live));
    __m256i* const wrapped = reinterpret_cast<__m256i*>(r.wrapped);
    const __m256 had = _mm256_castsi256_ps(_mm256_loadu_si256(wrapped));
    const __m256 now = _mm256_castsi256_ps(_mm256_srli_epi32(_mm256_castps_si256(wraps), 31));
    _mm256_storeu_si256(wrapped, _mm256_castps_si256(_mm256_blendv_ps(had, now, live)));
}

// More than eight lanes, other than nine VCOs' three rows: at most two
// vectors of lanes (LANES is 16), then the lanes left over (as many as the
// loops need: unrolled they cost more than they run). (Out of line, so that
// the usual counts below pay for no stack frame of its loops.)
__attribute__((target("avx2"), noinline)) static void step_rows_avx2_looped(phasor_rows* rows, int row_count,
                                                                           int count)
{
    const int vectors = count >= 16 ? 2 : count >= 8 ? 1 : 0;
#pragma GCC unroll 1
    for (int k = 0; k < row_count; ++k) {
        phasor_rows& r = rows[k];
        if (vectors > 0)
            eight(r, 0);
        if (vectors > 1)
            eight(r, 8);
#pragma GCC unroll 1
        for (int l = 8 * vectors; l < count; ++l)
            r.step_lane(l);
    }
}

__attribute__((target("avx2"))) static void step_rows_avx2(phasor_rows* rows, int row_count, int count)
{
    // Nine voices (the instrument's polyphony) and the three VCOs' rows,
    // without loops.
    if (count == 9 && row_count == 3) {
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            eight(rows[k], 0);
            rows[k].step_lane(8);
        }
        return;
    }
    // Fewer voices than a vector: one vector each, without a loop.
    if (count < 8) {
        const __m256 live = _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
#pragma GCC unroll 3
        for (int k = 0; k < row_count; ++k)
            first_eight(rows[k], live);
        return;
    }
    step_rows_avx2_looped(rows, row_count, count);
}
#endif

void phasor_rows::step(phasor_rows* rows, int row_count, int count, bool avx2)
{
#if defined(__x86_64__) || defined(__i386__)
    // A lone lane goes on its own, in line.
    if (avx2 && count >= 2) {
        step_rows_avx2(rows, row_count, count);
        return;
    }
#endif
    for (int k = 0; k < row_count; ++k)
        for (int l = 0; l < count; ++l)
            rows[k].step_lane(l);
}
