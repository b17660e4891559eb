// Per-frame stepping and evaluation of a voice, the shared modules' frame
// step, and engine rate changes.
#include "synth_graph.h"

#include <cmath>
#include <cstring>

#include "UKT_Mk7_Filter.h"
#include "UKT_NoiseFilter.h"
#include "envelope.h"
#include "envelope_follower.h"
#include "internal_clock.h"
#include "keyboard.h"
#include "lag_processor.h"
#include "lfo.h"
#include "module_types.h"
#include "reverb.h"
#include "sample_hold.h"
#include "ring_modulator.h"
#include "simple_modules.h"
#include "vco.h"

template <typename T>
static T* object_of(const synth_module* m)
{
    return static_cast<T*>(m->object);
}

void synth_graph::link_frame()
{
    frame_.vco1 = object_of<vco>(mod_vco1);
    frame_.vco2 = object_of<vco>(mod_vco2);
    frame_.vco3 = object_of<vco>(mod_vco3);
    frame_.vcf = object_of<UKT_Mk7_Filter>(mod_vcf);
    frame_.ar = object_of<envelope>(mod_ar);
    frame_.adsr = object_of<envelope>(mod_adsr);
    frame_.trigger = object_of<kbd_trigger>(mod_kbd_trigger);
    frame_.trigger->touched = walk_state;
    // Cords re-point these signals but never replace them.
    frame_.main_in = mod_output->audio_in[0];
    frame_.reverb_in = mod_reverb->audio_in[0];
    frame_.left_in = mod_out_left->audio_in[0];
    frame_.right_in = mod_out_right->audio_in[0];
    frame_.rv = object_of<reverb>(mod_reverb);
    frame_.out_left = object_of<audio_out>(mod_out_left);
    frame_.out_right = object_of<audio_out>(mod_out_right);
}

float synth_graph::proc_module()
{
    process_update_list();
    const float main = planned_pull(PLAN_MAIN, frame_.main_in);
    send_pulls(main);
    return main;
}

void synth_graph::send_pulls(float main)
{
    send_pulls_at(main, signal_routing_changes.load(std::memory_order_relaxed));
}

__attribute__((always_inline)) inline void synth_graph::know_sends(std::uint64_t routing)
{
    // Which further pulls a frame needs depends only on where signals come
    // from: decided again when the routing changed.
    if (!frame_.routes_known || frame_.routing != routing) [[unlikely]] {
        // Reverb send; the instrument keeps the send and output gains equal,
        // so a shared source needs no second pull.
        frame_.reverb_shares_main = frame_.reverb_in->source == frame_.main_in->source;
        // Direct inputs of the output sums, only while a cord feeds them.
        frame_.left_fed = frame_.left_in->source != mod_zero;
        frame_.right_fed = frame_.right_in->source != mod_zero;
        frame_.routing = routing;
        frame_.routes_known = true;
    }
}

__attribute__((always_inline)) inline void synth_graph::send_pulls_at(float main, std::uint64_t routing)
{
    know_sends(routing);

    if (frame_.reverb_shares_main)
        frame_.rv->add_to_override(main * 0.1f);
    else
        frame_.rv->add_to_override(planned_pull(PLAN_REVERB, frame_.reverb_in) * 0.1f);
    if (frame_.left_fed)
        add_to_audio_out(frame_.out_left, planned_pull(PLAN_LEFT, frame_.left_in) * 0.1f);
    if (frame_.right_fed)
        add_to_audio_out(frame_.out_right, planned_pull(PLAN_RIGHT, frame_.right_in) * 0.1f);
}

// Clears the done flags of the first n records. The in-progress flags are
// clear whenever no walk runs, unless something wrote them from outside:
// then they are looked at once more.
__attribute__((always_inline)) inline void synth_graph::clear_flags(int n)
{
    // Owed flags of records this step leaves alone stay set, as if written;
    // the own ones need clearing only if anything set them.
    done.pay_from(n);
    for (int i = done.dirty ? 0 : own_count; i < n; ++i)
        done.values[i] = 0;
    done.dirty = false;
    done.written = false;
    if (in_progress.written) {
        int any = 0;
        for (int i = 0; i < own_count; ++i)
            any |= in_progress.values[i];
        in_progress.written = any != 0;
    }
    flags_cleared = own_count > 0 && !in_progress.written;
    walk_state->touch();
}

