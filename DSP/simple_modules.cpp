/*
 * Callbacks for modules that mostly hand on a stored value: a setter or constructor function
 * writes the record, and the matching do_ function returns it. The audio input instead limits the
 * sample it points to and scales it by a ramped gain, while the audio output accumulates what it
 * is given until its sum is zeroed.
 */
#include "simple_modules.h"

#include <cmath>

#include "smoothed_param.h"

voltage* new_voltage(float volts)
{
    auto* v = new voltage;
    v->volts = volts;
    return v;
}

placeholder_module* newMixer() { return new placeholder_module; }
placeholder_module* newMultiple() { return new placeholder_module; }
placeholder_module* newInsert() { return new placeholder_module; }
placeholder_module* new_inverter() { return new placeholder_module; }
env_gate* new_env_gate() { return new env_gate; }
audio_in::audio_in() { set_param_now(gain, 1.0f); }

audio_in* new_audio_in(synth_graph* graph)
{
    auto* in = new audio_in;
    in->graph = graph;
    return in;
}
audio_out* new_audio_out() { return new audio_out; }

float do_voltage(void* object, int)
{
    return static_cast<voltage*>(object)->volts;
}

float do_inverter(void*, float audio_sum) { return inverted(audio_sum); }

void set_env_gate(void* object, float cv_sum)
{
    static_cast<env_gate*>(object)->level = cv_sum;
}

float do_env_gate(void* object, int)
{
    return static_cast<env_gate*>(object)->level;
}

// Ramped: the input may be patched straight into the audio path, where a
// jump of the knob would step the signal.
void set_gain(audio_in* in, float gain)
{
    ramp_param(in->graph, in->gain, gain);
}

float do_audio_in(void* object, int)
{
    const auto* in = static_cast<audio_in*>(object);
    // By default this is the record's own sample at index 0; an attached buffer is read at the
    // call's current frame.
    float x = in->samples[*in->frame];
    // Written as a negated test because a NaN fails every comparison and must enter the branch
    // too; 40 becomes 16.
    if (!(std::fabs(x) <= AUDIO_IN_LIMIT)) [[unlikely]]
        x = x > 0.0f ? AUDIO_IN_LIMIT : x < 0.0f ? -AUDIO_IN_LIMIT : 0.0f;  // a NaN is neither
    return x * in->gain.value;
}

void add_to_audio_out(audio_out* out, float x)
{
    out->sum += x;
}
