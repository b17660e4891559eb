#pragma once

// Electronic switch with three jacks. Mode 1: A and B alternate into C with
// the clock; mode 2: C alternates into A and B; mode 0: not yet directed.
struct electronic_switch {
    float input_a = 0.0f;
    float input_b = 0.0f;
    float input_c = 0.0f;
    float state = 0.0f;  // clock CV sum; above 0.5 is high
    int mode = 0;
};

electronic_switch* newElectronic_switch();
void set_switch_mode(void* object, int mode);
void set_electronic_switch_state(void* object, float cv_sum);
float do_electronic_plug1(void* object, float audio_sum);
float do_electronic_plug2(void* object, float audio_sum);
float do_electronic_plug3(void* object, float audio_sum);
// Inputs and clock state back to 0 (the mode kept).
void clear_electronic_switch(electronic_switch* s);
