#pragma once

#include <limits>

#include "ukt_signal.h"

class synth_graph;

// Shared pan control placing the voices' sum: full level on the near side,
// a cosine law on the far side.
struct pan_control {
    float left_gain = 1.0f;
    float right_gain = 1.0f;
    ukt_signal position;   // 0 left, 0.5 centre, 1 right
    synth_graph* graph = nullptr;
    // Position the stored gains were computed for (NaN: not yet computed).
    float left_computed_for = std::numeric_limits<float>::quiet_NaN();
    float right_computed_for = std::numeric_limits<float>::quiet_NaN();
};

pan_control* new_pan_control(synth_graph* graph);
void setup_pan_control(pan_control* p, float position);
float get_left_pan(pan_control* p);
float get_right_pan(pan_control* p);
