#pragma once

#include "lut_function.h"
#include "minblep.h"
#include "phasor.h"

// Base of the generators that sum band-limited harmonics up to a maximum
// frequency.
class AdditiveOsc : public PhasorOsc {
public:
    static const CycleTable& SINE;  // sin over one cycle

    static constexpr int RECIPROCALS = 4000;

    AdditiveOsc(Phasor& p, float maximumFrequency);

    virtual void setWidth(float) {}
    virtual void stepOsc() {}

    void setMaxFreq(float hz) { maxFreq = hz; }
    // Generic rule: the top harmonic's weight is the fractional part.
    void setFrequency(float hz);

    float getHarmonicCount() const { return harmonicCount; }
    float getTopWeight() const { return topWeight; }

protected:
    float harmonicCount = 0.0f;
    float maxFreq = 20000.0f;
    float topWeight = 0.0f;
    float reciprocals[RECIPROCALS];
    const CycleTable& sine;  // the same table as SINE, held for the per-sample path
};

// The sine of every VCO, read from the table: -1 at phase 0, +1 at phase 0.5.
class AdditiveSine final : private PhasorOsc {
public:
    static const CycleTable& SINE;

    explicit AdditiveSine(Phasor& p) : PhasorOsc(p), sine(sine_cycle_table()) {}

    float generate() override { return sine(phasor.getPhase() + 0.75f); }
    using PhasorOsc::setPhase;

private:
    const CycleTable& sine;
};

// Odd harmonics 8/pi^2 / k^2 of the +-1 triangle (+1 at phase 0): a
// band-limited triangle, +-0.96 just above 2 kHz.
class AdditiveTri final : public AdditiveOsc {
public:
    explicit AdditiveTri(Phasor& p) : AdditiveOsc(p, 0.0f) {}

    // Triangle rule: an odd top harmonic fades with the fractional part, an
    // even count gives the last odd harmonic full weight.
    void setFrequency(float hz);
    float generate() override;
};

// Switches between a step-based and an additive form at a frequency.
class FadeOsc : public PhasorOsc {
public:
    FadeOsc(Phasor& p, float switchFrequency) : PhasorOsc(p), switchFreq(switchFrequency) {}

    virtual void update() = 0;
    bool usesAdditive() const { return useAdditive; }

protected:
    bool useAdditive = false;
    float switchFreq;
};

// VCO 2's triangle: naive below 2000 Hz, additive above.
class TriOsc final : public FadeOsc {
public:
    TriOsc(Phasor& p, MinBlepTable& t);

    // The additive form's highest harmonic; takes effect at the next
    // setFrequency.
    void setMaxFreq(float hz) { additive.setMaxFreq(hz); }
    void setFrequency(float hz)
    {
        useAdditive = hz > switchFreq;
        if (useAdditive)
            additive.setFrequency(hz);
    }
    float generate() override { return useAdditive ? additive.generate() : stepBased.generate(); }
    void setPhase(float p) override
    {
        phasor.setPhase(p);
        stepBased.setPhase(p);
    }
    void update() override { phasor.update(); }

    const AdditiveTri& additiveForm() const { return additive; }

private:
    AdditiveTri additive;
    MinBlepTri stepBased;
};
