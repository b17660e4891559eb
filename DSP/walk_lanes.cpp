// Programs of one shape gathered and run as lanes.
#include "compiled_walk.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>

#include "UKT_Mk7_Filter.h"
#include "envelope.h"
#include "exp2_lanes.h"
#include "keyboard.h"
#include "vco.h"
#include "walk_ops.h"

// The vector kernels read (and write, masked) eight lanes of rows from the
// first lane's, even for fewer lanes: those must be in the rows.
static bool eight_lanes_from(int lane, int row_lanes) { return lane + 8 <= row_lanes; }

// No count sum reaches this (kept values not yet read).
constexpr std::uint64_t NO_LEAF_INPUTS = ~std::uint64_t(0);

// Whether the VCOs of operation k's lanes keep their moving state in
// consecutive lanes of one set of rows; if so, the rows say where.
static void find_vco_rows(walk_rows& rows, const walk_program* const* programs, int k, int lane_count)
{
    const vco_lane_rows first = static_cast<vco*>(programs[0]->ops[k].at.object)->lane_rows();
    if (!first.phasors || !first.pulses || !first.saws || !eight_lanes_from(first.lane, phasor_rows::LANES))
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
    find_vco_rows(rows, programs, k, std::min(lane_count, 8));
    rows.sets_pulse_widths = rows.pulses != nullptr;
}

// Whether operation k (a finish) sets the pitches of VCOs in every lane, the
// first eight keeping their state in consecutive lanes of one set of rows,
// and the vector powers of two are exp2f's; if so, the rows say where.
static void find_pitch_rows(walk_rows& rows, const walk_program* const* programs, int k, int lane_count)
{
    for (int l = 0; l < lane_count; ++l)
        if (programs[l]->ops[k].set != vco_setvoltage_stub)
            return;
    if (!exp2_lanes::matches_library())
        return;
    find_vco_rows(rows, programs, k, std::min(lane_count, 8));
    rows.sets_pitches = rows.pulses != nullptr;
    for (int l = 0; l < std::min(lane_count, 8); ++l)
        if (static_cast<const vco*>(programs[l]->ops[k].at.object)->trianglegenerator())
            rows.pitches_reach_triangles = true;
}

// Whether the filters of operation k's first eight lanes (or fewer) keep
// their state in consecutive lanes of one set of rows; if so, rows.filters
// says where.
static void find_filter_rows(walk_rows& rows, const walk_program* const* programs, int k, int lane_count)
{
    UKT_Mk7_Filter* const first = static_cast<UKT_Mk7_Filter*>(programs[0]->ops[k].at.object);
    const int eight = std::min(lane_count, 8);
    if (!eight_lanes_from(first->lane_of(), filter_rows::LANES))
        return;
    // (Their cut-offs are set as vectors.)
    for (int l = 0; l < eight; ++l)
        if (programs[l]->ops[k].set != filter_setfreq_stub)
            return;
    for (int l = 1; l < eight; ++l)
        if (!static_cast<const UKT_Mk7_Filter*>(programs[l]->ops[k].at.object)->is_lane(first->rows_of(),
                                                                                      first->lane_of() + l))
            return;
    rows.filters = first->rows_of();
    rows.rows_lane = first->lane_of();
}

// Whether the envelopes of operation k's lanes keep their state in
// consecutive lanes of one set of rows; if so, rows.envelopes says where.
static void find_envelope_rows(walk_rows& rows, const walk_program* const* programs, int k, int lane_count)
{
    const envelope* const first = static_cast<const envelope*>(programs[0]->ops[k].at.object);
    if (!eight_lanes_from(first->lane, envelope_rows::LANES))
        return;
    for (int l = 1; l < lane_count; ++l)
        if (!static_cast<const envelope*>(programs[l]->ops[k].at.object)->is_lane(first->rows, first->lane + l))
            return;
    rows.envelopes = first->rows;
    rows.rows_lane = first->lane;
}

// Whether the objects of operation k's first eight lanes (or fewer) lie
// within 32-bit offsets of lane 0's; if so, rows.object_offsets says where
// (the eight words at `offsets`).
static void find_object_offsets(walk_rows& rows, const walk_program* const* programs, int k, int lane_count,
                                std::int32_t* offsets)
{
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(programs[0]->ops[k].at.object);
    for (int l = 0; l < 8; ++l) {
        const std::uintptr_t at = l < lane_count ? reinterpret_cast<std::uintptr_t>(programs[l]->ops[k].at.object)
                                                 : first;
        const std::intptr_t offset = std::intptr_t(at - first);
        if (offset < INT32_MIN || offset > INT32_MAX)
            return;
        offsets[l] = std::int32_t(offset);
    }
    rows.object_offsets = offsets;
}

