// The reverb's comb and allpass banks, built once for each kernel set. Every
// lane does the float operations of the plain per-filter code in the same
// order, and the comb sums are added in comb order, so both kernels give the
// same bits as that code. Both keep the same runs worked out ahead
// (reverb_ahead), so the kernel can change between any two frames.
#include <cstddef>
#include <cstring>

#include "reverb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define REVERB_X86 1
#endif

// Constant-initialised, so that it is valid before the engine chooses.
void (*revmodel::take_run)(revmodel&) = revmodel::take_run_baseline;

namespace {
bool kernel_avx2 = false;

constexpr int RUN = reverb_ahead::FRAMES;
constexpr int COMBS = comb_bank::LANES;
// A run along time in vectors of four (baseline) and of eight (AVX2) frames.
constexpr int QUARTERS = RUN / 4, EIGHTHS = RUN / 8;
static_assert(RUN % 8 == 0);

void advance(int& position, int rows) { position = position + 1 == rows ? 0 : position + 1; }

// The comb row position of the run's next frame.
inline int next_row(int p, int rows) { return p + 1 == rows ? 0 : p + 1; }

// Once the run at the ring's start is done (the next starts a run's length
// on), its rows stay as they are until the ring comes round again: they are
// copied after the ring's end, where the AVX2 kernel's reads along a comb
// run on to. Both kernels copy them, so either can take over at any frame.
inline void repeat_first_rows(comb_bank& c)
{
    if (c.position == RUN)
        std::memcpy(c.ring + std::ptrdiff_t(c.rows) * COMBS, c.ring, sizeof(float) * RUN * COMBS);
}

// The allpass stages for `frames` frames one at a time, from the comb sums
// (left, right) of each; the outputs go to the run. Where a line is shorter
// than a run, runs are one frame long and take this way (reading one float
// at a time, it needs no repeated floats after the lines).
void allpass_frames(reverb_ahead& h, allpass_bank& a, const float (*sums)[2], int frames)
{
    for (int j = 0; j < frames; ++j) {
        float v[2] = {sums[j][0], sums[j][1]};
        const int p = a.position;
        for (int lane = 0; lane < allpass_bank::LANES; ++lane) {
            float* line = a.ring + std::ptrdiff_t(lane) * a.stride;
            int at = p + a.readOffset[lane];
            if (at < 0)
                at += a.rows;
            const float o = flush_denormal(line[at]);
            float& x = v[lane & 1];
            const float w = x + o * a.feedback[lane];
            line[p] = w;
            x = o - x;
        }
        advance(a.position, a.rows);
        h.out[j] = {v[0] * 300.0f, v[1] * 300.0f};
    }
}

// The run's rows from its first (at the comb ring's position), and the
// position after it. (The ring's rows are a multiple of the runs' length,
// which stands from the ring's start: a run ends at the ring's end or
// before.)
void place_run(reverb_ahead& h, comb_bank& c, int frames)
{
    h.rows = c.ring + std::ptrdiff_t(c.position) * COMBS;
    const int next = c.position + frames;
    c.position = next == c.rows ? 0 : next;
}

// Steps the combs' filters over the run's frames from h.from to `to` with
// their inputs and writes each frame's row as input + store x feedback:
// plain code, for settings about to change, runs of one frame and where
// there are no x86 vectors.
void step_filters(reverb_ahead& h, comb_bank& c, int to)
{
    for (int j = h.from; j < to; ++j) {
        float* row = h.rows + std::ptrdiff_t(j) * COMBS;
        const float x = h.in[j] * 0.0001f;
        for (int lane = 0; lane < COMBS; ++lane) {
            const float store =
                flush_denormal(h.combOut[j][lane] * c.damping2[lane] + c.filterStore[lane] * c.damping1[lane]);
            c.filterStore[lane] = store;
            row[lane] = x + store * c.feedback[lane];
        }
    }
    if (to > h.from)
        h.from = to;
}

#ifdef REVERB_X86
// Where each of four lanes reads this sample: position * lanes + the lane's
// read offset, plus the ring's size when that falls before the ring.
inline __m128i read_offsets(__m128i base, __m128i wrap, const int* readOffset)
{
    const __m128i at = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(readOffset)));
    return _mm_add_epi32(at, _mm_and_si128(_mm_srai_epi32(at, 31), wrap));
}

inline __m128 flushed(__m128 v, __m128 offset) { return _mm_sub_ps(_mm_add_ps(v, offset), offset); }