template <bool Rowed>
__attribute__((always_inline)) inline void synth_graph::step_voice_modules()
{
    // What the lanes generated last frame is stale once the VCOs step.
    cached_owed.generated = false;
    if (!frame_.vco1)
        return;  // not built
    const std::uint64_t values = module_param_changes(*value_changes);
    if constexpr (Rowed) {
        frame_.vco1->step_oscillator(values);
        frame_.vco2->step_oscillator(values);
        frame_.vco3->step_oscillator(values);
        frame_.vcf->step_vcf(values);
        calc_ar(frame_.ar);
        calc_adsr(frame_.adsr);
    }
    step_kbd_trigger(frame_.trigger);
}

template <bool Rowed>
__attribute__((always_inline)) inline void synth_graph::step_own_modules()
{
    clear_flags(own_count);
    step_voice_modules<Rowed>();
}

const char* synth_graph::frame_path_name()
{
    switch (current_walk_path()) {
    case walk_path::replay: return "replay";
    case walk_path::compiled: return "compiled";
    default: return std::strcmp(lane_kernel_name(), "baseline") == 0 ? "lanes/baseline" : "lanes/x86-64-v3";
    }
}

// (In line in both callers: a lone voice's copy has no loops over the
// voices.)
__attribute__((always_inline)) inline void synth_graph::step_group_rows(synth_graph* const* voices, int count)
{
    synth_graph& lead = *voices[0];
    const bool avx2 = lead.lanes_held->kernels_avx2;
    voice_state_rows& rows = *lead.state_rows;
    const std::uint64_t values = module_param_changes(*lead.value_changes);
    const int stale =
        count == 1 ? frame_flag_rows::step_lone_vcos_and_filter(rows.vco_flags, rows.filter.frame, vco::DIRTY_ALL, 0,
                                                                values)
                   : frame_flag_rows::step_vcos_and_filter(rows.vco_flags, rows.filter.frame, count, vco::DIRTY_ALL,
                                                           0, values, avx2);
    if (stale) [[unlikely]]
        follow_stale_parameters(voices, count, stale, values);
    if (count == 1) {
        step_lone_rows(rows);
        return;
    }
    phasor_rows::step(rows.phasors, 3, count, avx2);
    envelope_rows::step(rows.ar, rows.adsr, count, avx2);
}

__attribute__((always_inline)) inline void synth_graph::follow_stale_parameters(synth_graph* const* voices, int count,
                                                                                int stale, std::uint64_t values)
{
    if (stale & 7)
        follow_vco_parameters(voices, count, stale & 7, values);
    if (stale & 8)
        for (int v = 0; v < count; ++v)
            if (voices[0]->state_rows->filter.frame.params_seen[v] != values)
                voices[v]->frame_.vcf->follow_parameters(values);
}

__attribute__((always_inline)) inline void synth_graph::step_lone_rows(voice_state_rows& rows)
{
    phasor_rows::step_lone(rows.phasors, 3);
    calc_ar(rows.ar, 0);
    calc_adsr(rows.adsr, 0);
}

// send_mains_to_reverb for N voices, without loops, and for each count of
// voices the instrument plays (one to nine) its own. (Taken where it is
// called, so that send_mains_to_reverb stays short enough to be in line.)
template <int N>
__attribute__((noinline)) static float mains_to_reverb(reverb& to, const float* mains, float* outputs)
{
    to.add_sends<N>(mains, 0.1f);
    float sum = mains[0];
#pragma GCC unroll 16
    for (int v = 1; v < N; ++v)
        sum += mains[v];
    if (outputs)
        std::memcpy(outputs, mains, N * sizeof(float));
    return sum;
}

static float (*const mains_to_reverb_of[])(reverb&, const float*, float*) = {
    nullptr,           mains_to_reverb<1>, mains_to_reverb<2>, mains_to_reverb<3>, mains_to_reverb<4>,
    mains_to_reverb<5>, mains_to_reverb<6>, mains_to_reverb<7>, mains_to_reverb<8>, mains_to_reverb<9>,
};
constexpr int UNROLLED_SENDS = sizeof mains_to_reverb_of / sizeof mains_to_reverb_of[0] - 1;

