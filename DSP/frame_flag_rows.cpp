#include "frame_flag_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Lanes [0, count) of one set, and of three sets (a voice's VCOs) lane by
// lane: the few lanes of a small group cost less so than through vectors
// and their loop set-up.
static int step_lanes(frame_flag_rows& r, int count, std::int32_t flag, std::uint64_t values)
{
    std::uint64_t differ = 0;
#pragma GCC unroll 1
    for (int l = 0; l < count; ++l) {
        differ |= r.params_seen[l] ^ values;
        r.flags[l] = flag;
    }
    return differ != 0;
}

static int step_three(frame_flag_rows* rows, int count, std::int32_t flag, std::uint64_t values)
{
    frame_flag_rows &a = rows[0], &b = rows[1], &c = rows[2];
    std::uint64_t differ_a = 0, differ_b = 0, differ_c = 0;
#pragma GCC unroll 1
    for (int l = 0; l < count; ++l) {
        differ_a |= a.params_seen[l] ^ values;
        differ_b |= b.params_seen[l] ^ values;
        differ_c |= c.params_seen[l] ^ values;
        a.flags[l] = flag;
        b.flags[l] = flag;
        c.flags[l] = flag;
    }
    return int(differ_a != 0) | int(differ_b != 0) << 1 | int(differ_c != 0) << 2;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight lanes, or nine (the instrument's polyphony), without loops over the
// lanes.
template <bool Ninth>
__attribute__((target("avx2"))) static int step_avx2(frame_flag_rows* rows, int row_count, std::int32_t flag,
                                                     std::uint64_t values)
{
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(values));
    const __m256i all = _mm256_set1_epi32(flag);
    int stale = 0;
    for (int k = 0; k < row_count; ++k) {
        frame_flag_rows& r = rows[k];
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen + 4));
        const __m256i differ = _mm256_or_si256(_mm256_xor_si256(low, want), _mm256_xor_si256(high, want));
        stale |= int(!_mm256_testz_si256(differ, differ) || (Ninth && r.params_seen[8] != values)) << k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.flags), all);
        if (Ninth)
            r.flags[8] = flag;
    }
    return stale;
}

// Two to seven lanes: the vectors of eight with the lanes from `count` on
// masked (they belong to other voices, whose flags must stay).
__attribute__((target("avx2"))) static int step_few_avx2(frame_flag_rows* rows, int row_count, int count,
                                                         std::int32_t flag, std::uint64_t values)
{
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(values));
    const __m256i all = _mm256_set1_epi32(flag);
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i wide = _mm256_set1_epi64x(count);
    const __m256i in_low = _mm256_cmpgt_epi64(wide, _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256i in_high = _mm256_cmpgt_epi64(wide, _mm256_setr_epi64x(4, 5, 6, 7));
    int stale = 0;
    for (int k = 0; k < row_count; ++k) {
        frame_flag_rows& r = rows[k];
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen + 4));
        const __m256i differ = _mm256_or_si256(_mm256_and_si256(_mm256_xor_si256(low, want), in_low),
                                               _mm256_and_si256(_mm256_xor_si256(high, want), in_high));
        stale |= int(!_mm256_testz_si256(differ, differ)) << k;
        _mm256_maskstore_epi32(r.flags, in, all);
    }
    return stale;
}
#endif

int frame_flag_rows::step(frame_flag_rows* rows, int row_count, int count, std::int32_t flag, std::uint64_t values,
                          bool avx2)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx2 && count == 9)
        return step_avx2<true>(rows, row_count, flag, values);
    if (avx2 && count == 8)
        return step_avx2<false>(rows, row_count, flag, values);
    if (avx2 && count > 1 && count < 8)
        return step_few_avx2(rows, row_count, count, flag, values);
#else
    (void)avx2;
#endif
    if (count == 1) {  // a lone voice: no loop over the lanes at all
        int stale = 0;
        for (int k = 0; k < row_count; ++k) {
            stale |= int(rows[k].params_seen[0] != values) << k;
            rows[k].flags[0] = flag;
        }
        return stale;
    }
    if (row_count == 3)
        return step_three(rows, count, flag, values);
    int stale = 0;
    for (int k = 0; k < row_count; ++k)
        stale |= step_lanes(rows[k], count, flag, values) << k;
    return stale;
}