// For each operation keeping a row of its keyboard CVs' fixed part
// (walk_rows::kbd_fixed): the row of last CV sums of the finish that sets
// their LFO inputs in every lane, if every lane's input is now its sum (the
// set callback keeps them so while the lanes are held).
void walk_lanes::find_lfo_inputs(const walk_program* const* programs, int lane_count)
{
    const walk_program& lead = *programs[0];
    for (int k = 0; k < lead.op_count; ++k) {
        if (!ops[k].rows.kbd_fixed)
            continue;
        for (int j = 0; j < lead.op_count; ++j) {
            if (lead.ops[j].kind != walk_op::FINISH || lead.ops[j].at.record != lead.ops[k].at.record)
                continue;
            bool kept = ops[j].rows.sets_lfo_inputs;
            for (int l = 0; l < lane_count && kept; ++l) {
                const walk_ref& kbd = programs[l]->ops[k].at;
                const walk_ref& finish = programs[l]->ops[j].at;
                kept = finish.record == kbd.record &&
                       std::memcmp(&static_cast<const kbd_cv*>(kbd.object)->lfo_input, &finish.record->last_cv,
                                   sizeof(float)) == 0;
            }
            if (kept)
                ops[k].rows.lfo_inputs = ops[j].rows.last_cv;
            break;
        }
    }
}

// All ones then all zeros: from ones_then_zeros + 8 - n, eight words whose
// first n are all ones (walk_rows::first_eight_lanes).
alignas(64) static const std::int32_t ones_then_zeros[16] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool walk_lanes::hold(const walk_program* const* programs, int lane_count)
{
    bool same = lane_count == lanes && kernels_avx2 == lane_kernels_avx2();
    for (int l = 0; l < lane_count && same; ++l)
        same = programs[l] == held[l] && programs[l]->version == versions[l];
    return same || gather(programs, lane_count);
}

bool walk_lanes::gather(const walk_program* const* programs, int lane_count)
{
    const bool use_avx2 = lane_kernels_avx2();
    // The rows are about to hold other lanes.
    pay_all_cached();
    lanes = 0;
    cached_lanes = 0;
    keeps_leaf_outputs = false;
    keeps_vca_gains = false;
    steady_span_count = 0;
    side_rows = counts_kept = false;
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
    bool keeps_leaves = false;
    for (int k = 0; k < lead.op_count; ++k) {
        const walk_op& o = lead.ops[k];
        const bool settles = o.kind == walk_op::FINISH || o.kind == walk_op::LEAF || o.kind == walk_op::LEAF_KEEP;
        // (A leaf settles its record's cached output in its row instead.)
        const int generates = keep_generated && !settles ? generated_vco_bit(o) : 0;
        ops[k].lanes = refs + k * MAX_WALK_LANES;
        ops[k].rows = {row(o.dst), row(o.a), row(o.b), gains + k * MAX_WALK_LANES, last_cvs + k * MAX_WALK_LANES,
                       (keep_cached && settles) || generates ? cached_rows + k * MAX_WALK_LANES : nullptr};
        generated_bits[k] = std::uint8_t(generates);
        if (o.gen == walk_op::GEN_VCO_SQUARE || o.gen == walk_op::GEN_VCO_SAW)
            find_vco_rows(ops[k].rows, programs, k, lane_count);
        if (o.gen == walk_op::GEN_ENVELOPE)
            find_envelope_rows(ops[k].rows, programs, k, lane_count);
        if (o.gen == walk_op::GEN_KBD_CV && use_avx2 && lane_count >= 2)
            find_object_offsets(ops[k].rows, programs, k, lane_count, object_offsets + k * 8);
        if (o.proc == walk_op::PROC_FILTER && lane_count >= 2)
            find_filter_rows(ops[k].rows, programs, k, lane_count);
        if (o.kind == walk_op::FINISH && o.proc == walk_op::PROC_NONE && !o.cv_zero && lane_count >= 2) {
            find_width_rows(ops[k].rows, programs, k, lane_count);
            if (use_avx2)
                find_pitch_rows(ops[k].rows, programs, k, lane_count);
            bool lfo_inputs = true;
            for (int l = 0; l < lane_count && lfo_inputs; ++l)
                lfo_inputs = programs[l]->ops[k].set == set_lfo_cv;
            ops[k].rows.sets_lfo_inputs = lfo_inputs;
        }
        bool one_object = true;
        for (int l = 1; l < lane_count && one_object; ++l)
            one_object = programs[l]->ops[k].at.object == o.at.object;
        ops[k].rows.one_object = one_object;
        ops[k].rows.first_eight = lane_count < 8 ? (1 << lane_count) - 1 : 0xff;
        ops[k].rows.first_eight_lanes = ones_then_zeros + 8 - std::min(lane_count, 8);
        ops[k].rows.cv_changes = &span_cv_moves;
        ops[k].run = lane_kernel_for(o, lane_count);
        ops[k].code = lane_kernel_code(o);
        if (ops[k].rows.cached && lane_kernel_keeps_leaf_output(o, lane_count)) {
            ops[k].rows.inputs_at = leaf_inputs_at + k;
            ops[k].rows.inputs_now = &leaf_inputs_now;
            leaf_inputs_at[k] = NO_LEAF_INPUTS;  // nothing kept yet
            keeps_leaves = true;
        }
        // (The row of an operation that settles nothing is free.)
        const bool settles_nothing = !settles && !ops[k].rows.cached && !ops[k].rows.inputs_at;
        if (ops[k].rows.object_offsets && settles_nothing) {
            ops[k].rows.kbd_fixed = cached_rows + k * MAX_WALK_LANES;
            ops[k].rows.inputs_at = leaf_inputs_at + k;
            ops[k].rows.inputs_now = &leaf_inputs_now;
            leaf_inputs_at[k] = NO_LEAF_INPUTS;
            keeps_leaves = true;
        }
        for (int l = 0; l < lane_count; ++l)
            refs[k * MAX_WALK_LANES + l] = programs[l]->ops[k].at;
        ops[k].lone = lead.ops[k].at;
        // Fewer than eight lanes run as a vector of eight: the lanes that only
        // fill it read lane 0's records and objects (and write none).
        // Their gains and sums stay 0 (gathered are only the lanes'), so
        // that their register lanes stay 0 too.
        for (int l = lane_count; l < 8; ++l) {
            refs[k * MAX_WALK_LANES + l] = programs[0]->ops[k].at;
            gains[k * MAX_WALK_LANES + l] = 0.0f;
            last_cvs[k * MAX_WALK_LANES + l] = 0.0f;
        }
    }
    find_lfo_inputs(programs, lane_count);
    for (int l = 0; l < lane_count; ++l) {
        held[l] = programs[l];
        versions[l] = programs[l]->version;
    }
    op_count = lead.op_count;
    ops[op_count].code = CODE_END;
    keeps_vca_gains = keep_vca_gains(programs, lane_count);
    in_one_function = lane_ops_in_one_function(lane_count);
    if (in_one_function)
        place_steady_spans(programs, lane_count);  // (the operations' places move)
    if (in_one_function && lane_count == 1)
        fuse_lone_runs(lead);
    else if (in_one_function)
        fuse_lane_runs(lead);
    if (in_one_function)
        run_lane_ops(ops, lane_count, true);
    lanes = lane_count;
    // (Two to seven lanes run as one vector: all of them keep them.)
    cached_lanes = !keep_cached ? 0 : lane_count > 1 && lane_count < 8 ? lane_count : lane_count / 8 * 8;
    kernels_avx2 = use_avx2;
    keeps_leaf_outputs = keeps_leaves;
    gains_at = process_gains_at = engine_gains_at = last_cvs_at = NO_COUNTS;
    side_rows = kernels_avx2 && lane_count > 1;
    counts_kept = keeps_leaf_outputs || keeps_vca_gains || steady_span_count != 0;
    return true;
}

