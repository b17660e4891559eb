#pragma once

// The code of one walk operation over its lanes, shared by a single
// program's run (run_walk.cpp) and the lane kernels (lane_kernels.cpp);
// with what the compiled-walk files tell each other.

#include <cmath>
#include <cstring>

#include "compiled_walk.h"
#include "UKT_Mk7_Filter.h"
#include "envelope.h"
#include "keyboard.h"
#include "lfo.h"
#include "rate.h"
#include "simple_modules.h"
#include "vca.h"
#include "vco.h"

// The VCO output bit (DIRTY_PULSE or DIRTY_SAW) an operation generates, or 0
// (compile_walk.cpp).
int generated_vco_bit(const walk_op& o);

// Whether the vector (AVX2) lane kernels are the set in use, and the kernel
// of the set in use for an operation of this shape over `lane_count` lanes
// (lane_kernels.cpp).
bool lane_kernels_avx2();
walk_lanes::kernel lane_kernel_for(const walk_op& shape, int lane_count);
// Whether the operations of `lane_count` lanes run in one function,
// run_lane_ops, instead of one call of each kernel; the code that tells it
// how to run an operation of this shape. run_lane_ops runs the operations
// up to the one coded CODE_END (or, with `thread`, first sets their
// entries).
bool lane_ops_in_one_function(int lane_count);
int lane_kernel_code(const walk_op& shape);
void run_lane_ops(walk_lanes::lane_op* ops, int lane_count, bool thread);
// The code under which a lone lane runs `count` operations as one, the
// first's (the others are passed over): a record's BEGIN, its one take and
// its FINISH (no process callback), or with four a leaf of no output (GEN_ZERO)
// between the take and the finish, keeping the record's output and CV sum
// out of the register rows; CODE_END where these shapes have none. The caller
// sees to the registers (walk_lanes::fuse_lone_runs). Lanes on the vector
// kernels run the same runs under the same codes (walk_lanes::fuse_lane_runs).
int lone_fused_code(const walk_op* run, int count);
// The same for five operations: a record's BEGIN, a run of three that
// lone_fused_code fuses as its one take, and its FINISH (no process
// callback).
int lone_nested_code(const walk_op* run);
// The code under which a lone lane runs a FINISH (a sum term, no CV sum
// left out) and the FINISH right after it whose input is that sum as one;
// CODE_END where these shapes have none. The caller sees to the registers
// (walk_lanes::fuse_lone_runs).
int lone_finish_pair_code(const walk_op& first, const walk_op& second);
// The code under which a lone lane runs a record's BEGIN, a steady span
// right after it that sums into it, and its FINISH (no process callback)
// right after the span as one while the span stands, the BEGIN's; CODE_END
// where these shapes have none. The caller sees to the registers
// (walk_lanes::fuse_lone_runs).
int lone_span_fused_code(const walk_op& begin, const walk_op& finish);
// The code that runs as `code` does in a lone lane but where the sum its
// (outer) finish adds a term to starts at that term (+0 plus the term), as
// though set to 0 just before, where it moves apart too; CODE_END where
// that code has none. The caller drops the operation that set the sum to 0
// (walk_lanes::drop_lone_zeroing).
int lone_fresh_code(int code);
// A lone lane's code that sets its filter's cut-off from the CV sum in its
// rows.a (the record's set callback where the sum moved, as the filter's
// finish would), placed where that sum is complete
// (walk_lanes::place_lone_cutoff).
int lone_cutoff_code();
// Whether a lone lane's code is the filter's finish (with a CV sum).
bool lone_filter_finish_code(int code);
// The places a lone lane's code runs from its own as one: 1 for an
// operation alone, 0 up to the finish after its steady span.
int lone_code_reach(int code);
// Whether that kernel keeps the operation's settled outputs from one frame
// to the next while its inputs do not move (walk_rows::inputs_at), given
// the rows keep them (walk_rows::cached).
bool lane_kernel_keeps_leaf_output(const walk_op& shape, int lane_count);
// Whether that kernel keeps its lanes' VCA gains from one frame to the next
// (walk_rows::vca_gains).
bool lane_kernel_keeps_vca_gains(const walk_op& shape, int lane_count);

