#pragma once
// Eight VCOs' squares and saws at once, one VCO per lane (AVX2), for VCOs
// that keep their state in consecutive lanes of rows (others take the scalar
// code). Each lane does the float operations of MinBlepPulse::generate()
// (MinBlepSaw::generate()) in the same order (no fused multiply-adds), so the
// results are the same bits. A lane whose generator has an edge to place or
// a step to retire this sample (a square: a second step), or whose output
// was already read this frame, runs the scalar code instead: those are the
// rare samples.
#include "vco.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cfloat>
#include <cstdint>

#include "exp2_lanes.h"


// Eight-wide vectors go by value only between these always-inlined helpers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct vco_lanes {
    typedef float floats __attribute__((vector_size(32)));
    typedef std::int32_t words __attribute__((vector_size(32)));

    // MinBlepTable::operator[] on every lane.
    __attribute__((target("avx2"), always_inline)) static inline floats table_at(const MinBlepTable& table,
                                                                                floats position)
    {
        const words inside = position < table.lastPosition;
        floats p = position < 0.0f ? floats{} : position;
        p = inside ? p : floats{};  // an index that stays in the table
        const words i = __builtin_convertvector(p, words);
        // Each lane's point and the next as one 64-bit load from the pairs:
        // eight plain loads cost far less than two eight-lane gathers.
        const double* pairs = table.pairs.data();
        const __m128i low = _mm256_castsi256_si128(__m256i(i));
        const __m128i high = _mm256_extracti128_si256(__m256i(i), 1);
        const auto two = [pairs](__m128i at, int a, int b) __attribute__((always_inline, target("avx2"))) {
            return _mm_loadh_pd(_mm_load_sd(pairs + _mm_extract_epi32(at, a)), pairs + _mm_extract_epi32(at, b));
        };
        // Lanes 0, 1, 4, 5 and lanes 2, 3, 6, 7, so that one shuffle of the
        // two gives the points and another the next points, in lane order.
        const __m256 even = _mm256_castpd_ps(_mm256_set_m128d(two(high, 0, 1), two(low, 0, 1)));
        const __m256 odd = _mm256_castpd_ps(_mm256_set_m128d(two(high, 2, 3), two(low, 2, 3)));
        const floats at = floats(_mm256_shuffle_ps(even, odd, 0x88));
        const floats next = floats(_mm256_shuffle_ps(even, odd, 0xdd));
        const floats y = at + (p - __builtin_convertvector(i, floats)) * (next - at);
        return inside ? y : floats{} + table.values[std::size_t(table.size - 1)];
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

    // Drops the oldest step of the lanes in `drop` (which have one): each
    // later step moves down a row, as the generators' new_purge() does.
    __attribute__((target("avx2"), always_inline)) static inline void drop_oldest(float (*rows)[phasor_rows::LANES],
                                                                                 int lane, words drop, words count)
    {
        for (int k = 0;; ++k) {
            const words moves = drop & (k + 1 < count);
            if (!_mm256_movemask_ps(__m256(moves)))
                break;
            store_at(lane, rows[k], moves ? row_at(rows[k + 1], lane) : row_at(rows[k], lane));
        }
    }

    // The pending steps of the lanes in `lanes`, oldest first, added to
    // `sum` as generate() adds them (times their sizes, when Sized) and aged
    // a sample; `position` is the oldest step's, already read.
    template <bool Sized>
    __attribute__((target("avx2"), always_inline)) static inline floats add_steps(
        float (*positions)[phasor_rows::LANES], const float (*sizes)[phasor_rows::LANES], int lane, words lanes,
        words count, floats position, floats sum, const MinBlepTable& table)
    {
        for (int k = 0;; ++k) {
            const words live = lanes & (k < count);
            if (!_mm256_movemask_ps(__m256(live)))
                break;
            if (k > 0)
                position = row_at(positions[k], lane);
            const floats part = 1.0f - table_at(table, position);
            floats more;
            if constexpr (Sized)
                more = sum + row_at(sizes[k], lane) * part;
            else
                more = sum + part;
            sum = live ? more : sum;
            store_at(lane, positions[k], live ? position + MINBLEP_POINTS_PER_SAMPLE : position);
        }
        return sum;
    }

    // Lanes whose output `Bit` was already computed this frame. With a row
    // to keep the outputs in, none: the lanes run before anything else of
    // the frame reads their VCOs, and no other operation generates the
    // same output (walk_program::generates_once).
    template <int Bit, typename At>
    __attribute__((target("avx2"), always_inline)) static inline words not_dirty(const At& v, const float* row)
    {
        if (row)
            return words{};
        const words dirty = {v(0)->dirty(), v(1)->dirty(), v(2)->dirty(), v(3)->dirty(),
                             v(4)->dirty(), v(5)->dirty(), v(6)->dirty(), v(7)->dirty()};
        return (dirty & Bit) == 0;
    }

    // The outputs y of the lanes not in `scalar` kept as the VCOs' cached
    // outputs, or in `row` when there is one (the caller then owes them to
    // the VCOs); the lanes in `scalar` take the scalar code. Only the lanes
    // in `live` (one bit each) are VCOs of the caller's: the others are left
    // alone (`scalar` has none of them).
    template <int Bit, float vco::*Cached, float (vco::*Scalar)(), typename At>
    __attribute__((target("avx2"), always_inline)) static inline floats keep(const At& v, floats y, words scalar,
                                                                             float* row, int live)
    {
        if (const int bits = _mm256_movemask_ps(__m256(scalar))) [[unlikely]] {
            float each[8];
            _mm256_storeu_ps(each, __m256(y));
            with_scalar_lanes<Bit, Cached, Scalar>(v, each, bits, live);
            y = floats(_mm256_loadu_ps(each));
        } else if (!row) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                if (live >> i & 1) {
                    v(i)->dirty() &= ~Bit;
                    v(i)->*Cached = y[i];
                }
            }
        }
        if (row)
            _mm256_store_ps(row, __m256(y));
        return y;
    }

    template <int Bit, float vco::*Cached, float (vco::*Scalar)(), typename At>
    __attribute__((noinline)) static void with_scalar_lanes(const At& v, float* y, int bits, int live)
    {
        for (int i = 0; i < 8; ++i) {
            if (bits >> i & 1) {
                y[i] = (v(i)->*Scalar)();
            } else if (live >> i & 1) {
                v(i)->dirty() &= ~Bit;
                v(i)->*Cached = y[i];
            }
        }
    }

    // vco_at(i) gives the VCO of lane i, for the lanes in `live` (see keep),
    // which are those of `live_lanes` that are all ones.
    template <typename At>
    __attribute__((target("avx2"), always_inline)) static inline floats square_eight(const At& vco_at, float* row,
                                                                              const vco_lane_rows& at, int live,
                                                                              words live_lanes)
    {
        pulse_rows* const p = at.pulses;
        if (!p) [[unlikely]]
            return keep<vco::DIRTY_PULSE, &vco::cachedPulse, &vco::square_placing_steps>(vco_at, floats{},
                                                                                         live_lanes, row, live);
        const int lane = at.lane;
        const floats ph = row_at(at.phasors->phase, lane);
        const floats nf = row_at(at.phasors->normFreq, lane);
        const words wrapped = row_at(at.phasors->wrapped, lane);
        const floats e = row_at(p->effectiveWidth, lane);
        const floats level = row_at(p->level, lane);
        const floats last_edge = row_at(p->lastEdge, lane);
        const words armed = row_at(p->armed, lane);
        words count = row_at(p->count, lane);

        // The lanes the scalar code takes: an edge, the square already read,
        // or a second step to retire. A lane with no edge retires its oldest
        // step here, as generate() first does.
        floats position = row_at(p->positions[0], lane);
        words retire = (count > 0) & (position >= MINBLEP_RETIRE_POSITION);
        const words free_edge = (1.0f - nf > ph) & (ph - last_edge > nf);
        const words falls = (level == 1.0f) & (ph >= e) & ((armed != 0) | free_edge);
        const words rises = (level == 0.0f) & (ph <= e) & free_edge;
        const words edge_or_read = (wrapped != 0) | falls | rises | not_dirty<vco::DIRTY_PULSE>(vco_at, row);
        const words purge = retire & ~edge_or_read & live_lanes;
        if (_mm256_movemask_ps(__m256(purge))) [[unlikely]] {
            drop_oldest(p->positions, lane, purge, count);
            drop_oldest(p->amplitudes, lane, purge, count);
            count = purge ? count - 1 : count;
            store_at(lane, p->count, count);
            position = row_at(p->positions[0], lane);
            retire = (count > 0) & (position >= MINBLEP_RETIRE_POSITION);
        }
        const words scalar = (retire | edge_or_read) & live_lanes;
        const words vector = live_lanes & ~scalar;
        // The width these lanes compared with, as generate() keeps it.
        store_at(lane, p->widthSeen, vector ? e : row_at(p->widthSeen, lane));

        const floats out = add_steps<true>(p->positions, p->amplitudes, lane, vector, count, position, level,
                                           vco_at(0)->pulseGen.table);
        return keep<vco::DIRTY_PULSE, &vco::cachedPulse, &vco::square_placing_steps>(vco_at, 10.0f * out, scalar,
                                                                                     row, live);
    }

    // The same for the sawtooth: MinBlepSaw::generate() on eight lanes.
    template <typename At>
    __attribute__((target("avx2"), always_inline)) static inline floats saw_eight(const At& vco_at, float* row,
                                                                           const vco_lane_rows& at, int live,
                                                                           words live_lanes)
    {
        saw_rows* const s = at.saws;
        if (!s) [[unlikely]]
            return keep<vco::DIRTY_SAW, &vco::cachedSaw, &vco::saw_placing_steps>(vco_at, floats{}, live_lanes, row,
                                                                                  live);
        const int lane = at.lane;
        const floats ph = row_at(at.phasors->phase, lane);
        const floats nf = row_at(at.phasors->steppedNormFreq, lane);
        const words wrapped = row_at(at.phasors->wrapped, lane);
        const words count = row_at(s->count, lane);
        // Every saw's correction is the shared table's.
        const floats correction = floats{} + vco_at(0)->sawGen.correction;

        // A step to retire, a new one (the wrap) or the saw already read:
        // the scalar code.
        floats position = row_at(s->positions[0], lane);
        const words retire = (count > 0) & (position >= MINBLEP_RETIRE_POSITION);
        const words scalar = (retire | (wrapped != 0) | not_dirty<vco::DIRTY_SAW>(vco_at, row)) & live_lanes;
        const words vector = live_lanes & ~scalar;

        const floats sum = add_steps<false>(s->positions, nullptr, lane, vector, count, position, floats{},
                                            vco_at(0)->sawGen.table);
        const floats out = ph + sum - correction * nf;
        return keep<vco::DIRTY_SAW, &vco::cachedSaw, &vco::saw_placing_steps>(vco_at, 10.0f * out, scalar, row,
                                                                              live);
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
        w = w < vco::MIN_PULSE_WIDTH ? floats{} + vco::MIN_PULSE_WIDTH : w;
        w = w > vco::MAX_PULSE_WIDTH ? floats{} + vco::MAX_PULSE_WIDTH : w;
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

    // vco::setvoltage(cv[i]) on the VCO of each lane i whose bit is set in
    // `moved`, vco_at(i) giving it, its phasor and pulse in lane lane + i of
    // `ph` and `p`; the powers of two from exp2_lanes (only where
    // exp2_lanes::matches_library()), the rest in the same operations as
    // the scalar code. Triangles are looked for only with `triangles` (some
    // of the eight VCOs has one).
    template <typename At>
    // (FMA for exp2_lanes::eight in line: only where matches_library() says
    // the processor has it; nothing else contracts, -ffp-contract=off.)
    __attribute__((target("avx2,fma"), always_inline)) static inline void set_voltages_eight(const At& vco_at,
                                                                                        phasor_rows& ph,
                                                                                        pulse_rows& p, int lane,
                                                                                        const float* cv, int moved,
                                                                                        bool triangles)
    {
        const words bits = (words{1, 2, 4, 8, 16, 32, 64, 128} & moved) != 0;
        const floats volts = row_at(cv, 0);
        store_at(lane, ph.pitchCv, bits ? volts : row_at(ph.pitchCv, lane));
        const floats total = volts + row_at(ph.initialPitch, lane);
        const floats last = row_at(ph.totalVoltage, lane);
        // (A NaN total never equals the last one, as in the scalar test.)
        const words changed = bits & (total != last);
        int changed_bits = _mm256_movemask_ps(__m256(changed));
        if (!changed_bits)
            return;
        store_at(lane, ph.totalVoltage, changed ? total : last);
        // Unchanged lanes raise 2 to 0, never to an input the vector path
        // hands back to exp2f.
        const floats power = floats(exp2_lanes::eight(__m256(changed ? total : floats{})));
        floats hz = row_at(ph.rangeScale, lane) * power;
        const floats cap = row_at(ph.frequencyCap, lane);
        hz = hz > cap ? cap : hz;
        store_at(lane, ph.frequency, changed ? hz : row_at(ph.frequency, lane));
        // Phasor::setFrequency(hz)
        const floats nf = hz * row_at(ph.invSampleRate, lane);
        const floats one_minus = 1.0f - nf;
        const floats inverse = nf > 1.0f / FLT_MAX ? 1.0f / nf : floats{} + FLT_MAX;
        store_at(lane, ph.normFreq, changed ? nf : row_at(ph.normFreq, lane));
        store_at(lane, ph.oneMinusNormFreq, changed ? one_minus : row_at(ph.oneMinusNormFreq, lane));
        store_at(lane, ph.invNormFreq, changed ? inverse : row_at(ph.invNormFreq, lane));
        // MinBlepPulse::setFrequency(hz): its width set again against the new frequency.
        const floats w = row_at(p.width, lane);
        floats effective = w >= one_minus ? one_minus : w;
        effective = nf >= w ? nf : effective;
        store_at(lane, p.effectiveWidth, changed ? effective : row_at(p.effectiveWidth, lane));
        // VCO 2's triangle.
        if (!triangles)
            return;
        for (; changed_bits; changed_bits &= changed_bits - 1) {
            const int i = __builtin_ctz(unsigned(changed_bits));
            if (TriOsc* const triangle = vco_at(i)->triangleGen.get()) [[unlikely]]
                triangle->setFrequency(hz[i]);
        }
    }
};
#pragma GCC diagnostic pop
#endif
