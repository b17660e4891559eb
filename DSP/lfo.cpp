#include "lfo.h"

#include <cmath>

namespace {
constexpr float two_pi = 6.2831853f;

float fraction_of(float phase)
{
    return phase - std::trunc(phase);
}

double fraction_of(double phase)
{
    return phase - std::trunc(phase);
}

// Sine under the key gate and the vibrato delay: silent for one delay time
// after the gate opens, then a linear fade-in over the next delay time.
bool sine_silent(const lfo* l)
{
    return l->gate == 0 || l->timer < l->delay;
}

float sounding_sine(const lfo* l, float phase)
{
    const float s = std::sin(two_pi * phase);
    if (l->timer < 2.0 * l->delay)
        return s * static_cast<float>(l->timer - l->delay) * l->delay_reciprocal;
    return s;
}

float delayed_sine(const lfo* l, float phase)
{
    return sine_silent(l) ? 0.0f : sounding_sine(l, phase);
}

// gen_lfo_sine's sounding case, apart: a silent sine (most frames) then
// costs no stack frame.
__attribute__((noinline)) void take_sounding_sine(lfo* l)
{
    l->sine_out = sounding_sine(l, static_cast<float>(l->phase));
}

void square_and_triangle(lfo* l, float phase)
{
    if (phase < 0.5f) {
        l->square_out = 10.0f;
        l->triangle_out = 2.0f * phase - 1.0f;
    } else {
        l->square_out = 0.0f;
        l->triangle_out = 1.0f - 2.0f * phase;
    }
}
}  // namespace

const lfo_wave_fn lfofuncs[8] = {nullptr, do_lfo_sin, nullptr, nullptr, do_lfo_sqr, do_lfo_tri, nullptr, nullptr};
const lfo_wave_fn lfofuncsmidi[8] = {nullptr, do_lfo_sin_midi, nullptr, nullptr,
                                     do_lfo_sqr_midi, do_lfo_tri_midi, nullptr, nullptr};

lfo* new_lfo(float rate)
{
    auto* l = new lfo;
    l->sample_rate = rate;
    l->frame_time = 1.0 / rate;
    l->timer_step = 0.0;
    l->phase = 0.0;
    set_lfo_freq(l, 1.0f);
    set_lfo_depth(l, 0.0f);
    set_lfo_delay(l, 0.01f);
    l->gate = 0;
    l->timer = 0.0;
    l->fresh = 7;
    l->sync_phase = 0.0f;
    return l;
}

void set_lfo_freq(lfo* l, float hz)
{
    l->frequency = hz;
    l->increment = double(hz) / l->sample_rate;
}

void set_lfo_phase(lfo* l, float phase)
{
    l->phase = phase;
}

void set_lfo_delay(lfo* l, float seconds)
{
    l->delay = seconds;
    // A zero delay never uses the fade-in; keep the reciprocal finite.
    l->delay_reciprocal = seconds > 0.0f ? 1.0f / seconds : 0.0f;
}

void set_lfo_depth(lfo* l, float depth)
{
    l->depth = depth;
}

void set_lfo_sample_rate(lfo* l, float rate)
{
    l->sample_rate = rate;
    l->increment = double(l->frequency) / rate;
    // The vibrato delay counts seconds at the new rate too.
    l->frame_time = 1.0 / rate;
    if (l->timer_step != 0.0)
        l->timer_step = l->frame_time;
}

void set_square_midi(lfo* l, float phase)
{
    l->sync_phase = phase;
}

void gate_lfo(lfo* l, int gate)
{
    if (gate == l->gate)
        return;
    l->gate = gate;
    l->timer = 0.0;
    l->timer_step = l->frame_time;
}

// An increment of a cycle or more per frame: the phase's fraction. (Apart
// and last, so that the frame's step, in line in step_globals, needs no
// stack frame.)
__attribute__((noinline)) static void keep_fraction(lfo* l)
{
    l->phase = fraction_of(l->phase);
}

void step_lfo(lfo* l)
{
    l->fresh = 7;
    l->timer += l->timer_step;
    double phase = l->phase + l->increment;
    if (phase >= 1.0)
        phase -= 1.0;
    l->phase = phase;
    if (phase >= 1.0) [[unlikely]]
        keep_fraction(l);
}

void gen_lfo_sine(lfo* l)
{
    if (sine_silent(l))
        l->sine_out = 0.0f;
    else
        take_sounding_sine(l);
}

void gen_lfo_sine_midi(lfo* l)
{
    l->sine_out = delayed_sine(l, l->sync_phase);
}

void gen_other_lfo_waves(lfo* l)
{
    square_and_triangle(l, static_cast<float>(l->phase));
}

void gen_other_lfo_waves_midi(lfo* l)
{
    square_and_triangle(l, fraction_of(l->sync_phase));
}

float do_lfo_sin_midi(lfo* l)
{
    if (l->fresh & 1) {
        l->fresh &= ~1;
        gen_lfo_sine_midi(l);
    }
    return l->sine_out;
}

float do_lfo_sqr_midi(lfo* l)
{
    return fraction_of(l->sync_phase) < 0.5f ? 10.0f : 0.0f;
}

float do_lfo_tri_midi(lfo* l)
{
    if (l->fresh & 2) {
        l->fresh &= ~2;
        gen_other_lfo_waves_midi(l);
    }
    return l->triangle_out;
}

static float call_wave(const lfo_wave_fn* table, void* object, int selector)
{
    if (selector < 0 || selector >= 8 || table[selector] == nullptr)
        return 0.0f;
    return table[selector](static_cast<lfo*>(object));
}

float lfo_generate_stub(void* object, int selector)
{
    return call_wave(lfofuncs, object, selector);
}

float lfo_generate_stub_midi(void* object, int selector)
{
    return call_wave(lfofuncsmidi, object, selector);
}
