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
    // The red corner and the white noise's shaping for a rate.
    void setSampleRate(float hz);

    // Once per frame, before any voice reads the noise.
    void step_noise() { current = STALE; }

    float make_noise()
    {
        if (!(current < -100.0f))
            return current;
        const float w = white();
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

    // White noise as loud in the audio band as at 44.1 kHz, where it is the
    // uniform source itself. A higher rate spreads the source's power over a
    // wider band, so it is band-limited as at 44.1 kHz and raised back to
    // the same level per hertz (which also keeps its overall level); a lower
    // rate packs it into a narrower band, so it is lowered to that level.
    float white()
    {
        const float u = source.centred();
        if (shaping == shaping_kind::none)
            return u;
        return (shaping == shaping_kind::band_limited ? bandLimit.process(u) : u) * whiteGain;
    }

    float getPole() const { return a; }
    float getGainB() const { return b; }

    // Smoothed parameters, ramped on the owning graph's update list.
    ukt_signal gain_signal;
    ukt_signal colour_signal;

private:
    static constexpr float STALE = -10000.0f;

    // A low-pass of order 4 (two biquads, transposed direct form II).
    struct low_pass {
        struct section {
            float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
            float process(float x)
            {
                const float y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                return y;
            }
        } sections[2];
        float process(float x) { return sections[1].process(sections[0].process(x)); }
        void design(double cutoffHz, double sampleRate);
    };
    enum class shaping_kind { none, scaled, band_limited };

    float sampleRate;
    float b = 1.0f;
    float a = 0.0f;
    float redState = 0.0f;
    float current = STALE;
    synth_graph* graph;
    uniform_source source{SEED};
    shaping_kind shaping = shaping_kind::none;
    float whiteGain = 1.0f;
    low_pass bandLimit;
};

// Generate callback of the noise record (object is the noise generator).
float noise_generate_stub(void* obj, int selector);
