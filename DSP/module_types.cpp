/*
 * Maps a module type number to the code that handles it, so callers can hold a module as a plain
 * `void*` beside its type. One switch picks the callbacks that feed and run a module, one clears
 * its signal state and one destroys it. All three must agree on the class behind each type, since
 * the pointer itself carries no type and every cast relies on the number passed with it. Several
 * types are extra views of one object: they have callbacks of their own but fall to the default
 * when clearing and deleting.
 */
#include "module_types.h"

#include "UKT_Mk7_Filter.h"
#include "UKT_NoiseFilter.h"
#include "electronic_switch.h"
#include "envelope.h"
#include "envelope_follower.h"
#include "internal_clock.h"
#include "keyboard.h"
#include "lag_processor.h"
#include "lfo.h"
#include "pan_control.h"
#include "reverb.h"
#include "ring_modulator.h"
#include "sample_hold.h"
#include "simple_modules.h"
#include "vca.h"
#include "vco.h"

// The values are positional: a flag, a setter, a routine for types that process an input, and a
// routine for types that generate. No row fills both routine slots. The flag is false in the rows
// with a processing routine and true in the generator rows and the two trigger rows.
module_type_info module_type_callbacks(int type)
{
    switch (type) {
    case MODULE_VCO: return {true, vco_setvoltage_stub, nullptr, vco_generate_stub};
    case MODULE_FILTER: return {false, filter_setfreq_stub, filter_process_stub, nullptr};
    case MODULE_VCA: return {false, setGain, do_vca, nullptr};
    case MODULE_RING_MODULATOR: return {false, nullptr, do_ring, nullptr};
    case MODULE_ADSR: return {true, set_env_clock_sample, nullptr, do_adsr};
    case MODULE_AR: return {true, set_env_clock_sample, nullptr, do_ar};
    case MODULE_NOISE: return {true, nullptr, nullptr, noise_generate_stub};
    case MODULE_SAMPLE_AND_HOLD: return {false, set_sh_clock_sample, do_sample_and_hold, nullptr};
    case MODULE_INTERNAL_CLOCK: return {true, nullptr, nullptr, do_internal_clock};
    case MODULE_AUDIO_IN: return {true, nullptr, nullptr, do_audio_in};
    case MODULE_ENVELOPE_FOLLOWER: return {false, nullptr, do_envelope_follower, nullptr};
    case MODULE_REVERB: return {true, nullptr, nullptr, reverb_generate_stub};
    case MODULE_KBD_CV: return {true, set_lfo_cv, nullptr, do_kbd_cv};
    case MODULE_VCO_PULSE_WIDTH: return {true, vco_set_pulsewidth_stub, nullptr, vco_pw_stub};
    case MODULE_INVERTER: return {false, nullptr, do_inverter, nullptr};
    case MODULE_VOLTAGE: return {true, nullptr, nullptr, do_voltage};
    case MODULE_LAG: return {false, nullptr, do_lag_processor, nullptr};
    case MODULE_KBD_GATE: return {true, set_kbd_gate_sample, nullptr, do_kbd_gate};
    case MODULE_KBD_TRIGGER: return {true, nullptr, nullptr, do_kbd_trigger};
    // The stub casts the object to `lfo` and picks the wave by output selector: 4 gives the
    // square, 10 in the first half of the cycle and 0 in the second, while a selector with a null
    // table entry, such as 2, gives 0.
    case MODULE_LFO: return {true, nullptr, nullptr, lfo_generate_stub};
    case MODULE_ADSR_TRIGGER:
    // Trigger types have no callback at all, so a caller must test the pointers before using them.
    case MODULE_AR_TRIGGER: return {true, nullptr, nullptr, nullptr};
    case MODULE_ENV_GATE: return {true, set_env_gate, nullptr, do_env_gate};
    case MODULE_SWITCH_PLUG_1: return {false, nullptr, do_electronic_plug1, nullptr};
    case MODULE_SWITCH_PLUG_2: return {false, nullptr, do_electronic_plug2, nullptr};
    case MODULE_SWITCH_PLUG_3: return {false, set_electronic_switch_state, do_electronic_plug3, nullptr};
    // Shares `do_vca` with the plain VCA; only the setter differs, so the gain law is chosen by
    // the type.
    case MODULE_VCA_EXPONENTIAL: return {false, setGainExpl, do_vca, nullptr};
    case MODULE_RING_IN_A: return {false, nullptr, set_a, nullptr};
    case MODULE_RING_IN_B: return {false, nullptr, set_b, nullptr};
    default: return {};  // the output, mixer, pan, output sums, multiple, inserts
    }
}

