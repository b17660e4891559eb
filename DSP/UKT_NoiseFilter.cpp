#include "UKT_NoiseFilter.h"

#include <cmath>

#include "smoothed_param.h"

UKT_NoiseFilter::UKT_NoiseFilter(float sr, synth_graph* g) : sampleRate(sr), graph(g)
{
    set_param_now(gain_signal, 0.0f);
    set_param_now(colour_signal, 0.0f);
    setType(0.0f);
    setGain(0.0f);
    setSampleRate(sr);
}

void UKT_NoiseFilter::setSampleRate(float sr)
{
    sampleRate = sr;
    setBreakpoint(50.0f, sr);
    // The same power per hertz as the uniform source has at 44.1 kHz.
    whiteGain = float(std::sqrt(double(sr) / 44100.0));
    if (sr == 44100.0f) {
        shaping = shaping_kind::none;
    } else if (sr < 44100.0f) {
        shaping = shaping_kind::scaled;
    } else {
        shaping = shaping_kind::band_limited;
        // Its noise bandwidth about 22 kHz, as the source's at 44.1 kHz.
        bandLimit.design(21000.0, double(sr));
    }
}

// Butterworth: two sections with the poles' Q, by the bilinear transform with
// the cut-off prewarped.
void UKT_NoiseFilter::low_pass::design(double cutoffHz, double sr)
{
    constexpr double pi = 3.141592653589793;
    const double qs[2] = {1.0 / (2.0 * std::cos(pi / 8.0)), 1.0 / (2.0 * std::cos(3.0 * pi / 8.0))};
    const double w0 = 2.0 * pi * cutoffHz / sr;
    for (int k = 0; k < 2; ++k) {
        const double alpha = std::sin(w0) / (2.0 * qs[k]);
        const double a0 = 1.0 + alpha;
        section& s = sections[k];
        s.b0 = float((1.0 - std::cos(w0)) / 2.0 / a0);
        s.b1 = float((1.0 - std::cos(w0)) / a0);
        s.b2 = s.b0;
        s.a1 = float(-2.0 * std::cos(w0) / a0);
        s.a2 = float((1.0 - alpha) / a0);
        s.z1 = s.z2 = 0.0f;
    }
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
