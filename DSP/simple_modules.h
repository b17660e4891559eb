#pragma once

// Modules without an algorithm of their own: fixed voltages, the records
// that only sum their inputs (mixer, multiple, inserts), the inverters of the
// voltage processor, the envelope gate, the host's audio inputs and the
// output sums fed by the direct-input jacks.

// Fixed voltage (+10 V, -10 V, 0 V).
struct voltage {
    float volts = 0.0f;
};

// Mixer, multiple, inserts and inverters read nothing from their object;
// the record only needs a distinct one.
struct placeholder_module {
    int unused = 0;
};

struct env_gate {
    float level = 0.0f;
};

struct audio_in {
    float sample = 0.0f;
    float gain = 1.0f;
};

struct audio_out {
    float sum = 0.0f;
};

voltage* new_voltage(float volts);
placeholder_module* newMixer();
placeholder_module* newMultiple();
placeholder_module* newInsert();
placeholder_module* new_inverter();
env_gate* new_env_gate();
audio_in* new_audio_in();
audio_out* new_audio_out();

float do_voltage(void* object, int selector);
float do_inverter(void* object, float audio_sum);
// What do_inverter returns.
inline float inverted(float audio_sum) { return float(-double(audio_sum)); }
void set_env_gate(void* object, float cv_sum);
float do_env_gate(void* object, int selector);

// Called every frame: defined here so that they inline.
inline void setup_audio_in(audio_in* in, float sample) { in->sample = sample; }
void set_gain(audio_in* in, float gain);
float do_audio_in(void* object, int selector);

inline void step_audio_out(audio_out* out) { out->sum = 0.0f; }
void add_to_audio_out(audio_out* out, float x);
inline float do_audio_out(void* object, int) { return static_cast<audio_out*>(object)->sum; }