namespace {
// The registers an operation reads, and those it writes (without reading
// them first), up to three each.
struct register_use {
    int reads[3], read_count = 0;
    int writes[3], write_count = 0;
    void read(int r) { reads[read_count++] = r; }
    void write(int r) { writes[write_count++] = r; }
};

register_use registers_of(const walk_op& o)
{
    register_use u;
    const bool sums = !o.assign;
    switch (o.kind) {
    case walk_op::BEGIN: u.write(o.a); u.write(o.dst); break;
    case walk_op::GENERATE: u.write(o.dst); break;
    case walk_op::TAKE:
    case walk_op::TAKE_CACHED: u.read(o.dst); break;
    case walk_op::TAKE_KEEP: u.read(o.dst); u.write(o.b); break;
    case walk_op::TAKE_KEPT: u.read(o.a); u.read(o.dst); break;
    case walk_op::FINISH:
        if (!o.cv_zero)
            u.read(o.a);
        u.read(o.b);
        if (sums)
            u.read(o.dst);
        else
            u.write(o.dst);
        break;
    case walk_op::LEAF:
    case walk_op::LEAF_KEEP:
        if (sums)
            u.read(o.dst);
        else
            u.write(o.dst);
        if (o.kind == walk_op::LEAF_KEEP)
            u.write(o.b);
        break;
    }
    return u;
}

bool uses(const register_use& u, int r, bool reads)
{
    const int* const at = reads ? u.reads : u.writes;
    const int count = reads ? u.read_count : u.write_count;
    return std::find(at, at + count, r) != at + count;
}

// Whether register r is read first (0) or written first (1) by the
// operations from `from` to `to`, or neither (-1).
int written_first(const walk_program& p, int r, int from, int to)
{
    for (int k = from; k < to; ++k) {
        const register_use u = registers_of(p.ops[k]);
        if (uses(u, r, true))
            return 0;
        if (uses(u, r, false))
            return 1;
    }
    return -1;
}

// Whether what register r holds before operation `after` is never read:
// the operations from there on, the result (register 0) read after the
// last, then those before `before` in the next frame write it first.
bool left_unread(const walk_program& p, int r, int after, int before)
{
    int first = written_first(p, r, after, p.op_count);
    if (first < 0)
        first = r == 0 ? 0 : written_first(p, r, 0, before);
    return first != 0;
}

// Operations a steady span may hold: what they generate only the counts of
// walk_lanes::leaf_inputs_now or their own set callbacks move, what they
// process is a fixed function, and a moved CV sum of theirs is counted in
// walk_rows::cv_changes (lane_kernel_one_moved for a lone lane; the vector
// kernels of finishes and leaves whose own code calls nothing).
bool steady_shape(const walk_op& o)
{
    const bool kind = o.kind == walk_op::BEGIN || o.kind == walk_op::GENERATE || o.kind == walk_op::TAKE ||
                      o.kind == walk_op::FINISH || o.kind == walk_op::LEAF;
    const bool gen = o.gen == walk_op::GEN_NONE || o.gen == walk_op::GEN_ZERO || o.gen == walk_op::GEN_VOLTAGE ||
                     o.gen == walk_op::GEN_KBD_GATE || o.gen == walk_op::GEN_ENV_GATE;
    const bool proc = o.proc == walk_op::PROC_NONE || o.proc == walk_op::PROC_INVERTER;
    return kind && gen && proc;
}

// Whether operations i to j (a finish or leaf summing into its parent's
// register) of the lanes' programs can be a steady span: they read only
// registers they wrote (but for the parent's sum, which only j touches), no
// operation outside reads what they leave in their registers before writing
// it again (the next frame's operations included; the result register is
// read after the last), and in no lane can an operation outside run a set
// callback on an object whose output they read.
bool steady_span_at(const walk_program* const* programs, int lanes, int i, int j)
{
    const walk_program& p = *programs[0];  // (the registers are the same in every lane)
    const int parent = p.ops[j].dst;
    std::bitset<walk_program::MAX_REGISTERS> written;
    for (int k = i; k <= j; ++k) {
        const register_use u = registers_of(p.ops[k]);
        for (int n = 0; n < u.read_count; ++n) {
            const int r = u.reads[n];
            if (k == j && r == parent)
                continue;
            if (r == parent || !written[r])
                return false;
        }
        for (int n = 0; n < u.write_count; ++n) {
            if (u.writes[n] == parent)
                return false;
            written[u.writes[n]] = true;
        }
    }
    for (int r = 0; r < walk_program::MAX_REGISTERS; ++r)
        if (written[r] && !left_unread(p, r, j + 1, i))
            return false;
    for (int l = 0; l < lanes; ++l) {
        const walk_program& lane = *programs[l];
        for (int k = i; k <= j; ++k) {
            const walk_op& o = lane.ops[k];
            if (o.kind == walk_op::FINISH || o.gen == walk_op::GEN_NONE || o.gen == walk_op::GEN_ZERO)
                continue;
            for (int m = 0; m < lane.op_count; ++m) {
                const walk_op& setter = lane.ops[m];
                const bool sets = (setter.kind == walk_op::FINISH || setter.kind == walk_op::LEAF ||
                                   setter.kind == walk_op::LEAF_KEEP) &&
                                  setter.set;
                if (sets && setter.at.object == o.at.object && (m < i || m > j))
                    return false;
            }
        }
    }
    return true;
}
}  // namespace

