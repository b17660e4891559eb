// The lane kernels: each operation shape's code over a walk_lanes' lanes,
// in two sets (baseline, and x86-64-v3 with eight lanes to a vector), and
// which set runs. The x86-64-v3 set is built for AVX2 and FMA, so that the
// power-of-two code of a pitch or cut-off set (exp2_lanes, FMA) goes in line
// anywhere; the tree builds with -ffp-contract=off, so no other multiply and
// add is fused and the bits stay those of the baseline set.
#include "compiled_walk.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <immintrin.h>

#include "UKT_Mk7_Filter.h"
#include "envelope.h"
#include "filter_lanes.h"
#include "keyboard.h"
#include "rate.h"
#include "reverb.h"
#include "vca.h"
#include "vco.h"
#include "vco_lanes.h"
#include "walk_ops.h"

namespace walk_code {
filter_batch_fn filter_batch = nullptr;
float (*filter_one)(UKT_Mk7_Filter* filter, float input) = UKT_Mk7_Filter::process_one_baseline;
float (*filter_one_moved)(UKT_Mk7_Filter* filter, float input, float cv) = UKT_Mk7_Filter::process_moved_one_baseline;
}  // namespace walk_code

namespace {
// What the AVX2 kernels call for filter_setfreq_stub (set with the kernels).
set_fn filter_setfreq_avx2 = filter_setfreq_stub;
}  // namespace

using namespace walk_code;

namespace {
// Lanes run each operation through a kernel chosen when they are gathered.
template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
void lane_kernel(const walk_rows& rows, const lane_ref* x, int lanes)
{
    run_op<MAX_WALK_LANES, K, G, P, CvZero, Assign>(rows, x, lanes);
}

// The same with the sums, the CV-change tests, the denormal flush and the
// gains done W lanes at a time (the callbacks still one lane at a time), the
// lanes left over one at a time: the same operations on each lane, so the
// same bits. Callbacks of different lanes run in another order than lane by
// lane, which lane_safe allows; within a lane the order is the walk's.
// (Four-wide in plain SSE2 measured no quicker than one lane at a time, so
// only the AVX2 kernels use it.)
template <int W>
struct lane_vector;
template <>
struct lane_vector<8> {
    typedef float type __attribute__((vector_size(32)));
    typedef int mask __attribute__((vector_size(32)));
};

// These helpers pass eight-wide vectors by value; they are always inlined
// into the AVX2 kernels, so no call with that ABI is ever made.
#pragma GCC diagnostic ignored "-Wpsabi"

// Generate and process kinds whose inlined code calls nothing (and writes
// nothing).
template <walk_op::gen_kind G, walk_op::proc_kind P = walk_op::PROC_NONE>
constexpr bool calls_nothing =
    (G == walk_op::GEN_NONE || G == walk_op::GEN_ZERO || G == walk_op::GEN_KBD_CV || G == walk_op::GEN_ENVELOPE ||
     G == walk_op::GEN_ENV_GATE || G == walk_op::GEN_KBD_GATE || G == walk_op::GEN_VOLTAGE) &&
    (P == walk_op::PROC_NONE || P == walk_op::PROC_VCA || P == walk_op::PROC_INVERTER);

// A lone voice's operations: one lane, no loop, nothing kept in rows (the
// same code in both sets).
template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((noinline)) void lane_kernel_one_moved(const walk_rows& rows, const lane_ref* x, int)
{
    run_op<1, K, G, P, CvZero, Assign, false>(rows, x, 1);
    if (rows.cv_changes)  // (the lane's steady spans look at it)
        ++*rows.cv_changes;
}

// A finish or leaf whose inlined code calls nothing looks at its CV sum
// first and leaves a moved one (its set callback) to the copy above, out of
// line, so that the usual frame's needs no stack frame. (The body, in line
// in run_lane_ops too; see lane_kernel_avx2.) Fresh: the sum it adds to
// starts at it, +0 (the operation that set it to 0 dropped; see
// lone_fresh_code).
template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign,
          bool Fresh = false>
WALK_INLINE void lane_kernel_one_body(const walk_rows& rows, const lane_ref* x)
{
    static_assert(!Fresh || !Assign);
    if constexpr (Fresh && P != walk_op::PROC_FILTER)
        rows.dst[0] = 0.0f;
    if constexpr ((K == walk_op::FINISH || K == walk_op::LEAF || K == walk_op::LEAF_KEEP) && calls_nothing<G, P>) {
        const float cv = K == walk_op::FINISH && !CvZero ? rows.a[0] : 0.0f;
        if (std::fabs(cv - x[0].record->last_cv) > 1e-6f) [[unlikely]]
            return lane_kernel_one_moved<K, G, P, CvZero, Assign>(rows, x, 1);
    }
    if constexpr (K == walk_op::LEAF_KEEP && P == walk_op::PROC_NONE && calls_nothing<G, P>) {
        // No callback ran: what the leaf generated is what its record
        // generates again, so the kept output is the settled one.
        const float kept = flush_denormal(generated<G>(x[0]));
        x[0].record->cached_output = kept;
        const float y = kept * x[0].via->value;
        if (Assign)
            rows.dst[0] = y;
        else
            rows.dst[0] = (Fresh ? 0.0f : rows.dst[0]) + y;
        rows.b[0] = kept;
        return;
    }
    if constexpr (K == walk_op::FINISH && P == walk_op::PROC_FILTER) {
        // The filter's cut-off (an envelope or LFO moves it most frames) is
        // set with its pass, not through its callback.
        synth_module* const m = x[0].record;
        UKT_Mk7_Filter* const filter = static_cast<UKT_Mk7_Filter*>(x[0].object);
        const float cv = CvZero ? 0.0f : rows.a[0];
        float out;
        if (std::fabs(cv - m->last_cv) > 1e-6f) {
            if (m->set == filter_setfreq_stub) {
                out = filter_one_moved(filter, rows.b[0], cv);
            } else {
                if (m->set)
                    m->set(m->object, cv);
                out = filter_one(filter, rows.b[0]);
            }
            m->last_cv = cv;
        } else {
            out = filter_one(filter, rows.b[0]);
        }
        const float y = settle<false>(x[0], out);
        if (Assign)
            rows.dst[0] = y;
        else
            rows.dst[0] = (Fresh ? 0.0f : rows.dst[0]) + y;
        return;
    }
    run_op<1, K, G, P, CvZero, Assign, false>(rows, x, 1);
}
template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
void lane_kernel_one(const walk_rows& rows, const lane_ref* x, int)
{
    lane_kernel_one_body<K, G, P, CvZero, Assign>(rows, x);
}

// The instrument's full polyphony, the common case, gets kernels of its own
// with the lane count fixed (no loops over the lanes); two to eight voices
// share kernels that run them as one vector of eight lanes.
constexpr int FULL_LANES = 9;
constexpr int VECTOR_LANES = 8;
template <int N>
constexpr bool fixed_lanes = N == FULL_LANES || N == VECTOR_LANES;
// Whether n lanes run on those kernels (with AVX2).
constexpr bool fixed_lanes_count(int n) { return n == FULL_LANES || (n > 1 && n <= VECTOR_LANES); }

// The first vector's lanes that are lanes of the operation, one bit each:
// all eight, except in the kernels of up to eight lanes (N ==
// VECTOR_LANES), where the lanes from `lanes` on are there only to fill the
// vector. Their refs repeat lane 0's (walk_lanes::hold), so reading through
// them is safe; nothing is written through them, no state row of theirs
// (another voice's) moves, no callback of theirs runs, and their register
// lanes are never read as results.
template <int N>
WALK_INLINE int live_bits(const walk_rows& rows)
{
    if constexpr (N == VECTOR_LANES)
        return rows.first_eight;
    else
        return 0xff;
}

template <int W, typename F, std::size_t... I>
WALK_INLINE typename lane_vector<W>::type lanes_of(F&& f, std::index_sequence<I...>)
{
    return typename lane_vector<W>::type{f(int(I))...};
}

template <int W, typename F>
WALK_INLINE typename lane_vector<W>::type lanes_of(F&& f)
{
    return lanes_of<W>(f, std::make_index_sequence<W>());
}

// The generated outputs of W lanes; eight VCOs' squares and saws as vectors,
// eight envelopes' levels as one load.
// With a row, those go to it instead of the VCOs' own copies (walk_lanes::
// generated_bits).
// `base` is the first lane's index in the operation (see walk_rows::phasors).
// Eight words of a row.
__attribute__((target("avx2,fma"))) WALK_INLINE lane_vector<8>::mask load_lanes(const std::int32_t* row)
{
    return lane_vector<8>::mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
}

// Outputs of modules that one read of a frame gives every lane when they
// all read the one module (walk_rows::one_object): an LFO wave is computed
// by the frame's first read, the later ones give the same; a fixed voltage
// stays.
template <walk_op::gen_kind G>
constexpr bool reads_once = G == walk_op::GEN_LFO_SINE || G == walk_op::GEN_LFO_SQUARE ||
                            G == walk_op::GEN_LFO_TRIANGLE || G == walk_op::GEN_VOLTAGE;

// Eight keyboard CVs' outputs (kbd_cv_output), their fields gathered from
// the objects at rows.object_offsets bytes from `first`, added in the same
// order. All but the LFO input come from rows.kbd_fixed while it stands,
// the LFO inputs from rows.lfo_inputs where the lanes keep them.
__attribute__((target("avx2,fma"))) WALK_INLINE lane_vector<8>::type kbd_cv_outputs_eight(const kbd_cv* first,
                                                                                    const walk_rows& rows)
{
    using V = lane_vector<8>::type;
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.object_offsets));
    const auto field = [at](const void* f) __attribute__((always_inline, target("avx2,fma"))) {
        return V(_mm256_i32gather_ps(static_cast<const float*>(f), at, 1));
    };
    // (A gain_field is its float.)
    const auto fixed_part = [&]() __attribute__((always_inline, target("avx2,fma"))) {
        return field(&first->note_voltage.value) + field(&first->offset) + field(&first->pitch_bend.value);
    };
    float* const fixed = rows.kbd_fixed;
    if (!fixed)
        return fixed_part() + field(&first->lfo_input);
    if (*rows.inputs_at != *rows.inputs_now) [[unlikely]] {
        _mm256_storeu_ps(fixed, __m256(fixed_part()));
        *rows.inputs_at = *rows.inputs_now;
    }
    const V lfo = rows.lfo_inputs ? V(_mm256_loadu_ps(rows.lfo_inputs)) : field(&first->lfo_input);
    return V(_mm256_loadu_ps(fixed)) + lfo;
}

