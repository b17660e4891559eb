#include "reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "smoothed_param.h"

const int revmodel::COMB_TUNING[NUM_COMBS] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int revmodel::ALLPASS_TUNING[NUM_ALLPASSES] = {556, 441, 341, 225};

revmodel::revmodel()
{
    for (int i = 0; i < NUM_COMBS; ++i) {
        combL[i].attach(&combs, 2 * i);
        combR[i].attach(&combs, 2 * i + 1);
    }
    for (int i = 0; i < NUM_ALLPASSES; ++i) {
        allpassL[i].attach(&allpasses, 2 * i);
        allpassR[i].attach(&allpasses, 2 * i + 1);
    }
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
// 44100 Hz) and makes the two rings, cleared, long enough for the longest
// line of each; allocated here only. The filter stores stay as they are.
void revmodel::layout(float scale)
{
    auto scaled = [scale](int length) { return std::max(1, int(float(length) * scale)); };
    int combRows = 1, allpassRows = 1;
    for (int i = 0; i < NUM_COMBS; ++i) {
        combL[i].setbuffer(scaled(COMB_TUNING[i]));
        combR[i].setbuffer(scaled(COMB_TUNING[i] + STEREO_SPREAD));
        combRows = std::max({combRows, combL[i].size(), combR[i].size()});
    }
    int shortest = combL[0].size();
    for (int i = 0; i < NUM_COMBS; ++i)
        shortest = std::min({shortest, combL[i].size(), combR[i].size()});
    for (int i = 0; i < NUM_ALLPASSES; ++i) {
        allpassL[i].setbuffer(scaled(ALLPASS_TUNING[i]));
        allpassR[i].setbuffer(scaled(ALLPASS_TUNING[i] + STEREO_SPREAD));
        allpassRows = std::max({allpassRows, allpassL[i].size(), allpassR[i].size()});
        shortest = std::min({shortest, allpassL[i].size(), allpassR[i].size()});
    }
    constexpr int RUN = reverb_ahead::FRAMES;
    combRows = (combRows + RUN - 1) / RUN * RUN;
    allpassRows = (allpassRows + RUN - 1) / RUN * RUN;
    const int combStride = combRows + RUN, allpassStride = allpassRows + RUN;
    // Lines start on a cache line (their strides are multiples of 16 floats):
    // 16 floats of slack for the alignment.
    constexpr std::size_t LINE_FLOATS = 16;
    const std::size_t combFloats = std::size_t(combStride) * comb_bank::LANES;
    storage.assign(combFloats + std::size_t(allpassStride) * allpass_bank::LANES + LINE_FLOATS, 0.0f);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::size_t skip = ((64 - at % 64) % 64) / sizeof(float);
    combs.ring = storage.data() + skip;
    combs.rows = combRows;
    combs.stride = combStride;
    combs.position = 0;
    allpasses.ring = combs.ring + combFloats;
    allpasses.rows = allpassRows;
    allpasses.stride = allpassStride;
    allpasses.position = 0;
    ahead.frames = shortest >= RUN ? RUN : 1;
    work_ahead();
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
    const float damping = damping_at_rate(damp1, sampleRate);
    step_taken_filters();
    for (int i = 0; i < NUM_COMBS; ++i) {
        combL[i].setfeedback(roomsize1);
        combR[i].setfeedback(roomsize1);
        combL[i].setdamp(damping);
        combR[i].setdamp(damping);
    }
}

// The combs' damping is a one-pole low-pass applied once per trip round the
// loop, and a trip lasts the same time at every rate: so that the tail
// darkens as fast at every rate as at 44.1 kHz, the pole moves to lose per
// trip what it loses there at a reference frequency (8 kHz, or a fifth of a
// lower rate), and about as much below it.
float revmodel::damping_at_rate(float d, float sampleRate)
{
    if (sampleRate == 44100.0f || !(d > 0.0f && d < 1.0f))
        return d;
    constexpr double two_pi = 2.0 * 3.141592653589793;
    const double reference = std::min(8000.0, double(sampleRate) / 5.0);
    const double pole = d;
    // The power gain at the reference frequency at 44.1 kHz ...
    const double g = (1.0 - pole) * (1.0 - pole) /
                     (1.0 - 2.0 * pole * std::cos(two_pi * reference / 44100.0) + pole * pole);
    // ... and the pole that gives it at this rate.
    const double c = std::cos(two_pi * reference / double(sampleRate));
    const double b = 1.0 - g * c;
    return float((b - std::sqrt(b * b - (1.0 - g) * (1.0 - g))) / (1.0 - g));
}

void revmodel::mute()
{
    if (getmode() == 1)
        return;
    std::fill(storage.begin(), storage.end(), 0.0f);
    combs.position = 0;
    allpasses.position = 0;
    std::fill(std::begin(combs.filterStore), std::end(combs.filterStore), 0.0f);
    work_ahead();
    resting = true;
    quietFrames = 0;
}

void revmodel::settle(int quietRun)
{
    // Held at the mark: a reverb frozen for hours would otherwise overflow.
    const int settleAfter = combs.rows + allpasses.rows;
    quietFrames = std::min(quietFrames + quietRun, settleAfter);
    if (mode >= 0.5f || quietFrames < settleAfter)
        return;
    quietFrames = 0;
    // Magnitudes compared as their bits (a NaN counts as loud). A tail still
    // dying away is found out at its first loud value: the whole state is
    // read (a few hundred kB at high rates, in one frame) only once it is
    // about to be emptied.
    const auto bits = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b & 0x7fffffffu;
    };
    const std::uint32_t settled = bits(SETTLED_LEVEL);
    for (const float v : combs.filterStore)
        if (bits(v) > settled)
            return;
    // In blocks, so the loop over each block stays a plain vector max.
    constexpr std::size_t BLOCK = 256;
    const float* at = storage.data();
    for (std::size_t left = storage.size(); left > 0;) {
        const std::size_t n = std::min(left, BLOCK);
        std::uint32_t loudest = 0;
        for (std::size_t i = 0; i < n; ++i)
            loudest = std::max(loudest, bits(at[i]));
        if (loudest > settled)
            return;
        at += n;
        left -= n;
    }
    mute();
}

void revmodel::set_samplerate(float fs)
{
    sampleRate = fs;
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

void reverb::clear()
{
    mute();
    inputSum = 0.0f;
    lastOutput = 0.0f;
}

void reverb::set_samplerate(float r)
{
    if (core)
        core->set_samplerate(r);
}

float reverb_generate_stub(void* obj, int) { return static_cast<reverb*>(obj)->getLastValue(); }
