// The reverb's comb and allpass banks, built once for each kernel set. Every
// lane does the float operations of the plain per-filter code in the same
// order, and the comb sums are added in comb order, so both kernels give the
// same bits as that code.
#include <cstddef>

#include "reverb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define REVERB_X86 1
#endif

// Constant-initialised, so that it is valid before the engine chooses.
void (*revmodel::kernel)(revmodel&, float*, float*) = revmodel::process_baseline;

namespace {
bool kernel_avx2 = false;

void advance(int& position, int rows) { position = position + 1 == rows ? 0 : position + 1; }

#ifdef REVERB_X86
// Where each of four lanes reads this sample: position * lanes + the lane's
// read offset, plus the ring's size when that falls before the ring.
inline __m128i read_offsets(__m128i base, __m128i wrap, const int* readOffset)
{
    const __m128i at = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(readOffset)));
    return _mm_add_epi32(at, _mm_and_si128(_mm_srai_epi32(at, 31), wrap));
}

inline __m128 flushed(__m128 v, __m128 offset) { return _mm_sub_ps(_mm_add_ps(v, offset), offset); }

// Four combs' step on their read values; stores the new values at row.
inline void comb_step(comb_bank& c, int lane, __m128 out, __m128 x, __m128 offset, float* row)
{
    __m128 store = _mm_loadu_ps(c.filterStore + lane);
    store = _mm_add_ps(_mm_mul_ps(out, _mm_loadu_ps(c.damping2 + lane)),
                       _mm_mul_ps(store, _mm_loadu_ps(c.damping1 + lane)));
    store = flushed(store, offset);
    _mm_storeu_ps(c.filterStore + lane, store);
    _mm_storeu_ps(row + lane, _mm_add_ps(x, _mm_mul_ps(store, _mm_loadu_ps(c.feedback + lane))));
}

// The comb outputs come as (left k, right k, left k+1, right k+1): adds them
// up in comb order, both sides at once, into the low two lanes.
inline __m128 sum_pairs(__m128 sum, __m128 pairs)
{
    sum = _mm_add_ps(sum, pairs);
    return _mm_add_ps(sum, _mm_movehl_ps(pairs, pairs));
}

// The four allpass stages in series on the (left, right) pair in the low two
// lanes of x; first and second are the stages' read values, (stage 0, stage 1)
// and (stage 2, stage 3) as pairs. Writes the frame's output.
inline void allpass_stages(allpass_bank& a, __m128 first, __m128 second, __m128 x, __m128 offset, float* left,
                           float* right)
{
    first = flushed(first, offset);
    second = flushed(second, offset);
    // out x feedback does not depend on the stage before, so two stages at a
    // time; each stage's input x then goes in series.
    const __m128 productsFirst = _mm_mul_ps(first, _mm_loadu_ps(a.feedback));
    const __m128 productsSecond = _mm_mul_ps(second, _mm_loadu_ps(a.feedback + 4));
    const __m128 x1 = _mm_sub_ps(first, x);
    const __m128 x2 = _mm_sub_ps(_mm_movehl_ps(first, first), x1);
    const __m128 x3 = _mm_sub_ps(second, x2);
    const __m128 y = _mm_sub_ps(_mm_movehl_ps(second, second), x3);
    float* row = a.ring + std::ptrdiff_t(a.position) * allpass_bank::LANES;
    _mm_storeu_ps(row, _mm_add_ps(_mm_movelh_ps(x, x1), productsFirst));
    _mm_storeu_ps(row + 4, _mm_add_ps(_mm_movelh_ps(x2, x3), productsSecond));
    advance(a.position, a.rows);
    const __m128 out = _mm_mul_ps(y, _mm_set1_ps(300.0f));
    *left = _mm_cvtss_f32(out);
    *right = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
}
#endif
}  // namespace

#ifdef REVERB_X86
void revmodel::process_baseline(revmodel& m, float* left, float* right)
{
    comb_bank& c = m.combs;
    const __m128 offset = _mm_set1_ps(DENORMAL_FLUSH_OFFSET);
    const __m128 x = _mm_set1_ps(*left * 0.0001f);

    alignas(16) int at[comb_bank::LANES];
    const __m128i base = _mm_set1_epi32(c.position * comb_bank::LANES);
    const __m128i wrap = _mm_set1_epi32(c.rows * comb_bank::LANES);
    for (int lane = 0; lane < comb_bank::LANES; lane += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(at + lane), read_offsets(base, wrap, c.readOffset + lane));
    float* row = c.ring + std::ptrdiff_t(c.position) * comb_bank::LANES;
    const float* r = c.ring;
    __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 4
    for (int lane = 0; lane < comb_bank::LANES; lane += 4) {
        const __m128 out = flushed(_mm_setr_ps(r[at[lane]], r[at[lane + 1]], r[at[lane + 2]], r[at[lane + 3]]), offset);
        comb_step(c, lane, out, x, offset, row);
        sum = sum_pairs(sum, out);
    }
    advance(c.position, c.rows);

    allpass_bank& a = m.allpasses;
    alignas(16) int from[allpass_bank::LANES];
    const __m128i apBase = _mm_set1_epi32(a.position * allpass_bank::LANES);
    const __m128i apWrap = _mm_set1_epi32(a.rows * allpass_bank::LANES);
    _mm_store_si128(reinterpret_cast<__m128i*>(from), read_offsets(apBase, apWrap, a.readOffset));
    _mm_store_si128(reinterpret_cast<__m128i*>(from + 4), read_offsets(apBase, apWrap, a.readOffset + 4));
    const float* q = a.ring;
    allpass_stages(a, _mm_setr_ps(q[from[0]], q[from[1]], q[from[2]], q[from[3]]),
                   _mm_setr_ps(q[from[4]], q[from[5]], q[from[6]], q[from[7]]), sum, offset, left, right);
}

