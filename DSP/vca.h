#pragma once

#include <cmath>

#include "ukt_signal.h"

class synth_graph;

// Voltage-controlled amplifier: initial gain knob plus a linear CV (AR) and
// an exponential CV (ADSR, through the VCA 1 Expl record).
struct vca {
    float linear_gain = 0.0f;
    float exponential_gain = 0.0f;
    ukt_signal initial_gain;  // value = knob setting 0..1
    synth_graph* graph = nullptr;
};

vca* newVCA(synth_graph* graph, float gain);
void setInitialGain(vca* v, float gain);
void setGain(void* object, float cv_sum);
// A gain CV reaches the VCA only when it moves by more than this, so one that
// falls away towards 0 (a follower's decay) is last passed on somewhere within
// it and never again: kept, it would leave the VCA open by up to 1e-7 for
// ever, and the filter's dither would never leave the output. A CV this close
// to 0 closes it.
constexpr float VCA_CLOSED_CV = 1e-6f;
// What setGain does.
inline void set_linear_gain(vca* v, float cv_sum)
{
    v->linear_gain = std::fabs(cv_sum) <= VCA_CLOSED_CV ? 0.0f : cv_sum * 0.1f;
}
void setGainExpl(void* object, float cv_sum);
float do_vca(void* object, float audio_sum);
// The initial, linear and exponential gains together.
inline float vca_gain(const vca* v)
{
    const float g = v->initial_gain.value;
    return g + (1.0f - g) * v->linear_gain + v->exponential_gain;
}
// What do_vca returns: the audio sum times that gain.
inline float vca_output(const vca* v, float audio_sum)
{
    return vca_gain(v) * audio_sum;
}