// The comb outputs come as (left k, right k, left k+1, right k+1): adds them
// up in comb order, both sides at once, into the low two lanes.
inline __m128 sum_pairs(__m128 sum, __m128 pairs)
{
    sum = _mm_add_ps(sum, pairs);
    return _mm_add_ps(sum, _mm_movehl_ps(pairs, pairs));
}

// One lane's allpass over a whole run, four frames a vector: its input
// along time in v (overwritten by its output).
inline void allpass_lane_run(allpass_bank& a, int lane, __m128 v[QUARTERS], __m128 offset)
{
    float* line = a.ring + std::ptrdiff_t(lane) * a.stride;
    int at = a.position + a.readOffset[lane];
    if (at < 0)
        at += a.rows;
    const __m128 feedback = _mm_set1_ps(a.feedback[lane]);
    for (int q = 0; q < QUARTERS; ++q) {
        const __m128 o = flushed(_mm_loadu_ps(line + at + 4 * q), offset);
        const __m128 w = _mm_add_ps(v[q], _mm_mul_ps(o, feedback));
        _mm_store_ps(line + a.position + 4 * q, w);
        if (a.position == 0)
            _mm_store_ps(line + a.rows + 4 * q, w);
        v[q] = _mm_sub_ps(o, v[q]);
    }
}

