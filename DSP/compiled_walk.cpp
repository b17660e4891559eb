#include "compiled_walk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <immintrin.h>

#include "UKT_Mk7_Filter.h"
#include "filter_lanes.h"
#include "envelope.h"
#include "internal_clock.h"
#include "keyboard.h"
#include "lfo.h"
#include "module_types.h"
#include "rate.h"
#include "reverb.h"
#include "simple_modules.h"
#include "vca.h"
#include "vco.h"
#include "vco_lanes.h"

// ---- Paths ----------------------------------------------------------------

namespace {
walk_path path_from_environment()
{
    const char* v = std::getenv("SORVELIN_ENGINE_PATH");
    if (v && std::strcmp(v, "replay") == 0)
        return walk_path::replay;
    if (v && std::strcmp(v, "compiled") == 0)
        return walk_path::compiled;
    return walk_path::lanes;
}

walk_path chosen_path = path_from_environment();
}  // namespace

walk_path current_walk_path() { return chosen_path; }
void set_walk_path(walk_path path) { chosen_path = path; }

const char* walk_path_name(walk_path path)
{
    switch (path) {
    case walk_path::replay: return "replay";
    case walk_path::compiled: return "compiled";
    default: return "lanes";
    }
}

// ---- Compiling --------------------------------------------------------------

namespace {
walk_op::gen_kind generate_kind(generate_fn f, int selector)
{
    if (!f)
        return walk_op::GEN_NONE;
    if (f == vco_generate_stub) {
        switch (selector) {
        case 4:
        case 6: return walk_op::GEN_VCO_SQUARE;
        case 2: return walk_op::GEN_VCO_SAW;
        case 1: return walk_op::GEN_VCO_SINE;
        case 5: return walk_op::GEN_VCO_TRIANGLE;
        default: return walk_op::GEN_ZERO;
        }
    }
    if (f == vco_pw_stub)
        return walk_op::GEN_ZERO;
    if (f == do_kbd_cv)
        return walk_op::GEN_KBD_CV;
    if (f == do_ar || f == do_adsr)
        return walk_op::GEN_ENVELOPE;
    if (f == do_env_gate)
        return walk_op::GEN_ENV_GATE;
    if (f == do_kbd_gate)
        return walk_op::GEN_KBD_GATE;
    if (f == do_voltage)
        return walk_op::GEN_VOLTAGE;
    if (f == lfo_generate_stub) {
        switch (selector) {
        case 1: return walk_op::GEN_LFO_SINE;
        case 4: return walk_op::GEN_LFO_SQUARE;
        case 5: return walk_op::GEN_LFO_TRIANGLE;
        default: return walk_op::GEN_ZERO;  // no wave there
        }
    }
    return walk_op::GEN_OTHER;
}

walk_op::proc_kind process_kind(process_fn f)
{
    if (!f)
        return walk_op::PROC_NONE;
    if (f == filter_process_stub)
        return walk_op::PROC_FILTER;
    if (f == do_vca)
        return walk_op::PROC_VCA;
    if (f == do_inverter)
        return walk_op::PROC_INVERTER;
    return walk_op::PROC_OTHER;
}

}  // namespace

// These touch only the record's object, and a shared module's generate gives
// every voice the same value within a frame.
bool callbacks_are_the_types(const synth_module* r)
{
    const module_type_info info = module_type_callbacks(r->type);
    const generate_fn g = r->generate;
    const bool generate_ok = g == nullptr || g == info.generate ||
                             (r->type == 14 && g == do_internal_clock_midi) ||
                             (r->type == 27 && g == lfo_generate_stub_midi);
    const set_fn s = r->set;
    const process_fn p = r->process;
    return generate_ok && (s == nullptr || s == info.set) && (p == nullptr || p == info.process);
}

namespace {
struct compiler {
    walk_program& program;
    int* done;
    bool full = false;


    walk_op* emit(walk_op::op_kind kind, synth_module* r, const ukt_signal* via, std::uint16_t dst)
    {
        if (program.op_count == walk_program::MAX_OPS) {
            full = true;
            return nullptr;
        }
        walk_op& o = program.ops[program.op_count++];
        o = walk_op{};
        o.kind = kind;
        o.dst = dst;
        if (dst + 1 > program.register_count)
            program.register_count = dst + 1;
        if (r) {
            o.at.record = r;
            o.object = r->object;
            o.at.object = r->object;
            o.at.done = done + r->index;
            o.generate = r->generate;
            o.set = r->set;
            o.process = r->process;
            o.proc = process_kind(o.process);
            if (!callbacks_are_the_types(r))
                program.lane_safe = false;
        }
        if (via) {
            o.at.via = via;
            o.selector = via->selector;
            o.gen = generate_kind(o.generate, o.selector);
        }
        return &o;
    }
};
}  // namespace