__attribute__((always_inline)) inline float synth_graph::run_settled(synth_graph* const* voices, int count,
                                                                     float* outputs)
{
    synth_graph& lead = *voices[0];
    walk_lanes& held = *lead.lanes_held;
    // Only debts paid since (the records read) are owed again; the VCO
    // outputs of the last frame are stale once the VCOs stepped. The lanes
    // that keep no outputs have no debt: the last frame paid any, and only a
    // frame step (a touch) makes another.
    const int owing = held.lanes_owing(), debtors = held.cached_lanes;
    for (int v = owing; v < debtors; ++v) {
        voices[v]->cached_owed.generated = false;
        voices[v]->pay_cached_before(held, v);
    }
    // (The mains read where the run leaves them: no copy in between.)
    held.run_rows(*lead.value_changes);
    for (int v = owing; v < debtors; ++v) {
        held.owe_cached(voices[v]->cached_owed, v);
        voices[v]->cached_owed.generated = true;
    }
    // (Settled, the only sends are the mains into the reverb while the
    // routing count stands; a callback of the run may have moved it.)
    frame_group& group = lead.group_held;
    if (signal_routing_changes.load(std::memory_order_relaxed) == group.routing) [[likely]] {
        if (count <= UNROLLED_SENDS)
            return mains_to_reverb_of[count](*lead.frame_.rv, held.results(), outputs);
        return send_mains_to_reverb(voices, count, held.results(), outputs);
    }
    group.unsettle();
    // (Copied: the pulls of the sends may run lanes again.)
    float mains[MAX_WALK_LANES];
    std::memcpy(mains, held.results(), sizeof mains);
    return send_all(voices, count, mains, outputs);
}

// A lone voice's settled frame (most frames of a one-key line) without the
// set-up of a group's: the checks run_frame_general makes, those that usually
// hold only; any other frame takes the general way. (A frame whose VCOs or
// filter must follow their parameters is worked out apart, so that only the
// arguments are kept across the lane's run.)
__attribute__((noinline)) float synth_graph::run_lone_frame(synth_graph* const* voices, float* outputs)
{
    synth_graph& lone = *voices[0];
    const frame_group& group = lone.group_held;
    walk_lanes& held = *lone.lanes_held;
    // (The routing count moves with the walk path and the kernel set too:
    // standing, the group still runs on the lanes with the kernels in use.)
    if (group.lone_settled_now() && held.lanes == 1 &&
        group.routing == signal_routing_changes.load(std::memory_order_relaxed)) [[likely]] {
        voice_state_rows& rows = *lone.state_rows;
        const std::uint64_t params = module_param_changes(*lone.value_changes);
        if (frame_flag_rows::step_lone_flags(rows.vco_flags, rows.filter.frame, vco::DIRTY_ALL, 0, params))
            [[unlikely]]
            return run_lone_following(voices, outputs, params);
        // (signal_value_changes of the engine, its process count read once.)
        return run_lone_rest(voices, outputs, params + lone.value_changes->gains);
    }
    if (group.lone_ramping_now() && held.lanes == 1 &&
        group.routing == signal_routing_changes.load(std::memory_order_relaxed))
        return run_lone_ramping(voices, outputs);
    return run_frame_general(voices, 1, outputs);
}

