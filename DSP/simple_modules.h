#pragma once

#include "ukt_signal.h"

class synth_graph;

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

// A host input: the sample set with setup_audio_in or, while a render call's
// buffer is attached, that buffer's sample at the call's frame (read only
// when the patch pulls it, so the frames that do not pay nothing for it).
// Whatever the host hands over is read within +-AUDIO_IN_LIMIT, a NaN as
// silence: a broken plug-in ahead in the chain would otherwise run the mix
// away (and every module's state cleared with it) or leave seconds of its
// spike in the couplings, and a kept NaN would silence the patch for good.
constexpr float AUDIO_IN_LIMIT = 16.0f;  // +24 dBFS
struct audio_in {
    static constexpr int NO_FRAME = 0;
    float sample = 0.0f;
    ukt_signal gain;  // the preamplifier's, ramped on `graph` (at once without one)
    synth_graph* graph = nullptr;
    const float* samples = &sample;
    const int* frame = &NO_FRAME;
    audio_in();
    audio_in(const audio_in&) = delete;  // samples may point into it
    audio_in& operator=(const audio_in&) = delete;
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
audio_in* new_audio_in(synth_graph* graph = nullptr);
audio_out* new_audio_out();

float do_voltage(void* object, int selector);
float do_inverter(void* object, float audio_sum);
// What do_inverter returns.
inline float inverted(float audio_sum) { return float(-double(audio_sum)); }
void set_env_gate(void* object, float cv_sum);
float do_env_gate(void* object, int selector);

// Called every frame: defined here so that they inline.
inline void setup_audio_in(audio_in* in, float sample) { in->sample = sample; }
// Until detach_audio_in, the input is buffer[*frame]; after it, it keeps
// buffer[last] (taken now: the call's outputs may be written over its
// inputs), or its own sample when last < 0.
inline void attach_audio_in(audio_in* in, const float* buffer, const int* frame, int last)
{
    if (last >= 0)
        in->sample = buffer[last];
    in->samples = buffer;
    in->frame = frame;
}
inline void detach_audio_in(audio_in* in)
{
    in->samples = &in->sample;
    in->frame = &audio_in::NO_FRAME;
}
void set_gain(audio_in* in, float gain);
float do_audio_in(void* object, int selector);

inline void step_audio_out(audio_out* out) { out->sum = 0.0f; }
void add_to_audio_out(audio_out* out, float x);
inline float do_audio_out(void* object, int) { return static_cast<audio_out*>(object)->sum; }