namespace {
// Generators whose output within a frame only their own record's callbacks
// can change: reads of their objects, and the VCO outputs, made once a frame.
bool generated_once_a_frame(walk_op::gen_kind g)
{
    switch (g) {
    case walk_op::GEN_VCO_SQUARE:
    case walk_op::GEN_VCO_SAW:
    case walk_op::GEN_VCO_SINE:
    case walk_op::GEN_VCO_TRIANGLE:
    case walk_op::GEN_KBD_CV:
    case walk_op::GEN_ENVELOPE:
    case walk_op::GEN_ENV_GATE:
    case walk_op::GEN_KBD_GATE:
    case walk_op::GEN_VOLTAGE:
        return true;
    default:
        return false;
    }
}

// The VCO output bit (DIRTY_PULSE or DIRTY_SAW) an operation generates, or 0:
// squares and sawtooths, by the kinds that call generate (a finish reads its
// record's output from a register instead).
int generated_vco_bit(const walk_op& o)
{
    const bool generates = o.kind == walk_op::BEGIN || o.kind == walk_op::GENERATE || o.kind == walk_op::TAKE ||
                           o.kind == walk_op::TAKE_KEEP || o.kind == walk_op::LEAF ||
                           o.kind == walk_op::LEAF_KEEP;
    if (!generates)
        return 0;
    return o.gen == walk_op::GEN_VCO_SQUARE ? vco::DIRTY_PULSE : o.gen == walk_op::GEN_VCO_SAW ? vco::DIRTY_SAW : 0;
}

// A record's output taken again later in the walk, with none of its own
// callbacks run in between (its FINISH or LEAF), is the value the first take
// generated: that take keeps it in a register of its own and the later ones
// read it. So is the output after a leaf of the record (which runs no
// process callback): the leaf keeps what its record generates once its own
// callbacks have run. Only where every callback touches only its own object.
void keep_repeated_takes(walk_program& program)
{
    if (!program.lane_safe)
        return;
    for (int k = 0; k < program.op_count; ++k) {
        walk_op& first = program.ops[k];
        const bool take = first.kind == walk_op::TAKE;
        // (Not a VCO's output: the lanes account for those generated.)
        const bool vco_output = first.gen == walk_op::GEN_VCO_SQUARE || first.gen == walk_op::GEN_VCO_SAW ||
                                first.gen == walk_op::GEN_VCO_SINE || first.gen == walk_op::GEN_VCO_TRIANGLE;
        const bool leaf = first.kind == walk_op::LEAF && first.proc == walk_op::PROC_NONE && !vco_output;
        if (!(take || leaf) || !generated_once_a_frame(first.gen))
            continue;
        int kept = -1;
        for (int j = k + 1; j < program.op_count; ++j) {
            walk_op& later = program.ops[j];
            if (later.at.record != first.at.record)
                continue;
            if (later.kind == walk_op::FINISH || later.kind == walk_op::LEAF)
                break;
            if (later.kind != walk_op::TAKE || later.selector != first.selector)
                continue;
            if (kept < 0) {
                if (program.register_count >= walk_program::MAX_REGISTERS)
                    return;
                kept = program.register_count++;
                first.kind = take ? walk_op::TAKE_KEEP : walk_op::LEAF_KEEP;
                first.b = std::uint16_t(kept);
            }
            later.kind = walk_op::TAKE_KEPT;
            later.gen = walk_op::GEN_NONE;
            later.a = std::uint16_t(kept);
        }
    }
}
}  // namespace

