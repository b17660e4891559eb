// The reverb's comb and allpass banks, built once for each kernel set. Every
// lane does the float operations of the plain per-filter code in the same
// order, and the comb sums are added in comb order, so both kernels give the
// same bits as that code. Both keep the same runs worked out ahead
// (reverb_ahead), so the kernel can change between any two frames.
#include <cstddef>
#include <cstdint>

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

// The comb ring position of the run's next frame.
inline int next_row(int p, int rows) { return p + 1 == rows ? 0 : p + 1; }

// Where comb `lane` reads at ring position p.
inline int comb_read(const comb_bank& c, int lane, int p)
{
    const int at = p + c.readOffset[lane];
    return at < 0 ? at + c.rows : at;
}

// The run's written values into the comb lines one float at a time: runs of
// one frame, and where there are no x86 vectors. (The first floats of a line
// go after its end too, where a run's reads along it run on to.)
void write_lines(const reverb_ahead& h, comb_bank& c, int frames)
{
    for (int j = 0; j < frames; ++j) {
        const int at = h.start + j;
        for (int lane = 0; lane < COMBS; ++lane) {
            float* line = c.ring + std::ptrdiff_t(lane) * c.stride;
            line[at] = h.written[j][lane];
            if (at < RUN)
                line[c.rows + at] = h.written[j][lane];
        }
    }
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

// The run's start (the comb ring's position), and the position after it.
// (The ring's rows are a multiple of the runs' length, which stands from the
// ring's start: a run ends at the ring's end or before.)
void place_run(reverb_ahead& h, comb_bank& c, int frames)
{
    h.start = c.position;
    const int next = c.position + frames;
    c.position = next == c.rows ? 0 : next;
}

// Steps the combs' filters over the run's frames from h.from to `to` with
// their inputs and keeps each frame's values (input + store x feedback) for
// the lines: plain code, for settings about to change, runs of one frame and
// where there are no x86 vectors.
void step_filters(reverb_ahead& h, comb_bank& c, int to)
{
    for (int j = h.from; j < to; ++j) {
        float* row = h.written[j];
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
    const __m128 offset = _mm_set1_ps(DENORMAL_FLUSH_OFFSET);
    const int frames = h.frames;
    h.next = 0;
    h.ready = frames;
    h.from = 0;
    // Each comb's reads follow its first along its line (a run's into the
    // repeated floats; a run of one frame reads only its first).
    const float* src[COMBS];
    for (int lane = 0; lane < COMBS; ++lane)
        src[lane] = c.ring + std::ptrdiff_t(lane) * c.stride + comb_read(c, lane, c.position);
    alignas(16) float sums[RUN][2];
    for (int j = 0; j < frames; ++j) {
        __m128 sum = _mm_setzero_ps();
        for (int lane = 0; lane < COMBS; lane += 4) {
            const __m128 out =
                flushed(_mm_setr_ps(src[lane][j], src[lane + 1][j], src[lane + 2][j], src[lane + 3][j]), offset);
            _mm_store_ps(h.combOut[j] + lane, out);
            sum = sum_pairs(sum, out);
        }
        _mm_storel_pi(reinterpret_cast<__m64*>(sums[j]), sum);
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

// A whole run's written values into the comb lines, four frames of four
// combs at a time.
void write_lines_baseline(const reverb_ahead& h, comb_bank& c)
{
    const std::ptrdiff_t stride = c.stride;
    const int start = h.start;
    // At the line's start the run goes after its end too; elsewhere its
    // second store goes where the first did.
    const int repeat = start == 0 ? c.rows : start;
    for (int lane = 0; lane < COMBS; lane += 4) {
        float* line = c.ring + lane * stride;
        for (int q = 0; q < QUARTERS; ++q) {
            __m128 v0 = _mm_load_ps(h.written[4 * q] + lane), v1 = _mm_load_ps(h.written[4 * q + 1] + lane),
                   v2 = _mm_load_ps(h.written[4 * q + 2] + lane), v3 = _mm_load_ps(h.written[4 * q + 3] + lane);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            const __m128 v[4] = {v0, v1, v2, v3};
            for (int k = 0; k < 4; ++k) {
                _mm_store_ps(line + k * stride + start + 4 * q, v[k]);
                _mm_store_ps(line + k * stride + repeat + 4 * q, v[k]);
            }
        }
    }
}

// The combs' filters over the frames of the run not yet stepped, with their
// inputs (see step_filters), and the run's values into the lines.
void filters_baseline(reverb_ahead& h, comb_bank& c)
{
    const __m128 offset = _mm_set1_ps(DENORMAL_FLUSH_OFFSET);
    __m128 stores[4];
    for (int q = 0; q < 4; ++q)
        stores[q] = _mm_loadu_ps(c.filterStore + 4 * q);
    for (int j = h.from; j < h.ready; ++j) {
        float* row = h.written[j];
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
    if (h.ready == RUN)
        write_lines_baseline(h, c);
    else
        write_lines(h, c, h.ready);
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
    const __m256 offset = _mm256_set1_ps(DENORMAL_FLUSH_OFFSET);
    const __m256i wrap = _mm256_set1_epi32(c.rows);
    const __m256i readLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.readOffset));
    const __m256i readHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.readOffset + 8));
    const float* ring = c.ring;
    const int frames = h.frames;
    h.next = 0;
    h.ready = frames;
    h.from = 0;
    if (frames != RUN) {
        alignas(32) float sums[RUN][2];
        // each lane's line start
        const __m256i linesLow = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(c.stride));
        const __m256i linesHigh = _mm256_add_epi32(linesLow, _mm256_set1_epi32(8 * c.stride));
        int p = c.position;
        for (int j = 0; j < frames; ++j) {
            const __m256i base = _mm256_set1_epi32(p);
            __m256i atLow = _mm256_add_epi32(base, readLow);
            __m256i atHigh = _mm256_add_epi32(base, readHigh);
            atLow = _mm256_add_epi32(atLow, _mm256_and_si256(_mm256_srai_epi32(atLow, 31), wrap));
            atHigh = _mm256_add_epi32(atHigh, _mm256_and_si256(_mm256_srai_epi32(atHigh, 31), wrap));
            atLow = _mm256_add_epi32(atLow, linesLow);
            atHigh = _mm256_add_epi32(atHigh, linesHigh);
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
    // Each comb's reads along the run, eight frames a load from its first
    // read along its line: the first is within the ring, and the rest may
    // run on into the floats repeated after it.
    alignas(32) int first[COMBS];
    const __m256i base = _mm256_set1_epi32(c.position);
    const __m256i firstLow = _mm256_add_epi32(base, readLow), firstHigh = _mm256_add_epi32(base, readHigh);
    _mm256_store_si256(reinterpret_cast<__m256i*>(first),
                       _mm256_add_epi32(firstLow, _mm256_and_si256(_mm256_srai_epi32(firstLow, 31), wrap)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(first + 8),
                       _mm256_add_epi32(firstHigh, _mm256_and_si256(_mm256_srai_epi32(firstHigh, 31), wrap)));
    const std::ptrdiff_t stride = c.stride;
    __m256 left[EIGHTHS], right[EIGHTHS];
    for (int e = 0; e < EIGHTHS; ++e) {
        __m256 column[COMBS];
#pragma GCC unroll 16
        for (int lane = 0; lane < COMBS; ++lane)
            column[lane] = _mm256_sub_ps(
                _mm256_add_ps(_mm256_loadu_ps(ring + lane * stride + first[lane] + 8 * e), offset), offset);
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

// A whole run's written values into the comb lines, eight frames of eight
// combs at a time.
__attribute__((target("avx2"))) void write_lines_avx2(const reverb_ahead& h, comb_bank& c)
{
    float* const ring = c.ring;
    const std::ptrdiff_t stride = c.stride;
    const int start = h.start;
    for (int e = 0; e < EIGHTHS; ++e)
        for (int lane = 0; lane < COMBS; lane += 8) {
            __m256 v[8];
            for (int k = 0; k < 8; ++k)
                v[k] = _mm256_load_ps(h.written[8 * e + k] + lane);
            transpose8(v);
            for (int k = 0; k < 8; ++k)
                _mm256_store_ps(ring + (lane + k) * stride + start + 8 * e, v[k]);
        }
    // At the lines' start the run goes after their end too (once a ring's
    // round: a test, not twice the stores every run).
    if (start == 0) [[unlikely]] {
        const int rows = c.rows;
        for (int lane = 0; lane < COMBS; ++lane) {
            float* line = ring + lane * stride;
            _mm256_store_ps(line + rows, _mm256_load_ps(line));
            _mm256_store_ps(line + rows + 8, _mm256_load_ps(line + 8));
        }
    }
}

// The combs' filters over the frames of the run not yet stepped, with their
// inputs (see step_filters), and the run's values into the lines.
__attribute__((target("avx2"))) void filters_avx2(reverb_ahead& h, comb_bank& c)
{
    comb_filters_avx2 f(c);
    const int from = h.from, ready = h.ready;
    if (from == 0 && ready == RUN) [[likely]] {
#pragma GCC unroll 16
        for (int j = 0; j < RUN; ++j)
            f.step(h, h.written[j], j);
    } else {
        for (int j = from; j < ready; ++j)
            f.step(h, h.written[j], j);
    }
    _mm256_storeu_ps(c.filterStore, f.storeLow);
    _mm256_storeu_ps(c.filterStore + 8, f.storeHigh);
    h.from = ready;
    if (ready == RUN)
        write_lines_avx2(h, c);
    else
        write_lines(h, c, ready);
}
#endif
}  // namespace

namespace {
bool quiet_in_first(const reverb_ahead& h, int taken)
{
    if (taken == reverb_ahead::FRAMES)
        return false;
    for (int j = 0; j < taken; ++j)
        if (h.in[j] != 0.0f)
            return false;
    return true;
}
}  // namespace

__attribute__((noinline)) reverb_out revmodel::take_last()
{
    const reverb_out out = ahead.out[ahead.next];
    const int taken = ++ahead.next;
    // Fed nothing in the run (0 or -0; the whole row is read, as its frames
    // past those taken hold inputs of earlier runs only if it was short).
    std::uint32_t fed = 0;
    for (int j = 0; j < reverb_ahead::FRAMES; ++j)
        fed |= __builtin_bit_cast(std::uint32_t, ahead.in[j]) << 1;
    const bool quiet = fed == 0 || quiet_in_first(ahead, taken);
    if (quiet && resting) {
        // Empty and fed nothing: the run leaves it empty and its outputs 0,
        // wherever its lines stand, so it is not worked out (the checks stay
        // here, once a run, to keep the frames' own step as it was).
        ahead.next = 0;
        ahead.from = 0;
        return out;
    }
    resting = false;
    take_run(*this);
    if (quiet)
        settle(ahead.frames);
    else
        quietFrames = 0;
    return out;
}

void revmodel::step_taken_filters() { step_filters(ahead, combs, ahead.next); }

#ifdef REVERB_X86
// A run's end: its filters and comb lines, and the next run.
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
    for (int j = 0; j < h.frames; ++j) {
        sums[j][0] = sums[j][1] = 0.0f;
        for (int lane = 0; lane < COMBS; ++lane) {
            const float out = flush_denormal(c.ring[std::ptrdiff_t(lane) * c.stride + comb_read(c, lane, c.position) + j]);
            h.combOut[j][lane] = out;
            sums[j][lane & 1] += out;
        }
    }
    allpass_frames(h, allpasses, sums, h.frames);
    place_run(h, c, h.frames);
}

void revmodel::take_run_baseline(revmodel& m)
{
    step_filters(m.ahead, m.combs, m.ahead.ready);
    write_lines(m.ahead, m.combs, m.ahead.ready);
    m.work_ahead();
}

void revmodel::take_run_avx2(revmodel& m) { take_run_baseline(m); }

void revmodel::use_avx2_kernel(bool) {}
#endif

const char* revmodel::kernel_name() { return kernel_avx2 ? "x86-64-v3" : "baseline"; }
