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

    // Byte offsets of the lanes' rings from lane 0's, four lanes a vector.
    struct rings {
        const char* base;
        __m256i low, high;
    };
    template <typename Ring>
    __attribute__((target("avx2"), always_inline)) static inline rings rings_of(const Ring& ring_at)
    {
        const char* const base = reinterpret_cast<const char*>(ring_at(0));
        const auto offset = [&](int i) __attribute__((always_inline)) {
            return reinterpret_cast<const char*>(ring_at(i)) - base;
        };
        return {base, _mm256_setr_epi64x(0, offset(1), offset(2), offset(3)),
                _mm256_setr_epi64x(offset(4), offset(5), offset(6), offset(7))};
    }
    // The same for rings of consecutive lanes of rows, `size` bytes apart.
    __attribute__((target("avx2"), always_inline)) static inline rings rings_apart(const void* first, long long size)
    {
        return {static_cast<const char*>(first), _mm256_setr_epi64x(0, size, 2 * size, 3 * size),
                _mm256_setr_epi64x(4 * size, 5 * size, 6 * size, 7 * size)};
    }

    // Eight lanes of a row from lane `lane`.
    __attribute__((target("avx2"), always_inline)) static inline floats row_at(const float* row, int lane)
    {
        return floats(_mm256_loadu_ps(row + lane));
    }
    __attribute__((target("avx2"), always_inline)) static inline words row_at(const std::int32_t* row, int lane)
    {
        return words(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + lane)));
    }

    __attribute__((target("avx2"), always_inline)) static inline void store_at(int lane, float* row, floats x)
    {
        _mm256_storeu_ps(row + lane, __m256(x));
    }
    __attribute__((target("avx2"), always_inline)) static inline void store_at(int lane, std::int32_t* row, words x)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + lane), __m256i(x));
    }

    // The addresses of the lanes' ring entries at `slot`, entries of
    // 1 << Shift bytes, as offsets from lane 0's ring.
    template <int Shift>
    __attribute__((target("avx2"), always_inline)) static inline void entries_at(const rings& r, words slot,
                                                                                __m256i& low, __m256i& high)
    {
        const __m256i s = __m256i(slot);
        low = _mm256_add_epi64(r.low, _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(s)), Shift));
        high = _mm256_add_epi64(r.high,
                                _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(s, 1)), Shift));
    }

    // The pulse's steps at `slot`: ages and sizes.
    __attribute__((target("avx2"), always_inline)) static inline void steps_at(const rings& r, words slot,
                                                                              floats& position, floats& amplitude)
    {
        __m256i low, high;
        entries_at<3>(r, slot, low, high);
        // Each gather brings four (age, size) pairs.
        const auto* base = reinterpret_cast<const long long*>(r.base);
        const __m256 a = _mm256_castsi256_ps(_mm256_i64gather_epi64(base, low, 1));
        const __m256 b = _mm256_castsi256_ps(_mm256_i64gather_epi64(base, high, 1));
        position = in_lane_order(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        amplitude = in_lane_order(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // The saw's step ages at `slot`.
    __attribute__((target("avx2"), always_inline)) static inline floats ages_at(const rings& r, words slot)
    {
        __m256i low, high;
        entries_at<2>(r, slot, low, high);
        const auto* base = reinterpret_cast<const float*>(r.base);
        return floats(_mm256_set_m128(_mm256_i64gather_ps(base, high, 1), _mm256_i64gather_ps(base, low, 1)));
    }

    // The phase, the normalised frequency and the wrap of eight VCOs'
    // phasors; when they are lanes lane..lane + 7 of `rows`, as rows.
    __attribute__((target("avx2"), always_inline)) static inline void phasors_of(vco* const* v,
                                                                                const phasor_rows* rows, int lane,
                                                                                floats& phase, floats& frequency,
                                                                                words& wrapped)
    {
        if (rows) [[likely]] {
            phase = row_at(rows->phase, lane);
            frequency = row_at(rows->normFreq, lane);
            wrapped = row_at(rows->wrapped, lane);
            return;
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const Phasor& p = v[i]->phasor;
            phase[i] = p.getPhase();
            frequency[i] = p.getNormFreq();
            wrapped[i] = p.rows->wrapped[p.lane];
        }
    }

    // Lanes whose output `Bit` was already computed this frame. With a row
    // to keep the outputs in, none: the lanes run before anything else of
    // the frame reads their VCOs, and no other operation generates the
    // same output (walk_program::generates_once).
    template <int Bit>
    __attribute__((target("avx2"), always_inline)) static inline words not_dirty(vco* const* v, const float* row)
    {
        if (row)
            return words{};
        const words dirty = {v[0]->dirty(), v[1]->dirty(), v[2]->dirty(), v[3]->dirty(),
                             v[4]->dirty(), v[5]->dirty(), v[6]->dirty(), v[7]->dirty()};
        return (dirty & Bit) == 0;
    }

    // The outputs y of the lanes not in `scalar` kept as the VCOs' cached
    // outputs, or in `row` when there is one (the caller then owes them to
    // the VCOs); the lanes in `scalar` take the scalar code.
    template <int Bit, float vco::*Cached, float (vco::*Scalar)()>
    __attribute__((target("avx2"), always_inline)) static inline floats keep(vco* const* v, floats y, words scalar,
                                                                             float* row)
    {
        if (const int bits = _mm256_movemask_ps(__m256(scalar))) [[unlikely]] {
            float each[8];
            _mm256_storeu_ps(each, __m256(y));
            with_scalar_lanes<Bit, Cached, Scalar>(v, each, bits);
            y = floats(_mm256_loadu_ps(each));
        } else if (!row) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                v[i]->dirty() &= ~Bit;
                v[i]->*Cached = y[i];
            }
        }
        if (row)
            _mm256_store_ps(row, __m256(y));
        return y;
    }

    template <int Bit, float vco::*Cached, float (vco::*Scalar)()>
    __attribute__((noinline)) static void with_scalar_lanes(vco* const* v, float* y, int bits)
    {
        for (int i = 0; i < 8; ++i) {
            if (bits >> i & 1) {
                y[i] = (v[i]->*Scalar)();
            } else {
                v[i]->dirty() &= ~Bit;
                v[i]->*Cached = y[i];
            }
        }
    }

    // vco_at(i) gives the VCO of lane i.
    template <typename At>
    __attribute__((target("avx2"), always_inline)) static inline floats square_eight(const At& vco_at, float* row,
                                                                              const vco_lane_rows& at)
    {
        vco* const v[8] = {vco_at(0), vco_at(1), vco_at(2), vco_at(3), vco_at(4), vco_at(5), vco_at(6), vco_at(7)};
        floats ph, nf;
        words wrapped;
        phasors_of(v, at.phasors, at.lane, ph, nf, wrapped);
        floats e, level, last_edge;
        words armed, count, head;
        rings ring;
        const auto ring_of = [&](int i) __attribute__((always_inline)) {
            return at.pulses ? at.pulses->steps[at.lane + i] : v[i]->pulseGen.state().steps();
        };
        if (const pulse_rows* p = at.pulses) [[likely]] {
            e = row_at(p->effectiveWidth, at.lane);
            level = row_at(p->level, at.lane);
            last_edge = row_at(p->lastEdge, at.lane);
            armed = row_at(p->armed, at.lane);
            count = row_at(p->count, at.lane);
            head = row_at(p->head, at.lane);
            ring = rings_apart(p->steps[at.lane], sizeof p->steps[0]);
        } else {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                const auto s = v[i]->pulseGen.state();
                e[i] = s.effectiveWidth();
                level[i] = s.level();
                last_edge[i] = s.lastEdge();
                armed[i] = s.armed();
                count[i] = s.count();
                head[i] = s.head();
            }
            ring = rings_of(ring_of);
        }

        // The lanes the scalar code takes: an edge, the square already read,
        // or a step to retire (but see below). The oldest step is also the
        // sum's first.
        floats position, amplitude;
        steps_at(ring, head, position, amplitude);
        words retire = (count > 0) & (position >= MINBLEP_RETIRE_POSITION);
        const words free_edge = (1.0f - nf > ph) & (ph - last_edge > nf);
        const words falls = (level == 1.0f) & (ph >= e) & ((armed != 0) | free_edge);
        const words rises = (level == 0.0f) & (ph <= e) & free_edge;
        const words edge_or_read = (wrapped != 0) | falls | rises | not_dirty<vco::DIRTY_PULSE>(v, row);
        // In rows, a lane with no edge retires its oldest step here, as
        // generate() first does; only a lane with a second step to retire
        // then takes the scalar code (which goes on from there).
        if (pulse_rows* p = at.pulses) [[likely]] {
            const words purge = retire & ~edge_or_read;
            if (_mm256_movemask_ps(__m256(purge))) [[unlikely]] {
                head = purge ? (head + 1) & (MinBlepPulse::RING - 1) : head;
                count = purge ? count - 1 : count;
                store_at(at.lane, p->head, head);
                store_at(at.lane, p->count, count);
                steps_at(ring, head, position, amplitude);
                retire = (count > 0) & (position >= MINBLEP_RETIRE_POSITION);
            }
        }
        const words scalar = retire | edge_or_read;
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
            if (n > 0)
                steps_at(ring, slot, position, amplitude);
            const floats sum = out + amplitude * (1.0f - table_at(table, position));
            out = live ? sum : out;
            const floats aged = position + MINBLEP_POINTS_PER_SAMPLE;
            for (int bits = live_bits; bits; bits &= bits - 1) {
                const int i = __builtin_ctz(unsigned(bits));
                ring_of(i)[slot[i]].position = aged[i];
            }
        }
        return keep<vco::DIRTY_PULSE, &vco::cachedPulse, &vco::square>(v, 10.0f * out, scalar, row);
    }

    // The same for the sawtooth: MinBlepSaw::generate() on eight lanes.
    template <typename At>
    __attribute__((target("avx2"), always_inline)) static inline floats saw_eight(const At& vco_at, float* row,
                                                                           const vco_lane_rows& at)
    {
        vco* const v[8] = {vco_at(0), vco_at(1), vco_at(2), vco_at(3), vco_at(4), vco_at(5), vco_at(6), vco_at(7)};
        floats ph, nf;
        words wrapped;
        phasors_of(v, at.phasors, at.lane, ph, nf, wrapped);
        words count, head;
        rings ring;
        const auto ring_of = [&](int i) __attribute__((always_inline)) {
            const MinBlepSaw& s = v[i]->sawGen;
            return at.saws ? at.saws->positions[at.lane + i] : s.rows->positions[s.lane];
        };
        if (const saw_rows* s = at.saws) [[likely]] {
            count = row_at(s->count, at.lane);
            head = row_at(s->head, at.lane);
            ring = rings_apart(s->positions[at.lane], sizeof s->positions[0]);
        } else {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                const MinBlepSaw& s = v[i]->sawGen;
                count[i] = s.rows->count[s.lane];
                head[i] = s.rows->head[s.lane];
            }
            ring = rings_of(ring_of);
        }
        // Every saw's correction is the shared table's.
        const floats correction = floats{} + v[0]->sawGen.correction;

        // A step to retire, a new one (the wrap) or the saw already read:
        // the scalar code.
        floats position = ages_at(ring, head);
        const words retire = (count > 0) & (position >= MINBLEP_RETIRE_POSITION);
        const words scalar = retire | (wrapped != 0) | not_dirty<vco::DIRTY_SAW>(v, row);
        const words vector = ~scalar;

        const MinBlepTable& table = v[0]->sawGen.table;
        floats sum{};
        for (int n = 0;; ++n) {
            const words live = vector & (n < count);
            const int live_bits = _mm256_movemask_ps(__m256(live));
            if (!live_bits)
                break;
            const words slot = (head + n) & (MinBlepSaw::RING - 1);
            if (n > 0)
                position = ages_at(ring, slot);
            const floats more = sum + (1.0f - table_at(table, position));
            sum = live ? more : sum;
            const floats aged = position + MINBLEP_POINTS_PER_SAMPLE;
            for (int bits = live_bits; bits; bits &= bits - 1) {
                const int i = __builtin_ctz(unsigned(bits));
                ring_of(i)[slot[i]] = aged[i];
            }
        }
        const floats out = ph + sum - correction * nf;
        return keep<vco::DIRTY_SAW, &vco::cachedSaw, &vco::saw>(v, 10.0f * out, scalar, row);
    }

    // vco::setpulsewidth(cv) on the lanes in `moved` of eight VCOs (not
    // VCO 1) whose state is in consecutive lanes of rows from `lane`.
    __attribute__((target("avx2"), always_inline)) static inline void set_pulse_widths_eight(pulse_rows& p,
                                                                                             const phasor_rows& ph,
                                                                                             int lane, floats cv,
                                                                                             words moved)
    {
        store_at(lane, p.widthCv, moved ? cv : row_at(p.widthCv, lane));
        floats w = 0.1f * cv;
        w = w + row_at(p.widthParameter, lane);
        // Raised first, then capped (a max and a min), as setpulsewidth().
        w = w < 0.11f ? floats{} + 0.11f : w;
        w = w > 0.99f ? floats{} + 0.99f : w;
        const floats was = row_at(p.clampedWidth, lane);
        const words changed = moved & ~(w == was);
        store_at(lane, p.clampedWidth, changed ? w : was);
        // MinBlepPulse::setWidth(w)
        const floats nf = row_at(ph.normFreq, lane);
        const floats one_minus = row_at(ph.oneMinusNormFreq, lane);
        floats effective = w >= one_minus ? one_minus : w;
        effective = nf >= w ? nf : effective;
        store_at(lane, p.width, changed ? w : row_at(p.width, lane));
        store_at(lane, p.effectiveWidth, changed ? effective : row_at(p.effectiveWidth, lane));
    }
};
#pragma GCC diagnostic pop
#endif