// A lone voice's frame while ramps (a glide, a knob's gain) move and all
// else stands as the last frame left it: its flags owed, its trigger quiet.
// The general way's steady frame less what that frame would only redo: the
// flags cleared and owed again, the group checked.
__attribute__((noinline)) float synth_graph::run_lone_ramping(synth_graph* const* voices, float* outputs)
{
    synth_graph& lone = *voices[0];
    frame_group& group = lone.group_held;
    voice_state_rows& rows = *lone.state_rows;
    // (Before the ramps step, as in the general way: the VCOs and the filter
    // follow this frame's moves of their parameters in the next one.)
    const std::uint64_t params = module_param_changes(*lone.value_changes);
    if (frame_flag_rows::step_lone_flags(rows.vco_flags, rows.filter.frame, vco::DIRTY_ALL, 0, params)) [[unlikely]]
        follow_stale_parameters(voices, 1, frame_flag_rows::lone_stale(rows.vco_flags, rows.filter.frame, params),
                                params);
    step_lone_rows(rows);
    lone.process_update_list();
    const bool ramps = lone.update_list != nullptr;
    // A ramp that muted or unmuted its signal moved the routing count.
    if (group.routing != signal_routing_changes.load(std::memory_order_relaxed) ||
        group.walk_state->changes != group.settled_changes) [[unlikely]] {
        return run_lone_regrouped(voices, outputs);
    }
    walk_lanes& held = *lone.lanes_held;
    held.run_lone(*lone.value_changes, signal_value_changes(*lone.value_changes));
    const float main = held.lone_result();
    if (signal_routing_changes.load(std::memory_order_relaxed) != group.routing) [[unlikely]]
        return send_lone_rerouted(lone, main, outputs);
    if (!triggers_quiet(voices, 1)) [[unlikely]]
        group.unsettle();
    else if (ramps)
        group.settle_ramping();
    else
        group.settle();
    lone.frame_.rv->add_sends<1>(&main, 0.1f);
    if (outputs)
        outputs[0] = main;
    return main;
}

// The rest of the general way's frame for a lone voice whose group no longer
// holds once its ramps stepped: its flags cleared as that frame's step would
// have.
__attribute__((noinline)) float synth_graph::run_lone_regrouped(synth_graph* const* voices, float* outputs)
{
    synth_graph& lone = *voices[0];
    frame_group& group = lone.group_held;
    lone.clear_flags(lone.module_count);
    lone.cached_owed.generated = false;
    const std::uint64_t routing = group.routing;
    group.forget();
    return run_regrouped(voices, 1, outputs, false, routing, true);
}

__attribute__((noinline)) float synth_graph::run_lone_following(synth_graph* const* voices, float* outputs,
                                                                std::uint64_t params)
{
    const voice_state_rows& rows = *voices[0]->state_rows;
    follow_stale_parameters(voices, 1, frame_flag_rows::lone_stale(rows.vco_flags, rows.filter.frame, params),
                            params);
    // (Read again: following may have moved them.)
    return run_lone_rest(voices, outputs, signal_value_changes(*voices[0]->value_changes));
}

// A lone settled frame after its flag rows: the phasors and envelopes, the
// lane's run and the sends, as run_settled's for one voice; `values` is the
// engine's signal_value_changes() now.
__attribute__((always_inline)) inline float synth_graph::run_lone_rest(synth_graph* const* voices, float* outputs,
                                                                       std::uint64_t values)
{
    synth_graph& lone = *voices[0];
    step_lone_rows(*lone.state_rows);
    // (A lone lane keeps no outputs in rows: it owes none.)
    lone.lanes_held->run_lone(*lone.value_changes, values);
    const float main = lone.lanes_held->lone_result();
    // (A callback of the run may have moved the routing count.)
    if (signal_routing_changes.load(std::memory_order_relaxed) == lone.group_held.routing) [[likely]] {
        lone.frame_.rv->add_sends<1>(&main, 0.1f);
        if (outputs)
            outputs[0] = main;
        return main;
    }
    return send_lone_rerouted(lone, main, outputs);
}

// (From the voice, not the caller's array of it: that need not be kept
// across the run.)
__attribute__((noinline)) float synth_graph::send_lone_rerouted(synth_graph& lone, float main, float* outputs)
{
    lone.group_held.unsettle();
    synth_graph* const voices[1] = {&lone};
    const float mains[1] = {main};
    return send_all(voices, 1, mains, outputs);
}

