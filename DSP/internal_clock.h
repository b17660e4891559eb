#pragma once

#include <cstdint>

// The shared internal clock: a square wave, low for the first half of each
// period and high for the second, clocking the sample and hold, the
// electronic switch and (when chosen) the envelope gate.
struct internal_clock {
    float period = 0.0f;              // seconds
    std::int64_t counter = 0;         // frames
    std::int64_t period_frames = 1;
    float sync_phase = 0.0f;          // host-synced phase
};

internal_clock* new_internal_clock(float seconds);
void setup_internal_clock(internal_clock* c, float seconds);
void step_internal_clock(internal_clock* c);
void set_clock_value_midi(internal_clock* c, float phase);
float do_internal_clock(void* object, int selector);
float do_internal_clock_midi(void* object, int selector);