void walk_lanes::place_steady_spans(const walk_program* const* programs, int lanes)
{
    const walk_program& p = *programs[0];
    // Each span holds at least this many operations: fewer cost about as
    // much to run as to pass over.
    constexpr int SHORTEST = 3;
    struct span {
        int begin, end;
    };
    span found[MAX_STEADY_SPANS];
    int count = 0;
    for (int j = 0; j < p.op_count; ++j) {
        const walk_op& root = p.ops[j];
        if ((root.kind != walk_op::FINISH && root.kind != walk_op::LEAF) || root.assign || !steady_shape(root))
            continue;
        int begin = -1;
        for (int i = j; i >= 0 && steady_shape(p.ops[i]); --i)
            if (j - i + 1 >= SHORTEST && steady_span_at(programs, lanes, i, j))
                begin = i;
        if (begin < 0)
            continue;
        // (It holds any span found within it.)
        while (count > 0 && found[count - 1].begin >= begin)
            --count;
        if ((count > 0 && found[count - 1].end >= begin) || count == MAX_STEADY_SPANS ||
            p.op_count + 2 * (count + 1) > MAX_LANE_OPS)
            continue;
        found[count++] = {begin, j};
    }
    if (count == 0)
        return;
    // The operations (and their VCO output bits) moved up to make room for
    // the spans' own two each, from the last.
    const int total = p.op_count + 2 * count;
    int s = count - 1;
    for (int k = p.op_count - 1, to = total - 1; k >= 0; --k) {
        if (s >= 0 && k == found[s].end)
            generated_bits[to--] = 0;  // (the closing operation's place)
        generated_bits[to] = generated_bits[k];
        ops[to--] = ops[k];
        if (s >= 0 && k == found[s].begin) {
            generated_bits[to--] = 0;  // (the opening operation's)
            --s;
        }
    }
    for (int n = 0, shift = 0; n < count; ++n, shift += 2) {
        steady_span& state = steady_spans[n];
        state = steady_span{};
        state.at = NO_COUNTS;
        state.counts_now = &leaf_inputs_now;
        state.moves = &span_cv_moves;
        ref& at = span_refs[n];
        at = ref{};
        at.object = &state;
        const walk_rows rows{row(p.ops[found[n].end].dst), nullptr, nullptr};
        lane_op& open = ops[found[n].begin + shift];
        lane_op& close = ops[found[n].end + shift + 2];
        open = lane_op{};
        open.lanes = &at;
        open.lone = at;
        open.code = CODE_STEADY_BEGIN;
        open.rows = rows;
        close = open;
        close.code = CODE_STEADY_END;
        state.end = &close;
    }
    op_count = total;
    ops[op_count].code = CODE_END;
    steady_span_count = count;
}

