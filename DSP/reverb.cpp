#include "reverb.h"

#include <algorithm>

#include "smoothed_param.h"

const int revmodel::COMB_TUNING[NUM_COMBS] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int revmodel::ALLPASS_TUNING[NUM_ALLPASSES] = {556, 441, 341, 225};

void comb::mute()
{
    std::fill(buffer, buffer + bufferSize, 0.0f);
    index = 0;
    filterStore = 0.0f;
}

void allpass::mute()
{
    std::fill(buffer, buffer + bufferSize, 0.0f);
    index = 0;
}

revmodel::revmodel()
{
    layout(1.0f);
    for (int i = 0; i < NUM_ALLPASSES; ++i) {
        allpassL[i].setfeedback(0.5f);
        allpassR[i].setfeedback(0.5f);
    }
    setwet(1.0f / 3.0f);
    setroomsize(0.5f);
    setdry(0.0f);
    setdamp(0.5f);
    setwidth(1.0f);
    setmode(0.0f);
    mute();
}

// Sizes every delay line for the rate scale (the published lengths are at
// 44100 Hz) and lays them out in one block, allocated here only.
void revmodel::layout(float scale)
{
    auto scaled = [scale](int length) { return std::max(1, int(float(length) * scale)); };
    std::size_t total = 0;
    for (int i = 0; i < NUM_COMBS; ++i)
        total += std::size_t(scaled(COMB_TUNING[i]) + scaled(COMB_TUNING[i] + STEREO_SPREAD));
    for (int i = 0; i < NUM_ALLPASSES; ++i)
        total += std::size_t(scaled(ALLPASS_TUNING[i]) + scaled(ALLPASS_TUNING[i] + STEREO_SPREAD));
    storage.assign(total, 0.0f);

    float* p = storage.data();
    auto take = [&p](int n) {
        float* q = p;
        p += n;
        return q;
    };
    for (int i = 0; i < NUM_COMBS; ++i) {
        const int l = scaled(COMB_TUNING[i]), r = scaled(COMB_TUNING[i] + STEREO_SPREAD);
        combL[i].setbuffer(take(l), l);
        combR[i].setbuffer(take(r), r);
    }
    for (int i = 0; i < NUM_ALLPASSES; ++i) {
        const int l = scaled(ALLPASS_TUNING[i]), r = scaled(ALLPASS_TUNING[i] + STEREO_SPREAD);
        allpassL[i].setbuffer(take(l), l);
        allpassR[i].setbuffer(take(r), r);
    }
}

void revmodel::setroomsize(float v)
{
    roomsize = v * 0.28f + 0.7f;
    update();
}

void revmodel::setdamp(float v)
{
    damp = v * 0.4f;
    update();
}

void revmodel::setwet(float v)
{
    wet = v * 3.0f;
    update();
}

void revmodel::setdry(float v) { dry = v * 2.0f; }

void revmodel::setwidth(float v)
{
    width = v;
    update();
}

void revmodel::setmode(float v)
{
    mode = v;
    update();
}

void revmodel::update()
{
    wet1 = wet * (width / 2.0f + 0.5f);
    wet2 = wet * ((1.0f - width) / 2.0f);
    if (mode >= 0.5f) {
        roomsize1 = 1.0f;
        damp1 = 0.0f;
        gain = 0.0f;
    } else {
        roomsize1 = roomsize;
        damp1 = damp;
        gain = 0.015f;
    }
    for (int i = 0; i < NUM_COMBS; ++i) {
        combL[i].setfeedback(roomsize1);
        combR[i].setfeedback(roomsize1);
        combL[i].setdamp(damp1);
        combR[i].setdamp(damp1);
    }
}

void revmodel::mute()
{
    if (getmode() == 1)
        return;
    for (int i = 0; i < NUM_COMBS; ++i) {
        combL[i].mute();
        combR[i].mute();
    }
    for (int i = 0; i < NUM_ALLPASSES; ++i) {
        allpassL[i].mute();
        allpassR[i].mute();
    }
}

void revmodel::set_samplerate(float fs)
{
    const float scale = fs / 44100.0f;
    layout(scale);
    mute();
    update();
}

reverb::reverb(float roomsize, float damp, float wet, float dry, float width, synth_graph* g)
    : graph(g), core(new revmodel)
{
    set_param_now(left_level, 0.0f);
    set_param_now(right_level, 0.0f);
    core->setroomsize(roomsize);
    core->setdamp(damp);
    core->setwet(wet);
    core->setdry(dry);
    core->setwidth(width);
    core->setmode(0.0f);
}

reverb::~reverb() { delete core; }

void reverb::set_left_level(float level) { ramp_param(graph, left_level, level); }

void reverb::set_right_level(float level) { ramp_param(graph, right_level, level); }

void reverb::mute() { core->mute(); }

void reverb::set_samplerate(float r)
{
    if (core)
        core->set_samplerate(r);
}

float reverb_generate_stub(void* obj, int) { return static_cast<reverb*>(obj)->getLastValue(); }