// A settled frame of a group of voices (most frames of chords) without the
// set-up of run_frame_general: the checks it makes, those that usually hold
// only; any other frame takes the general way.
__attribute__((noinline)) float synth_graph::run_group_frame(synth_graph* const* voices, int count, float* outputs,
                                                             bool list_kept)
{
    if (count <= 0)
        return 0.0f;
    const frame_group& group = voices[0]->group_held;
    if (group.rows_settled_now() && count == group.count && group.same_list(voices, count, list_kept) &&
        group.routing == signal_routing_changes.load(std::memory_order_relaxed) &&
        voices[0]->lanes_held->kernels_current() && current_walk_path() == walk_path::lanes) [[likely]] {
        step_group_rows(voices, count);
        return run_settled(voices, count, outputs);
    }
    return run_frame_general(voices, count, outputs, list_kept);
}

__attribute__((noinline)) float synth_graph::run_frame_general(synth_graph* const* voices, int count, float* outputs,
                                                               bool list_kept)
{
    if (count <= 0)
        return 0.0f;
    // Voices evaluated apart from their order only touch their own objects
    // and read the shared ones; that needs every callback to be its type's.
    bool reorder = current_walk_path() == walk_path::lanes && count <= MAX_WALK_LANES;
    const std::uint64_t routing = signal_routing_changes.load(std::memory_order_relaxed);
    frame_group& group = voices[0]->group_held;
    // The voices of the last frame, all of them lanes of one pass, and
    // nothing they were checked on has changed since.
    bool steady = reorder && group.same_voices(voices, count, routing, list_kept);
    for (int v = 0; v < count && reorder && !steady; ++v)
        reorder = voices[v]->frame_.vco1 && voices[v]->callbacks_typed(routing);
    if (!reorder) {
        voices[0]->clearglobals();
        float sum = voices[0]->proc_module();
        if (outputs)
            outputs[0] = sum;
        for (int v = 1; v < count; ++v) {
            voices[v]->step_oscillators();
            const float y = voices[v]->proc_module();
            if (outputs)
                outputs[v] = y;
            sum += y;
        }
        return sum;
    }

    walk_lanes& held = *voices[0]->lanes_held;
    float mains[MAX_WALK_LANES];
    // A steady group's VCOs, filters and envelopes keep their moving state
    // as lanes of rows: their steps run across the voices, after the voices'
    // other modules (which touch none of them).
    if (steady && group.rows_in_lanes) {
        synth_graph& lead = *voices[0];
        // Settled: every voice's flags and debts as the last frame left
        // them, which this one would leave again.
        // (Their keyboard triggers were quiet then and nothing set one since.)
        const bool settled = group.settled_now() && held.kernels_current();
        if (!settled) {
            lead.clear_flags(lead.module_count);
            lead.step_voice_modules<false>();
            for (int v = 1; v < count; ++v)
                voices[v]->step_own_modules<false>();
        }
        step_group_rows(voices, count);
        if (settled) [[likely]]
            return run_settled(voices, count, outputs);
    } else {
        voices[0]->clearglobals();
        for (int v = 1; v < count; ++v)
            voices[v]->step_own_modules();
    }

    group.unsettle();
    if (steady) {
        // Then only the routing count, the programs and the flags need
        // looking at again, once the ramps have moved.
        bool ramps = false;
        for (int v = 0; v < count; ++v) {
            voices[v]->process_update_list();
            ramps |= voices[v]->update_list != nullptr;
        }
        if (group.still_holds(voices, held)) [[likely]] {
            const int owing = held.lanes_owing();
            for (int v = owing; v < count; ++v)
                voices[v]->pay_cached_before(held, v);
            held.run(mains, *voices[0]->value_changes);  // the lanes are the voices in order
            for (int v = 0; v < count; ++v) {
                synth_graph& g = *voices[v];
                const walk_program& program = g.programs[PLAN_MAIN];
                g.flags_cleared = false;
                g.done.owe(program.done_indices, program.done_count);
                g.cached_owed.generated = true;
            }
            for (int v = owing; v < count; ++v)
                held.owe_cached(voices[v]->cached_owed, v);
            // The sends are decided by the routing, which the group was
            // checked at (a callback of the run might still have moved it).
            if (signal_routing_changes.load(std::memory_order_relaxed) == group.routing &&
                group.sends_only_mains_to_reverb(voices)) [[likely]] {
                // This frame leaves the voices as the next steady one would.
                if (!ramps && group.rows_in_lanes && triggers_quiet(voices, count))
                    group.settle();
                else if (count == 1 && group.rows_in_lanes && triggers_quiet(voices, 1))
                    group.settle_ramping();  // (ramps left: see run_lone_ramping)
                if (count <= UNROLLED_SENDS)
                    return mains_to_reverb_of[count](*voices[0]->frame_.rv, mains, outputs);
                return send_mains_to_reverb(voices, count, mains, outputs);
            }
            return send_all(voices, count, mains, outputs);
        }
    }
    group.forget();
    return run_regrouped(voices, count, outputs, list_kept, routing, steady);
}