// `live`: see live_bits.
template <int W, walk_op::gen_kind G>
__attribute__((target("avx2,fma"))) WALK_INLINE typename lane_vector<W>::type generated_lanes(const lane_ref* xs,
                                                                                          const walk_rows& rows,
                                                                                          int base, int live,
                                                                                          float* row = nullptr)
{
    const auto vco_at = [xs](int i) __attribute__((always_inline)) { return static_cast<vco*>(xs[i].object); };
    const vco_lane_rows at{rows.phasors, rows.pulses, rows.saws, nullptr, rows.rows_lane + base};
    // (Eight lanes of eight, the common case, in a copy of their own
    // without the masks.)
    using words = vco_lanes::words;
    if constexpr (W == 8 && G == walk_op::GEN_VCO_SQUARE) {
        if (live == 0xff)
            return vco_lanes::square_eight(vco_at, row, at, 0xff, ~words{});
        return vco_lanes::square_eight(vco_at, row, at, live, load_lanes(rows.first_eight_lanes));
    } else if constexpr (W == 8 && G == walk_op::GEN_VCO_SAW) {
        if (live == 0xff)
            return vco_lanes::saw_eight(vco_at, row, at, 0xff, ~words{});
        return vco_lanes::saw_eight(vco_at, row, at, live, load_lanes(rows.first_eight_lanes));
    } else {
        // A module all the lanes share (the keyboard LFO, the fixed
        // voltages): its output read once.
        if constexpr (reads_once<G>)
            if (rows.one_object)
                return typename lane_vector<W>::type{} + generated<G>(xs[0]);
        if constexpr (W == 8 && G == walk_op::GEN_KBD_CV)
            if (rows.object_offsets && base == 0) [[likely]]
                return kbd_cv_outputs_eight(static_cast<const kbd_cv*>(xs[0].object), rows);
        // Eight envelopes' levels, one load when they are lanes of rows.
        if constexpr (W == 8 && G == walk_op::GEN_ENVELOPE)
            if (rows.envelopes) [[likely]]
                return reinterpret_cast<typename lane_vector<W>::type>(
                    _mm256_loadu_ps(rows.envelopes->level + rows.rows_lane + base));
        return lanes_of<W>([&](int i) __attribute__((always_inline)) {
            return calls_nothing<G> || (live >> i & 1) ? generated<G>(xs[i]) : 0.0f;
        });
    }
}

// One bit per lane of a comparison's result.
__attribute__((target("avx2,fma"))) WALK_INLINE int lane_bits(lane_vector<8>::mask m)
{
    return _mm256_movemask_ps(reinterpret_cast<__m256>(m));
}

// The set callbacks of the lanes whose CV moved (the bits), the CVs read
// again from their row (none: 0) and kept in the lanes' row too. Out of
// line, so that the kernels keep their vectors out of the way of the call.
__attribute__((noinline)) void set_moved_lanes(const lane_ref* xs, const float* cv, float* last_cv, int bits)
{
    for (; bits; bits &= bits - 1) {
        const int i = __builtin_ctz(unsigned(bits));
        const float sum = cv ? cv[i] : 0.0f;
        // Modulation moves these every sample: they run in line.
        synth_module* const r = xs[i].record;
        const set_fn set = r->set;
        if (set == vco_set_pulsewidth_stub)
            static_cast<vco*>(r->object)->setpulsewidth(sum);
        else if (set == filter_setfreq_stub)
            static_cast<UKT_Mk7_Filter*>(r->object)->setFreqVoltage(sum);
        else if (set)
            set(r->object, sum);
        r->last_cv = sum;
        last_cv[i] = sum;
    }
}

// flush_denormal() on each lane.
template <typename V>
WALK_INLINE V flush_lanes(V x)
{
    x += DENORMAL_FLUSH_OFFSET;
    x -= DENORMAL_FLUSH_OFFSET;
    return x;
}

template <int W>
WALK_INLINE typename lane_vector<W>::type load_row(const float* p)
{
    typename lane_vector<W>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int W>
WALK_INLINE void store_row(float* p, typename lane_vector<W>::type v)
{
    std::memcpy(p, &v, sizeof v);
}

// settle() on W lanes: the cached outputs stored (into their row when the
// lanes keep them there, else into the records), the outputs as the pulling
// signals carry them (their gains in a row) returned.
template <int W>
WALK_INLINE typename lane_vector<W>::type settle_lanes(const lane_ref* xs, typename lane_vector<W>::type out,
                                                       const float* gains, float* cached_row, int live)
{
    const typename lane_vector<W>::type cached = flush_lanes(out);
    if (cached_row) [[likely]] {
        store_row<W>(cached_row, cached);
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i)
            if (live >> i & 1)
                xs[i].record->cached_output = cached[i];
    }
    return cached * load_row<W>(gains);
}

// The row where the lanes from `base` keep the outputs they settle (or,
// for a generating operation, generate), if kept in rows.
WALK_INLINE float* cached_row_at(const walk_rows& rows, int base)
{
    return rows.cached ? rows.cached + base : nullptr;
}

// N, when not 0, is the number of lanes known when compiling (VECTOR_LANES:
// up to eight, one vector; see live_bits).
template <int W, int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE void run_op_vector(const walk_rows& rows, const lane_ref* x,
                                                               int lane_count)
{
    const int lanes = N && N != VECTOR_LANES ? N : lane_count;
    // The lanes the vector loops cover: up to eight lanes are one vector.
    const int vector_lanes = N == VECTOR_LANES ? W : lanes;
    const int live = live_bits<N>(rows);
    using V = typename lane_vector<W>::type;
    using M = typename lane_vector<W>::mask;
    constexpr int S = MAX_WALK_LANES;
    constexpr bool LEAF = K == walk_op::LEAF || K == walk_op::LEAF_KEEP;
    constexpr bool TAKES = K == walk_op::TAKE || K == walk_op::TAKE_CACHED || K == walk_op::TAKE_KEEP ||
                           K == walk_op::TAKE_KEPT;
    constexpr bool VECTOR = TAKES ||
                            (K == walk_op::FINISH && P != walk_op::PROC_FILTER) || LEAF;
    int base = 0;
    // Rows are written W lanes at a time wherever a later operation reads
    // them W lanes at a time: a wide load of narrower stores cannot be
    // forwarded from the store queue and waits for them to retire.
    if constexpr (K == walk_op::BEGIN || K == walk_op::GENERATE) {
        static_assert(S % W == 0);
        const auto zero = [](float* row) __attribute__((always_inline)) {
            for (int l = 0; l < S; l += W)
                store_row<W>(row + l, V{});
        };
        // BEGIN's generated output goes to a and its sum starts at 0 in dst;
        // GENERATE's output goes to dst.
        float* const out = K == walk_op::BEGIN ? rows.a : rows.dst;
        if constexpr (G == walk_op::GEN_NONE || G == walk_op::GEN_ZERO) {
            zero(out);
        } else {
            for (; base + W <= vector_lanes; base += W) {
                const lane_ref* const xs = x + base;
                store_row<W>(out + base, generated_lanes<W, G>(xs, rows, base, live, cached_row_at(rows, base)));
            }
            if constexpr (N != VECTOR_LANES)
                for (; base < lanes; ++base)
                    out[base] = generated<G>(x[base]);
        }
        if constexpr (K == walk_op::BEGIN)
            zero(rows.dst);
        return;
    }
    if constexpr (K == walk_op::FINISH && P == walk_op::PROC_FILTER) {
        // Every lane's set callback first, then the filters together (the
        // array cleared as above).
        UKT_Mk7_Filter* filters[MAX_WALK_LANES] = {};
        float out[MAX_WALK_LANES] = {};  // (the lanes that only fill a vector too)
        for (int l = 0; l < lanes; ++l) {
            take_cv<false>(x[l], CvZero ? 0.0f : rows.a[l]);
            // The lanes' copy of the sum kept, as the vector finishes keep it.
            rows.last_cv[l] = x[l].record->last_cv;
            filters[l] = static_cast<UKT_Mk7_Filter*>(x[l].object);
        }
        filter_batch(filters, rows.b, out, lanes);
        float* const to = rows.dst;
        for (; base + W <= vector_lanes; base += W) {
            V y = settle_lanes<W>(x + base, load_row<W>(out + base), rows.gain + base, cached_row_at(rows, base),
                                  live);
            if (!Assign)
                y += load_row<W>(to + base);
            store_row<W>(to + base, y);
        }
        for (; N != VECTOR_LANES && base < lanes; ++base) {
            const float y = settle<false>(x[base], out[base]);
            if (Assign)
                to[base] = y;
            else
                to[base] += y;
        }
        return;
    }
    // What the vector took from a module all the lanes share (lane 0's, as
    // every lane's): the ninth lane's too.
    [[maybe_unused]] float shared = 0.0f;
    if constexpr (VECTOR) {
        float* const to = rows.dst;
        for (; base + W <= vector_lanes; base += W) {
            const lane_ref* const xs = x + base;
            V y;
            if constexpr (K == walk_op::TAKE) {
                const V g = flush_lanes(generated_lanes<W, G>(xs, rows, base, live, cached_row_at(rows, base)));
                shared = g[0];
                y = g * load_row<W>(rows.gain + base);
            } else if constexpr (K == walk_op::TAKE_KEEP) {
                const V g = flush_lanes(generated_lanes<W, G>(xs, rows, base, live, cached_row_at(rows, base)));
                store_row<W>(rows.b + base, g);
                y = g * load_row<W>(rows.gain + base);
            } else if constexpr (K == walk_op::TAKE_KEPT) {
                y = load_row<W>(rows.a + base) * load_row<W>(rows.gain + base);
            } else if constexpr (K == walk_op::TAKE_CACHED) {
                y = lanes_of<W>([&](int i) __attribute__((always_inline)) { return xs[i].record->cached_output; }) *
                    load_row<W>(rows.gain + base);
            } else {
                V out;
                if constexpr (LEAF)
                    out = generated_lanes<W, G>(xs, rows, base, live);
                V cv{};
                if constexpr (K == walk_op::FINISH && !CvZero)
                    cv = load_row<W>(rows.a + base);
                const V last = load_row<W>(rows.last_cv + base);
                // |cv - last| > 1e-6, the sign bit cleared as fabs does.
                const M moved = reinterpret_cast<V>(reinterpret_cast<M>(cv - last) & 0x7fffffff) > 1e-6f;
                const int bits = lane_bits(moved) & live;
                if (bits) [[unlikely]]
                    set_moved_lanes(xs, K == walk_op::FINISH && !CvZero ? rows.a + base : nullptr,
                                    rows.last_cv + base, bits);
                if constexpr (K == walk_op::LEAF_KEEP)  // generated again after any callback
                    store_row<W>(rows.b + base,
                                 flush_lanes(bits ? generated_lanes<W, G>(xs, rows, base, live) : out));
                if constexpr (!LEAF)
                    out = load_row<W>(rows.b + base);
                if constexpr (P != walk_op::PROC_NONE)
                    out = lanes_of<W>([&](int i) __attribute__((always_inline)) {
                        return calls_nothing<walk_op::GEN_NONE, P> || (live >> i & 1) ? processed<P>(xs[i], out[i])
                                                                                       : 0.0f;
                    });
                y = settle_lanes<W>(xs, out, rows.gain + base, cached_row_at(rows, base), live);
            }
            if (TAKES || !Assign)
                y += load_row<W>(to + base);
            store_row<W>(to + base, y);
        }
    }
    if constexpr (N == VECTOR_LANES)  // (no lane left over)
        return;
    if constexpr (K == walk_op::TAKE && N == FULL_LANES && reads_once<G>)
        if (rows.one_object) {
            rows.dst[8] += shared * x[8].via->value;
            return;
        }
    // One lane left over is the common case (nine voices): its own copy,
    // without a loop.
    // (The scalar code reads gains and last sums from the signals and records.)
    const walk_rows rest{rows.dst + base, rows.a + base, rows.b + base};
    if (lanes - base == 1)
        run_op<S, K, G, P, CvZero, Assign>(rest, x + base, 1);
    else if (base < lanes)
        run_op<S, K, G, P, CvZero, Assign>(rest, x + base, lanes - base);
}

