#include "frame_flag_rows.h"
#include "first_lanes.h"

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

// The same for the three VCO sets and the filters' set (`extra`) in one
// call: the rows' differences ORed together and tested once, which rows
// differ only worked out when some does (rare).
template <bool Ninth>
__attribute__((target("avx2"))) static int step_eight_with_extra_avx2(frame_flag_rows* rows, int row_count,
                                                                      frame_flag_rows& extra, std::int32_t flag,
                                                                      std::int32_t extra_flag, std::uint64_t values)
{
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(values));
    const auto differ = [&](const frame_flag_rows& r) __attribute__((always_inline, target("avx2"))) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen + 4));
        return _mm256_or_si256(_mm256_xor_si256(low, want), _mm256_xor_si256(high, want));
    };
    const auto mark = [&](frame_flag_rows& r, std::int32_t f) __attribute__((always_inline, target("avx2"))) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.flags), _mm256_set1_epi32(f));
        if (Ninth)
            r.flags[8] = f;
    };
    __m256i any = differ(extra);
    std::uint64_t ninth = Ninth ? extra.params_seen[8] ^ values : 0;
    mark(extra, extra_flag);
    for (int k = 0; k < row_count; ++k) {
        any = _mm256_or_si256(any, differ(rows[k]));
        if (Ninth)
            ninth |= rows[k].params_seen[8] ^ values;
        mark(rows[k], flag);
    }
    if (_mm256_testz_si256(any, any) && ninth == 0) [[likely]]
        return 0;
    const auto stale_row = [&](const frame_flag_rows& r) __attribute__((always_inline, target("avx2"))) {
        const __m256i d = differ(r);
        return int(!_mm256_testz_si256(d, d) || (Ninth && r.params_seen[8] != values));
    };
    int stale = stale_row(extra) << row_count;
    for (int k = 0; k < row_count; ++k)
        stale |= stale_row(rows[k]) << k;
    return stale;
}

// Masks of the first `count` lanes, read at `8 - count` (at `12 - count` for
// the upper four of eight).
alignas(64) static const std::int64_t first_lanes64[16] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Two to seven lanes: the vectors of eight with the lanes from `count` on
// left alone (they belong to other voices, whose flags must stay): masked
// loads with masks from a table, stores of the first lanes only. Up to four
// lanes read one half of the parameter counts. The rows' differences are
// ORed together and tested once: which rows differ is only worked out when
// some does, which is rare.
template <bool HighHalf>
__attribute__((target("avx2"), always_inline)) static inline __m256i
few_lanes_differ(const frame_flag_rows& r, __m256i half, __m256i want, __m256i want_half)
{
    const long long* seen = reinterpret_cast<const long long*>(r.params_seen);
    const __m256i part = _mm256_xor_si256(_mm256_maskload_epi64(seen + (HighHalf ? 4 : 0), half), want_half);
    if (!HighHalf)
        return part;
    return _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(seen)), want), part);
}

template <bool HighHalf, bool WithExtra>
__attribute__((target("avx2"))) static int step_few_avx2(frame_flag_rows* rows, int row_count, frame_flag_rows* extra,
                                                         int count, std::int32_t flag, std::int32_t extra_flag,
                                                         std::uint64_t values)
{
    const __m256i half = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(first_lanes64 + (HighHalf ? 12 : 8) - count));
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(values));
    const __m256i want_half = _mm256_and_si256(want, half);  // 0 where the masked load gives 0
    const auto differ = [&](const frame_flag_rows& r)
                            __attribute__((always_inline, target("avx2"))) {
        return few_lanes_differ<HighHalf>(r, half, want, want_half);
    };
    const __m256i all = _mm256_set1_epi32(flag);
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < row_count; ++k) {
        any = _mm256_or_si256(any, differ(rows[k]));
        store_first_lanes(rows[k].flags, all, count);
    }
    if (WithExtra) {
        any = _mm256_or_si256(any, differ(*extra));
        store_first_lanes(extra->flags, _mm256_set1_epi32(extra_flag), count);
    }
    if (_mm256_testz_si256(any, any)) [[likely]]
        return 0;
    int stale = 0;
    for (int k = 0; k < row_count; ++k) {
        const __m256i d = differ(rows[k]);
        stale |= int(!_mm256_testz_si256(d, d)) << k;
    }
    if (WithExtra) {
        const __m256i d = differ(*extra);
        stale |= int(!_mm256_testz_si256(d, d)) << row_count;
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
    if (avx2 && count > 4 && count < 8)
        return step_few_avx2<true, false>(rows, row_count, nullptr, count, flag, 0, values);
    if (avx2 && count > 1 && count <= 4)
        return step_few_avx2<false, false>(rows, row_count, nullptr, count, flag, 0, values);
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

// The rows one at a time (out of line, so that the vector ways below pay
// for no stack frame of its calls).
__attribute__((noinline)) static int step_vcos_and_filter_apart(frame_flag_rows* vcos, frame_flag_rows& filter,
                                                                int count, std::int32_t vco_flag,
                                                                std::int32_t filter_flag, std::uint64_t values,
                                                                bool avx2)
{
    return frame_flag_rows::step(vcos, 3, count, vco_flag, values, avx2) |
           frame_flag_rows::step(&filter, 1, count, filter_flag, values, avx2) << 3;
}

int frame_flag_rows::step_vcos_and_filter(frame_flag_rows* vcos, frame_flag_rows& filter, int count,
                                          std::int32_t vco_flag, std::int32_t filter_flag, std::uint64_t values,
                                          bool avx2)
{
#if defined(__x86_64__) || defined(__i386__)
    // The masks (two to seven lanes) and the test once for the four rows.
    if (avx2 && count == 9)
        return step_eight_with_extra_avx2<true>(vcos, 3, filter, vco_flag, filter_flag, values);
    if (avx2 && count == 8)
        return step_eight_with_extra_avx2<false>(vcos, 3, filter, vco_flag, filter_flag, values);
    if (avx2 && count > 4 && count < 8)
        return step_few_avx2<true, true>(vcos, 3, &filter, count, vco_flag, filter_flag, values);
    if (avx2 && count > 1 && count <= 4)
        return step_few_avx2<false, true>(vcos, 3, &filter, count, vco_flag, filter_flag, values);
#endif
    return step_vcos_and_filter_apart(vcos, filter, count, vco_flag, filter_flag, values, avx2);
}
