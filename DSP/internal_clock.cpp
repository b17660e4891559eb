#include "internal_clock.h"

#include <cmath>

#include "rate.h"

internal_clock* new_internal_clock(float seconds)
{
    auto* c = new internal_clock;
    setup_internal_clock(c, seconds);
    return c;
}

void setup_internal_clock(internal_clock* c, float seconds)
{
    c->period = seconds;
    const float frames = seconds * float(rate);
    // A period under one frame (zero, negative or NaN included) would make
    // the counter's modulo divide by zero: hold the clock at one frame,
    // where it stays low.
    if (!(frames >= 1.0f))
        c->period_frames = 1;
    else if (frames >= 9.0e18f)
        c->period_frames = INT64_C(9000000000000000000);
    else
        c->period_frames = std::int64_t(frames);
}

void step_internal_clock(internal_clock* c)
{
    ++c->counter;
}

void set_clock_value_midi(internal_clock* c, float phase)
{
    c->sync_phase = phase;
}

float do_internal_clock(void* object, int)
{
    auto* c = static_cast<internal_clock*>(object);
    c->counter %= c->period_frames;
    return c->counter > c->period_frames / 2 ? 10.0f : 0.0f;
}

float do_internal_clock_midi(void* object, int)
{
    const auto* c = static_cast<internal_clock*>(object);
    const float fraction = c->sync_phase - std::trunc(c->sync_phase);
    return fraction < 0.5f ? 10.0f : 0.0f;
}