namespace {
// Whether the `count` program operations from k (a BEGIN, a take, perhaps a
// leaf, a FINISH) can run with the record's output and CV sum out of the
// rows: the take (and the leaf) add to the sum the BEGIN started, the finish
// reads those two, the take's own rows are others, and what the two rows
// hold after is never read.
bool fusable_registers(const walk_program& p, int k, int count)
{
    const walk_op& begin = p.ops[k];
    const walk_op& take = p.ops[k + 1];
    const walk_op& finish = p.ops[k + count - 1];
    const int out = begin.a, sum = begin.dst;
    if (out == sum || take.dst != sum || finish.a != sum || finish.b != out || finish.dst == out ||
        finish.dst == sum)
        return false;
    if (count == 4 && p.ops[k + 2].dst != sum)
        return false;
    if (take.kind == walk_op::TAKE_KEPT && (take.a == out || take.a == sum))
        return false;
    if (take.kind == walk_op::TAKE_KEEP && (take.b == out || take.b == sum))
        return false;
    return left_unread(p, out, k + count, k) && left_unread(p, sum, k + count, k);
}

// The same for a BEGIN at k, a fused run of three after it whose finish
// sums into it, and its FINISH at k + 4: the inner run keeps to its own rows.
bool nested_registers(const walk_program& p, int k)
{
    const walk_op& begin = p.ops[k];
    const walk_op& inner = p.ops[k + 1];
    const walk_op& take = p.ops[k + 2];
    const walk_op& finish = p.ops[k + 4];
    const int out = begin.a, sum = begin.dst;
    if (out == sum || p.ops[k + 3].dst != sum || finish.a != sum || finish.b != out || finish.dst == out ||
        finish.dst == sum || !fusable_registers(p, k + 1, 3))
        return false;
    for (const int r : {int(inner.a), int(inner.dst)})
        if (r == out || r == sum)
            return false;
    if ((take.kind == walk_op::TAKE_KEPT && (take.a == out || take.a == sum)) ||
        (take.kind == walk_op::TAKE_KEEP && (take.b == out || take.b == sum)))
        return false;
    return left_unread(p, out, k + 5, k) && left_unread(p, sum, k + 5, k);
}

// The same for a BEGIN at k, a span of the operations between and the
// FINISH at j: the span writes neither row.
bool span_fusable_registers(const walk_program& p, int k, int j)
{
    const walk_op& begin = p.ops[k];
    const walk_op& finish = p.ops[j];
    const int out = begin.a, sum = begin.dst;
    if (out == sum || finish.a != sum || finish.b != out || finish.dst == out || finish.dst == sum)
        return false;
    for (int m = k + 1; m < j; ++m) {
        const register_use u = registers_of(p.ops[m]);
        if (uses(u, out, false) || uses(u, sum, false))
            return false;
    }
    return left_unread(p, out, j + 1, k) && left_unread(p, sum, j + 1, k);
}
}  // namespace