#if defined(__x86_64__) || defined(__i386__)
template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2,fma"), noinline)) void lane_kernel_avx2_general(const walk_rows& rows, const lane_ref* x,
                                                                        int lanes)
{
    run_op_vector<8, N, K, G, P, CvZero, Assign>(rows, x, lanes);
}

// One bit for each of the first eight lanes (of those in `live`) whose CV
// sum moved from the lanes' copy; without a CV the sums are 0.
template <bool HasCv>
__attribute__((target("avx2,fma"))) WALK_INLINE int eight_moved(const walk_rows& rows, int live)
{
    using V = lane_vector<8>::type;
    using M = lane_vector<8>::mask;
    const V cv = HasCv ? load_row<8>(rows.a) : V{};
    return lane_bits(reinterpret_cast<V>(reinterpret_cast<M>(cv - load_row<8>(rows.last_cv)) & 0x7fffffff) > 1e-6f) &
           live;
}

// Whether no CV sum of N (up to eight, or nine) lanes moved (a ninth checked
// as the scalar code checks it).
template <int N, bool HasCv>
__attribute__((target("avx2,fma"))) WALK_INLINE bool nine_cvs_still(const walk_rows& rows, const lane_ref* x, int live)
{
    if constexpr (N == VECTOR_LANES)
        return eight_moved<HasCv>(rows, live) == 0;
    const float last_cv = HasCv ? rows.a[8] : 0.0f;
    return eight_moved<HasCv>(rows, live) == 0 && std::fabs(last_cv - x[8].record->last_cv) <= 1e-6f;
}

// Whether the ninth of N lanes' CV sum moved.
template <int N>
__attribute__((target("avx2,fma"))) WALK_INLINE bool ninth_moved(const walk_rows& rows, const lane_ref* x)
{
    return N == FULL_LANES && std::fabs(rows.a[8] - x[8].record->last_cv) > 1e-6f;
}

// N lanes' outputs settled and summed into (or assigned to) their row (the
// ninth's output `last_out`).
template <int N, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE void settle_nine(const walk_rows& rows, const lane_ref* x,
                                                             lane_vector<8>::type out, float last_out, int live)
{
    lane_vector<8>::type y = settle_lanes<8>(x, out, rows.gain, rows.cached, live);
    float* const to = rows.dst;
    if (!Assign)
        y += load_row<8>(to);
    store_row<8>(to, y);
    if constexpr (N == VECTOR_LANES)
        return;
    const float last_y = settle<false>(x[8], last_out);
    if (Assign)
        to[8] = last_y;
    else
        to[8] += last_y;
}

// Envelopes move a VCA's gain CV for whole notes. When every lane whose
// sum moved has the VCA's own gain callback, the new gains are set here,
// in lane order, as the general code would: false when some other callback
// would have to run.
__attribute__((target("avx2,fma"))) WALK_INLINE bool set_nine_linear_gains(const walk_rows& rows, const lane_ref* x,
                                                                       int bits, bool ninth)
{
    for (int b = bits; b; b &= b - 1)
        if (x[__builtin_ctz(unsigned(b))].record->set != setGain)
            return false;
    if (ninth && x[8].record->set != setGain)
        return false;
    for (; bits; bits &= bits - 1) {
        const int i = __builtin_ctz(unsigned(bits));
        const float cv = rows.a[i];
        set_linear_gain(static_cast<vca*>(x[i].object), cv);
        x[i].record->last_cv = cv;
        rows.last_cv[i] = cv;
    }
    if (ninth) {
        set_linear_gain(static_cast<vca*>(x[8].object), rows.a[8]);
        x[8].record->last_cv = rows.a[8];
    }
    return true;
}

// The first eight lanes' CV sums after some moved (`kept`) kept in the
// lanes' row and in the records. The lanes' copies are the records' (they
// are gathered again whenever one changes elsewhere), so every live lane's
// is written back, moved or not: no branch per lane with nine.
__attribute__((target("avx2,fma"))) WALK_INLINE void keep_moved_sums(const walk_rows& rows, const lane_ref* x,
                                                                 lane_vector<8>::type kept, int live)
{
    store_row<8>(rows.last_cv, kept);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        if (live >> i & 1)
            x[i].record->last_cv = kept[i];
}

// A VCO's pulse-width CV moves with the modulation that feeds it, often
// every sample. When the operation's first eight lanes keep their VCOs'
// state in consecutive lanes of rows (rows.sets_pulse_widths, found when the
// lanes are gathered), the moved lanes' widths are
// set here, all at once.
__attribute__((target("avx2,fma"))) WALK_INLINE void set_nine_pulse_widths(const walk_rows& rows, const lane_ref* x,
                                                                       int bits, bool ninth, int live)
{
    using V = lane_vector<8>::type;
    using M = lane_vector<8>::mask;
    if (bits) {
        const V cv = load_row<8>(rows.a);
        const V last = load_row<8>(rows.last_cv);
        const M moved = (M{1, 2, 4, 8, 16, 32, 64, 128} & bits) != 0;
        vco_lanes::set_pulse_widths_eight(*rows.pulses, *rows.phasors, rows.rows_lane, cv, moved);
        keep_moved_sums(rows, x, moved ? cv : last, live);
    }
    if (ninth) {
        static_cast<vco*>(x[8].object)->setpulsewidth(rows.a[8]);
        x[8].record->last_cv = rows.a[8];
    }
}

// A set callback of a VCA may have run in the lanes: the VCA gains they
// keep are read again (walk_rows::vca_gains).
WALK_INLINE void note_vca_sets(const walk_rows& rows)
{
    if (vca_counts* const counts = rows.vca_inputs) {
        ++counts->sets;
        ++counts->now;
    }
}

// The gains of N lanes' VCAs: the row that keeps them while nothing they
// depend on moved, else read from the VCAs into it.
template <int N>
WALK_INLINE const float* vca_gains_of(const walk_rows& rows, const lane_ref* x)
{
    float* const gains = rows.vca_gains;
    const std::uint64_t now = rows.vca_inputs->now;
    if (*rows.vca_gains_at != now) [[unlikely]] {
        for (int i = 0; i < N; ++i)
            gains[i] = vca_gain(static_cast<const vca*>(x[i].object));
        *rows.vca_gains_at = now;
    }
    return gains;
}

// After the VCAs' linear gains of some lanes were set (the bits, and the
// ninth): their gains in the row too, if it is current (else it is read
// again whole when next needed).
template <int N>
WALK_INLINE void follow_vca_gains(const walk_rows& rows, const lane_ref* x, int bits, bool ninth)
{
    float* const gains = rows.vca_gains;
    if (!gains || *rows.vca_gains_at != rows.vca_inputs->now)
        return;
    for (; bits; bits &= bits - 1) {
        const int i = __builtin_ctz(unsigned(bits));
        gains[i] = vca_gain(static_cast<const vca*>(x[i].object));
    }
    if (N == FULL_LANES && ninth)
        gains[8] = vca_gain(static_cast<const vca*>(x[8].object));
}

// A finish of nine (or eight) lanes whose CV sums all stayed where they were (the
// usual frame) calls nothing, so it needs no stack frame: any other moved
// sum than a VCA's gain sends the whole operation to the general code.
// (SumsKept: the caller has just set every moved sum, so none has moved.)
template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign,
          bool SumsKept = false>
__attribute__((target("avx2,fma"))) WALK_INLINE bool finish_nine_steady(const walk_rows& rows, const lane_ref* x)
{
    const int live = live_bits<N>(rows);
    if constexpr (SumsKept) {
    } else if constexpr (K == walk_op::FINISH && !CvZero && P == walk_op::PROC_VCA) {
        const int bits = eight_moved<true>(rows, live);
        const bool ninth = ninth_moved<N>(rows, x);
        if (bits != 0 || ninth) [[unlikely]] {
            if (!set_nine_linear_gains(rows, x, bits, ninth))
                return false;
            follow_vca_gains<N>(rows, x, bits, ninth);
        }
    } else if (!nine_cvs_still<N, K == walk_op::FINISH && !CvZero>(rows, x, live)) [[unlikely]] {
        return false;
    }
    constexpr bool LEAF = K == walk_op::LEAF || K == walk_op::LEAF_KEEP;
    lane_vector<8>::type out;
    if constexpr (LEAF)
        out = lanes_of<8>([&](int i) __attribute__((always_inline)) { return generated<G>(x[i]); });
    else
        out = load_row<8>(rows.b);
    // (A VCA's output is its gain times its input.)
    const float* vca_gains = nullptr;
    if constexpr (P == walk_op::PROC_VCA) {
        if (rows.vca_gains) [[likely]] {
            vca_gains = vca_gains_of<N>(rows, x);
            out = load_row<8>(vca_gains) * out;
        } else {
            out = lanes_of<8>([&](int i) __attribute__((always_inline)) { return processed<P>(x[i], out[i]); });
        }
    } else if constexpr (P != walk_op::PROC_NONE) {
        out = lanes_of<8>([&](int i) __attribute__((always_inline)) { return processed<P>(x[i], out[i]); });
    }
    float last_out = 0.0f;
    if constexpr (N == FULL_LANES) {
        last_out = LEAF ? generated<G>(x[8]) : rows.b[8];
        const float last_processed = P == walk_op::PROC_VCA && vca_gains ? vca_gains[8] * last_out
                                                                         : processed<P>(x[8], last_out);
        settle_nine<N, Assign>(rows, x, out, last_processed, live);
    } else {
        settle_nine<N, Assign>(rows, x, out, 0.0f, live);
    }
    // (No callback ran: what the leaf generated is what its record generates.)
    if constexpr (K == walk_op::LEAF_KEEP) {
        store_row<8>(rows.b, flush_lanes(out));
        if constexpr (N == FULL_LANES)
            rows.b[8] = flush_denormal(last_out);
    }
    return true;
}

// Leaves whose settled outputs only the keyboard's state or nothing at all
// decides: no process callback, and a keyboard's gate or CV or no output.
template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P>
constexpr bool keeps_leaf_output =
    (K == walk_op::LEAF || K == walk_op::LEAF_KEEP) && P == walk_op::PROC_NONE &&
    (G == walk_op::GEN_KBD_GATE || G == walk_op::GEN_KBD_CV || G == walk_op::GEN_ZERO || G == walk_op::GEN_NONE);

