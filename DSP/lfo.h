#pragma once

// The shared keyboard LFO: triangle, square and a delayed sine for vibrato.
// Each wave is computed at most once per frame for all voices (fresh flags).
struct lfo {
    float sample_rate = 0.0f;
    float delay = 0.0f;          // vibrato delay, seconds
    float delay_reciprocal = 0.0f;
    float depth = 0.0f;
    float frequency = 0.0f;      // Hz
    // In double: at high rates a slow LFO's float step is a few units in the
    // last place of the phase, and rounding each sum put its rate off by
    // several percent (4 % at 0.0625 Hz and 192 kHz).
    double increment = 0.0;      // frequency / sample rate
    double phase = 0.0;          // 0 to below 1
    // Seconds since the last key-gate change. In double: a float sum of
    // 1 / rate loses whole steps to rounding within the longest delay at high
    // rates, so the vibrato came in up to tenths of a second off time.
    double timer = 0.0;
    float sine_out = 0.0f;
    float square_out = 0.0f;
    float sync_phase = 0.0f;     // host-synced phase (beats x pulses + offset)
    float triangle_out = 0.0f;
    int gate = 0;
    int fresh = 7;               // bit 0: sine stale, bit 1: square/triangle stale
    double frame_time = 0.0;     // 1 / sample rate
    double timer_step = 0.0;
};

using lfo_wave_fn = float (*)(lfo*);

// Wave routines by output selector (1 sine, 4 square, 5 triangle); the other
// entries are null. Constant tables, shared read-only by every instance.
extern const lfo_wave_fn lfofuncs[8];
extern const lfo_wave_fn lfofuncsmidi[8];

lfo* new_lfo(float rate);
void set_lfo_freq(lfo* l, float hz);
void set_lfo_phase(lfo* l, float phase);
void set_lfo_delay(lfo* l, float seconds);
void set_lfo_depth(lfo* l, float depth);
void set_lfo_sample_rate(lfo* l, float rate);
void set_square_midi(lfo* l, float phase);
void gate_lfo(lfo* l, int gate);
void step_lfo(lfo* l);

float lfo_generate_stub(void* object, int selector);
float lfo_generate_stub_midi(void* object, int selector);

void gen_lfo_sine(lfo* l);
void gen_lfo_sine_midi(lfo* l);
void gen_other_lfo_waves(lfo* l);
void gen_other_lfo_waves_midi(lfo* l);

// A wave, computed once per frame (the first caller) for every voice.
// (In line: the lanes read it every frame.)
__attribute__((always_inline)) inline float do_lfo_sin(lfo* l)
{
    if (l->fresh & 1) {
        l->fresh &= ~1;
        gen_lfo_sine(l);
    }
    return l->sine_out;
}

inline float do_lfo_sqr(lfo* l)
{
    if (l->fresh & 2) {
        l->fresh &= ~2;
        gen_other_lfo_waves(l);
    }
    return l->square_out;
}

inline float do_lfo_tri(lfo* l)
{
    if (l->fresh & 2) {
        l->fresh &= ~2;
        gen_other_lfo_waves(l);
    }
    return l->triangle_out;
}

float do_lfo_sin_midi(lfo* l);
float do_lfo_sqr_midi(lfo* l);
float do_lfo_tri_midi(lfo* l);
