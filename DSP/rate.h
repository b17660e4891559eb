#pragma once

// The engine sample rate in Hz: one value for every voice and every instance
// in the process. Set by synth_graph::setupDefaultPatch and proc_signal_setrate.
extern int rate;

// Denormal flush used throughout the engine: magnitudes far below 1e-18 become
// exactly 0. Relies on strict single-precision arithmetic (no -ffast-math).
constexpr float DENORMAL_FLUSH_OFFSET = 1e-18f;

inline float flush_denormal(float x)
{
    x += DENORMAL_FLUSH_OFFSET;
    x -= DENORMAL_FLUSH_OFFSET;
    return x;
}