void walk_lanes::fuse_lone_runs(const walk_program& p)
{
    // Each program operation's place in ops (after the spans' own).
    int place[MAX_LANE_OPS];
    for (int k = 0, at = 0; k < p.op_count; ++k, ++at) {
        while (ops[at].code == CODE_STEADY_BEGIN || ops[at].code == CODE_STEADY_END)
            ++at;
        place[k] = at;
    }
    // For each place, the program operation whose sum term the code there
    // adds to a row outside (-1: none), and whether the place's operation
    // is run by another's code (passed over, or only where that one runs
    // it apart).
    int sums[MAX_LANE_OPS];
    bool covered[MAX_LANE_OPS] = {};
    for (int at = 0; at < op_count; ++at)
        sums[at] = -1;
    for (int k = 0; k < p.op_count; ++k)
        sums[place[k]] = k;
    const auto fuse = [&](int k, int count, int code, int sum) {
        ops[place[k]].code = code;
        sums[place[k]] = sum;
        for (int m = 1; m < count; ++m) {
            covered[place[k + m]] = true;
            sums[place[k + m]] = -1;
        }
    };
    for (int k = 0; k + 2 < p.op_count; ++k) {
        if (k + 4 < p.op_count && place[k + 4] == place[k] + 4) {
            const int code = lone_nested_code(p.ops + k);
            if (code != CODE_END && nested_registers(p, k)) {
                fuse(k, 5, code, k + 4);
                k += 4;
                continue;
            }
        }
        for (int count = std::min(4, p.op_count - k); count >= 3; --count) {
            const int code = lone_fused_code(p.ops + k, count);
            const int last = k + count - 1;
            if (code == CODE_END || place[last] != place[k] + count - 1 || !fusable_registers(p, k, count))
                continue;
            fuse(k, count, code, last);
            k = last;
            break;
        }
    }
    // A FINISH and its parent's FINISH right after it.
    for (int k = 0; k + 1 < p.op_count; ++k) {
        const walk_op& first = p.ops[k];
        const walk_op& second = p.ops[k + 1];
        const int code = lone_finish_pair_code(first, second);
        if (code == CODE_END || place[k + 1] != place[k] + 1 || ops[place[k]].code != lane_kernel_code(first) ||
            ops[place[k + 1]].code != lane_kernel_code(second) || second.b != first.dst ||
            (!second.cv_zero && second.a == first.dst) || second.dst == first.dst ||
            !left_unread(p, first.dst, k + 2, k))
            continue;
        fuse(k, 2, code, k);
        ++k;
    }
    // A BEGIN, a steady span summing into it and its FINISH.
    for (int k = 0, j = 0; k + 1 < p.op_count; ++k) {
        const lane_op& open = ops[place[k] + 1];
        if (open.code != CODE_STEADY_BEGIN || ops[place[k]].code != lane_kernel_code(p.ops[k]))
            continue;
        const lane_op* const close = static_cast<const steady_span*>(open.lone.object)->end;
        while (j < p.op_count && ops + place[j] <= close)
            ++j;
        if (j == p.op_count || ops + place[j] != close + 1 || open.rows.dst != row(p.ops[k].dst))
            continue;
        const int code = lone_span_fused_code(p.ops[k], p.ops[j]);
        if (code != CODE_END && span_fusable_registers(p, k, j)) {
            ops[place[k]].code = code;
            sums[place[k]] = j;
            sums[place[j]] = -1;
            covered[place[j]] = true;
        }
    }
    drop_lone_zeroing(p, place, sums, covered);
    place_lone_cutoff();
}

void walk_lanes::fuse_lane_runs(const walk_program& p)
{
    // Each program operation's place in ops (after the spans' own).
    int place[MAX_LANE_OPS];
    for (int k = 0, at = 0; k < p.op_count; ++k, ++at) {
        while (ops[at].code == CODE_STEADY_BEGIN || ops[at].code == CODE_STEADY_END)
            ++at;
        place[k] = at;
    }
    for (int k = 0; k + 2 < p.op_count; ++k)
        for (int count = std::min(4, p.op_count - k); count >= 3; --count) {
            const int code = lone_fused_code(p.ops + k, count);
            const int last = k + count - 1;
            if (code == CODE_END || place[last] != place[k] + count - 1 || !fusable_registers(p, k, count))
                continue;
            ops[place[k]].code = code;
            k = last;
            break;
        }
}

void walk_lanes::place_lone_cutoff()
{
    int finish = 0;
    while (finish < op_count && !lone_filter_finish_code(ops[finish].code))
        ++finish;
    if (finish == op_count || op_count >= MAX_LANE_OPS)
        return;
    const float* const cv = ops[finish].rows.a;
    const auto touches = [cv](const lane_op& o) { return o.rows.dst == cv || o.rows.a == cv || o.rows.b == cv; };
    int at = finish;
    while (at > 0 && !touches(ops[at - 1]))
        --at;
    if (at == finish)
        return;
    // The run must come to `at` on its own: no code before it runs on past
    // it, and no steady span it could pass over is open there.
    int open = 0;
    for (int q = 0; q < at; ++q) {
        open += ops[q].code == CODE_STEADY_BEGIN;
        open -= ops[q].code == CODE_STEADY_END;
        int reach = lone_code_reach(ops[q].code);
        if (reach == 0)
            reach = int(static_cast<const steady_span*>(ops[q + 1].lone.object)->end + 1 - (ops + q)) + 1;
        if (q + reach > at)
            return;
    }
    // (The callbacks between run after the filter's then: the lanes run
    // only records whose callbacks are their types', which touch their own
    // modules alone.)
    if (open != 0)
        return;
    for (int q = op_count; q >= at; --q)
        ops[q + 1] = ops[q];
    for (int q = op_count - 1; q >= at; --q)
        generated_bits[q + 1] = generated_bits[q];
    for (int n = 0; n < steady_span_count; ++n)
        if (steady_spans[n].end >= ops + at)
            ++steady_spans[n].end;
    lane_op& set = ops[at];
    set = lane_op{};
    set.lanes = ops[finish + 1].lanes;
    set.lone = ops[finish + 1].lone;
    set.rows = walk_rows{nullptr, ops[finish + 1].rows.a, nullptr};
    set.code = lone_cutoff_code();
    generated_bits[at] = 0;
    ++op_count;
}