// The comb reads, their sums and the allpasses for the next run.
void work_ahead_baseline(reverb_ahead& h, comb_bank& c, allpass_bank& a)
{
    repeat_first_rows(c);
    const __m128 offset = _mm_set1_ps(DENORMAL_FLUSH_OFFSET);
    const __m128i wrap = _mm_set1_epi32(c.rows * COMBS);
    const float* r = c.ring;
    const int frames = h.frames;
    h.next = 0;
    h.ready = frames;
    h.from = 0;
    alignas(16) float sums[RUN][2];
    int p = c.position;
    for (int j = 0; j < frames; ++j) {
        alignas(16) int at[COMBS];
        const __m128i base = _mm_set1_epi32(p * COMBS);
        for (int lane = 0; lane < COMBS; lane += 4)
            _mm_store_si128(reinterpret_cast<__m128i*>(at + lane), read_offsets(base, wrap, c.readOffset + lane));
        __m128 sum = _mm_setzero_ps();
        for (int lane = 0; lane < COMBS; lane += 4) {
            const __m128 out =
                flushed(_mm_setr_ps(r[at[lane]], r[at[lane + 1]], r[at[lane + 2]], r[at[lane + 3]]), offset);
            _mm_store_ps(h.combOut[j] + lane, out);
            sum = sum_pairs(sum, out);
        }
        _mm_storel_pi(reinterpret_cast<__m64*>(sums[j]), sum);
        p = next_row(p, c.rows);
    }
    if (frames != RUN) {
        allpass_frames(h, a, sums, frames);
        place_run(h, c, frames);
        return;
    }
    __m128 left[QUARTERS], right[QUARTERS];
    for (int q = 0; q < QUARTERS; ++q) {
        const __m128 lo = _mm_load_ps(sums[4 * q]), hi = _mm_load_ps(sums[4 * q + 2]);
        left[q] = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        right[q] = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    for (int lane = 0; lane < allpass_bank::LANES; lane += 2) {
        allpass_lane_run(a, lane, left, offset);
        allpass_lane_run(a, lane + 1, right, offset);
    }
    a.position += RUN;
    if (a.position == a.rows)
        a.position = 0;
    const __m128 scale = _mm_set1_ps(300.0f);
    float* out = &h.out[0].left;
    for (int q = 0; q < QUARTERS; ++q) {
        const __m128 l = _mm_mul_ps(left[q], scale), r = _mm_mul_ps(right[q], scale);
        _mm_store_ps(out + 8 * q, _mm_unpacklo_ps(l, r));
        _mm_store_ps(out + 8 * q + 4, _mm_unpackhi_ps(l, r));
    }
    place_run(h, c, RUN);
}

// The combs' filters over the frames of the run not yet stepped, with their
// inputs (see step_filters).
void filters_baseline(reverb_ahead& h, comb_bank& c)
{
    const __m128 offset = _mm_set1_ps(DENORMAL_FLUSH_OFFSET);
    __m128 stores[4];
    for (int q = 0; q < 4; ++q)
        stores[q] = _mm_loadu_ps(c.filterStore + 4 * q);
    for (int j = h.from; j < h.ready; ++j) {
        float* row = h.rows + std::ptrdiff_t(j) * COMBS;
        const __m128 x = _mm_set1_ps(h.in[j] * 0.0001f);
        for (int q = 0; q < 4; ++q) {
            const int lane = 4 * q;
            stores[q] = flushed(_mm_add_ps(_mm_mul_ps(_mm_load_ps(h.combOut[j] + lane), _mm_loadu_ps(c.damping2 + lane)),
                                           _mm_mul_ps(stores[q], _mm_loadu_ps(c.damping1 + lane))),
                                offset);
            _mm_store_ps(row + lane, _mm_add_ps(x, _mm_mul_ps(stores[q], _mm_loadu_ps(c.feedback + lane))));
        }
    }
    for (int q = 0; q < 4; ++q)
        _mm_storeu_ps(c.filterStore + 4 * q, stores[q]);
    h.from = h.ready;
}

// Eight rows of eight floats to eight columns.
__attribute__((target("avx2"))) inline void transpose8(__m256* r)
{
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

// The allpass stages over a run, from the two sides' comb sums along time
// (eight frames a vector).
__attribute__((target("avx2"))) inline void allpass_run_avx2(reverb_ahead& h, allpass_bank& a, __m256* left,
                                                             __m256* right, __m256 offset)
{
    // The bank's fields in locals: the lines' stores could alias them.
    const int position = a.position, rows = a.rows;
    float* const ring = a.ring;
    const std::ptrdiff_t stride = a.stride;
    alignas(32) int at[allpass_bank::LANES];
    alignas(32) float feedback[allpass_bank::LANES];
    const __m256i reads = _mm256_add_epi32(_mm256_set1_epi32(position),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.readOffset)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_add_epi32(reads, _mm256_and_si256(_mm256_srai_epi32(reads, 31), _mm256_set1_epi32(rows))));
    _mm256_store_ps(feedback, _mm256_loadu_ps(a.feedback));
    // At the line's start the run goes after its end too (the repeated
    // floats); elsewhere its second store goes where the first did.
    const int repeat = position == 0 ? rows : position;
#pragma GCC unroll 8
    for (int lane = 0; lane < allpass_bank::LANES; ++lane) {
        float* line = ring + lane * stride;
        __m256* v = (lane & 1) ? right : left;
        for (int e = 0; e < EIGHTHS; ++e) {
            const __m256 o =
                _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(line + at[lane] + 8 * e), offset), offset);
            const __m256 w = _mm256_add_ps(v[e], _mm256_mul_ps(o, _mm256_set1_ps(feedback[lane])));
            _mm256_store_ps(line + position + 8 * e, w);
            _mm256_store_ps(line + repeat + 8 * e, w);
            v[e] = _mm256_sub_ps(o, v[e]);
        }
    }
    a.position = position + RUN == rows ? 0 : position + RUN;
    const __m256 scale = _mm256_set1_ps(300.0f);
    for (int e = 0; e < EIGHTHS; ++e) {
        const __m256 l = _mm256_mul_ps(left[e], scale), r = _mm256_mul_ps(right[e], scale);
        const __m256 low = _mm256_unpacklo_ps(l, r), high = _mm256_unpackhi_ps(l, r);
        _mm256_store_ps(&h.out[8 * e].left, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_store_ps(&h.out[8 * e + 4].left, _mm256_permute2f128_ps(low, high, 0x31));
    }
}

