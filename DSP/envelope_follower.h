#pragma once

// Peak follower of the preamplifier's signal: instant attack, a fixed decay
// of 0.9995 per frame.
struct envelope_follower {
    float peak = 0.0f;
    int unused_flag = 1;
    float unused_value = 0.0f;
};

envelope_follower* new_envelope_follower();
void setup_envelope_follower(void* object, float ignored);
float do_envelope_follower(void* object, float audio_sum);