__attribute__((always_inline)) inline float synth_graph::run_regrouped(synth_graph* const* voices, int count, float* outputs,
                                                           bool list_kept, std::uint64_t routing, bool ramped)
{
    walk_lanes& held = *voices[0]->lanes_held;
    frame_group& group = voices[0]->group_held;
    float mains[MAX_WALK_LANES];
    // Main pulls: the programs of the lead's shape (or of the first voice
    // with one) run as lanes, the others pull at once.
    const walk_program* grouped[MAX_WALK_LANES];
    int members[MAX_WALK_LANES];
    int lanes = 0;
    for (int v = 0; v < count; ++v) {
        synth_graph& g = *voices[v];
        if (!ramped)
            g.process_update_list();
        const walk_program* program = g.lane_program();
        if (program && (lanes == 0 || g.same_shape_as(*program, *grouped[0]))) {
            g.flags_cleared = false;
            grouped[lanes] = program;
            members[lanes++] = v;
        } else {
            mains[v] = g.planned_pull(PLAN_MAIN, g.frame_.main_in);
        }
    }
    if (lanes > 0) {
        float results[MAX_WALK_LANES];
        if (held.hold(grouped, lanes)) {
            for (int l = 0; l < lanes; ++l)
                voices[members[l]]->pay_cached_before(held, l);
            held.run(results, *voices[0]->value_changes);
            // The lanes leave the voices' done flags owed, and maybe their
            // cached outputs.
            for (int l = 0; l < lanes; ++l) {
                synth_graph& g = *voices[members[l]];
                g.done.owe(grouped[l]->done_indices, grouped[l]->done_count);
                held.owe_cached(g.cached_owed, l);
                g.cached_owed.generated = true;
                mains[members[l]] = results[l];
            }
            if (lanes == count)
                group.remember(voices, count, routing, list_kept);
        } else {
            // Programs too large for lanes replay their walks.
            for (int l = 0; l < lanes; ++l) {
                synth_graph& g = *voices[members[l]];
                g.done.dirty = true;
                g.cached_owed.pay();
                mains[members[l]] = g.replay(g.plans[PLAN_MAIN]);
            }
        }
    }
    return send_all(voices, count, mains, outputs);
}

bool synth_graph::triggers_quiet(synth_graph* const* voices, int count)
{
    bool quiet = true;
    for (int v = 0; v < count; ++v) {
        const kbd_trigger& t = *voices[v]->frame_.trigger;
        quiet &= t.output == 0.0f && t.pending == 0.0f;
    }
    return quiet;
}

// The sends into the shared modules in voice order; the sum of the mains.
float synth_graph::send_all(synth_graph* const* voices, int count, const float* mains, float* outputs)
{
    float sum = 0.0f;
    for (int v = 0; v < count; ++v) {
        voices[v]->send_pulls_at(mains[v], signal_routing_changes.load(std::memory_order_relaxed));
        sum = v == 0 ? mains[0] : sum + mains[v];
        if (outputs)
            outputs[v] = mains[v];
    }
    return sum;
}

float synth_graph::send_mains_to_reverb(synth_graph* const* voices, int count, const float* mains, float* outputs)
{
    // What send_all does then, the reverb's input summed in voice order.
    voices[0]->frame_.rv->add_sends(mains, count, 0.1f);
    float sum = mains[0];
    for (int v = 1; v < count; ++v)
        sum += mains[v];
    if (outputs)
        for (int v = 0; v < count; ++v)
            outputs[v] = mains[v];
    return sum;
}

