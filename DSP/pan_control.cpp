#include "pan_control.h"

#include <cmath>

#include "synth_graph.h"

namespace {
constexpr float pi = 3.1415927f;
}

pan_control* new_pan_control(synth_graph* graph)
{
    auto* p = new pan_control;
    p->graph = graph;
    p->position.module_param = true;
    setup_pan_control(p, 0.0f);
    return p;
}

void setup_pan_control(pan_control* p, float position)
{
    p->graph->setAttenuation(&p->position, position);
}

// The gains are recomputed whenever the position moved, the ramp's last
// frame and jumps too small to ramp included, so they always belong to the
// present position.
float get_left_pan(pan_control* p)
{
    const float x = p->position.value;
    if (x != p->left_computed_for) {
        p->left_gain = x <= 0.5f ? 1.0f : std::cos(pi * (x - 0.5f));
        p->left_computed_for = x;
    }
    return p->left_gain;
}

float get_right_pan(pan_control* p)
{
    const float x = p->position.value;
    if (x != p->right_computed_for) {
        p->right_gain = x >= 0.5f ? 1.0f : std::cos(pi * (0.5f - x));
        p->right_computed_for = x;
    }
    return p->right_gain;
}
