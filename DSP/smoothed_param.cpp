/*
 * Chooses how a parameter reaches its target, by whether a graph exists.
 */
#include "smoothed_param.h"

#include "synth_graph.h"

void ramp_param(synth_graph* graph, ukt_signal& param, float target)
{
    if (graph)
        graph->setAttenuation(&param, target);
    else
        set_param_now(param, target);
}
