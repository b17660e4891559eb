#pragma once

// Sample and hold: takes its audio-input sum whenever the clock CV has moved
// by more than 0.5 V from its value a window of changes back (both clock
// edges). The window is 31 changes at 44.1 kHz and as long in time at other
// rates, so that a clock CV moving every frame (a ramp, an LFO, an envelope)
// samples as often at every rate.
struct sample_and_hold {
    static constexpr int HISTORY = 272;  // the window at the highest rate, plus one
    float held = 0.0f;
    float clock_cv = 0.0f;
    float previous_clock_cv = 0.0f;
    int history_index = 0;
    int window = 31;  // changes back
    float history[HISTORY] = {};
};

sample_and_hold* newSampleAndHold();
// The window for the engine rate `rate`.
void set_sample_and_hold_rate(sample_and_hold* s, float rate);
void set_sh_clock_sample(void* object, float cv_sum);
float do_sample_and_hold(void* object, float audio_sum);
void clear_sample_and_hold(sample_and_hold* s);
