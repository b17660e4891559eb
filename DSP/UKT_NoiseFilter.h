#pragma once

#include "ukt_signal.h"
#include "uniform_source.h"

class synth_graph;

// a + (b - a) t
inline float XFADE(float a, float b, float t) { return a + (b - a) * t; }

// The shared noise generator: white noise, red noise (white through a 50 Hz
// one-pole low-pass, raised by 10) or a mix, times a gain. One sample per
// frame, read by every voice.
class UKT_NoiseFilter {
public:
    static constexpr unsigned SEED = 0x6C078965u;

    UKT_NoiseFilter(float sampleRate, synth_graph* graph);

    void setType(float colour);
    void setGain(float gain);
    void setBreakpoint(float hz, float sampleRate);

    // Once per frame, before any voice reads the noise.
    void step_noise() { current = STALE; }

    float make_noise()
    {
        if (!(current < -100.0f))
            return current;
        const float w = source.centred();
        const float r = 10.0f * red(w);
        const float mixed = XFADE(w, r, colour_signal.value);
        current = mixed * gain_signal.value;
        return current;
    }

    float red(float x)
    {
        const float y = b * x + a * redState;
        redState = y;
        return y;
    }

    float getPole() const { return a; }
    float getGainB() const { return b; }

    // Smoothed parameters, ramped on the owning graph's update list.
    ukt_signal gain_signal;
    ukt_signal colour_signal;

private:
    static constexpr float STALE = -10000.0f;

    float sampleRate;
    float b = 1.0f;
    float a = 0.0f;
    float redState = 0.0f;
    float current = STALE;
    synth_graph* graph;
    uniform_source source{SEED};
};

// Generate callback of the noise record (object is the noise generator).
float noise_generate_stub(void* obj, int selector);
