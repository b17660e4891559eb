#pragma once

#include "ukt_signal.h"

class synth_graph;

// Moves a module's embedded smoothed parameter towards target: a ramp on the
// graph's update list, or at once when the module has no graph (standalone use).
void ramp_param(synth_graph* graph, ukt_signal& param, float target);

// Sets a smoothed parameter at once, without a ramp.
inline void set_param_now(ukt_signal& param, float v)
{
    param.value = v;
    param.target = v;
    param.step = 0.0f;
    param.ramp_frames = 0;
    param.muted = (v < 0.0f ? -v : v) < 1e-6f;
    param.module_param = true;
}
