#include "additive.h"

#include <cmath>

const CycleTable& AdditiveOsc::SINE = sine_cycle_table();
const CycleTable& AdditiveSine::SINE = sine_cycle_table();

AdditiveOsc::AdditiveOsc(Phasor& p, float maximumFrequency) : PhasorOsc(p), sine(sine_cycle_table())
{
    reciprocals[0] = 0.0f;
    for (int k = 1; k < RECIPROCALS; ++k)
        reciprocals[k] = float(1.0 / double(k));
    setMaxFreq(maximumFrequency == 0.0f ? 20000.0f : maximumFrequency);
}

void AdditiveOsc::setFrequency(float hz)
{
    const float x = maxFreq / hz;
    harmonicCount = std::floor(x);
    topWeight = x - harmonicCount;
}

void AdditiveTri::setFrequency(float hz)
{
    const float x = maxFreq / hz;
    harmonicCount = std::floor(x);
    const bool odd = std::fmod(harmonicCount, 2.0f) == 1.0f;
    topWeight = odd ? x - harmonicCount : 1.0f;
}

float AdditiveTri::generate()
{
    double v = double(phasor.getPhase()) + 0.75;
    if (v >= 1.0)
        v -= 1.0;
    const float theta = 1.0f - float(v);
    // The harmonic count is at most maxFreq / switch frequency (10): the
    // reciprocal table bounds it anyway.
    const float top = std::fmin(harmonicCount, float(RECIPROCALS - 3));
    // sin(2 pi k theta) is cos(2 pi k phase) for harmonics 1, 5, 9... and
    // -cos for 3, 7, 11...: alternating the signs, and 8/pi^2 for the level,
    // give the naive triangle's own harmonics, so that the two forms meet at
    // the switch instead of jumping there.
    float sum = 0.0f;
    float sign = 1.0f;
    int k = 1;
    for (; float(k) <= top - 2.0f; k += 2, sign = -sign)
        sum += sign * sine(float(k) * theta) * reciprocals[k] * reciprocals[k];
    sum += sign * topWeight * sine(float(k) * theta) * reciprocals[k] * reciprocals[k];
    return 0.8105695f * sum;
}

TriOsc::TriOsc(Phasor& p, MinBlepTable& t) : FadeOsc(p, 2000.0f), additive(p), stepBased(p, t) {}
