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

module_type_info module_type_callbacks(int type)
{
    switch (type) {
    case 1: return {true, vco_setvoltage_stub, nullptr, vco_generate_stub};
    case 2: return {false, filter_setfreq_stub, filter_process_stub, nullptr};
    case 3: return {false, setGain, do_vca, nullptr};
    case 5: return {false, nullptr, do_ring, nullptr};
    case 6: return {true, set_env_clock_sample, nullptr, do_adsr};
    case 8: return {true, set_env_clock_sample, nullptr, do_ar};
    case 9: return {true, nullptr, nullptr, noise_generate_stub};
    case 10: return {false, set_sh_clock_sample, do_sample_and_hold, nullptr};
    case 14: return {true, nullptr, nullptr, do_internal_clock};
    case 15: return {true, nullptr, nullptr, do_audio_in};
    case 18: return {false, nullptr, do_envelope_follower, nullptr};
    case 19: return {true, nullptr, nullptr, reverb_generate_stub};
    case 20: return {true, set_lfo_cv, nullptr, do_kbd_cv};
    case 21: return {true, vco_set_pulsewidth_stub, nullptr, vco_pw_stub};
    case 22: return {false, nullptr, do_inverter, nullptr};
    case 23: return {true, nullptr, nullptr, do_voltage};
    case 24: return {false, nullptr, do_lag_processor, nullptr};
    case 25: return {true, set_kbd_gate_sample, nullptr, do_kbd_gate};
    case 26: return {true, nullptr, nullptr, do_kbd_trigger};
    case 27: return {true, nullptr, nullptr, lfo_generate_stub};
    case 28:
    case 29: return {true, nullptr, nullptr, nullptr};
    case 30: return {true, set_env_gate, nullptr, do_env_gate};
    case 33: return {false, nullptr, do_electronic_plug1, nullptr};
    case 34: return {false, nullptr, do_electronic_plug2, nullptr};
    case 35: return {false, set_electronic_switch_state, do_electronic_plug3, nullptr};
    case 36: return {false, setGainExpl, do_vca, nullptr};
    case 37: return {false, nullptr, set_a, nullptr};
    case 38: return {false, nullptr, set_b, nullptr};
    default: return {};  // 12 OUTPUT, 13 mixer, 17 pan, 31 output sums, 32 multiple, 39 inserts
    }
}

void clear_module_state(int type, void* object)
{
    if (!object)
        return;
    switch (type) {
    case 1: static_cast<vco*>(object)->reset(); break;
    case 2: static_cast<UKT_Mk7_Filter*>(object)->clear(); break;
    case 5: clear_ring_modulator(static_cast<ring_modulator*>(object)); break;
    case 6:
    case 8: clear_envelope(static_cast<envelope*>(object)); break;
    case 10: clear_sample_and_hold(static_cast<sample_and_hold*>(object)); break;
    case 18: setup_envelope_follower(object, 0.0f); break;
    case 19: static_cast<reverb*>(object)->clear(); break;
    case 24: clear_lag_processor(static_cast<lag_processor*>(object)); break;
    case 25: clear_kbd_gate(static_cast<kbd_gate*>(object)); break;
    case 33: clear_electronic_switch(static_cast<electronic_switch*>(object)); break;
    // The others hold nothing a signal feeds: settings, CV-derived values,
    // the keys' state, or a recurrence of their own that stays bounded
    // (noise, clock, LFO); the output sums start again every frame.
    default: break;
    }
}

void delete_module_object(int type, void* object)
{
    if (!object)
        return;
    switch (type) {
    case 1: delete static_cast<vco*>(object); break;
    case 2: delete static_cast<UKT_Mk7_Filter*>(object); break;
    case 3: delete static_cast<vca*>(object); break;
    case 5: delete static_cast<ring_modulator*>(object); break;
    case 6:
    case 8: delete static_cast<envelope*>(object); break;
    case 9: delete static_cast<UKT_NoiseFilter*>(object); break;
    case 10: delete static_cast<sample_and_hold*>(object); break;
    case 13:
    case 22:
    case 32:
    case 39: delete static_cast<placeholder_module*>(object); break;
    case 14: delete static_cast<internal_clock*>(object); break;
    case 15: delete static_cast<audio_in*>(object); break;
    case 17: delete static_cast<pan_control*>(object); break;
    case 18: delete static_cast<envelope_follower*>(object); break;
    case 19: delete static_cast<reverb*>(object); break;
    case 20: delete static_cast<kbd_cv*>(object); break;
    case 23: delete static_cast<voltage*>(object); break;
    case 24: delete static_cast<lag_processor*>(object); break;
    case 25: delete static_cast<kbd_gate*>(object); break;
    case 26: delete static_cast<kbd_trigger*>(object); break;
    case 27: delete static_cast<lfo*>(object); break;
    case 30: delete static_cast<env_gate*>(object); break;
    case 31: delete static_cast<audio_out*>(object); break;
    case 33: delete static_cast<electronic_switch*>(object); break;
    default: break;  // records sharing another record's object own nothing
    }
}