// Such a leaf of N lanes whose inputs did not move since it last settled its
// outputs with no set callback run: those outputs (the first eight's in
// their row, the ninth's in its record), as the pulling signals now carry
// them, summed into (or assigned to) their row, as finish_nine_steady would.
template <int N, walk_op::op_kind K, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE void settle_kept_leaf(const walk_rows& rows, const lane_ref* x)
{
    const lane_vector<8>::type cached = load_row<8>(rows.cached);
    lane_vector<8>::type y = cached * load_row<8>(rows.gain);
    float* const to = rows.dst;
    if (!Assign)
        y += load_row<8>(to);
    store_row<8>(to, y);
    if constexpr (K == walk_op::LEAF_KEEP)
        store_row<8>(rows.b, cached);
    if constexpr (N == FULL_LANES) {
        const float last_cached = x[8].record->cached_output;
        const float last_y = last_cached * x[8].via->value;
        if (Assign)
            to[8] = last_y;
        else
            to[8] += last_y;
        if constexpr (K == walk_op::LEAF_KEEP)
            rows.b[8] = last_cached;
    }
}

// The filters' finish of nine (or eight) lanes with their vector pass in line,
// unless a filter already ran this frame. The set callbacks of lanes whose
// CV sum moved come first, in lane order, as in the general code.
template <int N, bool CvZero, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE bool filter_nine(const walk_rows& rows, const lane_ref* x)
{
    // The first eight filters' state as rows (else the general kernel).
    filter_rows* const at = rows.filters;
    if (!at) [[unlikely]]
        return false;
    const int lane = rows.rows_lane;
    const int live = live_bits<N>(rows);
    using M = lane_vector<8>::mask;
    M live_lanes = ~M{};
    if constexpr (N == VECTOR_LANES)
        live_lanes = load_lanes(rows.first_eight_lanes);
    UKT_Mk7_Filter* const ninth = static_cast<UKT_Mk7_Filter*>(x[N - 1].object);
    const __m256i ran = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at->frame.flags + lane));
    if (!_mm256_testz_si256(ran, __m256i(live_lanes)) || (N == FULL_LANES && ninth->hasRun())) [[unlikely]]
        return false;
    if (const int bits = eight_moved<!CvZero>(rows, live)) [[unlikely]] {
        if constexpr (CvZero) {
            set_moved_lanes(x, nullptr, rows.last_cv, bits);
        } else {
            UKT_Mk7_Filter::lanes::set_freq_voltages_eight(*at, lane, rows.a, bits,
                                                           filter_setfreq_avx2 == filter_setfreq_avx2_stub);
            const M moved = (M{1, 2, 4, 8, 16, 32, 64, 128} & bits) != 0;
            keep_moved_sums(rows, x, moved ? load_row<8>(rows.a) : load_row<8>(rows.last_cv), live);
        }
    }
    if constexpr (N == FULL_LANES) {
        // take_cv(), the ninth cut-off set by the filter's AVX2 code (in line
        // where exp2_lanes gives exp2f's bits).
        const float cv = CvZero ? 0.0f : rows.a[8];
        synth_module* const r = x[8].record;
        if (std::fabs(cv - r->last_cv) > 1e-6f) [[unlikely]] {
            const set_fn callback = r->set;
            if (callback == filter_setfreq_stub && filter_setfreq_avx2 == filter_setfreq_avx2_stub)
                UKT_Mk7_Filter::lanes::set_freq_voltage_one(*static_cast<UKT_Mk7_Filter*>(r->object), cv);
            else if (const set_fn set = callback == filter_setfreq_stub ? filter_setfreq_avx2 : callback)
                set(r->object, cv);
            r->last_cv = cv;
        }
    }
    lane_vector<8>::type out;
    // (Partial stores only for fewer than eight: a wide load that meets
    // them in the store queue is not forwarded.)
    if (N == VECTOR_LANES && live != 0xff)
        UKT_Mk7_Filter::lanes::run_eight<true>(*at, lane, rows.b, out, __builtin_popcount(unsigned(live)));
    else
        UKT_Mk7_Filter::lanes::run_eight<false>(*at, lane, rows.b, out, 8);
    float last = 0.0f;
    if constexpr (N == FULL_LANES)
        last = UKT_Mk7_Filter::lanes::run_one(*ninth->rows_of(), ninth->lane_of(), rows.b[8]);
    settle_nine<N, Assign>(rows, x, out, last, live);
    return true;
}

// A pulse-width finish of nine lanes some of whose CV sums moved: the moved
// widths set, then the steady finish. Out of line (and reached by a tail
// call), so that the steady frame's finish needs no stack frame.
// Once the moved sums are set and kept, every lane's last sum is its sum,
// or the pair is one the general code would not see as moved either (a NaN
// sum, or an infinite one kept): it would run no callback and settle the
// outputs as the steady finish does, which therefore follows without looking
// at the sums again.
template <int N, bool Assign>
__attribute__((target("avx2,fma"), always_inline)) inline void finish_after_setting(const walk_rows& rows,
                                                                               const lane_ref* x)
{
    finish_nine_steady<N, walk_op::FINISH, walk_op::GEN_NONE, walk_op::PROC_NONE, false, Assign, true>(rows, x);
}

template <int N, bool Assign>
__attribute__((target("avx2,fma"), noinline)) void pulse_widths_then_finish(const walk_rows& rows, const lane_ref* x, int)
{
    const int live = live_bits<N>(rows);
    const int bits = eight_moved<true>(rows, live);
    const bool ninth = ninth_moved<N>(rows, x);
    set_nine_pulse_widths(rows, x, bits, ninth, live);
    finish_after_setting<N, Assign>(rows, x);
}

// A finish of nine (or up to eight) lanes whose callbacks are all one
// setter, some of whose CV sums moved: set_eight(bits) sets the first eight
// lanes' moved values (their bits) from rows.a, set_one(i) lane i's alone
// (the ninth), the sums are kept, then the steady finish.
template <int N, bool Assign, typename SetEight, typename SetOne>
__attribute__((target("avx2,fma"))) WALK_INLINE void set_then_finish(const walk_rows& rows, const lane_ref* x,
                                                                 const SetEight& set_eight, const SetOne& set_one)
{
    using M = lane_vector<8>::mask;
    const int live = live_bits<N>(rows);
    if (const int bits = eight_moved<true>(rows, live)) {
        set_eight(bits);
        const M moved = (M{1, 2, 4, 8, 16, 32, 64, 128} & bits) != 0;
        keep_moved_sums(rows, x, moved ? load_row<8>(rows.a) : load_row<8>(rows.last_cv), live);
    }
    if (ninth_moved<N>(rows, x)) {
        set_one(8);
        x[8].record->last_cv = rows.a[8];
    }
    finish_after_setting<N, Assign>(rows, x);
}

// A VCO's pitch CV moves every sample under vibrato or glide. When the
// operation's first eight lanes keep their VCOs' state in consecutive lanes
// of rows (rows.sets_pitches), the moved lanes' pitches are set all at once,
// in line (the power-of-two chain overlaps other work).
template <int N, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE void pitches_then_finish(const walk_rows& rows, const lane_ref* x, int)
{
    const auto vco_at = [x](int i) __attribute__((always_inline)) { return static_cast<vco*>(x[i].object); };
    set_then_finish<N, Assign>(
        rows, x,
        [&](int bits) __attribute__((always_inline, target("avx2,fma"))) {
            vco_lanes::set_voltages_eight(vco_at, *rows.phasors, *rows.pulses, rows.rows_lane, rows.a, bits,
                                          rows.pitches_reach_triangles);
        },
        [&](int i) __attribute__((always_inline, target("avx2,fma"))) {
            // vco::setvoltage() with its power of two in line (exp2_lanes
            // gives exp2f's bits wherever rows.sets_pitches).
            vco* const v = vco_at(i);
            float volts;
            if (v->takevoltage(rows.a[i], volts))
                v->setpower(exp2_lanes::one(volts));
        });
}

// The keyboard LFO's vibrato moves the keyboard CVs' LFO inputs every
// sample. When every lane's callback is set_lfo_cv (rows.sets_lfo_inputs),
// the moved lanes' inputs are written here; out of line as above.
template <int N, bool Assign>
__attribute__((target("avx2,fma"), noinline)) void lfo_inputs_then_finish(const walk_rows& rows, const lane_ref* x, int)
{
    const auto set_one = [&](int i) __attribute__((always_inline)) {
        static_cast<kbd_cv*>(x[i].object)->lfo_input = rows.a[i];
    };
    set_then_finish<N, Assign>(
        rows, x,
        [&](int bits) __attribute__((always_inline)) {
            // (One LFO moves them all at once, as a rule.)
            if (bits == 0xff) {
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i)
                    set_one(i);
                return;
            }
            for (; bits; bits &= bits - 1)
                set_one(__builtin_ctz(unsigned(bits)));
        },
        set_one);
}

// A finish or leaf of nine (or eight) lanes whose code calls nothing, once
// some CV sum of it moved.
template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE void lane_kernel_avx2_moved(const walk_rows& rows, const lane_ref* x,
                                                                         int lanes)
{
    // (A CV sum moved: a steady span holding the operation runs again.)
    if (rows.cv_changes)
        ++*rows.cv_changes;
    if constexpr (K == walk_op::FINISH && !CvZero && P == walk_op::PROC_NONE && G == walk_op::GEN_NONE) {
        if (rows.sets_pulse_widths)
            return pulse_widths_then_finish<N, Assign>(rows, x, lanes);
        if (rows.sets_pitches)
            return pitches_then_finish<N, Assign>(rows, x, lanes);
        if (rows.sets_lfo_inputs)
            return lfo_inputs_then_finish<N, Assign>(rows, x, lanes);
    }
    if constexpr (P == walk_op::PROC_VCA)
        note_vca_sets(rows);
    lane_kernel_avx2_general<N, K, G, P, CvZero, Assign>(rows, x, lanes);
}

template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2,fma"))) WALK_INLINE void lane_kernel_avx2_body(const walk_rows& rows, const lane_ref* x, int lanes)
{
    if constexpr (fixed_lanes<N> && (K == walk_op::FINISH || K == walk_op::LEAF || K == walk_op::LEAF_KEEP) &&
                  calls_nothing<G, P>) {
        if constexpr (keeps_leaf_output<K, G, P>)
            if (rows.inputs_at && *rows.inputs_at == *rows.inputs_now) [[likely]]
                return settle_kept_leaf<N, K, Assign>(rows, x);
        if (finish_nine_steady<N, K, G, P, CvZero, Assign>(rows, x)) [[likely]] {
            if constexpr (keeps_leaf_output<K, G, P>)
                if (rows.inputs_at)
                    *rows.inputs_at = *rows.inputs_now;
            return;
        }
        lane_kernel_avx2_moved<N, K, G, P, CvZero, Assign>(rows, x, lanes);
    } else if constexpr (fixed_lanes<N> && K == walk_op::FINISH && P == walk_op::PROC_FILTER) {
        if (filter_nine<N, CvZero, Assign>(rows, x)) [[likely]]
            return;
        lane_kernel_avx2_general<N, K, G, P, CvZero, Assign>(rows, x, lanes);
    } else {
        if constexpr (fixed_lanes<N> && P == walk_op::PROC_VCA)
            note_vca_sets(rows);
        run_op_vector<8, N, K, G, P, CvZero, Assign>(rows, x, lanes);
    }
}
// (The body alone is always in line: declared so, the kernel itself came
// out much larger in its many copies called through pointers.)
template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2,fma"))) void lane_kernel_avx2(const walk_rows& rows, const lane_ref* x, int lanes)
{
    lane_kernel_avx2_body<N, K, G, P, CvZero, Assign>(rows, x, lanes);
}
#else
template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
void lane_kernel_avx2(const walk_rows& rows, const lane_ref* x, int lanes)
{
    run_op<MAX_WALK_LANES, K, G, P, CvZero, Assign>(rows, x, lanes);
}
#endif