void synth_graph::follow_vco_parameters(synth_graph* const* voices, int count, int stale, std::uint64_t values)
{
    // (VCO k + 1 of voice v is lane v of set k: see state_is_lane.)
    const frame_flag_rows* const flags = voices[0]->state_rows->vco_flags;
    for (int v = 0; v < count; ++v) {
        const frame_links& f = voices[v]->frame_;
        vco* const numbered[3] = {f.vco1, f.vco2, f.vco3};
        for (int k = 0; k < 3; ++k)
            if ((stale >> k & 1) && flags[k].params_seen[v] != values)
                numbered[k]->follow_parameters(values);
    }
}

bool synth_graph::state_is_lane(const voice_state_rows* rows, int lane) const
{
    if (!rows || !frame_.vco1 || !frame_.vcf->is_lane(&rows->filter, lane) || !frame_.ar->is_lane(&rows->ar, lane) ||
        !frame_.adsr->is_lane(&rows->adsr, lane))
        return false;
    vco* const numbered[3] = {frame_.vco1, frame_.vco2, frame_.vco3};
    for (int k = 0; k < 3; ++k) {
        const vco_lane_rows at = numbered[k]->lane_rows();
        if (at.phasors != &rows->phasors[k] || at.flags != &rows->vco_flags[k] || at.lane != lane)
            return false;
    }
    return true;
}

bool synth_graph::frame_group::work_out_sends(synth_graph* const* voices)
{
    mains_to_reverb_only = true;
    for (int v = 0; v < count; ++v) {
        synth_graph& g = *voices[v];
        g.know_sends(routing);
        mains_to_reverb_only &= g.frame_.reverb_shares_main && !g.frame_.left_fed && !g.frame_.right_fed &&
                                g.frame_.rv == voices[0]->frame_.rv;
    }
    mains_to_reverb_known = true;
    return mains_to_reverb_only;
}

bool synth_graph::frame_group::same_voices(synth_graph* const* voices, int n, std::uint64_t routing_now,
                                           bool list_kept) const
{
    if (n != count || routing_now != routing || !same_list(voices, n, list_kept))
        return false;
    if (unchanged_since_check()) [[likely]]
        return true;
    for (int v = 0; v < n; ++v)
        if (voices[v]->structure_epoch != epochs[v])
            return false;
    return true;
}

bool synth_graph::frame_group::still_holds(synth_graph* const* voices, const walk_lanes& held)
{
    if (signal_routing_changes.load(std::memory_order_relaxed) != routing || !held.kernels_current())
        return false;
    if (unchanged_since_check()) [[likely]]
        return true;
    for (int v = 0; v < count; ++v) {
        synth_graph& g = *voices[v];
        if (g.programs[PLAN_MAIN].version != versions[v] || !g.plan_flags_hold(g.plans[PLAN_MAIN]))
            return false;
    }
    if (walk_state)
        checked_at = walk_state->changes;
    return true;
}

void synth_graph::frame_group::remember(synth_graph* const* voices, int n, std::uint64_t routing_before,
                                        bool list_kept)
{
    // Only what was checked at one routing count: the callbacks before the
    // ramps moved, the plans after.
    if (signal_routing_changes.load(std::memory_order_relaxed) != routing_before)
        return;
    count = n;
    kept_list = list_kept ? voices : nullptr;
    routing = routing_before;
    checked_at = ~std::uint64_t(0);
    // Only a count that every member's changes move can stand for them all.
    walk_state = voices[0]->walk_state;
    mains_to_reverb_known = false;
    rows_in_lanes = voices[0]->state_rows != nullptr;
    for (int v = 0; v < n; ++v) {
        rows_in_lanes &= voices[v]->state_is_lane(voices[0]->state_rows, v);
        if (voices[v]->walk_state != walk_state)
            walk_state = nullptr;
        members[v] = voices[v];
        epochs[v] = voices[v]->structure_epoch;
        versions[v] = voices[v]->programs[PLAN_MAIN].version;
    }
}

void synth_graph::clearglobals()
{
    clear_flags(module_count);
    step_voice_modules();
}

void synth_graph::step_oscillators()
{
    step_own_modules();
}

