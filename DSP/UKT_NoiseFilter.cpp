#include "UKT_NoiseFilter.h"

#include <cmath>

#include "smoothed_param.h"

UKT_NoiseFilter::UKT_NoiseFilter(float sr, synth_graph* g) : sampleRate(sr), graph(g)
{
    set_param_now(gain_signal, 0.0f);
    set_param_now(colour_signal, 0.0f);
    setType(0.0f);
    setGain(0.0f);
    setBreakpoint(50.0f, sr);
}

void UKT_NoiseFilter::setType(float colour) { ramp_param(graph, colour_signal, colour); }

void UKT_NoiseFilter::setGain(float gain) { ramp_param(graph, gain_signal, gain); }

// One-pole low-pass with its -3 dB point at hz.
void UKT_NoiseFilter::setBreakpoint(float hz, float sr)
{
    const float c = float(2.0 - std::cos(2.0 * 3.141592653589793 * double(hz) / double(sr)));
    a = c - std::sqrt(c * c - 1.0f);
    b = 1.0f - a;
}

float noise_generate_stub(void* obj, int) { return static_cast<UKT_NoiseFilter*>(obj)->make_noise(); }
