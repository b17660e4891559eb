#pragma once

// Lag processor: a two-pole-equivalent one-pole smoother; a larger lag
// setting gives a faster response.
struct lag_processor {
    float sample_rate = 0.0f;
    float lag = 1.6f;
    float coefficient = 0.0f;
    // In double: in float a slow lag stops short of its input once a frame's
    // step falls under the float's resolution (a lagged pitch CV a few cents
    // off, more so at high rates).
    double state = 0.0;
};

lag_processor* new_lag_processor(float rate);
void setup_lag_processor(lag_processor* l, float lag);
void set_lag_proc_rate(lag_processor* l, float rate);
float do_lag_processor(void* object, float audio_sum);
void clear_lag_processor(lag_processor* l);