__attribute__((target("avx2"))) void revmodel::process_avx2(revmodel& m, float* left, float* right)
{
    comb_bank& c = m.combs;
    const __m256 offset = _mm256_set1_ps(DENORMAL_FLUSH_OFFSET);
    const __m256 x = _mm256_set1_ps(*left * 0.0001f);
    const __m256i base = _mm256_set1_epi32(c.position * comb_bank::LANES);
    const __m256i wrap = _mm256_set1_epi32(c.rows * comb_bank::LANES);
    const float* ring = c.ring;
    float* row = c.ring + std::ptrdiff_t(c.position) * comb_bank::LANES;
    __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 2
    for (int lane = 0; lane < comb_bank::LANES; lane += 8) {
        __m256i at = _mm256_add_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.readOffset + lane)));
        at = _mm256_add_epi32(at, _mm256_and_si256(_mm256_srai_epi32(at, 31), wrap));
        __m256 out = _mm256_i32gather_ps(ring, at, 4);
        out = _mm256_sub_ps(_mm256_add_ps(out, offset), offset);
        __m256 store = _mm256_loadu_ps(c.filterStore + lane);
        store = _mm256_add_ps(_mm256_mul_ps(out, _mm256_loadu_ps(c.damping2 + lane)),
                              _mm256_mul_ps(store, _mm256_loadu_ps(c.damping1 + lane)));
        store = _mm256_sub_ps(_mm256_add_ps(store, offset), offset);
        _mm256_storeu_ps(c.filterStore + lane, store);
        _mm256_storeu_ps(row + lane, _mm256_add_ps(x, _mm256_mul_ps(store, _mm256_loadu_ps(c.feedback + lane))));
        sum = sum_pairs(sum, _mm256_castps256_ps128(out));
        sum = sum_pairs(sum, _mm256_extractf128_ps(out, 1));
    }
    advance(c.position, c.rows);

    allpass_bank& a = m.allpasses;
    __m256i at = _mm256_add_epi32(_mm256_set1_epi32(a.position * allpass_bank::LANES),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.readOffset)));
    at = _mm256_add_epi32(at,
                          _mm256_and_si256(_mm256_srai_epi32(at, 31), _mm256_set1_epi32(a.rows * allpass_bank::LANES)));
    const __m256 reads = _mm256_i32gather_ps(a.ring, at, 4);
    allpass_stages(a, _mm256_castps256_ps128(reads), _mm256_extractf128_ps(reads, 1), sum,
                   _mm256_castps256_ps128(offset), left, right);
}

void revmodel::use_avx2_kernel(bool avx2)
{
    __builtin_cpu_init();
    kernel_avx2 = avx2 && __builtin_cpu_supports("avx2");
    kernel = kernel_avx2 ? process_avx2 : process_baseline;
}
#else
// Plain code on the same layout where there are no x86 vectors.
void revmodel::process_baseline(revmodel& m, float* left, float* right)
{
    comb_bank& c = m.combs;
    const float x = *left * 0.0001f;
    float out[comb_bank::LANES];
    for (int lane = 0; lane < comb_bank::LANES; ++lane) {
        int at = c.position * comb_bank::LANES + c.readOffset[lane];
        if (at < 0)
            at += c.rows * comb_bank::LANES;
        out[lane] = flush_denormal(c.ring[at]);
    }
    float* row = c.ring + std::ptrdiff_t(c.position) * comb_bank::LANES;
    for (int lane = 0; lane < comb_bank::LANES; ++lane) {
        const float store = flush_denormal(out[lane] * c.damping2[lane] + c.filterStore[lane] * c.damping1[lane]);
        c.filterStore[lane] = store;
        row[lane] = x + store * c.feedback[lane];
    }
    advance(c.position, c.rows);
    float sum[2] = {0.0f, 0.0f};
    for (int lane = 0; lane < comb_bank::LANES; ++lane)
        sum[lane & 1] += out[lane];

    allpass_bank& a = m.allpasses;
    float reads[allpass_bank::LANES];
    for (int lane = 0; lane < allpass_bank::LANES; ++lane) {
        int at = a.position * allpass_bank::LANES + a.readOffset[lane];
        if (at < 0)
            at += a.rows * allpass_bank::LANES;
        reads[lane] = flush_denormal(a.ring[at]);
    }
    float* apRow = a.ring + std::ptrdiff_t(a.position) * allpass_bank::LANES;
    for (int lane = 0; lane < allpass_bank::LANES; ++lane) {
        const float o = reads[lane];
        float& v = sum[lane & 1];
        apRow[lane] = v + o * a.feedback[lane];
        v = o - v;
    }
    advance(a.position, a.rows);
    *left = sum[0] * 300.0f;
    *right = sum[1] * 300.0f;
}

void revmodel::process_avx2(revmodel& m, float* left, float* right) { process_baseline(m, left, right); }

void revmodel::use_avx2_kernel(bool) {}
#endif

const char* revmodel::kernel_name() { return kernel_avx2 ? "x86-64-v3" : "baseline"; }