// Clears state in place: the object stays allocated and usable. A type without a case is left
// untouched.
void clear_module_state(int type, void* object)
{
    if (!object)
        return;
    switch (type) {
    case MODULE_VCO: static_cast<vco*>(object)->reset(); break;
    case MODULE_FILTER: static_cast<UKT_Mk7_Filter*>(object)->clear(); break;
    case MODULE_RING_MODULATOR: clear_ring_modulator(static_cast<ring_modulator*>(object)); break;
    case MODULE_ADSR:
    case MODULE_AR: clear_envelope(static_cast<envelope*>(object)); break;
    case MODULE_SAMPLE_AND_HOLD: clear_sample_and_hold(static_cast<sample_and_hold*>(object)); break;
    // The follower is cleared by running its setup again with 0.0f.
    case MODULE_ENVELOPE_FOLLOWER: setup_envelope_follower(object, 0.0f); break;
    case MODULE_REVERB: static_cast<reverb*>(object)->clear(); break;
    case MODULE_LAG: clear_lag_processor(static_cast<lag_processor*>(object)); break;
    case MODULE_KBD_GATE: clear_kbd_gate(static_cast<kbd_gate*>(object)); break;
    // Only the first plug clears the switch; plugs 2 and 3 reach the default.
    case MODULE_SWITCH_PLUG_1: clear_electronic_switch(static_cast<electronic_switch*>(object)); break;
    // The others hold nothing a signal feeds: settings, CV-derived values,
    // the keys' state, or a recurrence of their own that stays bounded
    // (noise, clock, LFO); the output sums start again every frame.
    default: break;
    }
}

// Deleting through a `void*` is undefined and would run no destructor, so each case first restores
// the concrete class. The caller's pointer is not reset, so an object must be passed here only
// once.
void delete_module_object(int type, void* object)
{
    if (!object)
        return;
    switch (type) {
    case MODULE_VCO: delete static_cast<vco*>(object); break;
    case MODULE_FILTER: delete static_cast<UKT_Mk7_Filter*>(object); break;
    case MODULE_VCA: delete static_cast<vca*>(object); break;
    case MODULE_RING_MODULATOR: delete static_cast<ring_modulator*>(object); break;
    case MODULE_ADSR:
    case MODULE_AR: delete static_cast<envelope*>(object); break;
    case MODULE_NOISE: delete static_cast<UKT_NoiseFilter*>(object); break;
    case MODULE_SAMPLE_AND_HOLD: delete static_cast<sample_and_hold*>(object); break;
    case MODULE_MIXER:
    case MODULE_INVERTER:
    case MODULE_MULTIPLE:
    // These four types share one placeholder class, even the inverter, which does have a
    // processing callback.
    case MODULE_INSERT: delete static_cast<placeholder_module*>(object); break;
    case MODULE_INTERNAL_CLOCK: delete static_cast<internal_clock*>(object); break;
    case MODULE_AUDIO_IN: delete static_cast<audio_in*>(object); break;
    case MODULE_PAN: delete static_cast<pan_control*>(object); break;
    case MODULE_ENVELOPE_FOLLOWER: delete static_cast<envelope_follower*>(object); break;
    case MODULE_REVERB: delete static_cast<reverb*>(object); break;
    case MODULE_KBD_CV: delete static_cast<kbd_cv*>(object); break;
    case MODULE_VOLTAGE: delete static_cast<voltage*>(object); break;
    case MODULE_LAG: delete static_cast<lag_processor*>(object); break;
    case MODULE_KBD_GATE: delete static_cast<kbd_gate*>(object); break;
    case MODULE_KBD_TRIGGER: delete static_cast<kbd_trigger*>(object); break;
    // Matches the plain `new` in `new_lfo`.
    case MODULE_LFO: delete static_cast<lfo*>(object); break;
    case MODULE_ENV_GATE: delete static_cast<env_gate*>(object); break;
    case MODULE_OUTPUT_SUMS: delete static_cast<audio_out*>(object); break;
    case MODULE_SWITCH_PLUG_1: delete static_cast<electronic_switch*>(object); break;
    default: break;  // records sharing another record's object own nothing
    }
}
