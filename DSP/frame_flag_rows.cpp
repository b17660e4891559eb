#include "frame_flag_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Lanes [0, count) of one set.
static int step_lanes(frame_flag_rows& r, int count, std::int32_t flag, std::uint64_t values)
{
    std::uint64_t differ = 0;
    for (int l = 0; l < count; ++l) {
        differ |= r.params_seen[l] ^ values;
        r.flags[l] = flag;
    }
    return differ != 0;
}

#if defined(__x86_64__) || defined(__i386__)
// Nine lanes (the instrument's polyphony), without loops over the lanes.
__attribute__((target("avx2"))) static int step_nine_avx2(frame_flag_rows* rows, int row_count, std::int32_t flag,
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
        stale |= int(!_mm256_testz_si256(differ, differ) || r.params_seen[8] != values) << k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.flags), all);
        r.flags[8] = flag;
    }
    return stale;
}
#endif

int frame_flag_rows::step(frame_flag_rows* rows, int row_count, int count, std::int32_t flag, std::uint64_t values,
                          bool avx2)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx2 && count == 9)
        return step_nine_avx2(rows, row_count, flag, values);
#else
    (void)avx2;
#endif
    int stale = 0;
    for (int k = 0; k < row_count; ++k)
        stale |= step_lanes(rows[k], count, flag, values) << k;
    return stale;
}
