#pragma once

#include <cmath>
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
    float computed_for = std::numeric_limits<float>::quiet_NaN();
};

pan_control* new_pan_control(synth_graph* graph);
void setup_pan_control(pan_control* p, float position);

// The gains are recomputed whenever the position moved, the ramp's last
// frame and jumps too small to ramp included, so they always belong to the
// present position. Read every frame: defined here so that they inline.
constexpr float pan_pi = 3.1415927f;

// Both gains at once (one test of the position a frame).
struct pan_gains {
    float left, right;
};

inline pan_gains get_pan(pan_control* p)
{
    const float x = p->position.value;
    if (x != p->computed_for) {
        p->left_gain = x <= 0.5f ? 1.0f : std::cos(pan_pi * (x - 0.5f));
        p->right_gain = x >= 0.5f ? 1.0f : std::cos(pan_pi * (0.5f - x));
        p->computed_for = x;
    }
    return {p->left_gain, p->right_gain};
}

inline float get_left_pan(pan_control* p)
{
    return get_pan(p).left;
}

inline float get_right_pan(pan_control* p)
{
    return get_pan(p).right;
}