namespace {
// Whether operation m sums into register r without reading it otherwise.
bool sums_into(const walk_op& m, int r)
{
    if ((m.kind != walk_op::FINISH && m.kind != walk_op::LEAF && m.kind != walk_op::LEAF_KEEP) || m.assign ||
        m.dst != r)
        return false;
    if (m.kind == walk_op::FINISH)
        return (m.cv_zero || m.a != r) && m.b != r;
    return m.kind != walk_op::LEAF_KEEP || m.b != r;
}
}  // namespace

void walk_lanes::drop_lone_zeroing(const walk_program& p, const int* place, const int* sums, const bool* covered)
{
    bool dropped[MAX_LANE_OPS] = {};
    bool fresh[MAX_LANE_OPS] = {};
    bool in_span[MAX_LANE_OPS] = {};
    for (int at = 0, open = 0; at < op_count; ++at) {
        open += ops[at].code == CODE_STEADY_BEGIN;
        open -= ops[at].code == CODE_STEADY_END;
        in_span[at] = open != 0;
    }
    for (int z = 0; z < p.op_count; ++z) {
        const walk_op& o = p.ops[z];
        const int at = place[z];
        if ((o.kind != walk_op::GENERATE && o.kind != walk_op::BEGIN) ||
            (o.gen != walk_op::GEN_NONE && o.gen != walk_op::GEN_ZERO) || covered[at] || in_span[at] ||
            ops[at].code != lane_kernel_code(o))
            continue;
        // Each row it sets: the next operation to touch it writes it first,
        // or starts its sum under a code with a fresh form (not one already
        // starting another).
        int adders[2], adder_count = 0;
        bool droppable = true;
        const int sets[2] = {o.dst, o.a};
        for (int n = 0; n < (o.kind == walk_op::BEGIN ? 2 : 1) && droppable; ++n) {
            const int r = sets[n];
            int m = z + 1;
            register_use u;
            for (; m < p.op_count; ++m) {
                u = registers_of(p.ops[m]);
                if (uses(u, r, true) || uses(u, r, false))
                    break;
            }
            if (m == p.op_count) {
                droppable = false;
            } else if (uses(u, r, true)) {
                int d = 0;
                while (d < op_count && sums[d] != m)
                    ++d;
                droppable = d < op_count && sums_into(p.ops[m], r) && !fresh[d] && !in_span[d] &&
                            lone_fresh_code(ops[d].code) != CODE_END && (adder_count == 0 || adders[0] != d);
                if (droppable)
                    adders[adder_count++] = d;
            }
        }
        if (!droppable)
            continue;
        dropped[at] = true;
        for (int n = 0; n < adder_count; ++n) {
            fresh[adders[n]] = true;
            ops[adders[n]].code = lone_fresh_code(ops[adders[n]].code);
        }
    }
    // The rest closed up (the spans' closing operations with them).
    int moved_to[MAX_LANE_OPS + 1];
    int to = 0;
    for (int at = 0; at < op_count; ++at) {
        moved_to[at] = to;
        if (dropped[at])
            continue;
        if (to != at) {
            ops[to] = ops[at];
            generated_bits[to] = generated_bits[at];
        }
        ++to;
    }
    if (to == op_count)
        return;
    for (int n = 0; n < steady_span_count; ++n)
        steady_spans[n].end = ops + moved_to[steady_spans[n].end - ops];
    op_count = to;
    ops[op_count] = lane_op{};
    ops[op_count].code = CODE_END;
}

bool walk_lanes::keep_vca_gains(const walk_program* const* programs, int lane_count)
{
    // The VCA operations' kernels that keep gains, all on the same VCAs.
    int first = -1;
    for (int k = 0; k < op_count; ++k) {
        if (!lane_kernel_keeps_vca_gains(programs[0]->ops[k], lane_count))
            continue;
        if (first < 0)
            first = k;
        for (int l = 0; l < lane_count; ++l)
            if (programs[l]->ops[k].at.object != programs[l]->ops[first].at.object)
                return false;
    }
    if (first < 0)
        return false;
    for (int k = first; k < op_count; ++k) {
        if (!lane_kernel_keeps_vca_gains(programs[0]->ops[k], lane_count))
            continue;
        ops[k].rows.vca_gains = vca_gains;
        ops[k].rows.vca_gains_at = &vca_gains_at;
        ops[k].rows.vca_inputs = &vca_inputs;
    }
    vca_gains_at = NO_LEAF_INPUTS;
    return true;
}

bool walk_lanes::kernels_current() const { return kernels_avx2 == lane_kernels_avx2(); }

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

