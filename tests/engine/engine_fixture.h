#pragma once

// A small engine: shared modules and a few voices with the default patch,
// stepped frame by frame the way the instrument's render loop does.
#include <memory>
#include <vector>

#include "DSP/synth_graph.h"

struct test_engine {
    synth_globals globals;  // declared first: destroyed after the voices
    std::vector<std::unique_ptr<synth_graph>> voices;

    explicit test_engine(int voice_count, float sample_rate = 48000.0f)
    {
        for (int v = 0; v < voice_count; ++v) {
            voices.push_back(std::make_unique<synth_graph>());
            voices.back()->setupDefaultPatch(sample_rate, &globals);
        }
    }

    synth_graph& voice(int v = 0) { return *voices[size_t(v)]; }

    // One frame; returns the sum of the voices' main outputs.
    float frame()
    {
        globals.step_globals();
        voices[0]->clearglobals();
        float sum = voices[0]->proc_module();
        for (size_t v = 1; v < voices.size(); ++v) {
            voices[v]->step_oscillators();
            sum += voices[v]->proc_module();
        }
        return sum;
    }

    // Ramps a signal on every voice at the fast (patch-load) speed.
    void set_all(ukt_signal* synth_graph::*slot, float gain)
    {
        for (auto& g : voices) {
            g->setAttenuationSpeed(synth_graph::FAST_RAMP_SPEED);
            g->setAttenuation(g.get()->*slot, gain);
            g->setAttenuationSpeed(synth_graph::NORMAL_RAMP_SPEED);
        }
    }
};
