#pragma once

#include <cmath>

// The fractional part of a synced phase, in [0, 1). Reduced in double
// precision: a float holding beats times cycles per beat loses whole frames
// within minutes, and a negative beat offset must not give a negative
// fraction.
inline float syncedPhase(double beat, double cyclesPerBeat, float offset)
{
    const double phase = beat * cyclesPerBeat + offset;
    const float fraction = static_cast<float>(phase - std::floor(phase));
    // A hair under a whole cycle rounds up to 1: that is the next cycle's start.
    return fraction < 1.0f ? fraction : 0.0f;
}