__attribute__((target("avx2"))) void work_ahead_avx2(reverb_ahead& h, comb_bank& c, allpass_bank& a)
{
    repeat_first_rows(c);
    const __m256 offset = _mm256_set1_ps(DENORMAL_FLUSH_OFFSET);
    const __m256i wrap = _mm256_set1_epi32(c.rows * COMBS);
    const __m256i readLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.readOffset));
    const __m256i readHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.readOffset + 8));
    const float* ring = c.ring;
    const int frames = h.frames;
    h.next = 0;
    h.ready = frames;
    h.from = 0;
    if (frames != RUN) {
        alignas(32) float sums[RUN][2];
        int p = c.position;
        for (int j = 0; j < frames; ++j) {
            const __m256i base = _mm256_set1_epi32(p * COMBS);
            __m256i atLow = _mm256_add_epi32(base, readLow);
            __m256i atHigh = _mm256_add_epi32(base, readHigh);
            atLow = _mm256_add_epi32(atLow, _mm256_and_si256(_mm256_srai_epi32(atLow, 31), wrap));
            atHigh = _mm256_add_epi32(atHigh, _mm256_and_si256(_mm256_srai_epi32(atHigh, 31), wrap));
            __m256 low = _mm256_i32gather_ps(ring, atLow, 4);
            __m256 high = _mm256_i32gather_ps(ring, atHigh, 4);
            low = _mm256_sub_ps(_mm256_add_ps(low, offset), offset);
            high = _mm256_sub_ps(_mm256_add_ps(high, offset), offset);
            _mm256_store_ps(h.combOut[j], low);
            _mm256_store_ps(h.combOut[j] + 8, high);
            __m128 sum = sum_pairs(_mm_setzero_ps(), _mm256_castps256_ps128(low));
            sum = sum_pairs(sum, _mm256_extractf128_ps(low, 1));
            sum = sum_pairs(sum, _mm256_castps256_ps128(high));
            sum = sum_pairs(sum, _mm256_extractf128_ps(high, 1));
            _mm_storel_pi(reinterpret_cast<__m64*>(sums[j]), sum);
            p = next_row(p, c.rows);
        }
        allpass_frames(h, a, sums, frames);
        place_run(h, c, frames);
        return;
    }
    // Each comb's reads along the run, a gather a comb for every eight frames
    // from its first read: frame j reads the row after frame j - 1's. The
    // first is within the ring, and the rest may run on into the rows
    // repeated after it (the run's rows never pass the ring's end: every comb
    // is longer than a run).
    alignas(32) int first[COMBS];
    const __m256i base = _mm256_set1_epi32(c.position * COMBS);
    const __m256i firstLow = _mm256_add_epi32(base, readLow), firstHigh = _mm256_add_epi32(base, readHigh);
    _mm256_store_si256(reinterpret_cast<__m256i*>(first),
                       _mm256_add_epi32(firstLow, _mm256_and_si256(_mm256_srai_epi32(firstLow, 31), wrap)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(first + 8),
                       _mm256_add_epi32(firstHigh, _mm256_and_si256(_mm256_srai_epi32(firstHigh, 31), wrap)));
    const __m256i along = _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112);
    __m256 left[EIGHTHS], right[EIGHTHS];
    for (int e = 0; e < EIGHTHS; ++e) {
        __m256 column[COMBS];
#pragma GCC unroll 16
        for (int lane = 0; lane < COMBS; ++lane)
            column[lane] = _mm256_sub_ps(
                _mm256_add_ps(_mm256_i32gather_ps(ring + first[lane] + 8 * e * COMBS, along, 4), offset), offset);
        // Both sides' sums in comb order, eight frames at once.
        left[e] = _mm256_add_ps(_mm256_setzero_ps(), column[0]);
        right[e] = _mm256_add_ps(_mm256_setzero_ps(), column[1]);
        for (int lane = 2; lane < COMBS; lane += 2) {
            left[e] = _mm256_add_ps(left[e], column[lane]);
            right[e] = _mm256_add_ps(right[e], column[lane + 1]);
        }
        transpose8(column);
        transpose8(column + 8);
        for (int j = 0; j < 8; ++j) {
            _mm256_store_ps(h.combOut[8 * e + j], column[j]);
            _mm256_store_ps(h.combOut[8 * e + j] + 8, column[8 + j]);
        }
    }
    allpass_run_avx2(h, a, left, right, offset);
    place_run(h, c, RUN);
}