void synth_graph::reset_oscillators()
{
    cached_owed.generated = false;
    walk_state->touch();
    for (synth_module* m : {mod_vco1, mod_vco2, mod_vco3})
        if (m)
            object_of<vco>(m)->reset();
}

bool synth_graph::signals_within(float limit)
{
    cached_owed.pay();
    for (int i = 0; i < module_count; ++i) {
        const synth_module* r = records[i];
        // Written so that a NaN fails too.
        if (!(std::fabs(r->cached_output) <= limit && std::fabs(r->last_cv) <= limit))
            return false;
    }
    return true;
}

void synth_graph::clear_module_states()
{
    leave_lanes();
    for (int i = 0; i < module_count; ++i)
        if (owns_object[i])
            clear_module_state(module_type[i], objects[i]);
    for (int i = 0; i < module_count; ++i) {
        synth_module* r = records[i];
        r->cached_output = 0.0f;
        if (const set_fn set = r->set)
            set(r->object, 0.0f);
        r->last_cv = 0.0f;
    }
    // The lanes keep copies of the CV sums.
    ++value_changes->cvs;
}

void synth_graph::clear_filter()
{
    leave_lanes();
    object_of<UKT_Mk7_Filter>(mod_vcf)->clear();
    mod_vcf->last_cv = 0.0f;
    // The lanes keep copies of the CV sums.
    ++value_changes->cvs;
}

void synth_graph::proc_signal_setrate(synth_module* output, int r)
{
    ::rate = r;
    if (!output || !mod_vco1)
        return;
    object_of<vco>(mod_vco1)->setrate(r);
    object_of<vco>(mod_vco2)->setrate(r);
    object_of<vco>(mod_vco3)->setrate(r);
    object_of<reverb>(mod_reverb)->set_samplerate(float(r));
    object_of<UKT_Mk7_Filter>(mod_vcf)->setSampleRate(float(r));
    set_lag_proc_rate(object_of<lag_processor>(mod_lag), float(r));
    auto* clock = object_of<internal_clock>(mod_clock);
    setup_internal_clock(clock, clock->period);
    set_lfo_sample_rate(object_of<lfo>(mod_lfo), float(r));
    set_envelope_sample_rate(object_of<envelope>(mod_adsr), float(r));
    set_envelope_sample_rate(object_of<envelope>(mod_ar), float(r));
    set_ring_rate(object_of<ring_modulator>(mod_ring), float(r));
    set_envelope_follower_rate(object_of<envelope_follower>(mod_env_follower), float(r));
    object_of<UKT_NoiseFilter>(mod_noise)->setSampleRate(float(r));
    set_sample_and_hold_rate(object_of<sample_and_hold>(mod_sample_hold), float(r));
    set_kbd_gate_rate(object_of<kbd_gate>(mod_kbd_gate), float(r));
}

void synth_globals::link_stepped()
{
    stepped.clock = object_of<internal_clock>(clock);
    stepped.kbd_lfo = object_of<lfo>(kbd_lfo);
    stepped.out_left = object_of<audio_out>(out_left);
    stepped.out_right = object_of<audio_out>(out_right);
    stepped.noise = object_of<UKT_NoiseFilter>(noise);
    stepped.reverb_object = object_of<reverb>(reverb_rec);
}

void synth_globals::step_globals()
{
    step_internal_clock(stepped.clock);
    step_audio_out(stepped.out_left);
    step_audio_out(stepped.out_right);
    stepped.noise->step_noise();
    stepped.reverb_object->step_reverb();
    // (Last: its rare call is then a jump, and this step needs no stack frame.)
    step_lfo(stepped.kbd_lfo);
}

void synth_globals::clear_module_states()
{
    for (synth_module* m : {noise, clock, audio_in1, audio_in2, pan, kbd_lfo, reverb_rec, plus10, minus10, zero,
                            out_left, out_right})
        if (m)
            clear_module_state(m->type, m->object);
}

synth_globals::~synth_globals()
{
    for (synth_module* m : {noise, clock, audio_in1, audio_in2, pan, kbd_lfo, reverb_rec, plus10, minus10, zero,
                            out_left, out_right}) {
        if (!m)
            continue;
        delete_module_object(m->type, m->object);
        delete m;
    }
}