// Set with the filter's kernels (see choose_kernels).
bool use_avx2 = false;
}  // namespace

bool lane_kernels_avx2() { return use_avx2; }

bool lane_kernel_keeps_vca_gains(const walk_op& o, int lane_count)
{
    return use_avx2 && fixed_lanes_count(lane_count) && o.proc == walk_op::PROC_VCA &&
           (o.kind == walk_op::FINISH || o.kind == walk_op::LEAF);
}

bool lane_kernel_keeps_leaf_output(const walk_op& o, int lane_count)
{
    bool keeps = false;
#if defined(__x86_64__) || defined(__i386__)
    if (use_avx2 && fixed_lanes_count(lane_count))
        with_op(o, [&]<walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>() {
            keeps = keeps_leaf_output<K, G, P>;
        });
#endif
    return keeps;
}

// ---- Operations run in one function -------------------------------------------

namespace {
// The shapes of the operations in the usual programs. Where the operations
// run in one function (a lone lane's, and eight's or nine's on the vector
// kernels), these shapes' kernels are in line there, one jump from each to
// the next: no call or return per operation, one stack frame for them all.
// Others are called through their pointers.
struct op_shape {
    walk_op::op_kind kind;
    walk_op::gen_kind gen;
    walk_op::proc_kind proc;
    bool cv_zero, assign;
};
using W = walk_op;
constexpr op_shape IN_LINE[] = {
    {W::BEGIN, W::GEN_NONE, W::PROC_NONE, false, false},
    {W::BEGIN, W::GEN_VCO_SQUARE, W::PROC_NONE, false, false},
    {W::BEGIN, W::GEN_VCO_SAW, W::PROC_NONE, false, false},
    {W::BEGIN, W::GEN_ZERO, W::PROC_NONE, false, false},
    {W::BEGIN, W::GEN_KBD_CV, W::PROC_NONE, false, false},
    {W::BEGIN, W::GEN_ENVELOPE, W::PROC_NONE, false, false},
    {W::BEGIN, W::GEN_ENV_GATE, W::PROC_NONE, false, false},
    {W::GENERATE, W::GEN_NONE, W::PROC_NONE, false, false},
    {W::TAKE, W::GEN_ENV_GATE, W::PROC_NONE, false, false},
    {W::TAKE, W::GEN_VOLTAGE, W::PROC_NONE, false, false},
    {W::TAKE, W::GEN_LFO_SINE, W::PROC_NONE, false, false},
    {W::FINISH, W::GEN_NONE, W::PROC_NONE, false, false},
    {W::FINISH, W::GEN_NONE, W::PROC_NONE, true, true},
    {W::FINISH, W::GEN_NONE, W::PROC_FILTER, false, false},
    {W::FINISH, W::GEN_NONE, W::PROC_VCA, false, false},
    {W::FINISH, W::GEN_NONE, W::PROC_INVERTER, true, false},
    {W::LEAF, W::GEN_NONE, W::PROC_VCA, false, false},
    {W::LEAF, W::GEN_ZERO, W::PROC_NONE, false, false},
    {W::LEAF, W::GEN_KBD_GATE, W::PROC_NONE, false, false},
    {W::TAKE_KEEP, W::GEN_KBD_CV, W::PROC_NONE, false, false},
    {W::TAKE_KEPT, W::GEN_NONE, W::PROC_NONE, false, false},
    {W::LEAF_KEEP, W::GEN_KBD_CV, W::PROC_NONE, false, false},
};
// X(i) for each of IN_LINE's shapes.
#define LANE_OP_SHAPES(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) \
        X(20) X(21)
constexpr int IN_LINE_COUNT = sizeof IN_LINE / sizeof IN_LINE[0];
// The codes: CODE_END, a lone lane's steady spans' two, then one that calls
// the kernel, then IN_LINE's.
constexpr int CODE_CALL = walk_lanes::CODE_STEADY_END + 1;
static_assert(walk_lanes::CODE_STEADY_BEGIN == walk_lanes::CODE_END + 1 &&
              walk_lanes::CODE_STEADY_END == walk_lanes::CODE_STEADY_BEGIN + 1);
constexpr int FIRST_IN_LINE = CODE_CALL + 1;

// A lone lane's runs of a record's BEGIN, its one take (and perhaps a leaf
// of no output) and its FINISH (no process callback, a sum term) that run as
// one operation (lone_fused_code): what the BEGIN generates, the take's kind
// and what it generates, whether the leaf follows the take.
struct fused_shape {
    walk_op::gen_kind gen;
    walk_op::op_kind take;
    walk_op::gen_kind take_gen;
    bool zero_leaf;
};
constexpr fused_shape LONE_FUSED[] = {
    {W::GEN_VCO_SQUARE, W::TAKE_KEPT, W::GEN_NONE, false},  {W::GEN_VCO_SAW, W::TAKE_KEPT, W::GEN_NONE, false},
    {W::GEN_VCO_SQUARE, W::TAKE_KEEP, W::GEN_KBD_CV, false}, {W::GEN_KBD_CV, W::TAKE, W::GEN_LFO_SINE, false},
    {W::GEN_ENVELOPE, W::TAKE, W::GEN_ENV_GATE, false},     {W::GEN_VCO_SQUARE, W::TAKE_KEPT, W::GEN_NONE, true},
};
// X(i) for each of LONE_FUSED's shapes.
#define LONE_FUSED_SHAPES(X) X(0) X(1) X(2) X(3) X(4) X(5)
constexpr int LONE_FUSED_COUNT = sizeof LONE_FUSED / sizeof LONE_FUSED[0];
// Their codes follow IN_LINE's.
constexpr int FIRST_FUSED = FIRST_IN_LINE + IN_LINE_COUNT;

// What a lone lane's BEGIN generates where it runs with the FINISH after a
// steady span that sums into it (lone_span_fused_code); their codes follow.
constexpr walk_op::gen_kind LONE_AROUND_SPAN[] = {W::GEN_ENVELOPE};
#define LONE_AROUND_SPAN_SHAPES(X) X(0)
constexpr int LONE_AROUND_SPAN_COUNT = sizeof LONE_AROUND_SPAN / sizeof LONE_AROUND_SPAN[0];
constexpr int FIRST_AROUND_SPAN = FIRST_FUSED + LONE_FUSED_COUNT;

// A lone lane's runs of a record's BEGIN, one of the fused runs above (no
// leaf) as its one take, and its FINISH that run as one operation
// (lone_nested_code): what the BEGIN generates, which run; their codes follow.
struct nested_shape {
    walk_op::gen_kind gen;
    int inner;
};
constexpr nested_shape LONE_NESTED[] = {{W::GEN_VCO_SAW, 3}};
#define LONE_NESTED_SHAPES(X) X(0)
constexpr int LONE_NESTED_COUNT = sizeof LONE_NESTED / sizeof LONE_NESTED[0];
constexpr int FIRST_NESTED = FIRST_AROUND_SPAN + LONE_AROUND_SPAN_COUNT;

// A lone lane's FINISH (a sum term) straight before the FINISH whose input
// that sum is, that run as one operation (lone_finish_pair_code): the
// first's process kind, the second's, and the second's finish form; their
// codes follow.
struct finish_pair_shape {
    walk_op::proc_kind first, second;
    bool cv_zero, assign;
};
constexpr finish_pair_shape LONE_FINISH_PAIRS[] = {{W::PROC_VCA, W::PROC_NONE, true, true}};
#define LONE_FINISH_PAIR_SHAPES(X) X(0)
constexpr int LONE_FINISH_PAIR_COUNT = sizeof LONE_FINISH_PAIRS / sizeof LONE_FINISH_PAIRS[0];
constexpr int FIRST_FINISH_PAIR = FIRST_NESTED + LONE_NESTED_COUNT;

// Fresh variants (lone_fresh_code) of the lone lane's codes that start a
// sum in the usual programs: of these IN_LINE shapes, of these LONE_FUSED
// runs, of every around-span shape and finish pair; their codes follow, in
// that order.
constexpr op_shape LONE_FRESH_IN_LINE[] = {
    {W::FINISH, W::GEN_NONE, W::PROC_FILTER, false, false},
    {W::LEAF_KEEP, W::GEN_KBD_CV, W::PROC_NONE, false, false},
};
#define LONE_FRESH_IN_LINE_SHAPES(X) X(0) X(1)
constexpr int LONE_FRESH_IN_LINE_COUNT = sizeof LONE_FRESH_IN_LINE / sizeof LONE_FRESH_IN_LINE[0];
constexpr int FIRST_FRESH_IN_LINE = FIRST_FINISH_PAIR + LONE_FINISH_PAIR_COUNT;
constexpr int LONE_FRESH_FUSED[] = {0, 2, 3};
#define LONE_FRESH_FUSED_SHAPES(X) X(0) X(1) X(2)
constexpr int LONE_FRESH_FUSED_COUNT = sizeof LONE_FRESH_FUSED / sizeof LONE_FRESH_FUSED[0];
constexpr int FIRST_FRESH_FUSED = FIRST_FRESH_IN_LINE + LONE_FRESH_IN_LINE_COUNT;
constexpr int FIRST_FRESH_AROUND_SPAN = FIRST_FRESH_FUSED + LONE_FRESH_FUSED_COUNT;
constexpr int FIRST_FRESH_FINISH_PAIR = FIRST_FRESH_AROUND_SPAN + LONE_AROUND_SPAN_COUNT;
// A lone lane's filter cut-off set from its finished CV sum ahead of the
// filter's finish (lone_cutoff_code); the last code.
constexpr int CODE_LONE_CUTOFF = FIRST_FRESH_FINISH_PAIR + LONE_FINISH_PAIR_COUNT;
constexpr int LONE_CODE_COUNT = CODE_LONE_CUTOFF + 1;

template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
constexpr int code_of()
{
    for (int i = 0; i < IN_LINE_COUNT; ++i) {
        const op_shape& s = IN_LINE[i];
        if (s.kind == K && s.gen == G && s.proc == P && s.cv_zero == CvZero && s.assign == Assign)
            return FIRST_IN_LINE + i;
    }
    return CODE_CALL;
}
}  // namespace