// The combs' filters of a frame of the run, in registers (see step_filters).
struct comb_filters_avx2 {
    __m256 offset, storeLow, storeHigh, damping1Low, damping1High, damping2Low, damping2High, feedbackLow,
        feedbackHigh;
    __attribute__((target("avx2"))) explicit comb_filters_avx2(const comb_bank& c)
        : offset(_mm256_set1_ps(DENORMAL_FLUSH_OFFSET)), storeLow(_mm256_loadu_ps(c.filterStore)),
          storeHigh(_mm256_loadu_ps(c.filterStore + 8)), damping1Low(_mm256_loadu_ps(c.damping1)),
          damping1High(_mm256_loadu_ps(c.damping1 + 8)), damping2Low(_mm256_loadu_ps(c.damping2)),
          damping2High(_mm256_loadu_ps(c.damping2 + 8)), feedbackLow(_mm256_loadu_ps(c.feedback)),
          feedbackHigh(_mm256_loadu_ps(c.feedback + 8))
    {
    }
    __attribute__((target("avx2"), always_inline)) void step(const reverb_ahead& h, float* row, int j)
    {
        const __m256 x = _mm256_set1_ps(h.in[j] * 0.0001f);
        storeLow = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(h.combOut[j]), damping2Low),
                                 _mm256_mul_ps(storeLow, damping1Low));
        storeHigh = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(h.combOut[j] + 8), damping2High),
                                  _mm256_mul_ps(storeHigh, damping1High));
        storeLow = _mm256_sub_ps(_mm256_add_ps(storeLow, offset), offset);
        storeHigh = _mm256_sub_ps(_mm256_add_ps(storeHigh, offset), offset);
        _mm256_store_ps(row, _mm256_add_ps(x, _mm256_mul_ps(storeLow, feedbackLow)));
        _mm256_store_ps(row + 8, _mm256_add_ps(x, _mm256_mul_ps(storeHigh, feedbackHigh)));
    }
};

// The combs' filters over the frames of the run not yet stepped, with their
// inputs (see step_filters).
__attribute__((target("avx2"))) void filters_avx2(reverb_ahead& h, comb_bank& c)
{
    comb_filters_avx2 f(c);
    // (Locals: the rows' stores could alias the run's fields.)
    float* const rows = h.rows;
    const int from = h.from, ready = h.ready;
    if (from == 0 && ready == RUN) [[likely]] {
#pragma GCC unroll 16
        for (int j = 0; j < RUN; ++j)
            f.step(h, rows + j * COMBS, j);
    } else {
        for (int j = from; j < ready; ++j)
            f.step(h, rows + j * COMBS, j);
    }
    _mm256_storeu_ps(c.filterStore, f.storeLow);
    _mm256_storeu_ps(c.filterStore + 8, f.storeHigh);
    h.from = ready;
}
#endif
}  // namespace

__attribute__((noinline)) reverb_out revmodel::take_last()
{
    const reverb_out out = ahead.out[ahead.next];
    ++ahead.next;
    take_run(*this);
    return out;
}

void revmodel::step_taken_filters() { step_filters(ahead, combs, ahead.next); }

#ifdef REVERB_X86
// A run's end: its filters and rows, and the next run.
void revmodel::take_run_baseline(revmodel& m)
{
    filters_baseline(m.ahead, m.combs);
    work_ahead_baseline(m.ahead, m.combs, m.allpasses);
}

__attribute__((target("avx2"))) void revmodel::take_run_avx2(revmodel& m)
{
    filters_avx2(m.ahead, m.combs);
    work_ahead_avx2(m.ahead, m.combs, m.allpasses);
}

void revmodel::work_ahead()
{
    if (kernel_avx2)
        work_ahead_avx2(ahead, combs, allpasses);
    else
        work_ahead_baseline(ahead, combs, allpasses);
}

void revmodel::use_avx2_kernel(bool avx2)
{
    __builtin_cpu_init();
    kernel_avx2 = avx2 && __builtin_cpu_supports("avx2");
    take_run = kernel_avx2 ? take_run_avx2 : take_run_baseline;
}
#else
// Plain code on the same layout where there are no x86 vectors.
void revmodel::work_ahead()
{
    reverb_ahead& h = ahead;
    comb_bank& c = combs;
    h.next = 0;
    h.ready = h.frames;
    h.from = 0;
    float sums[RUN][2];
    int p = c.position;
    for (int j = 0; j < h.frames; ++j) {
        sums[j][0] = sums[j][1] = 0.0f;
        for (int lane = 0; lane < COMBS; ++lane) {
            int at = p * COMBS + c.readOffset[lane];
            if (at < 0)
                at += c.rows * COMBS;
            const float out = flush_denormal(c.ring[at]);
            h.combOut[j][lane] = out;
            sums[j][lane & 1] += out;
        }
        p = next_row(p, c.rows);
    }
    allpass_frames(h, allpasses, sums, h.frames);
    place_run(h, c, h.frames);
}

void revmodel::take_run_baseline(revmodel& m)
{
    step_filters(m.ahead, m.combs, m.ahead.ready);
    m.work_ahead();
}

void revmodel::take_run_avx2(revmodel& m) { take_run_baseline(m); }

void revmodel::use_avx2_kernel(bool) {}
#endif

const char* revmodel::kernel_name() { return kernel_avx2 ? "x86-64-v3" : "baseline"; }
