#pragma once

// Peak follower of the preamplifier's signal: instant attack, a fixed decay
// of 0.9995 per frame at 44.1 kHz (a time constant of about 45 ms, the same
// at every rate).
struct envelope_follower {
    float peak = 0.0f;
    int unused_flag = 1;
    float unused_value = 0.0f;
    float decay = 0.9995f;  // per frame
};

// A decaying peak below this is 0: above where the flush holds the decay still
// at any supported rate (about 1e-21 at 384 kHz).
constexpr float FOLLOWER_FLOOR = 1e-20f;

// At the engine rate `rate`.
envelope_follower* new_envelope_follower();
void set_envelope_follower_rate(envelope_follower* f, float rate);
void setup_envelope_follower(void* object, float ignored);
float do_envelope_follower(void* object, float audio_sum);