namespace walk_code {
#define WALK_INLINE __attribute__((always_inline)) inline

using lane_ref = walk_ref;

template <walk_op::gen_kind G>
WALK_INLINE float generated(const lane_ref& x)
{
    void* object = x.object;
    if constexpr (G == walk_op::GEN_NONE || G == walk_op::GEN_ZERO)
        return 0.0f;
    else if constexpr (G == walk_op::GEN_VCO_SQUARE)
        return static_cast<vco*>(object)->square();
    else if constexpr (G == walk_op::GEN_VCO_SAW)
        return static_cast<vco*>(object)->saw();
    else if constexpr (G == walk_op::GEN_VCO_SINE)
        return static_cast<vco*>(object)->sine();
    else if constexpr (G == walk_op::GEN_VCO_TRIANGLE)
        return static_cast<vco*>(object)->triangle();
    else if constexpr (G == walk_op::GEN_KBD_CV)
        return kbd_cv_output(static_cast<const kbd_cv*>(object));
    else if constexpr (G == walk_op::GEN_ENVELOPE)
        return static_cast<const envelope*>(object)->level();
    else if constexpr (G == walk_op::GEN_ENV_GATE)
        return static_cast<const env_gate*>(object)->level;
    else if constexpr (G == walk_op::GEN_KBD_GATE)
        return kbd_gate_output(static_cast<const kbd_gate*>(object));
    else if constexpr (G == walk_op::GEN_VOLTAGE)
        return static_cast<const voltage*>(object)->volts;
    else if constexpr (G == walk_op::GEN_LFO_SINE)
        return do_lfo_sin(static_cast<lfo*>(object));
    else if constexpr (G == walk_op::GEN_LFO_SQUARE)
        return do_lfo_sqr(static_cast<lfo*>(object));
    else if constexpr (G == walk_op::GEN_LFO_TRIANGLE)
        return do_lfo_tri(static_cast<lfo*>(object));
    else
        return x.record->generate(object, x.via->selector);
}

// Calls f.template operator()<G>() for the operation's generate kind.
template <typename F>
WALK_INLINE void with_generate(walk_op::gen_kind g, F&& f)
{
    switch (g) {
    case walk_op::GEN_NONE: f.template operator()<walk_op::GEN_NONE>(); break;
    case walk_op::GEN_VCO_SQUARE: f.template operator()<walk_op::GEN_VCO_SQUARE>(); break;
    case walk_op::GEN_VCO_SAW: f.template operator()<walk_op::GEN_VCO_SAW>(); break;
    case walk_op::GEN_VCO_SINE: f.template operator()<walk_op::GEN_VCO_SINE>(); break;
    case walk_op::GEN_VCO_TRIANGLE: f.template operator()<walk_op::GEN_VCO_TRIANGLE>(); break;
    case walk_op::GEN_ZERO: f.template operator()<walk_op::GEN_ZERO>(); break;
    case walk_op::GEN_KBD_CV: f.template operator()<walk_op::GEN_KBD_CV>(); break;
    case walk_op::GEN_ENVELOPE: f.template operator()<walk_op::GEN_ENVELOPE>(); break;
    case walk_op::GEN_ENV_GATE: f.template operator()<walk_op::GEN_ENV_GATE>(); break;
    case walk_op::GEN_KBD_GATE: f.template operator()<walk_op::GEN_KBD_GATE>(); break;
    case walk_op::GEN_VOLTAGE: f.template operator()<walk_op::GEN_VOLTAGE>(); break;
    case walk_op::GEN_LFO_SINE: f.template operator()<walk_op::GEN_LFO_SINE>(); break;
    case walk_op::GEN_LFO_SQUARE: f.template operator()<walk_op::GEN_LFO_SQUARE>(); break;
    case walk_op::GEN_LFO_TRIANGLE: f.template operator()<walk_op::GEN_LFO_TRIANGLE>(); break;
    default: f.template operator()<walk_op::GEN_OTHER>(); break;
    }
}

template <walk_op::proc_kind P>
WALK_INLINE float processed(const lane_ref& x, float out)
{
    if constexpr (P == walk_op::PROC_NONE)
        return out;
    else if constexpr (P == walk_op::PROC_FILTER)
        return static_cast<UKT_Mk7_Filter*>(x.object)->process(out);
    else if constexpr (P == walk_op::PROC_VCA)
        return vca_output(static_cast<const vca*>(x.object), out);
    else if constexpr (P == walk_op::PROC_INVERTER)
        return inverted(out);
    else
        return x.record->process(x.record->object, out);
}

template <typename F>
WALK_INLINE void with_process(walk_op::proc_kind p, F&& f)
{
    switch (p) {
    case walk_op::PROC_NONE: f.template operator()<walk_op::PROC_NONE>(); break;
    case walk_op::PROC_FILTER: f.template operator()<walk_op::PROC_FILTER>(); break;
    case walk_op::PROC_VCA: f.template operator()<walk_op::PROC_VCA>(); break;
    case walk_op::PROC_INVERTER: f.template operator()<walk_op::PROC_INVERTER>(); break;
    default: f.template operator()<walk_op::PROC_OTHER>(); break;
    }
}

// A new CV sum: the set callback, and the sum kept.
WALK_INLINE void set_cv(synth_module* r, float cv)
{
    if (const set_fn set = r->set)
        set(r->object, cv);
    r->last_cv = cv;
}

// The set callback when the CV sum moved. Counted: a single program's change,
// noted in its engine's count (`changes`) for the lanes' copies of the sums
// (lanes keep those copies up to date themselves).
template <bool Counted>
WALK_INLINE void take_cv(const lane_ref& x, float cv, std::uint64_t* changes = nullptr)
{
    if (std::fabs(cv - x.record->last_cv) > 1e-6f) [[unlikely]] {
        set_cv(x.record, cv);
        if constexpr (Counted)
            ++*changes;
    }
}

// Done flag (lanes leave it owed), cached output; the output as the pulling
// signal carries it.
template <bool WriteDone>
WALK_INLINE float settle(const lane_ref& x, float out)
{
    if constexpr (WriteDone)
        *x.done = 1;
    const float cached = flush_denormal(out);
    x.record->cached_output = cached;
    return cached * x.via->value;
}

// Calls f.template operator()<cv_zero, assign>().
template <typename F>
WALK_INLINE void with_finish_form(bool cv_zero, bool assign, F&& f)
{
    if (cv_zero) {
        if (assign)
            f.template operator()<true, true>();
        else
            f.template operator()<true, false>();
    } else {
        if (assign)
            f.template operator()<false, true>();
        else
            f.template operator()<false, false>();
    }
}

using filter_batch_fn = void (*)(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n);

// The filters of all lanes at once when the kernels allow it (set with the
// kernels, lane_kernels.cpp).
extern filter_batch_fn filter_batch;
// A lone voice's filter, of the kernel set in use (set with the kernels).
extern float (*filter_one)(UKT_Mk7_Filter* filter, float input);
// The same with its cut-off CV moved to cv first (setFreqVoltage).
extern float (*filter_one_moved)(UKT_Mk7_Filter* filter, float input, float cv);

// A register row set to 0, in line (a loop or memset of it became a call).
template <int Stride>
WALK_INLINE void zero_row(float* row)
{
    if constexpr (Stride == 16) {
        typedef float four __attribute__((vector_size(16), aligned(4)));
        four* const q = reinterpret_cast<four*>(row);
        q[0] = q[1] = q[2] = q[3] = four{};
    } else {
        for (int l = 0; l < Stride; ++l)
            row[l] = 0.0f;
    }
}

// One operation over its lanes: K, G, P, CvZero and Assign are the shape's
// kind, generate and process kinds and finish form, Stride the distance
// between register rows (1: one lane, its filter run on its own). A program
// run alone (Alone) writes its done flags and counts its CV sum changes;
// lanes, one lane too, leave the flags owed and keep their own copies.
template <int Stride, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign,
          bool Alone = Stride == 1>
WALK_INLINE void run_op(const walk_rows& rows, const lane_ref* x, int lanes)
{
    constexpr bool WRITE_DONE = Alone;
    if constexpr (K == walk_op::BEGIN) {
        float* const gen = rows.a;
        for (int l = 0; l < lanes; ++l)
            gen[l] = generated<G>(x[l]);
        zero_row<Stride>(rows.dst);
    } else if constexpr (K == walk_op::GENERATE && (G == walk_op::GEN_NONE || G == walk_op::GEN_ZERO)) {
        zero_row<Stride>(rows.dst);
    } else if constexpr (K == walk_op::GENERATE) {
        float* const to = rows.dst;
        for (int l = 0; l < lanes; ++l)
            to[l] = generated<G>(x[l]);
    } else if constexpr (K == walk_op::TAKE) {
        float* const to = rows.dst;
        for (int l = 0; l < lanes; ++l)
            to[l] += flush_denormal(generated<G>(x[l])) * x[l].via->value;
    } else if constexpr (K == walk_op::TAKE_KEEP) {
        float* const to = rows.dst;
        float* const keep = rows.b;
        for (int l = 0; l < lanes; ++l) {
            const float g = flush_denormal(generated<G>(x[l]));
            keep[l] = g;
            to[l] += g * x[l].via->value;
        }
    } else if constexpr (K == walk_op::TAKE_KEPT) {
        float* const to = rows.dst;
        const float* const kept = rows.a;
        for (int l = 0; l < lanes; ++l)
            to[l] += kept[l] * x[l].via->value;
    } else if constexpr (K == walk_op::TAKE_CACHED) {
        float* const to = rows.dst;
        for (int l = 0; l < lanes; ++l)
            to[l] += x[l].record->cached_output * x[l].via->value;
    } else if constexpr (K == walk_op::FINISH && Stride != 1 && P == walk_op::PROC_FILTER) {
        // Every lane's set callback first, then the filters together. (The
        // array starts cleared: GCC cannot see that the batch reads only
        // the lanes filled.)
        UKT_Mk7_Filter* filters[MAX_WALK_LANES] = {};
        float out[MAX_WALK_LANES];
        const float* const cv = rows.a;
        for (int l = 0; l < lanes; ++l) {
            take_cv<WRITE_DONE>(x[l], CvZero ? 0.0f : cv[l], rows.cv_changes);
            filters[l] = static_cast<UKT_Mk7_Filter*>(x[l].object);
        }
        filter_batch(filters, rows.b, out, lanes);
        float* const to = rows.dst;
        for (int l = 0; l < lanes; ++l) {
            const float y = settle<WRITE_DONE>(x[l], out[l]);
            if (Assign)
                to[l] = y;
            else
                to[l] += y;
        }
    } else if constexpr (K == walk_op::FINISH) {
        const float* const cv = rows.a;
        const float* const in = rows.b;
        float* const to = rows.dst;
        for (int l = 0; l < lanes; ++l) {
            take_cv<WRITE_DONE>(x[l], CvZero ? 0.0f : cv[l], rows.cv_changes);
            const float y = settle<WRITE_DONE>(x[l], processed<P>(x[l], in[l]));
            if (Assign)
                to[l] = y;
            else
                to[l] += y;
        }
    } else {  // LEAF, LEAF_KEEP
        float* const to = rows.dst;
        for (int l = 0; l < lanes; ++l) {
            const float out = generated<G>(x[l]);
            take_cv<WRITE_DONE>(x[l], 0.0f, rows.cv_changes);
            const float y = settle<WRITE_DONE>(x[l], processed<P>(x[l], out));
            if (Assign)
                to[l] = y;
            else
                to[l] += y;
            if constexpr (K == walk_op::LEAF_KEEP)
                rows.b[l] = flush_denormal(generated<G>(x[l]));
        }
    }
}

// Calls f.template operator()<K, G, P, CvZero, Assign>() for the shape; the
// arguments an operation kind does not use are fixed, so that each kind has
// only the variants it needs.
template <typename Shape, typename F>
WALK_INLINE void with_op(const Shape& shape, F&& f)
{
    // The kinds that vary only by what generates.
    const auto by_generate = [&]<walk_op::op_kind K>() __attribute__((always_inline)) {
        with_generate(shape.gen, [&]<walk_op::gen_kind G>() __attribute__((always_inline)) {
            f.template operator()<K, G, walk_op::PROC_NONE, false, false>();
        });
    };
    switch (shape.kind) {
    case walk_op::BEGIN: by_generate.template operator()<walk_op::BEGIN>(); break;
    case walk_op::GENERATE: by_generate.template operator()<walk_op::GENERATE>(); break;
    case walk_op::TAKE: by_generate.template operator()<walk_op::TAKE>(); break;
    case walk_op::TAKE_KEEP: by_generate.template operator()<walk_op::TAKE_KEEP>(); break;
    case walk_op::TAKE_CACHED:
        f.template operator()<walk_op::TAKE_CACHED, walk_op::GEN_NONE, walk_op::PROC_NONE, false, false>();
        break;
    case walk_op::TAKE_KEPT:
        f.template operator()<walk_op::TAKE_KEPT, walk_op::GEN_NONE, walk_op::PROC_NONE, false, false>();
        break;
    case walk_op::FINISH:
        with_process(shape.proc, [&]<walk_op::proc_kind P>() __attribute__((always_inline)) {
            with_finish_form(shape.cv_zero, shape.assign, [&]<bool CvZero, bool Assign>()
                                                              __attribute__((always_inline)) {
                f.template operator()<walk_op::FINISH, walk_op::GEN_NONE, P, CvZero, Assign>();
            });
        });
        break;
    case walk_op::LEAF:
        // Only the leaves compile_walk lets through.
        with_generate(shape.gen, [&]<walk_op::gen_kind G>() __attribute__((always_inline)) {
            with_process(shape.proc, [&]<walk_op::proc_kind P>() __attribute__((always_inline)) {
                if constexpr (leaf_kinds_have_code(G, P)) {
                    if (shape.assign)
                        f.template operator()<walk_op::LEAF, G, P, false, true>();
                    else
                        f.template operator()<walk_op::LEAF, G, P, false, false>();
                }
            });
        });
        break;
    case walk_op::LEAF_KEEP:  // (no process callback)
        with_generate(shape.gen, [&]<walk_op::gen_kind G>() __attribute__((always_inline)) {
            if (shape.assign)
                f.template operator()<walk_op::LEAF_KEEP, G, walk_op::PROC_NONE, false, true>();
            else
                f.template operator()<walk_op::LEAF_KEEP, G, walk_op::PROC_NONE, false, false>();
        });
        break;
    }
}
}  // namespace walk_code
