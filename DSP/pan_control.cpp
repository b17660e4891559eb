/*
 * Allocates a pan control and sets its position through the graph.
 */
#include "pan_control.h"

#include "synth_graph.h"

pan_control* new_pan_control(synth_graph* graph)
{
    auto* p = new pan_control;
    // Must precede setup_pan_control, which dereferences it.
    p->graph = graph;
    p->position.module_param = true;
    setup_pan_control(p, 0.0f);
    return p;
}

void setup_pan_control(pan_control* p, float position)
{
    p->graph->setAttenuation(&p->position, position);
}