walk_lanes::kernel lane_kernel_for(const walk_op& o, int lane_count)
{
    walk_lanes::kernel run = nullptr;
    with_op(o, [&]<walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>() {
        // (None where run_lane_ops has the kernel in line.)
        constexpr bool in_line = code_of<K, G, P, CvZero, Assign>() != CODE_CALL;
        if (lane_count == 1) {
            if constexpr (!in_line)
                run = lane_kernel_one<K, G, P, CvZero, Assign>;
        } else if (!use_avx2) {
            run = lane_kernel<K, G, P, CvZero, Assign>;
        } else if (lane_count == FULL_LANES) {
            if constexpr (!in_line)
                run = lane_kernel_avx2<FULL_LANES, K, G, P, CvZero, Assign>;
        } else if (lane_count <= VECTOR_LANES) {
            if constexpr (!in_line)
                run = lane_kernel_avx2<VECTOR_LANES, K, G, P, CvZero, Assign>;
        } else {
            run = lane_kernel_avx2<0, K, G, P, CvZero, Assign>;
        }
    });
    return run;
}

int lone_fused_code(const walk_op* run, int count)
{
    const walk_op& begin = run[0];
    const walk_op& take = run[1];
    const walk_op& finish = run[count - 1];
    const bool zero_leaf = count == 4;
    if ((count != 3 && !zero_leaf) || begin.kind != walk_op::BEGIN || finish.kind != walk_op::FINISH ||
        finish.proc != walk_op::PROC_NONE || finish.cv_zero || finish.assign)
        return walk_lanes::CODE_END;
    if (zero_leaf && (run[2].kind != walk_op::LEAF || run[2].gen != walk_op::GEN_ZERO ||
                      run[2].proc != walk_op::PROC_NONE || run[2].assign))
        return walk_lanes::CODE_END;
    for (int i = 0; i < LONE_FUSED_COUNT; ++i) {
        const fused_shape& s = LONE_FUSED[i];
        if (s.gen == begin.gen && s.take == take.kind && s.take_gen == take.gen && s.zero_leaf == zero_leaf)
            return FIRST_FUSED + i;
    }
    return walk_lanes::CODE_END;
}

int lone_nested_code(const walk_op* run)
{
    const walk_op& begin = run[0];
    const walk_op& finish = run[4];
    if (begin.kind != walk_op::BEGIN || finish.kind != walk_op::FINISH || finish.proc != walk_op::PROC_NONE ||
        finish.cv_zero || finish.assign)
        return walk_lanes::CODE_END;
    const int inner = lone_fused_code(run + 1, 3) - FIRST_FUSED;
    for (int i = 0; i < LONE_NESTED_COUNT; ++i)
        if (LONE_NESTED[i].gen == begin.gen && LONE_NESTED[i].inner == inner)
            return FIRST_NESTED + i;
    return walk_lanes::CODE_END;
}

int lone_finish_pair_code(const walk_op& first, const walk_op& second)
{
    if (first.kind != walk_op::FINISH || second.kind != walk_op::FINISH || first.cv_zero || first.assign)
        return walk_lanes::CODE_END;
    for (int i = 0; i < LONE_FINISH_PAIR_COUNT; ++i) {
        const finish_pair_shape& s = LONE_FINISH_PAIRS[i];
        if (s.first == first.proc && s.second == second.proc && s.cv_zero == second.cv_zero &&
            s.assign == second.assign)
            return FIRST_FINISH_PAIR + i;
    }
    return walk_lanes::CODE_END;
}

int lone_fresh_code(int code)
{
    if (code >= FIRST_IN_LINE && code < FIRST_IN_LINE + IN_LINE_COUNT) {
        const op_shape& s = IN_LINE[code - FIRST_IN_LINE];
        for (int i = 0; i < LONE_FRESH_IN_LINE_COUNT; ++i) {
            const op_shape& f = LONE_FRESH_IN_LINE[i];
            if (f.kind == s.kind && f.gen == s.gen && f.proc == s.proc && f.cv_zero == s.cv_zero &&
                f.assign == s.assign)
                return FIRST_FRESH_IN_LINE + i;
        }
    }
    for (int i = 0; i < LONE_FRESH_FUSED_COUNT; ++i)
        if (code == FIRST_FUSED + LONE_FRESH_FUSED[i])
            return FIRST_FRESH_FUSED + i;
    if (code >= FIRST_AROUND_SPAN && code < FIRST_AROUND_SPAN + LONE_AROUND_SPAN_COUNT)
        return FIRST_FRESH_AROUND_SPAN + code - FIRST_AROUND_SPAN;
    if (code >= FIRST_FINISH_PAIR && code < FIRST_FINISH_PAIR + LONE_FINISH_PAIR_COUNT)
        return FIRST_FRESH_FINISH_PAIR + code - FIRST_FINISH_PAIR;
    return walk_lanes::CODE_END;
}

int lone_cutoff_code() { return CODE_LONE_CUTOFF; }

bool lone_filter_finish_code(int code)
{
    constexpr int in_line = code_of<W::FINISH, W::GEN_NONE, W::PROC_FILTER, false, false>();
    static_assert(in_line != CODE_CALL && LONE_FRESH_IN_LINE[0].proc == W::PROC_FILTER);
    return code == in_line || code == FIRST_FRESH_IN_LINE;
}

int lone_code_reach(int code)
{
    const auto fused = [](int i) { return LONE_FUSED[i].zero_leaf ? 4 : 3; };
    if (code >= FIRST_FUSED && code < FIRST_FUSED + LONE_FUSED_COUNT)
        return fused(code - FIRST_FUSED);
    if (code >= FIRST_FRESH_FUSED && code < FIRST_FRESH_FUSED + LONE_FRESH_FUSED_COUNT)
        return fused(LONE_FRESH_FUSED[code - FIRST_FRESH_FUSED]);
    if ((code >= FIRST_AROUND_SPAN && code < FIRST_AROUND_SPAN + LONE_AROUND_SPAN_COUNT) ||
        (code >= FIRST_FRESH_AROUND_SPAN && code < FIRST_FRESH_AROUND_SPAN + LONE_AROUND_SPAN_COUNT))
        return 0;
    if (code >= FIRST_NESTED && code < FIRST_NESTED + LONE_NESTED_COUNT)
        return 5;
    if ((code >= FIRST_FINISH_PAIR && code < FIRST_FINISH_PAIR + LONE_FINISH_PAIR_COUNT) ||
        (code >= FIRST_FRESH_FINISH_PAIR && code < FIRST_FRESH_FINISH_PAIR + LONE_FINISH_PAIR_COUNT))
        return 2;
    return 1;
}

int lone_span_fused_code(const walk_op& begin, const walk_op& finish)
{
    if (begin.kind != walk_op::BEGIN || finish.kind != walk_op::FINISH || finish.proc != walk_op::PROC_NONE ||
        finish.cv_zero || finish.assign)
        return walk_lanes::CODE_END;
    for (int i = 0; i < LONE_AROUND_SPAN_COUNT; ++i)
        if (LONE_AROUND_SPAN[i] == begin.gen)
            return FIRST_AROUND_SPAN + i;
    return walk_lanes::CODE_END;
}

namespace {
// A fused run's finish whose CV sum moved: its set callback, then the rest
// as lane_kernel_one_moved runs a finish.
__attribute__((noinline)) void lone_finish_moved(const lane_ref& x, float cv, float out, float* to,
                                                 std::uint64_t* moves)
{
    set_cv(x.record, cv);
    *to += settle<false>(x, out);
    if (moves)
        ++*moves;
}

// A fused run's leaf whose CV sum (0) moved: its set callback, counted.
__attribute__((noinline)) void lone_leaf_moved(const lane_ref& x, std::uint64_t* moves)
{
    set_cv(x.record, 0.0f);
    if (moves)
        ++*moves;
}

// A lone lane's FINISH (no process callback, a sum term) of the output
// `out` with the CV sum `cv`, both kept out of the rows. (Fresh: the sum
// starts at it, as in lane_kernel_one_body.)
template <bool Fresh = false>
WALK_INLINE void lone_finish(const walk_lanes::lane_op& f, float cv, float out)
{
    const lane_ref& x = f.lone;
    float* const to = f.rows.dst;
    if (std::fabs(cv - x.record->last_cv) > 1e-6f) [[unlikely]] {
        if constexpr (Fresh)
            *to = 0.0f;
        return lone_finish_moved(x, cv, out, to, f.rows.cv_changes);
    }
    const float y = settle<false>(x, out);
    *to = (Fresh ? 0.0f : *to) + y;
}

// The same finish as a term of a parent's sum kept in a register: its
// settled output (a moved CV sum's copy out of line).
__attribute__((noinline)) float lone_settle_moved(const lane_ref& x, float cv, float out, std::uint64_t* moves)
{
    set_cv(x.record, cv);
    const float y = settle<false>(x, out);
    if (moves)
        ++*moves;
    return y;
}

WALK_INLINE float lone_settled(const walk_lanes::lane_op& f, float cv, float out)
{
    const lane_ref& x = f.lone;
    if (std::fabs(cv - x.record->last_cv) > 1e-6f) [[unlikely]]
        return lone_settle_moved(x, cv, out, f.rows.cv_changes);
    return settle<false>(x, out);
}

// The CV sum of a fused run from o, kept in a register: the take's term
// (and the leaf's) added to the 0 its BEGIN starts it at.
template <walk_op::op_kind T, walk_op::gen_kind TG, bool ZeroLeaf>
WALK_INLINE float lone_fused_cv(const walk_lanes::lane_op* o)
{
    const lane_ref& in = o[1].lone;
    float cv = 0.0f;
    if constexpr (T == walk_op::TAKE_KEPT) {
        cv += o[1].rows.a[0] * in.via->value;
    } else {
        const float g = flush_denormal(generated<TG>(in));
        if constexpr (T == walk_op::TAKE_KEEP)
            o[1].rows.b[0] = g;
        cv += g * in.via->value;
    }
    if constexpr (ZeroLeaf) {
        const lane_ref& z = o[2].lone;
        if (std::fabs(0.0f - z.record->last_cv) > 1e-6f) [[unlikely]]
            lone_leaf_moved(z, o[2].rows.cv_changes);
        cv += settle<false>(z, generated<walk_op::GEN_ZERO>(z));
    }
    return cv;
}

// A fused run from o: the BEGIN's output and its CV sum kept in registers,
// then the finish; the same operations in the same order as they run apart.
template <walk_op::gen_kind G, walk_op::op_kind T, walk_op::gen_kind TG, bool ZeroLeaf, bool Fresh = false>
WALK_INLINE void lone_fused_body(const walk_lanes::lane_op* o)
{
    const float out = generated<G>(o[0].lone);
    lone_finish<Fresh>(o[ZeroLeaf ? 3 : 2], lone_fused_cv<T, TG, ZeroLeaf>(o), out);
}

// A BEGIN, a fused run (without a leaf) whose term is the BEGIN's one take,
// and the BEGIN's FINISH from o, all in registers as above.
template <walk_op::gen_kind G, walk_op::gen_kind InnerG, walk_op::op_kind T, walk_op::gen_kind TG>
WALK_INLINE void lone_nested_body(const walk_lanes::lane_op* o)
{
    const float out = generated<G>(o[0].lone);
    const float inner_out = generated<InnerG>(o[1].lone);
    const float inner_cv = lone_fused_cv<T, TG, false>(o + 1);
    lone_finish(o[4], 0.0f + lone_settled(o[3], inner_cv, inner_out), out);
}

// A finish's moved CV sum: its set callback, counted.
__attribute__((noinline)) void lone_cv_moved(const lane_ref& x, float cv, std::uint64_t* moves)
{
    set_cv(x.record, cv);
    if (moves)
        ++*moves;
}

// Two finishes from o, the first's sum term added to the second's input
// (the first's parent's sum, its other terms in its row) in a register.
// Where the second's CV sum moved, the first alone (false), the second next.
// (Fresh: the first's sum term the whole sum.)
template <walk_op::proc_kind P1, walk_op::proc_kind P2, bool CvZero2, bool Assign2, bool Fresh = false>
WALK_INLINE bool lone_finish_pair(const walk_lanes::lane_op* o)
{
    const walk_rows& r1 = o[0].rows;
    const walk_rows& r2 = o[1].rows;
    const lane_ref& x1 = o[0].lone;
    const lane_ref& x2 = o[1].lone;
    static_assert(calls_nothing<walk_op::GEN_NONE, P1> && calls_nothing<walk_op::GEN_NONE, P2>);
    const float cv2 = CvZero2 ? 0.0f : r2.a[0];
    if (std::fabs(cv2 - x2.record->last_cv) > 1e-6f) [[unlikely]] {
        lane_kernel_one_body<walk_op::FINISH, walk_op::GEN_NONE, P1, false, false, Fresh>(r1, &x1);
        return false;
    }
    const float cv1 = r1.a[0];
    if (std::fabs(cv1 - x1.record->last_cv) > 1e-6f) [[unlikely]]
        lone_cv_moved(x1, cv1, r1.cv_changes);
    const float term = settle<false>(x1, processed<P1>(x1, r1.b[0]));
    const float in = (Fresh ? 0.0f : r1.dst[0]) + term;
    const float y = settle<false>(x2, processed<P2>(x2, in));
    if (Assign2)
        r2.dst[0] = y;
    else
        r2.dst[0] += y;
    return true;
}

// A BEGIN, the steady span after it and the FINISH after that from o: while
// the span stands, the BEGIN's output and the CV sum (the span's
// contribution added to the +0 the BEGIN would leave) kept in registers and
// the finish run at once; the operation after it is next. Otherwise the
// BEGIN alone, and the span next.
// (Fresh: the finish's sum starts at it; run apart, it starts at 0.)
template <walk_op::gen_kind G, bool Fresh = false>
WALK_INLINE walk_lanes::lane_op* lone_begin_around_span(walk_lanes::lane_op* o)
{
    const walk_lanes::steady_span& s = *static_cast<const walk_lanes::steady_span*>(o[1].lone.object);
    walk_lanes::lane_op* const finish = s.end + 1;
    if (s.at != *s.counts_now) [[unlikely]] {
        if constexpr (Fresh)
            finish->rows.dst[0] = 0.0f;
        run_op<1, walk_op::BEGIN, G, walk_op::PROC_NONE, false, false, false>(o->rows, &o->lone, 1);
        return o + 1;
    }
    const float out = generated<G>(o->lone);
    lone_finish<Fresh>(*finish, 0.0f + s.contribution[0], out);
    return finish + 1;
}
}  // namespace

