#pragma once

// Ring modulator: product of inputs A and B, each DC-blocked in mode 1
// (audio coupling), plain in mode 2 (DC coupling). The two input records
// store the inputs; the ring modulator record computes the product.
struct ring_modulator {
    int mode = 1;
    float previous_a = 0.0f;
    float previous_b = 0.0f;
    float previous_coupled_a = 0.0f;
    float previous_coupled_b = 0.0f;
    float input_a = 0.0f;
    float input_b = 0.0f;
    float coefficient = 0.0f;
};

// A coupled value whose input stands still ends at 0 below this: above where
// the flush holds its decay still at any supported rate (about 2e-21 at
// 384 kHz).
constexpr float RING_COUPLED_FLOOR = 1e-20f;

ring_modulator* newRingMod(int mode);
void setupRing(ring_modulator* r, int mode);
// The audio coupling's pole for a rate: a 0.1 s time constant.
void set_ring_rate(ring_modulator* r, float sampleRate);
float set_a(void* object, float audio_sum);
float set_b(void* object, float audio_sum);
float do_ring(void* object, float audio_sum);
// Inputs and coupling history back to 0 (mode and coefficient kept).
void clear_ring_modulator(ring_modulator* r);
