#pragma once

#include "ukt_signal.h"

// The module type numbers records and patches carry.
enum module_type : int {
    MODULE_VCO = 1,
    MODULE_FILTER = 2,
    MODULE_VCA = 3,
    MODULE_RING_MODULATOR = 5,
    MODULE_ADSR = 6,
    MODULE_AR = 8,
    MODULE_NOISE = 9,
    MODULE_SAMPLE_AND_HOLD = 10,
    MODULE_OUTPUT = 12,
    MODULE_MIXER = 13,
    MODULE_INTERNAL_CLOCK = 14,
    MODULE_AUDIO_IN = 15,
    MODULE_PAN = 17,
    MODULE_ENVELOPE_FOLLOWER = 18,
    MODULE_REVERB = 19,
    MODULE_KBD_CV = 20,
    MODULE_VCO_PULSE_WIDTH = 21,
    MODULE_INVERTER = 22,
    MODULE_VOLTAGE = 23,
    MODULE_LAG = 24,
    MODULE_KBD_GATE = 25,
    MODULE_KBD_TRIGGER = 26,
    MODULE_LFO = 27,
    MODULE_ADSR_TRIGGER = 28,
    MODULE_AR_TRIGGER = 29,
    MODULE_ENV_GATE = 30,
    MODULE_OUTPUT_SUMS = 31,
    MODULE_MULTIPLE = 32,
    MODULE_SWITCH_PLUG_1 = 33,
    MODULE_SWITCH_PLUG_2 = 34,
    MODULE_SWITCH_PLUG_3 = 35,
    MODULE_VCA_EXPONENTIAL = 36,
    MODULE_RING_IN_A = 37,
    MODULE_RING_IN_B = 38,
    MODULE_INSERT = 39,
};

// What a record's type number decides besides its object: whether it is a
// generator and which callbacks fill the voice's tables (null when absent).
struct module_type_info {
    bool generator = false;
    set_fn set = nullptr;
    process_fn process = nullptr;
    generate_fn generate = nullptr;
};

module_type_info module_type_callbacks(int type);

// Brings the moving state of a module object made for a record of `type`
// back to rest, as when it was made, keeping its settings (null is
// ignored). What a module derives from its CV sum alone (VCA gains, the
// VCOs' and filter's frequencies, the keyboard CV's LFO input) follows the
// record's set callback instead.
void clear_module_state(int type, void* object);

// Deletes a module object made for a record of `type` (null is ignored).
void delete_module_object(int type, void* object);