namespace {
// The body of a function that runs the operations from `o` up to the one
// coded CODE_END, each from its entry, over LANE_COUNT lanes; with `thread`
// set, it only sets the entries (its labels) from the codes.
// LANE_OP_IN_LINE(i) is IN_LINE[i]'s label and code; STEADY_BEGIN and
// STEADY_END the labels of the steady spans' codes, FUSED those of the fused
// runs' (only a lone lane has those).
#define LANE_OP_LABEL(i) &&in_line_##i,
#define RUN_LANE_OPS(LANE_COUNT, STEADY_BEGIN, STEADY_END, FUSED)                                         \
    static const void* const code_at[] = {&&end, STEADY_BEGIN, STEADY_END, &&call,                      \
                                          LANE_OP_SHAPES(LANE_OP_LABEL) FUSED};                           \
    static_assert(sizeof code_at / sizeof code_at[0] >= FIRST_IN_LINE + IN_LINE_COUNT);                 \
    if (thread) [[unlikely]] {                                                                            \
        for (;; ++o) {                                                                                    \
            o->entry = code_at[o->code];                                                                  \
            if (o->code == walk_lanes::CODE_END)                                                          \
                return;                                                                                   \
        }                                                                                                 \
    }                                                                                                     \
    goto* o->entry;                                                                                       \
call:                                                                                                     \
    o->run(o->rows, o->lanes, LANE_COUNT);                                                                \
    goto* (++o)->entry;                                                                                   \
    LANE_OP_SHAPES(LANE_OP_IN_LINE)                                                                       \
end:                                                                                                      \
    return;

}  // namespace

void run_lone_lane(walk_lanes::lane_op* o, bool thread)
{
#define LANE_OP_IN_LINE(i)                                                                 \
    in_line_##i : {                                                                        \
        constexpr op_shape s = IN_LINE[i];                                                 \
        lane_kernel_one_body<s.kind, s.gen, s.proc, s.cv_zero, s.assign>(o->rows, &o->lone);   \
        goto* (++o)->entry;                                                                \
    }
#define LONE_FUSED_LABEL(i) &&fused_##i,
#define LONE_AROUND_SPAN_LABEL(i) &&around_span_##i,
#define LONE_NESTED_LABEL(i) &&nested_##i,
#define LONE_FINISH_PAIR_LABEL(i) &&finish_pair_##i,
#define LONE_FRESH_IN_LINE_LABEL(i) &&fresh_in_line_##i,
#define LONE_FRESH_FUSED_LABEL(i) &&fresh_fused_##i,
#define LONE_FRESH_AROUND_SPAN_LABEL(i) &&fresh_around_span_##i,
#define LONE_FRESH_FINISH_PAIR_LABEL(i) &&fresh_finish_pair_##i,
    RUN_LANE_OPS(1, &&steady_begin, &&steady_end,
                 LONE_FUSED_SHAPES(LONE_FUSED_LABEL) LONE_AROUND_SPAN_SHAPES(LONE_AROUND_SPAN_LABEL)
                     LONE_NESTED_SHAPES(LONE_NESTED_LABEL) LONE_FINISH_PAIR_SHAPES(LONE_FINISH_PAIR_LABEL)
                         LONE_FRESH_IN_LINE_SHAPES(LONE_FRESH_IN_LINE_LABEL)
                             LONE_FRESH_FUSED_SHAPES(LONE_FRESH_FUSED_LABEL)
                                 LONE_AROUND_SPAN_SHAPES(LONE_FRESH_AROUND_SPAN_LABEL)
                                     LONE_FINISH_PAIR_SHAPES(LONE_FRESH_FINISH_PAIR_LABEL) &&cutoff)
    static_assert(sizeof code_at / sizeof code_at[0] == LONE_CODE_COUNT);
#undef LANE_OP_IN_LINE
#undef LONE_FUSED_LABEL
#undef LONE_AROUND_SPAN_LABEL
#undef LONE_NESTED_LABEL
#undef LONE_FINISH_PAIR_LABEL
#undef LONE_FRESH_IN_LINE_LABEL
#undef LONE_FRESH_FUSED_LABEL
#undef LONE_FRESH_AROUND_SPAN_LABEL
#undef LONE_FRESH_FINISH_PAIR_LABEL
#define LONE_FUSED_IN_LINE(i, label, FRESH)                                       \
    label : {                                                                     \
        constexpr fused_shape s = LONE_FUSED[i];                                  \
        lone_fused_body<s.gen, s.take, s.take_gen, s.zero_leaf, FRESH>(o);        \
        o += s.zero_leaf ? 4 : 3;                                                 \
        goto* o->entry;                                                           \
    }
#define LONE_FUSED_CODE(i) LONE_FUSED_IN_LINE(i, fused_##i, false)
#define LONE_FRESH_FUSED_CODE(i) LONE_FUSED_IN_LINE(LONE_FRESH_FUSED[i], fresh_fused_##i, true)
    LONE_FUSED_SHAPES(LONE_FUSED_CODE)
    LONE_FRESH_FUSED_SHAPES(LONE_FRESH_FUSED_CODE)
#undef LONE_FUSED_IN_LINE
#undef LONE_FUSED_CODE
#undef LONE_FRESH_FUSED_CODE
#define LONE_AROUND_SPAN_IN_LINE(i, label, FRESH)                           \
    label : {                                                               \
        o = lone_begin_around_span<LONE_AROUND_SPAN[i], FRESH>(o);          \
        goto* o->entry;                                                     \
    }
#define LONE_AROUND_SPAN_CODE(i) LONE_AROUND_SPAN_IN_LINE(i, around_span_##i, false)
#define LONE_FRESH_AROUND_SPAN_CODE(i) LONE_AROUND_SPAN_IN_LINE(i, fresh_around_span_##i, true)
    LONE_AROUND_SPAN_SHAPES(LONE_AROUND_SPAN_CODE)
    LONE_AROUND_SPAN_SHAPES(LONE_FRESH_AROUND_SPAN_CODE)
#undef LONE_AROUND_SPAN_IN_LINE
#undef LONE_AROUND_SPAN_CODE
#undef LONE_FRESH_AROUND_SPAN_CODE
#define LONE_FRESH_IN_LINE_CODE(i)                                                                              \
    fresh_in_line_##i : {                                                                                       \
        constexpr op_shape s = LONE_FRESH_IN_LINE[i];                                                           \
        lane_kernel_one_body<s.kind, s.gen, s.proc, s.cv_zero, s.assign, true>(o->rows, &o->lone);              \
        goto* (++o)->entry;                                                                                     \
    }
    LONE_FRESH_IN_LINE_SHAPES(LONE_FRESH_IN_LINE_CODE)
#undef LONE_FRESH_IN_LINE_CODE
#define LONE_NESTED_IN_LINE(i)                                                            \
    nested_##i : {                                                                        \
        constexpr fused_shape s = LONE_FUSED[LONE_NESTED[i].inner];                       \
        lone_nested_body<LONE_NESTED[i].gen, s.gen, s.take, s.take_gen>(o);               \
        o += 5;                                                                           \
        goto* o->entry;                                                                   \
    }
    LONE_NESTED_SHAPES(LONE_NESTED_IN_LINE)
#undef LONE_NESTED_IN_LINE
#define LONE_FINISH_PAIR_IN_LINE(i, label, FRESH)                                             \
    label : {                                                                                 \
        constexpr finish_pair_shape s = LONE_FINISH_PAIRS[i];                                 \
        o += lone_finish_pair<s.first, s.second, s.cv_zero, s.assign, FRESH>(o) ? 2 : 1;      \
        goto* o->entry;                                                                       \
    }
#define LONE_FINISH_PAIR_CODE(i) LONE_FINISH_PAIR_IN_LINE(i, finish_pair_##i, false)
#define LONE_FRESH_FINISH_PAIR_CODE(i) LONE_FINISH_PAIR_IN_LINE(i, fresh_finish_pair_##i, true)
    LONE_FINISH_PAIR_SHAPES(LONE_FINISH_PAIR_CODE)
    LONE_FINISH_PAIR_SHAPES(LONE_FRESH_FINISH_PAIR_CODE)
