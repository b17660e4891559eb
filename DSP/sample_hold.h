#pragma once

// Sample and hold: takes its audio-input sum whenever the clock CV has moved
// by more than 0.5 V from its value 31 changes back (both clock edges).
struct sample_and_hold {
    float held = 0.0f;
    float clock_cv = 0.0f;
    float previous_clock_cv = 0.0f;
    float history[32] = {};
    int history_index = 0;
};

sample_and_hold* newSampleAndHold();
void set_sh_clock_sample(void* object, float cv_sum);
float do_sample_and_hold(void* object, float audio_sum);
void clear_sample_and_hold(sample_and_hold* s);
