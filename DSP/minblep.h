#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame_flag_rows.h"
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
    // Each point with the next beside it (values[i], values[i + 1], the last
    // point twice), a double's bits a pair: the vector lanes read both
    // floats of a lane with one plain load instead of gathering each.
    std::vector<double> pairs;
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

// The moving state of several sawtooth generators side by side, one lane
// each (lane k for voice k, as in phasor_rows). A lane's pending steps are
// kept oldest first, the k-th oldest in row k, so that the k-th steps of
// neighbouring lanes sit side by side: the number of steps, then the ages.
struct saw_rows {
    static constexpr int LANES = phasor_rows::LANES;
    static constexpr int MAX_STEPS = 64;
    alignas(64) std::int32_t count[LANES] = {};
    alignas(64) float positions[MAX_STEPS][LANES] = {};
};

// The same for pulse generators: width, edge state and the number of steps
// as rows, then the steps' ages (in table points) and sizes.
struct pulse_rows {
    static constexpr int LANES = phasor_rows::LANES;
    static constexpr int MAX_STEPS = 128;
    alignas(64) float width[LANES] = {};
    alignas(64) float effectiveWidth[LANES] = {};
    alignas(64) float level[LANES] = {};
    alignas(64) float lastEdge[LANES] = {};
    alignas(64) std::int32_t armed[LANES] = {};
    alignas(64) std::int32_t count[LANES] = {};
    // The effective width the last generate() compared the phase with: a
    // width that moved since then times the falling edge by both motions.
    alignas(64) float widthSeen[LANES] = {};
    // The owning VCO's pulse-width setting: the CV it last took, the width
    // parameter it last followed, and the width the two gave (clamped).
    alignas(64) float widthCv[LANES] = {};
    alignas(64) float widthParameter[LANES] = {};
    alignas(64) float clampedWidth[LANES] = {};
    alignas(64) float positions[MAX_STEPS][LANES] = {};
    alignas(64) float amplitudes[MAX_STEPS][LANES] = {};
};

// Where a VCO, or the first of consecutive lanes of VCOs, keeps its moving
// state: a lane of each kind of rows (null rows: its own).
struct vco_lane_rows {
    phasor_rows* phasors = nullptr;
    pulse_rows* pulses = nullptr;
    saw_rows* saws = nullptr;
    frame_flag_rows* flags = nullptr;  // flags: the outputs still to be computed
    int lane = 0;
};

class MinBlepOsc : public PhasorOsc {
public:
    MinBlepOsc(Phasor& p, MinBlepTable& t) : PhasorOsc(p), table(t) {}
    virtual void setWidth(float) {}
    virtual void stepOsc() = 0;

protected:
    MinBlepTable& table;
};

// Band-limited sawtooth: phase plus the pending steps, DC-corrected.
// Its state lives in a lane of rows (its own when it is given none).
class MinBlepSaw final : public MinBlepOsc {
public:
    static constexpr int MAX_STEPS = saw_rows::MAX_STEPS;

    MinBlepSaw(Phasor& p, MinBlepTable& t, saw_rows* rows = nullptr, int lane = 0);

    float generate() override;
    void setPhase(float p) override;
    void stepOsc() override {}
    void reset();

    int pendingSteps() const { return rows->count[lane]; }

private:
    friend struct vco_lanes;
    friend class vco;
    void new_add(float offset);
    void new_purge();  // retires the oldest step
    bool generate_in_line(float& out) const;
    float generate_with_steps();
    float place_and_add_steps();
    float add_steps(float phase);

    saw_rows* rows;
    int lane;
    float correction;
    std::unique_ptr<saw_rows> own;
};

// Band-limited pulse with a width that may move at any time. Its state lives
// in a lane of rows (its own when it is given none).
class MinBlepPulse final : public MinBlepOsc {
public:
    static constexpr int MAX_STEPS = pulse_rows::MAX_STEPS;

    MinBlepPulse(Phasor& p, MinBlepTable& t, pulse_rows* rows = nullptr, int lane = 0);

    float generate() override;
    void setPhase(float p) override;
    void setWidth(float w) override;
    void stepOsc() override {}
    void setFrequency(float hz);
    void reset();

    float getWidth() const { return rows->width[lane]; }
    float getEffectiveWidth() const { return rows->effectiveWidth[lane]; }
    float getLevel() const { return rows->level[lane]; }
    int pendingSteps() const { return rows->count[lane]; }

private:
    friend struct vco_lanes;
    friend class vco;
    void new_add(float offset, float amplitude);
    void new_purge();
    bool generate_in_line(float& out);
    float generate_with_steps();
    float place_and_add_steps();
    float add_steps(float level);
    float fall_offset(float ph, float e) const;

    // The lane's fields, by name (addressed from the rows and the lane, which
    // the compiler keeps in two registers).
    struct edge_state {
        pulse_rows* r;
        int l;
        float& width() const { return r->width[l]; }
        float& effectiveWidth() const { return r->effectiveWidth[l]; }
        float& level() const { return r->level[l]; }
        float& lastEdge() const { return r->lastEdge[l]; }
        float& widthSeen() const { return r->widthSeen[l]; }
        std::int32_t& armed() const { return r->armed[l]; }
        std::int32_t& count() const { return r->count[l]; }
        float& position(int k) const { return r->positions[k][l]; }
        float& amplitude(int k) const { return r->amplitudes[k][l]; }
    };
    edge_state state() const { return {rows, lane}; }

    pulse_rows* rows;
    int lane;
    std::unique_ptr<pulse_rows> own;
};

// Most samples have no step pending and place none: those are done in line
// (generate_in_line gives them), as the whole routine would do them.
inline bool MinBlepSaw::generate_in_line(float& out) const
{
    if (rows->count[lane] == 0 && !phasor.isWrapped()) {
        const float sum = 0.0f;
        out = phasor.getPhase() + sum - correction * phasor.getSteppedNormFreq();
        return true;
    }
    return false;
}

inline float MinBlepSaw::generate()
{
    float out;
    return generate_in_line(out) ? out : generate_with_steps();
}

inline bool MinBlepPulse::generate_in_line(float& out)
{
    if (rows->count[lane] == 0 && !phasor.isWrapped()) {
        // No edge can be due: the level is at the side of the width it stays on.
        const float ph = phasor.getPhase();
        const float e = rows->effectiveWidth[lane];
        const float level = rows->level[lane];
        out = level;
        if (!(level == 1.0f ? !(ph >= e) : level == 0.0f ? !(ph <= e) : true))
            return false;
        rows->widthSeen[lane] = e;
        return true;
    }
    return false;
}

inline float MinBlepPulse::generate()
{
    float out;
    return generate_in_line(out) ? out : generate_with_steps();
}

__attribute__((always_inline)) inline void MinBlepPulse::setWidth(float w)
{
    const float nf = phasor.getNormFreq();
    const float oneMinus = phasor.get1MinusNormFreq();
    float& effective = rows->effectiveWidth[lane];
    rows->width[lane] = w;
    effective = w;
    if (w >= oneMinus)
        effective = oneMinus;
    if (nf >= w)
        effective = nf;
}

// In line (as Phasor::setFrequency): a VCO's pitch sets it with the phasor's
// frequency.
__attribute__((always_inline)) inline void MinBlepPulse::setFrequency(float) { setWidth(getWidth()); }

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