std::uint64_t next_program_version()
{
    static std::atomic<std::uint64_t> versions{0};
    return versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void compile_walk(const pull_plan& plan, int* done, walk_program& program)
{
    program.usable = false;
    program.version = next_program_version();
    program.lane_safe = true;
    program.op_count = 0;
    program.register_count = 1;
    compiler c{program, done};
    // The registers of each open level of the walk: two per level, which
    // serve as the CV sum, the generated output and the audio sum (that
    // starts from the generated output) by renaming, without copies.
    struct level {
        std::uint16_t sum;  // the sum being made: CV inputs, then audio inputs
        std::uint16_t gen;  // the generated output, until the audio sum starts there
        std::uint16_t cv;   // the complete CV sum
        bool has_cv;        // began with a CV sum (BEGIN), else its CV is 0
    };
    level levels[MAX_GRAPH_RECORDS + 2];
    int depth = 0;  // level 0 is the pull's caller; register 0 its result
    levels[0] = {0, 1, 1, false};
    for (int k = 0; k < plan.step_count && !c.full; ++k) {
        const pull_plan::step& s = plan.steps[k];
        synth_module* r = s.record;
        const bool opens = s.kind == pull_plan::BEGIN || s.kind == pull_plan::BEGIN_AUDIO;
        if ((opens && depth + 1 > MAX_GRAPH_RECORDS) || (!opens && s.kind != pull_plan::TAKE &&
                                                          s.kind != pull_plan::LEAF && depth < 1)) {
            c.full = true;
            break;
        }
        switch (s.kind) {
        case pull_plan::TAKE:
            c.emit(r->generate ? walk_op::TAKE : walk_op::TAKE_CACHED, r, s.via, levels[depth].sum);
            break;
        case pull_plan::BEGIN: {
            ++depth;
            const auto x = std::uint16_t(2 * depth), y = std::uint16_t(2 * depth + 1);
            levels[depth] = {x, y, x, true};
            if (walk_op* o = c.emit(walk_op::BEGIN, r, s.via, x)) {
                o->a = y;
                program.register_count = std::max<int>(program.register_count, y + 1);
            }
            break;
        }
        case pull_plan::BEGIN_AUDIO: {
            ++depth;
            const auto x = std::uint16_t(2 * depth), y = std::uint16_t(2 * depth + 1);
            levels[depth] = {x, y, y, false};
            c.emit(walk_op::GENERATE, r, s.via, x);
            break;
        }
        case pull_plan::CV_DONE:
            levels[depth].cv = levels[depth].sum;
            levels[depth].sum = levels[depth].gen;
            break;
        case pull_plan::FINISH:
        case pull_plan::FINISH_CV:
            if (walk_op* o = c.emit(walk_op::FINISH, r, s.via, levels[depth - 1].sum)) {
                const level& l = levels[depth];
                if (s.kind == pull_plan::FINISH_CV) {
                    o->a = l.sum;
                    o->b = l.gen;
                } else {
                    o->a = l.cv;
                    o->b = l.sum;
                    o->cv_zero = !l.has_cv;
                }
                o->assign = depth - 1 == 0;
            }
            --depth;
            break;
        case pull_plan::LEAF:
            if (walk_op* o = c.emit(walk_op::LEAF, r, s.via, levels[depth].sum))
                o->assign = depth == 0;
            break;
        }
    }
    if (c.full || depth != 0 || program.op_count == 0 || program.register_count > walk_program::MAX_REGISTERS)
        return;
    keep_repeated_takes(program);
    std::uint64_t h = 1469598103934665603ull;
    program.done_count = 0;
    for (int k = 0; k < program.op_count; ++k) {
        const walk_op& o = program.ops[k];
        h = (h ^ o.shape()) * 1099511628211ull;
        if (o.kind == walk_op::FINISH || o.kind == walk_op::LEAF || o.kind == walk_op::LEAF_KEEP)
            program.done_indices[program.done_count++] = std::uint16_t(o.at.record->index);
    }
    std::sort(program.done_indices, program.done_indices + program.done_count, std::greater<>());
    program.generates_once = true;
    for (int k = 0; k < program.op_count && program.generates_once; ++k) {
        const walk_op& o = program.ops[k];
        if (!generated_vco_bit(o))
            continue;
        for (int j = 0; j < k; ++j)
            if (generated_vco_bit(program.ops[j]) == generated_vco_bit(o) && program.ops[j].object == o.object)
                program.generates_once = false;
    }
    program.shape_hash = h;
    program.usable = true;
}

bool same_walk_shape(const walk_program& x, const walk_program& y)
{
    if (x.shape_hash != y.shape_hash || x.op_count != y.op_count)
        return false;
    for (int k = 0; k < x.op_count; ++k)
        if (x.ops[k].shape() != y.ops[k].shape())
            return false;
    return true;
}

// ---- Running ------------------------------------------------------------------

namespace {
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
        return static_cast<const envelope*>(object)->level;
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
// noted in record_cv_changes for the lanes' copies of the sums (lanes keep
// those copies up to date themselves).
template <bool Counted>
WALK_INLINE void take_cv(const lane_ref& x, float cv)
{
    if (std::fabs(cv - x.record->last_cv) > 1e-6f) [[unlikely]] {
        set_cv(x.record, cv);
        if constexpr (Counted)
            record_cv_changes.fetch_add(1, std::memory_order_relaxed);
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

// The filters of all lanes at once when the kernels allow it.
filter_batch_fn filter_batch = nullptr;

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
// between register rows. A single program (Stride 1) writes its done flags;
// lanes leave them owed.
template <int Stride, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
WALK_INLINE void run_op(const walk_rows& rows, const lane_ref* x, int lanes)
{
    constexpr bool WRITE_DONE = Stride == 1;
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
            take_cv<WRITE_DONE>(x[l], CvZero ? 0.0f : cv[l]);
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
            take_cv<WRITE_DONE>(x[l], CvZero ? 0.0f : cv[l]);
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
            take_cv<WRITE_DONE>(x[l], 0.0f);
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
        with_generate(shape.gen, [&]<walk_op::gen_kind G>() __attribute__((always_inline)) {
            with_process(shape.proc, [&]<walk_op::proc_kind P>() __attribute__((always_inline)) {
                if (shape.assign)
                    f.template operator()<walk_op::LEAF, G, P, false, true>();
                else
                    f.template operator()<walk_op::LEAF, G, P, false, false>();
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

// The generated outputs of W lanes; eight VCOs' squares and saws as vectors.
// With a row, those go to it instead of the VCOs' own copies (walk_lanes::
// generated_bits).
// `base` is the first lane's index in the operation (see walk_rows::phasors).
template <int W, walk_op::gen_kind G>
__attribute__((target("avx2"))) WALK_INLINE typename lane_vector<W>::type generated_lanes(const lane_ref* xs,
                                                                                          const walk_rows& rows,
                                                                                          int base,
                                                                                          float* row = nullptr)
{
    const auto vco_at = [xs](int i) __attribute__((always_inline)) { return static_cast<vco*>(xs[i].object); };
    const vco_lane_rows at{rows.phasors, rows.pulses, rows.saws, nullptr, rows.rows_lane + base};
    if constexpr (W == 8 && G == walk_op::GEN_VCO_SQUARE)
        return vco_lanes::square_eight(vco_at, row, at);
    else if constexpr (W == 8 && G == walk_op::GEN_VCO_SAW)
        return vco_lanes::saw_eight(vco_at, row, at);
    else
        return lanes_of<W>([&](int i) { return generated<G>(xs[i]); });
}

// One bit per lane of a comparison's result.
__attribute__((target("avx2"))) WALK_INLINE int lane_bits(lane_vector<8>::mask m)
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
                                                       const float* gains, float* cached_row)
{
    const typename lane_vector<W>::type cached = flush_lanes(out);
    if (cached_row) [[likely]] {
        store_row<W>(cached_row, cached);
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i)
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

// The instrument's full polyphony, the common case, gets kernels of its own
// with the lane count fixed (no loops over the lanes).
constexpr int FULL_LANES = 9;

// N, when not 0, is the number of lanes known when compiling.
template <int W, int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2"))) WALK_INLINE void run_op_vector(const walk_rows& rows, const lane_ref* x,
                                                               int lane_count)
{
    const int lanes = N ? N : lane_count;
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
            for (; base + W <= lanes; base += W) {
                const lane_ref* const xs = x + base;
                store_row<W>(out + base, generated_lanes<W, G>(xs, rows, base, cached_row_at(rows, base)));
            }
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
        float out[MAX_WALK_LANES];
        for (int l = 0; l < lanes; ++l) {
            take_cv<false>(x[l], CvZero ? 0.0f : rows.a[l]);
            // The lanes' copy of the sum kept, as the vector finishes keep it.
            rows.last_cv[l] = x[l].record->last_cv;
            filters[l] = static_cast<UKT_Mk7_Filter*>(x[l].object);
        }
        filter_batch(filters, rows.b, out, lanes);
        float* const to = rows.dst;
        for (; base + W <= lanes; base += W) {
            V y = settle_lanes<W>(x + base, load_row<W>(out + base), rows.gain + base, cached_row_at(rows, base));
            if (!Assign)
                y += load_row<W>(to + base);
            store_row<W>(to + base, y);
        }
        for (; base < lanes; ++base) {
            const float y = settle<false>(x[base], out[base]);
            if (Assign)
                to[base] = y;
            else
                to[base] += y;
        }
        return;
    }
    if constexpr (VECTOR) {
        float* const to = rows.dst;
        for (; base + W <= lanes; base += W) {
            const lane_ref* const xs = x + base;
            V y;
            if constexpr (K == walk_op::TAKE) {
                const V g = generated_lanes<W, G>(xs, rows, base, cached_row_at(rows, base));
                y = flush_lanes(g) * load_row<W>(rows.gain + base);
            } else if constexpr (K == walk_op::TAKE_KEEP) {
                const V g = flush_lanes(generated_lanes<W, G>(xs, rows, base, cached_row_at(rows, base)));
                store_row<W>(rows.b + base, g);
                y = g * load_row<W>(rows.gain + base);
            } else if constexpr (K == walk_op::TAKE_KEPT) {
                y = load_row<W>(rows.a + base) * load_row<W>(rows.gain + base);
            } else if constexpr (K == walk_op::TAKE_CACHED) {
                y = lanes_of<W>([&](int i) { return xs[i].record->cached_output; }) *
                    load_row<W>(rows.gain + base);
            } else {
                V out;
                if constexpr (LEAF)
                    out = generated_lanes<W, G>(xs, rows, base);
                V cv{};
                if constexpr (K == walk_op::FINISH && !CvZero)
                    cv = load_row<W>(rows.a + base);
                const V last = load_row<W>(rows.last_cv + base);
                // |cv - last| > 1e-6, the sign bit cleared as fabs does.
                const M moved = reinterpret_cast<V>(reinterpret_cast<M>(cv - last) & 0x7fffffff) > 1e-6f;
                const int bits = lane_bits(moved);
                if (bits) [[unlikely]]
                    set_moved_lanes(xs, K == walk_op::FINISH && !CvZero ? rows.a + base : nullptr,
                                    rows.last_cv + base, bits);
                if constexpr (K == walk_op::LEAF_KEEP)  // generated again after any callback
                    store_row<W>(rows.b + base, flush_lanes(bits ? generated_lanes<W, G>(xs, rows, base) : out));
                if constexpr (!LEAF)
                    out = load_row<W>(rows.b + base);
                if constexpr (P != walk_op::PROC_NONE)
                    out = lanes_of<W>([&](int i) { return processed<P>(xs[i], out[i]); });
                y = settle_lanes<W>(xs, out, rows.gain + base, cached_row_at(rows, base));
            }
            if (TAKES || !Assign)
                y += load_row<W>(to + base);
            store_row<W>(to + base, y);
        }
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
// Generate and process kinds whose inlined code calls nothing.
template <walk_op::gen_kind G, walk_op::proc_kind P>
constexpr bool calls_nothing =
    (G == walk_op::GEN_NONE || G == walk_op::GEN_ZERO || G == walk_op::GEN_KBD_CV || G == walk_op::GEN_ENVELOPE ||
     G == walk_op::GEN_ENV_GATE || G == walk_op::GEN_KBD_GATE || G == walk_op::GEN_VOLTAGE) &&
    (P == walk_op::PROC_NONE || P == walk_op::PROC_VCA || P == walk_op::PROC_INVERTER);

template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2"), noinline)) void lane_kernel_avx2_general(const walk_rows& rows, const lane_ref* x,
                                                                        int lanes)
{
    run_op_vector<8, N, K, G, P, CvZero, Assign>(rows, x, lanes);
}

// One bit for each of the first eight lanes whose CV sum moved from the
// lanes' copy; without a CV the sums are 0.
template <bool HasCv>
__attribute__((target("avx2"))) WALK_INLINE int eight_moved(const walk_rows& rows)
{
    using V = lane_vector<8>::type;
    using M = lane_vector<8>::mask;
    const V cv = HasCv ? load_row<8>(rows.a) : V{};
    return lane_bits(reinterpret_cast<V>(reinterpret_cast<M>(cv - load_row<8>(rows.last_cv)) & 0x7fffffff) > 1e-6f);
}

// Whether no CV sum of nine lanes moved (the ninth checked as the scalar
// code checks it).
template <bool HasCv>
__attribute__((target("avx2"))) WALK_INLINE bool nine_cvs_still(const walk_rows& rows, const lane_ref* x)
{
    const float last_cv = HasCv ? rows.a[8] : 0.0f;
    return eight_moved<HasCv>(rows) == 0 && std::fabs(last_cv - x[8].record->last_cv) <= 1e-6f;
}

// Nine lanes' outputs settled and summed into (or assigned to) their row.
template <bool Assign>
__attribute__((target("avx2"))) WALK_INLINE void settle_nine(const walk_rows& rows, const lane_ref* x,
                                                             lane_vector<8>::type out, float last_out)
{
    lane_vector<8>::type y = settle_lanes<8>(x, out, rows.gain, rows.cached);
    float* const to = rows.dst;
    if (!Assign)
        y += load_row<8>(to);
    store_row<8>(to, y);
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
__attribute__((target("avx2"))) WALK_INLINE bool set_nine_linear_gains(const walk_rows& rows, const lane_ref* x,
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
// are gathered again whenever one changes elsewhere), so every lane's is
// written back, moved or not: no branch per lane.
__attribute__((target("avx2"))) WALK_INLINE void keep_moved_sums(const walk_rows& rows, const lane_ref* x,
                                                                 lane_vector<8>::type kept)
{
    store_row<8>(rows.last_cv, kept);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i].record->last_cv = kept[i];
}

// A VCO's pulse-width CV moves with the modulation that feeds it, often
// every sample. When the operation's first eight lanes keep their VCOs'
// state in consecutive lanes of rows (rows.sets_pulse_widths, found when the
// lanes are gathered), the moved lanes' widths are
// set here, all at once.
__attribute__((target("avx2"))) WALK_INLINE void set_nine_pulse_widths(const walk_rows& rows, const lane_ref* x,
                                                                       int bits, bool ninth)
{
    using V = lane_vector<8>::type;
    using M = lane_vector<8>::mask;
    if (bits) {
        const V cv = load_row<8>(rows.a);
        const V last = load_row<8>(rows.last_cv);
        const M moved = reinterpret_cast<V>(reinterpret_cast<M>(cv - last) & 0x7fffffff) > 1e-6f;
        vco_lanes::set_pulse_widths_eight(*rows.pulses, *rows.phasors, rows.rows_lane, cv, moved);
        keep_moved_sums(rows, x, moved ? cv : last);
    }
    if (ninth) {
        static_cast<vco*>(x[8].object)->setpulsewidth(rows.a[8]);
        x[8].record->last_cv = rows.a[8];
    }
}

// A finish of nine lanes whose CV sums all stayed where they were (the
// usual frame) calls nothing, so it needs no stack frame: any other moved
// sum than a VCA's gain sends the whole operation to the general code.
template <walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2"))) WALK_INLINE bool finish_nine_steady(const walk_rows& rows, const lane_ref* x)
{
    if constexpr (K == walk_op::FINISH && !CvZero && P == walk_op::PROC_VCA) {
        const int bits = eight_moved<true>(rows);
        const bool ninth = std::fabs(rows.a[8] - x[8].record->last_cv) > 1e-6f;
        if ((bits != 0 || ninth) && !set_nine_linear_gains(rows, x, bits, ninth)) [[unlikely]]
            return false;
    } else if (!nine_cvs_still<K == walk_op::FINISH && !CvZero>(rows, x)) [[unlikely]] {
        return false;
    }
    constexpr bool LEAF = K == walk_op::LEAF || K == walk_op::LEAF_KEEP;
    lane_vector<8>::type out;
    if constexpr (LEAF)
        out = lanes_of<8>([&](int i) { return generated<G>(x[i]); });
    else
        out = load_row<8>(rows.b);
    if constexpr (P != walk_op::PROC_NONE)
        out = lanes_of<8>([&](int i) { return processed<P>(x[i], out[i]); });
    const float last_out = LEAF ? generated<G>(x[8]) : rows.b[8];
    settle_nine<Assign>(rows, x, out, processed<P>(x[8], last_out));
    // (No callback ran: what the leaf generated is what its record generates.)
    if constexpr (K == walk_op::LEAF_KEEP) {
        store_row<8>(rows.b, flush_lanes(out));
        rows.b[8] = flush_denormal(last_out);
    }
    return true;
}

// The filters' finish of nine lanes with the filters' vector pass in line,
// unless a filter already ran this frame. The set callbacks of lanes whose
// CV sum moved come first, in lane order, as in the general code.
template <bool CvZero, bool Assign>
__attribute__((target("avx2"))) WALK_INLINE bool filter_nine(const walk_rows& rows, const lane_ref* x)
{
    // The first eight filters' state as rows (else the general kernel).
    filter_rows* const at = rows.filters;
    if (!at) [[unlikely]]
        return false;
    const int lane = rows.rows_lane;
    UKT_Mk7_Filter* const ninth = static_cast<UKT_Mk7_Filter*>(x[8].object);
    const __m256i ran = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at->frame.flags + lane));
    if (!_mm256_testz_si256(ran, ran) || ninth->hasRun()) [[unlikely]]
        return false;
    if (const int bits = eight_moved<!CvZero>(rows)) [[unlikely]] {
        if constexpr (CvZero) {
            set_moved_lanes(x, nullptr, rows.last_cv, bits);
        } else {
            UKT_Mk7_Filter::lanes::set_freq_voltages_eight(*at, lane, rows.a, bits);
            using M = lane_vector<8>::mask;
            const M moved = (M{1, 2, 4, 8, 16, 32, 64, 128} & bits) != 0;
            keep_moved_sums(rows, x, moved ? load_row<8>(rows.a) : load_row<8>(rows.last_cv));
        }
    }
    take_cv<false>(x[8], CvZero ? 0.0f : rows.a[8]);
    lane_vector<8>::type out;
    UKT_Mk7_Filter::lanes::run_eight(*at, lane, rows.b, out);
    const float last = UKT_Mk7_Filter::lanes::run_one(*ninth->rows_of(), ninth->lane_of(), rows.b[8]);
    settle_nine<Assign>(rows, x, out, last);
    return true;
}

// A pulse-width finish of nine lanes some of whose CV sums moved: the moved
// widths set, then the steady finish. Out of line (and reached by a tail
// call), so that the steady frame's finish needs no stack frame.
template <bool Assign>
__attribute__((target("avx2"), noinline)) void pulse_widths_then_finish(const walk_rows& rows, const lane_ref* x)
{
    const int bits = eight_moved<true>(rows);
    const bool ninth = std::fabs(rows.a[8] - x[8].record->last_cv) > 1e-6f;
    set_nine_pulse_widths(rows, x, bits, ninth);
    // (Still not steady with a NaN sum in the ninth lane.)
    if (!finish_nine_steady<walk_op::FINISH, walk_op::GEN_NONE, walk_op::PROC_NONE, false, Assign>(rows, x))
        lane_kernel_avx2_general<FULL_LANES, walk_op::FINISH, walk_op::GEN_NONE, walk_op::PROC_NONE, false, Assign>(
            rows, x, FULL_LANES);
}

template <int N, walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>
__attribute__((target("avx2"))) void lane_kernel_avx2(const walk_rows& rows, const lane_ref* x,
                                                      int lanes)
{
    if constexpr (N == FULL_LANES && (K == walk_op::FINISH || K == walk_op::LEAF || K == walk_op::LEAF_KEEP) &&
                  calls_nothing<G, P>) {
        if (finish_nine_steady<K, G, P, CvZero, Assign>(rows, x)) [[likely]]
            return;
        if constexpr (K == walk_op::FINISH && !CvZero && P == walk_op::PROC_NONE && G == walk_op::GEN_NONE)
            if (rows.sets_pulse_widths)
                return pulse_widths_then_finish<Assign>(rows, x);
        lane_kernel_avx2_general<N, K, G, P, CvZero, Assign>(rows, x, lanes);
    } else if constexpr (N == FULL_LANES && K == walk_op::FINISH && P == walk_op::PROC_FILTER) {
        if (filter_nine<CvZero, Assign>(rows, x)) [[likely]]
            return;
        lane_kernel_avx2_general<N, K, G, P, CvZero, Assign>(rows, x, lanes);
    } else {
        run_op_vector<8, N, K, G, P, CvZero, Assign>(rows, x, lanes);
    }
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

float run_walk(const walk_program& program)
{
    float storage[walk_program::MAX_REGISTERS];
    for (int k = 0; k < program.op_count; ++k) {
        const walk_op& o = program.ops[k];
        with_op(o, [&]<walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>()
                       __attribute__((always_inline)) {
                           run_op<1, K, G, P, CvZero, Assign>({storage + o.dst, storage + o.a, storage + o.b}, &o.at, 1);
                       });
    }
    return storage[0];
}

// Whether the VCOs of operation k's lanes keep their moving state in
// consecutive lanes of one set of rows; if so, the rows say where.
static void find_vco_rows(walk_rows& rows, const walk_program* const* programs, int k, int lane_count)
{
    const vco_lane_rows first = static_cast<vco*>(programs[0]->ops[k].at.object)->lane_rows();
    if (!first.phasors || !first.pulses || !first.saws)
        return;
    for (int l = 1; l < lane_count; ++l) {
        const vco_lane_rows at = static_cast<vco*>(programs[l]->ops[k].at.object)->lane_rows();
        if (at.phasors != first.phasors || at.pulses != first.pulses || at.saws != first.saws ||
            at.lane != first.lane + l)
            return;
    }
    rows.phasors = first.phasors;
    rows.pulses = first.pulses;
    rows.saws = first.saws;
    rows.rows_lane = first.lane;
}

// Whether operation k (a finish) sets the pulse widths of VCOs other than
// VCO 1 in every lane, the first eight keeping their state in consecutive
// lanes of one set of rows; if so, the rows say where.
static void find_width_rows(walk_rows& rows, const walk_program* const* programs, int k, int lane_count)
{
    for (int l = 0; l < lane_count; ++l) {
        const walk_op& o = programs[l]->ops[k];
        if (o.set != vco_set_pulsewidth_stub || static_cast<const vco*>(o.at.object)->getnumber() == 1)
            return;
    }
    find_vco_rows(rows, programs, k, 8);
    rows.sets_pulse_widths = rows.pulses != nullptr;
}

// Whether the filters of operation k's first eight lanes keep their state in
// consecutive lanes of one set of rows; if so, rows.filters says where.
static void find_filter_rows(walk_rows& rows, const walk_program* const* programs, int k)
{
    UKT_Mk7_Filter* const first = static_cast<UKT_Mk7_Filter*>(programs[0]->ops[k].at.object);
    // (Their cut-offs are set as vectors.)
    for (int l = 0; l < 8; ++l)
        if (programs[l]->ops[k].set != filter_setfreq_stub)
            return;
    for (int l = 1; l < 8; ++l)
        if (!static_cast<const UKT_Mk7_Filter*>(programs[l]->ops[k].at.object)->is_lane(first->rows_of(),
                                                                                      first->lane_of() + l))
            return;
    rows.filters = first->rows_of();
    rows.rows_lane = first->lane_of();
}

bool walk_lanes::hold(const walk_program* const* programs, int lane_count)
{
    bool same = lane_count == lanes && kernels_avx2 == use_avx2;
    for (int l = 0; l < lane_count && same; ++l)
        same = programs[l] == held[l] && programs[l]->version == versions[l];
    if (same)
        return true;
    // The rows are about to hold other lanes.
    pay_all_cached();
    lanes = 0;
    cached_lanes = 0;
    const walk_program& lead = *programs[0];
    if (lane_count > MAX_WALK_LANES || lead.op_count > MAX_LANE_OPS)
        return false;
    // The vector kernels keep the cached outputs of whole vectors of lanes
    // in rows, unless the programs read cached outputs (the operation kinds
    // are the same in every lane).
    bool keep_cached = use_avx2;
    for (int k = 0; k < lead.op_count && keep_cached; ++k)
        keep_cached = lead.ops[k].kind != walk_op::TAKE_CACHED;
    // ... and the VCO outputs they generate, unless a VCO output is
    // generated twice in a walk (the second would have to find the first).
    bool keep_generated = keep_cached;
    for (int l = 0; l < lane_count && keep_generated; ++l)
        keep_generated = programs[l]->generates_once;
    for (int k = 0; k < lead.op_count; ++k) {
        const walk_op& o = lead.ops[k];
        const bool settles = o.kind == walk_op::FINISH || o.kind == walk_op::LEAF || o.kind == walk_op::LEAF_KEEP;
        // (A leaf settles its record's cached output in its row instead.)
        const int generates = keep_generated && !settles ? generated_vco_bit(o) : 0;
        ops[k].lanes = refs + k * lane_count;
        ops[k].rows = {row(o.dst), row(o.a), row(o.b), gains + k * MAX_WALK_LANES, last_cvs + k * MAX_WALK_LANES,
                       (keep_cached && settles) || generates ? cached_rows + k * MAX_WALK_LANES : nullptr};
        generated_bits[k] = std::uint8_t(generates);
        if (o.gen == walk_op::GEN_VCO_SQUARE || o.gen == walk_op::GEN_VCO_SAW)
            find_vco_rows(ops[k].rows, programs, k, lane_count);
        if (o.proc == walk_op::PROC_FILTER && lane_count >= 8)
            find_filter_rows(ops[k].rows, programs, k);
        if (o.kind == walk_op::FINISH && o.proc == walk_op::PROC_NONE && !o.cv_zero && lane_count >= 8)
            find_width_rows(ops[k].rows, programs, k, lane_count);
        with_op(o, [&]<walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero,
                               bool Assign>() {
            if (!use_avx2)
                ops[k].run = lane_kernel<K, G, P, CvZero, Assign>;
            else if (lane_count == FULL_LANES)
                ops[k].run = lane_kernel_avx2<FULL_LANES, K, G, P, CvZero, Assign>;
            else
                ops[k].run = lane_kernel_avx2<0, K, G, P, CvZero, Assign>;
        });
        for (int l = 0; l < lane_count; ++l) {
            const walk_op& p = programs[l]->ops[k];
            refs[k * lane_count + l] = p.at;
        }
    }
    for (int l = 0; l < lane_count; ++l) {
        held[l] = programs[l];
        versions[l] = programs[l]->version;
    }
    op_count = lead.op_count;
    lanes = lane_count;
    cached_lanes = keep_cached ? lane_count / 8 * 8 : 0;
    kernels_avx2 = use_avx2;
    side_rows_known = false;
    return true;
}

bool walk_lanes::kernels_current() const { return kernels_avx2 == use_avx2; }

void walk_lanes::pay_cached(int lane)
{
    cached_output_debt* const debt = debtors[lane];
    if (!debt)
        return;
    for (int k = 0; k < op_count; ++k) {
        const float* cached = ops[k].rows.cached;
        if (!cached)
            continue;
        if (const int bit = generated_bits[k]) {
            if (debt->generated)
                static_cast<vco*>(ops[k].lanes[lane].object)->keep_output(bit, cached[lane]);
        } else {
            ops[k].lanes[lane].record->cached_output = cached[lane];
        }
    }
    debt->generated = false;
    debtors[lane] = nullptr;
    --debtor_count;
    debt->lanes = nullptr;
}

void walk_lanes::pay_all_cached()
{
    for (int l = 0; l < MAX_WALK_LANES; ++l)
        pay_cached(l);
}

void cached_output_debt::pay()
{
    if (lanes)
        lanes->pay_cached(lane);
}

void walk_lanes::gather_gains()
{
    gains_at = signal_gain_changes.load(std::memory_order_relaxed);
    const lane_ref* x = refs;
    for (int k = 0; k < op_count; ++k, x += lanes)
        for (int l = 0; l < lanes; ++l)
            gains[k * MAX_WALK_LANES + l] = x[l].via ? float(x[l].via->value) : 0.0f;
}

void walk_lanes::gather_last_cvs()
{
    last_cvs_at = record_cv_changes.load(std::memory_order_relaxed);
    const lane_ref* x = refs;
    for (int k = 0; k < op_count; ++k, x += lanes)
        for (int l = 0; l < lanes; ++l)
            last_cvs[k * MAX_WALK_LANES + l] = x[l].record ? x[l].record->last_cv : 0.0f;
}

void walk_lanes::run(float* results)
{
    const int n = lanes;
    // Only the vector kernels read the side rows.
    if (kernels_avx2) {
        if (!side_rows_known || signal_gain_changes.load(std::memory_order_relaxed) != gains_at) [[unlikely]]
            gather_gains();
        if (!side_rows_known || record_cv_changes.load(std::memory_order_relaxed) != last_cvs_at) [[unlikely]]
            gather_last_cvs();
        side_rows_known = true;
    }
    for (const lane_op *o = ops, *end = ops + op_count; o != end; ++o)
        o->run(o->rows, o->lanes, n);
    for (int l = 0; l < n; ++l)
        results[l] = storage[l];
}

// ---- Kernels -----------------------------------------------------------------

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
    revmodel::use_avx2_kernel(use_avx2);
}

const bool kernels_chosen = (choose_kernels(baseline_forced()), true);
}  // namespace

const char* lane_kernel_name()
{
    (void)kernels_chosen;
    return use_avx2 ? "x86-64-v3" : "baseline";
}

void force_baseline_kernels(bool baseline) { choose_kernels(baseline); }
