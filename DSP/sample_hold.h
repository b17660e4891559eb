#pragma once

#include "change_window.h"

// Sample and hold: takes its audio-input sum whenever the clock CV has moved
// by more than 0.5 V from its value a window of changes back (both clock
// edges; see change_window).
struct sample_and_hold {
    float held = 0.0f;
    float clock_cv = 0.0f;
    float previous_clock_cv = 0.0f;
    change_window history;
};

sample_and_hold* newSampleAndHold();
// The window for the engine rate `rate`.
void set_sample_and_hold_rate(sample_and_hold* s, float rate);
void set_sh_clock_sample(void* object, float cv_sum);
float do_sample_and_hold(void* object, float audio_sum);
void clear_sample_and_hold(sample_and_hold* s);
