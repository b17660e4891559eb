/*
 * Keeps an amplifier's gain in three parts, a knob setting handed to the graph, a linear CV and an
 * exponential CV, each stored by its own setter and combined when do_vca() scales the audio.
 */
#include "vca.h"

#include <cmath>

#include "synth_graph.h"

vca* newVCA(synth_graph* graph, float gain)
{
    auto* v = new vca;
    v->graph = graph;
    v->initial_gain.module_param = true;
    v->initial_gain.value = gain;
    v->initial_gain.muted = std::fabs(gain) < 1e-6f;
    graph->setAttenuation(&v->initial_gain, gain);
    return v;
}

void setInitialGain(vca* v, float gain)
{
    v->graph->setAttenuation(&v->initial_gain, gain);
}

void setGain(void* object, float cv_sum)
{
    set_linear_gain(static_cast<vca*>(object), cv_sum);
}

void setGainExpl(void* object, float cv_sum)
{
    // 0 V gives 0, 10 V or more gives 0.99999; closed as the linear gain is.
    if (std::fabs(cv_sum) <= VCA_CLOSED_CV) {
        static_cast<vca*>(object)->exponential_gain = 0.0f;
        return;
    }
    const float e = std::pow(10.0f, cv_sum < 10.0f ? cv_sum * 0.1f : 1.0f);
    // Subtracting 1 makes the curve start at 0: 5 V gives (3.162 - 1) x 0.11111, about 0.24.
    static_cast<vca*>(object)->exponential_gain = (e - 1.0f) * 0.11111f;
}

float do_vca(void* object, float audio_sum)
{
    return vca_output(static_cast<vca*>(object), audio_sum);
}
