#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "phasor.h"

// The step table: a band-limited impulse of minimum phase summed up point by
// point and scaled to settle at 1, `oversampling` points per sample.
class MinBlepTable {
public:
    explicit MinBlepTable(const char* text);
    virtual ~MinBlepTable() = default;

    float get2Nzc() const { return twiceNzc; }
    float getOversampling() const { return oversampling; }
    float getCorner() const { return corner; }
    float getNzc() const { return nzc; }
    std::int64_t getSize() const { return size; }
    float value(int i) const { return values[std::size_t(i)]; }
    // Sum over the points 0..1407 of (1 - value) / 64: the DC that one step
    // adds per unit of normalised frequency, which the saw removes.
    float getSawDcCorrection() const { return sawDcCorrection; }

    // Linear interpolation between points. Positions past the last point (or
    // NaN) read the last point, so a lookup never leaves the table.
    float operator[](float position) const
    {
        if (!(position < lastPosition))
            return values[std::size_t(size - 1)];
        if (position < 0.0f)
            position = 0.0f;
        const int i = int(position);
        return values[std::size_t(i)] + (position - float(i)) * (values[std::size_t(i) + 1] - values[std::size_t(i)]);
    }

private:
    friend struct vco_lanes;
    void loadFile(const char* text);

    std::int64_t size = 0;
    float nzc = 0.0f;
    float twiceNzc = 0.0f;
    float corner = 0.0f;
    float oversampling = 0.0f;
    std::vector<float> values;
    float lastPosition = 0.0f;  // size - 1
    float sawDcCorrection = 0.0f;
};

// The table as text built into the library (header lines, then a value a line).
extern const char mbdfl[];

// The one table all VCOs read, and how many VCOs hold it.
extern MinBlepTable* mbtable;
extern std::atomic<int> mbrefs;

// Builds mbtable from mbdfl on the first call, once even when several
// threads construct oscillators at the same time; returns it.
MinBlepTable& shared_minblep_table();

// Points per sample of the step table, and the age (in points) at which a
// pending step is retired: 22 samples.
constexpr float MINBLEP_POINTS_PER_SAMPLE = 64.0f;
constexpr float MINBLEP_RETIRE_POSITION = 1408.0f;

class MinBlepOsc : public PhasorOsc {
public:
    MinBlepOsc(Phasor& p, MinBlepTable& t) : PhasorOsc(p), table(t) {}
    virtual void setWidth(float) {}
    virtual void stepOsc() = 0;

protected:
    MinBlepTable& table;
};

// Band-limited sawtooth: phase plus the pending steps, DC-corrected.
class MinBlepSaw final : public MinBlepOsc {
public:
    static constexpr int RING = 64;

    MinBlepSaw(Phasor& p, MinBlepTable& t);

    float generate() override;
    void setPhase(float p) override;
    void stepOsc() override {}
    void reset();

    int pendingSteps() const { return count; }

private:
    friend struct vco_lanes;
    void new_add(float offset);
    void new_purge();
    float get_blep0() const { return positions[head]; }

    // The ring's indices before the ring, so that a frame with no step
    // pending reads one cache line.
    int count = 0;
    int head = 0;
    int tail = 0;
    float correction;
    float positions[RING] = {};
};

// Band-limited pulse with a width that may move at any time.
class MinBlepPulse final : public MinBlepOsc {
public:
    static constexpr int RING = 128;

    MinBlepPulse(Phasor& p, MinBlepTable& t);

    float generate() override;
    void setPhase(float p) override;
    void setWidth(float w) override;
    void stepOsc() override {}
    void setFrequency(float hz);
    void reset();

    float getWidth() const { return state.width; }
    float getEffectiveWidth() const { return state.effectiveWidth; }
    float getLevel() const { return state.level; }
    int pendingSteps() const { return state.count; }

private:
    friend struct vco_lanes;
    void new_add(float offset, float amplitude);
    void new_purge();
    float get_blep0() const { return steps[state.head].position; }

    // A step in progress: its age in table points, and its size.
    struct pending_step {
        float position;
        float amplitude;
    };

    // The state read every frame, one block of eight words (the lanes form
    // moves it as one row), then the ring; a step's age and size side by side.
    struct edge_state {
        float width = 0.5f;
        float effectiveWidth = 0.5f;
        float level = 0.0f;
        float lastEdge = 0.0f;
        int armed = 0;
        int count = 0;
        int head = 0;
        int tail = 0;
    };
    static_assert(sizeof(edge_state) == 8 * sizeof(float), "one vector of eight words");
    alignas(32) edge_state state;
    pending_step steps[RING] = {};
};

__attribute__((always_inline)) inline void MinBlepPulse::setWidth(float w)
{
    const float nf = phasor.getNormFreq();
    const float oneMinus = phasor.get1MinusNormFreq();
    state.width = w;
    state.effectiveWidth = w;
    if (w >= oneMinus)
        state.effectiveWidth = oneMinus;
    if (nf >= w)
        state.effectiveWidth = nf;
}

// Triangle straight from the phase, not band-limited: +1 where the phase is 0,
// -1 where it is 0.5.
class MinBlepTri final : public MinBlepOsc {
public:
    MinBlepTri(Phasor& p, MinBlepTable& t) : MinBlepOsc(p, t) {}
    float generate() override { return triangle_from_phase(phasor.getPhase()); }
    void setPhase(float) override {}
    void stepOsc() override {}

    static float triangle_from_phase(float phase)
    {
        float x = float(-4.0 * (double(phase) + 0.75));
        if (x <= -4.0f)
            x = x + 4.0f;
        if (x <= -3.0f)
            x = x + 4.0f;
        else if (x <= -1.0f)
            x = -2.0f - x;
        return x;
    }
};
