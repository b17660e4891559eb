// Recorded walks compiled to walk_programs.
#include "compiled_walk.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "envelope.h"
#include "internal_clock.h"
#include "keyboard.h"
#include "lfo.h"
#include "module_types.h"
#include "simple_modules.h"
#include "UKT_Mk7_Filter.h"
#include "vca.h"
#include "vco.h"
#include "walk_ops.h"

namespace {
walk_op::gen_kind generate_kind(generate_fn f, int selector)
{
    if (!f)
        return walk_op::GEN_NONE;
    if (f == vco_generate_stub) {
        switch (selector) {
        case OUTPUT_SQUARE:
        case OUTPUT_PULSE: return walk_op::GEN_VCO_SQUARE;
        case OUTPUT_SAWTOOTH: return walk_op::GEN_VCO_SAW;
        case OUTPUT_SINE: return walk_op::GEN_VCO_SINE;
        case OUTPUT_TRIANGLE: return walk_op::GEN_VCO_TRIANGLE;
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
        case OUTPUT_SINE: return walk_op::GEN_LFO_SINE;
        case OUTPUT_SQUARE: return walk_op::GEN_LFO_SQUARE;
        case OUTPUT_TRIANGLE: return walk_op::GEN_LFO_TRIANGLE;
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
                             (r->type == MODULE_INTERNAL_CLOCK && g == do_internal_clock_midi) ||
                             (r->type == MODULE_LFO && g == lfo_generate_stub_midi);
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
    for (int k = 0; k < program.op_count; ++k)
        if (!leaf_has_code(program.ops[k]))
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
