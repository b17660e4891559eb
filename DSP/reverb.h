#pragma once

#include <vector>

#include "rate.h"
#include "ukt_signal.h"

class synth_graph;

// Low-pass-feedback comb filter on a slice of the reverb's delay storage.
class comb {
public:
    void setbuffer(float* buf, int size)
    {
        buffer = buf;
        bufferSize = size;
        index = 0;
    }
    void setfeedback(float v) { feedback = v; }
    void setdamp(float v)
    {
        damping1 = v;
        damping2 = 1.0f - v;
    }
    void mute();
    int size() const { return bufferSize; }

    float process(float x)
    {
        const float out = flush_denormal(buffer[index]);
        filterStore = flush_denormal(out * damping2 + filterStore * damping1);
        buffer[index] = x + filterStore * feedback;
        if (++index >= bufferSize)
            index = 0;
        return out;
    }

private:
    float feedback = 0.0f;
    float filterStore = 0.0f;
    float damping1 = 0.0f;
    float damping2 = 1.0f;
    float* buffer = nullptr;
    int bufferSize = 0;
    int index = 0;
};

class allpass {
public:
    void setbuffer(float* buf, int size)
    {
        buffer = buf;
        bufferSize = size;
        index = 0;
    }
    void setfeedback(float v) { feedback = v; }
    void mute();
    int size() const { return bufferSize; }

    float process(float x)
    {
        const float out = flush_denormal(buffer[index]);
        buffer[index] = x + out * feedback;
        if (++index >= bufferSize)
            index = 0;
        return out - x;
    }

private:
    float feedback = 0.0f;
    float* buffer = nullptr;
    int bufferSize = 0;
    int index = 0;
};

// The reverb core: eight parallel combs and four series allpasses per channel.
// Its delay storage is sized from the sample rate, at construction and on a
// rate change only, so every rate fits.
class revmodel {
public:
    static constexpr int NUM_COMBS = 8;
    static constexpr int NUM_ALLPASSES = 4;
    static constexpr int STEREO_SPREAD = 23;
    static const int COMB_TUNING[NUM_COMBS];        // left, at 44100 Hz
    static const int ALLPASS_TUNING[NUM_ALLPASSES]; // left, at 44100 Hz

    revmodel();

    void setroomsize(float v);
    void setdamp(float v);
    void setwet(float v);
    void setdry(float v);
    void setwidth(float v);
    void setmode(float v);
    int getmode() const { return mode >= 0.5f ? 1 : 0; }
    void mute();
    void set_samplerate(float fs);

    void processStereoSample(float* left, float* right)
    {
        const float x = *left * 0.0001f;
        float outL = 0.0f, outR = 0.0f;
        for (int i = 0; i < NUM_COMBS; ++i) {
            outL += combL[i].process(x);
            outR += combR[i].process(x);
        }
        for (int i = 0; i < NUM_ALLPASSES; ++i) {
            outL = allpassL[i].process(outL);
            outR = allpassR[i].process(outR);
        }
        *left = outL * 300.0f;
        *right = outR * 300.0f;
    }

    const comb& leftComb(int i) const { return combL[i]; }
    const comb& rightComb(int i) const { return combR[i]; }
    const allpass& leftAllpass(int i) const { return allpassL[i]; }
    const allpass& rightAllpass(int i) const { return allpassR[i]; }

private:
    void update();
    void layout(float scale);

    float gain = 0.015f;
    float roomsize = 0.0f, roomsize1 = 0.0f;
    float damp = 0.0f, damp1 = 0.0f;
    float wet = 0.0f, wet1 = 0.0f, wet2 = 0.0f;
    float dry = 0.0f;
    float width = 0.0f;
    float mode = 0.0f;
    comb combL[NUM_COMBS], combR[NUM_COMBS];
    allpass allpassL[NUM_ALLPASSES], allpassR[NUM_ALLPASSES];
    std::vector<float> storage;
};

// The shared stereo reverb: per-frame input sum from every voice's send, level
// signals, and no work while nothing listens.
class reverb {
public:
    reverb(float roomsize, float damp, float wet, float dry, float width, synth_graph* graph);
    ~reverb();
    reverb(const reverb&) = delete;
    reverb& operator=(const reverb&) = delete;

    void set_left_level(float level);
    void set_right_level(float level);
    void mute();
    void set_samplerate(float rate);

    float add_to_override(float x)
    {
        inputSum += x;
        return x;
    }
    void step_reverb()
    {
        inputSum = 0.0f;
        readFlag = 0;
    }
    float getLastValue()
    {
        readFlag = 1;
        return lastOutput;
    }

    void do_reverb_sample_stereo(float* left, float* right)
    {
        if (left_level.muted && right_level.muted && readFlag == 0) {
            *left = *right = 0.0f;
            return;
        }
        *left = inputSum;
        core->processStereoSample(left, right);
        lastOutput = *left;
        *right *= right_level.value;
        *left *= left_level.value;
    }

    const revmodel& model() const { return *core; }

    // Output levels, ramped on the first voice's update list.
    ukt_signal left_level;
    ukt_signal right_level;

private:
    float lastOutput = 0.0f;
    float inputSum = 0.0f;
    int readFlag = 0;
    synth_graph* graph;
    revmodel* core;
};

// Generate callback of the reverb record (object is the reverb).
float reverb_generate_stub(void* obj, int selector);
