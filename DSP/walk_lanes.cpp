// Programs of one shape gathered and run as lanes.
#include "compiled_walk.h"

#include <algorithm>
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

// All ones then all zeros: from ones_then_zeros + 8 - n, eight words whose
// first n are all ones (walk_rows::first_eight_lanes).
alignas(64) static const std::int32_t ones_then_zeros[16] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool walk_lanes::hold(const walk_program* const* programs, int lane_count)
{
    const bool use_avx2 = lane_kernels_avx2();
    bool same = lane_count == lanes && kernels_avx2 == use_avx2;
    for (int l = 0; l < lane_count && same; ++l)
        same = programs[l] == held[l] && programs[l]->version == versions[l];
    if (same)
        return true;
    // The rows are about to hold other lanes.
    pay_all_cached();
    lanes = 0;
    cached_lanes = 0;
    keeps_leaf_outputs = false;
    keeps_vca_gains = false;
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
        ops[k].run = lane_kernel_for(o, lane_count);
        ops[k].code = lane_kernel_code(o);
        if (ops[k].rows.cached && lane_kernel_keeps_leaf_output(o, lane_count)) {
            ops[k].rows.inputs_at = leaf_inputs_at + k;
            ops[k].rows.inputs_now = &leaf_inputs_now;
            leaf_inputs_at[k] = NO_LEAF_INPUTS;  // nothing kept yet
            keeps_leaves = true;
        }
        for (int l = 0; l < lane_count; ++l)
            refs[k * MAX_WALK_LANES + l] = programs[l]->ops[k].at;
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
    for (int l = 0; l < lane_count; ++l) {
        held[l] = programs[l];
        versions[l] = programs[l]->version;
    }
    op_count = lead.op_count;
    ops[op_count].code = CODE_END;
    in_one_function = lane_ops_in_one_function(lane_count);
    if (in_one_function)
        run_lane_ops(ops, lane_count, true);
    lanes = lane_count;
    // (Two to seven lanes run as one vector: all of them keep them.)
    cached_lanes = !keep_cached ? 0 : lane_count > 1 && lane_count < 8 ? lane_count : lane_count / 8 * 8;
    kernels_avx2 = use_avx2;
    keeps_leaf_outputs = keeps_leaves;
    keeps_vca_gains = keep_vca_gains(programs, lane_count);
    side_rows_known = false;
    return true;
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

void walk_lanes::gather_gains(std::uint64_t at)
{
    gains_at = at;
    for (int k = 0; k < op_count; ++k) {
        const ref* const x = ops[k].lanes;
        for (int l = 0; l < lanes; ++l)
            gains[k * MAX_WALK_LANES + l] = x[l].via ? float(x[l].via->value) : 0.0f;
    }
}

void walk_lanes::gather_last_cvs(std::uint64_t at)
{
    last_cvs_at = at;
    for (int k = 0; k < op_count; ++k) {
        const ref* const x = ops[k].lanes;
        for (int l = 0; l < lanes; ++l)
            last_cvs[k * MAX_WALK_LANES + l] = x[l].record ? x[l].record->last_cv : 0.0f;
    }
}

void walk_lanes::run(float* results, const signal_change_counts& engine)
{
    const int n = lanes;
    // Only the vector kernels read the side rows (a lone lane has none).
    if (kernels_avx2 && n > 1) {
        const std::uint64_t gains_now = signal_gain_changes_of(engine);
        if (!side_rows_known || gains_now != gains_at) [[unlikely]]
            gather_gains(gains_now);
        if (!side_rows_known || engine.cvs != last_cvs_at) [[unlikely]]
            gather_last_cvs(engine.cvs);
        side_rows_known = true;
        // (Kept only by the vector kernels too.) Every count a kept leaf
        // output depends on: the signals' values (the note voltage and the
        // bend among them), the CV sums kept outside the lanes, the
        // keyboards' own state; for the VCA gains, the first two and the VCA
        // set callbacks the lanes ran. (Each only grows, so the sum moves
        // when any does.)
        if (keeps_leaf_outputs | keeps_vca_gains) {
            const std::uint64_t moved = gains_now + engine.params + engine.cvs;
            leaf_inputs_now = moved + keyboard_state_changes.load(std::memory_order_relaxed);
            vca_inputs.now = moved + vca_inputs.sets;
        }
    }
    if (in_one_function)
        run_lane_ops(ops, n, false);
    else
        for (const lane_op *o = ops, *end = ops + op_count; o != end; ++o)
            o->run(o->rows, o->lanes, n);
    // Up to eight lanes: one vector's copy (results has room for it).
    if (n <= 8) {
        std::memcpy(results, storage, 8 * sizeof(float));
        return;
    }
    for (int l = 0; l < n; ++l)
        results[l] = storage[l];
}