// The gains row again, after either count moved: only the gains the engine's
// ramps moved, when nothing else can have moved any since the last
// gathering and the list of them is whole; else all.
void walk_lanes::gather_gains(signal_change_counts& engine, std::uint64_t at)
{
    const std::uint64_t process_at = signal_gain_changes.load(std::memory_order_relaxed);
    if (process_at != process_gains_at || engine.moved_gains_from != engine_gains_at ||
        !refresh_moved_gains(engine))
        gather_all_gains();
    gains_at = at;
    process_gains_at = process_at;
    engine_gains_at = engine.gains;
    engine.forget_moved_gains();
}

// Each moved signal's copies, if the last whole gathering listed it (false
// when one is not here: the list is no use then).
bool walk_lanes::refresh_moved_gains(const signal_change_counts& engine)
{
    if (engine.moved_gain_count > signal_change_counts::MOVED_GAINS_KEPT)
        return false;
    // A signal no lanes ever gathered (stamp 0) has no copy here: skipped.
    // Only one gathered elsewhere since (another stamp) may have lost its
    // place in this list. The voices' mixer paths are of the first kind,
    // and ramping them (a voice fading out, a patch change) gathered every
    // gain every frame of the ramp.
    for (int i = 0; i < engine.moved_gain_count; ++i) {
        const std::uint64_t stamp = engine.moved_gains[i]->lane_gain_stamp;
        if (stamp != gains_stamp && stamp != 0)
            return false;
    }
    for (int i = 0; i < engine.moved_gain_count; ++i) {
        const ukt_signal& s = *engine.moved_gains[i];
        if (s.lane_gain_stamp == 0)
            continue;
        const float value = s.value;
        for (int c = s.lane_gain_copy; c >= 0; c = gain_copy_next[c])
            gains[gain_copy_at[c]] = value;
    }
    return true;
}

// Stamps are unique over the process: a signal's stamp names the lanes, and
// the gathering, that its copies belong to.
static std::atomic<std::uint64_t> gain_gatherings{0};

// (Through each operation's rows: the steady spans' operations, which have
// none, move the others' places.)
void walk_lanes::gather_all_gains()
{
    gains_stamp = gain_gatherings.fetch_add(1, std::memory_order_relaxed) + 1;
    int copies = 0;
    for (int k = 0; k < op_count; ++k) {
        const ref* const x = ops[k].lanes;
        if (float* const gain = ops[k].rows.gain)
            for (int l = 0; l < lanes; ++l) {
                const ukt_signal* s = x[l].via;
                gain[l] = s ? float(s->value) : 0.0f;
                if (!s)
                    continue;
                gain_copy_at[copies] = std::uint16_t(gain + l - gains);
                gain_copy_next[copies] = std::int16_t(s->lane_gain_stamp == gains_stamp ? s->lane_gain_copy : -1);
                s->lane_gain_copy = copies++;
                s->lane_gain_stamp = gains_stamp;
            }
    }
}

void walk_lanes::gather_last_cvs(std::uint64_t at)
{
    last_cvs_at = at;
    for (int k = 0; k < op_count; ++k) {
        const ref* const x = ops[k].lanes;
        if (float* const last_cv = ops[k].rows.last_cv)
            for (int l = 0; l < lanes; ++l)
                last_cv[l] = x[l].record ? x[l].record->last_cv : 0.0f;
    }
}

void walk_lanes::run_rows(signal_change_counts& engine)
{
    const int n = lanes;
    // Only the vector kernels read the side rows (a lone lane has none).
    if (side_rows) {
        const std::uint64_t gains_now = signal_gain_changes_of(engine);
        if (gains_now != gains_at) [[unlikely]]
            gather_gains(engine, gains_now);
        if (engine.cvs != last_cvs_at) [[unlikely]]
            gather_last_cvs(engine.cvs);
        // (Kept only by the vector kernels too.) Every count a kept leaf
        // output (or a steady span) depends on: the signals' values (the note voltage and the
        // bend among them), the CV sums kept outside the lanes, the
        // keyboards' own state; for the VCA gains, the first two and the VCA
        // set callbacks the lanes ran. (Each only grows, so the sum moves
        // when any does.)
        if (counts_kept) {
            const std::uint64_t moved = gains_now + engine.params + engine.cvs;
            leaf_inputs_now = moved + keyboard_state_changes.load(std::memory_order_relaxed);
            vca_inputs.now = moved + vca_inputs.sets;
        }
    } else if (steady_span_count) {
        // The same counts for a lone lane's steady spans.
        leaf_inputs_now = signal_gain_changes_of(engine) + engine.params + engine.cvs +
                          keyboard_state_changes.load(std::memory_order_relaxed);
    }
    if (in_one_function)
        run_lane_ops(ops, n, false);
    else
        for (const lane_op *o = ops, *end = ops + op_count; o != end; ++o)
            o->run(o->rows, o->lanes, n);
}
