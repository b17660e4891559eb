#include "phasor.h"

#include <cfloat>
#include <cmath>

Phasor::Phasor(float sr)
{
    setSampleRate(sr);
    setFrequency(0.0f);
    setPhase(0.0f);
}

void Phasor::setSampleRate(float sr)
{
    sampleRate = sr;
    invSampleRate = float(1.0 / double(sr));
}

void Phasor::setFrequency(float hz)
{
    normFreq = hz * invSampleRate;
    oneMinusNormFreq = 1.0f - normFreq;
    // At (or extremely near) frequency 0 the inverse would be infinite and
    // phase x inverse could give 0 x inf = NaN: keep it the largest float.
    invNormFreq = normFreq > 1.0f / FLT_MAX ? 1.0f / normFreq : FLT_MAX;
}

void Phasor::setPhase(float p)
{
    float v = p - normFreq;
    if (!std::isfinite(v))
        v = 0.0f;
    while (v < 0.0f)
        v += 1.0f;
    while (v >= 1.0f)
        v -= 1.0f;
    phase = v;
}