#undef LONE_FINISH_PAIR_IN_LINE
#undef LONE_FINISH_PAIR_CODE
#undef LONE_FRESH_FINISH_PAIR_CODE
cutoff : {
    // The filter's set callback, as its finish would run it, where the CV
    // sum moved: the power of two and the sine warp of the cut-off then
    // overlap the operations before the finish instead of holding up its
    // pass. The finish finds the sum taken.
    synth_module* const m = o->lone.record;
    const float cv = o->rows.a[0];
    if (std::fabs(cv - m->last_cv) > 1e-6f && m->set == filter_setfreq_stub) {
        filter_setfreq_avx2(m->object, cv);
        m->last_cv = cv;
    }
    goto* (++o)->entry;
}
steady_begin : {
    // Passed over while its counts stand; else run, its contribution found
    // as the parent's sum from -0 (which adds nothing to any value, -0 and
    // NaNs included) and added at its end, as the closing finish would.
    walk_lanes::steady_span& s = *static_cast<walk_lanes::steady_span*>(o->lone.object);
    float* const sum = o->rows.dst;
    if (s.at == *s.counts_now) [[likely]] {
        *sum += s.contribution[0];
        o = s.end;
    } else {
        s.sum_before[0] = *sum;
        *sum = -0.0f;
        s.moves_before = *s.moves;
    }
    goto* (++o)->entry;
}
steady_end : {
    walk_lanes::steady_span& s = *static_cast<walk_lanes::steady_span*>(o->lone.object);
    float* const sum = o->rows.dst;
    const float contribution = *sum;
    *sum = s.sum_before[0] + contribution;
    s.contribution[0] = contribution;
    // (Kept only from a run that moved no CV sum: the next one, from the
    // same inputs, moves none either and gives the same.)
    s.at = *s.moves == s.moves_before ? *s.counts_now : walk_lanes::NO_COUNTS;
    goto* (++o)->entry;
}
}

namespace {
#if defined(__x86_64__) || defined(__i386__)
// A fused run (see LONE_FUSED) of nine (or up to eight) lanes from o: the
// BEGIN's outputs and the CV sums kept in registers, the finish settled from
// them while no sum moved; the same operations in the same order, and the
// same sums (0 plus the take's term, which is the term plus 0), as apart.
// A moved sum leaves both in the finish's rows, which its set paths read.
template <int N, walk_op::gen_kind G, walk_op::op_kind T, walk_op::gen_kind TG, bool ZeroLeaf>
__attribute__((target("avx2,fma"))) WALK_INLINE void lanes_fused_body(const walk_lanes::lane_op* o, int lanes)
{
    using V = lane_vector<8>::type;
    const walk_rows& begin = o[0].rows;
    const lane_ref* const bx = o[0].lanes;
    const int live = live_bits<N>(begin);
    const V out = generated_lanes<8, G>(bx, begin, 0, live, cached_row_at(begin, 0));
    float out9 = 0.0f;
    if constexpr (N == FULL_LANES)
        out9 = generated<G>(bx[8]);
    const walk_rows& take = o[1].rows;
    const lane_ref* const tx = o[1].lanes;
    V cv;
    float cv9 = 0.0f;
    if constexpr (T == walk_op::TAKE_KEPT) {
        cv = load_row<8>(take.a) * load_row<8>(take.gain) + V{};
        if constexpr (N == FULL_LANES)
            cv9 = 0.0f + take.a[8] * tx[8].via->value;
    } else {
        const V g = flush_lanes(generated_lanes<8, TG>(tx, take, 0, live, cached_row_at(take, 0)));
        if constexpr (T == walk_op::TAKE_KEEP)
            store_row<8>(take.b, g);
        cv = g * load_row<8>(take.gain) + V{};
        if constexpr (N == FULL_LANES) {
            float g9;
            if (reads_once<TG> && T == walk_op::TAKE && take.one_object)
                g9 = g[0];
            else
                g9 = flush_denormal(generated<TG>(tx[8]));
            if constexpr (T == walk_op::TAKE_KEEP)
                take.b[8] = g9;
            cv9 = 0.0f + g9 * tx[8].via->value;
        }
    }
    if constexpr (ZeroLeaf) {
        // (The leaf keeps its own state: it adds to the sum in its row.)
        float* const sum = o[2].rows.dst;
        store_row<8>(sum, cv);
        if constexpr (N == FULL_LANES)
            sum[8] = cv9;
        lane_kernel_avx2_body<N, walk_op::LEAF, walk_op::GEN_ZERO, walk_op::PROC_NONE, false, false>(
            o[2].rows, o[2].lanes, lanes);
        cv = load_row<8>(sum);
        if constexpr (N == FULL_LANES)
            cv9 = sum[8];
    }
    const walk_lanes::lane_op& f = o[ZeroLeaf ? 3 : 2];
    const walk_rows& finish = f.rows;
    const lane_ref* const fx = f.lanes;
    using M = lane_vector<8>::mask;
    bool still = (lane_bits(reinterpret_cast<V>(reinterpret_cast<M>(cv - load_row<8>(finish.last_cv)) & 0x7fffffff) >
                            1e-6f) &
                  live) == 0;
    if constexpr (N == FULL_LANES)
        still = still && std::fabs(cv9 - fx[8].record->last_cv) <= 1e-6f;
    if (still) [[likely]] {
        settle_nine<N, false>(finish, fx, out, out9, live);
        return;
    }
    store_row<8>(finish.a, cv);
    store_row<8>(finish.b, out);
    if constexpr (N == FULL_LANES) {
        finish.a[8] = cv9;
        finish.b[8] = out9;
    }
    lane_kernel_avx2_moved<N, walk_op::FINISH, walk_op::GEN_NONE, walk_op::PROC_NONE, false, false>(finish, fx,
                                                                                                    lanes);
}

template <int N>
__attribute__((target("avx2,fma"))) void run_lanes_avx2(walk_lanes::lane_op* o, int lanes, bool thread)
{
#define LANE_OP_IN_LINE(i)                                                                                  \
    in_line_##i : {                                                                                         \
        constexpr op_shape s = IN_LINE[i];                                                                  \
        lane_kernel_avx2_body<N, s.kind, s.gen, s.proc, s.cv_zero, s.assign>(o->rows, o->lanes, lanes);     \
        goto* (++o)->entry;                                                                                 \
    }
#define LANES_FUSED_LABEL(i) &&fused_##i,
    RUN_LANE_OPS(lanes, &&steady_begin, &&steady_end, LONE_FUSED_SHAPES(LANES_FUSED_LABEL))
    static_assert(sizeof code_at / sizeof code_at[0] == FIRST_FUSED + LONE_FUSED_COUNT);
#undef LANE_OP_IN_LINE
#undef LANES_FUSED_LABEL
#define LANES_FUSED_CODE(i)                                                      \
    fused_##i : {                                                                \
        constexpr fused_shape s = LONE_FUSED[i];                                 \
        lanes_fused_body<N, s.gen, s.take, s.take_gen, s.zero_leaf>(o, lanes);   \
        o += s.zero_leaf ? 4 : 3;                                                \
        goto* o->entry;                                                          \
    }
    LONE_FUSED_SHAPES(LANES_FUSED_CODE)
#undef LANES_FUSED_CODE
    // As a lone lane's (run_lone_lane), lane by lane: the first eight as a
    // vector (for fewer lanes, those that only fill it stay 0), a ninth on
    // its own.
    using V = lane_vector<8>::type;
steady_begin : {
    walk_lanes::steady_span& s = *static_cast<walk_lanes::steady_span*>(o->lanes[0].object);
    float* const sum = o->rows.dst;
    if (s.at == *s.counts_now) [[likely]] {
        store_row<8>(sum, load_row<8>(sum) + load_row<8>(s.contribution));
        if constexpr (N == FULL_LANES)
            sum[8] += s.contribution[8];
        o = s.end;
    } else {
        store_row<8>(s.sum_before, load_row<8>(sum));
        store_row<8>(sum, -V{});  // (-0 in every lane)
        if constexpr (N == FULL_LANES) {
            s.sum_before[8] = sum[8];
            sum[8] = -0.0f;
        }
        s.moves_before = *s.moves;
    }
    goto* (++o)->entry;
}
steady_end : {
    walk_lanes::steady_span& s = *static_cast<walk_lanes::steady_span*>(o->lanes[0].object);
    float* const sum = o->rows.dst;
    const V contribution = load_row<8>(sum);
    store_row<8>(sum, load_row<8>(s.sum_before) + contribution);
    store_row<8>(s.contribution, contribution);
    if constexpr (N == FULL_LANES) {
        const float ninth = sum[8];
        sum[8] = s.sum_before[8] + ninth;
        s.contribution[8] = ninth;
    }
    s.at = *s.moves == s.moves_before ? *s.counts_now : walk_lanes::NO_COUNTS;
    goto* (++o)->entry;
}
}
#endif
#undef RUN_LANE_OPS
#undef LANE_OP_LABEL
}  // namespace

int lane_kernel_code(const walk_op& o)
{
    int code = CODE_CALL;
    with_op(o, [&]<walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>() {
        code = code_of<K, G, P, CvZero, Assign>();
    });
    return code;
}

bool lane_ops_in_one_function(int lane_count)
{
    return lane_count == 1 || (use_avx2 && fixed_lanes_count(lane_count));
}

void run_lane_ops(walk_lanes::lane_op* ops, int lane_count, bool thread)
{
    if (lane_count == 1)
        return run_lone_lane(ops, thread);
#if defined(__x86_64__) || defined(__i386__)
    if (lane_count == FULL_LANES)
        return run_lanes_avx2<FULL_LANES>(ops, lane_count, thread);
    run_lanes_avx2<VECTOR_LANES>(ops, lane_count, thread);
#endif
}

// ---- Which set runs -----------------------------------------------------------

namespace {
bool baseline_forced()
{
    const char* v = std::getenv("SORVELIN_ENGINE_SIMD");
    return v && std::strcmp(v, "baseline") == 0;
}

void choose_kernels(bool baseline)
{
    use_avx2 = !baseline && UKT_Mk7_Filter::lane_kernels_avx2_available();
    filter_batch = use_avx2 ? UKT_Mk7_Filter::process_lanes_avx2 : UKT_Mk7_Filter::process_lanes_baseline;
    filter_one = use_avx2 ? UKT_Mk7_Filter::process_one_avx2 : UKT_Mk7_Filter::process_one_baseline;
    const bool own_exp2 = use_avx2 && exp2_lanes::matches_library();
    filter_one_moved = own_exp2 ? UKT_Mk7_Filter::process_moved_one_avx2 : UKT_Mk7_Filter::process_moved_one_baseline;
    filter_setfreq_avx2 = own_exp2 ? filter_setfreq_avx2_stub : filter_setfreq_stub;
    revmodel::use_avx2_kernel(use_avx2);
    signal_routing_changes.fetch_add(1, std::memory_order_relaxed);
}

const bool kernels_chosen = (choose_kernels(baseline_forced()), true);
}  // namespace

const char* lane_kernel_name()
{
    (void)kernels_chosen;
    return use_avx2 ? "x86-64-v3" : "baseline";
}

void force_baseline_kernels(bool baseline) { choose_kernels(baseline); }
