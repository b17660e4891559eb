#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>

struct vco_lanes;

// The phasor fields of several VCOs side by side, one row per field, one
// lane per VCO: a voice set keeps each VCO number's phasors in one of these,
// lane k for voice k, so that a frame steps them all at once and the lanes
// form reads each field of eight voices as one load.
struct phasor_rows {
    static constexpr int LANES = 16;
    alignas(64) float phase[LANES] = {};
    alignas(64) float normFreq[LANES] = {};
    alignas(64) float oneMinusNormFreq[LANES] = {};
    alignas(64) float invNormFreq[LANES] = {};
    alignas(64) std::int32_t wrapped[LANES] = {};
    // The normalised frequency the last step moved the phase by: a pitch set
    // between the step and a read must not retime what that step did.
    alignas(64) float steppedNormFreq[LANES] = {};
    alignas(64) float invSampleRate[LANES] = {};
    // The owning VCO's pitch setting (vco::setvoltage()): the CV it last
    // took, the initial pitch it last followed, the total voltage those gave,
    // its range's frequency at 0 V, its frequency cap and the frequency set.
    alignas(64) float pitchCv[LANES] = {};
    alignas(64) float initialPitch[LANES] = {};
    alignas(64) float totalVoltage[LANES] = {};
    alignas(64) float rangeScale[LANES] = {};
    alignas(64) float frequencyCap[LANES] = {};
    alignas(64) float frequency[LANES] = {};

    // Phasor::update() on lanes [0, count) of `row_count` sets of rows, with
    // AVX2 or without.
    static void step(phasor_rows* rows, int row_count, int count, bool avx2);
    // The same on lane 0 alone (a lone voice), in line.
    static void step_lone(phasor_rows* rows, int row_count)
    {
        for (int k = 0; k < row_count; ++k)
            rows[k].step_lane(0);
    }
    // Phasor::update() on lane l.
    void step_lane(int l)
    {
        const float p = phase[l] + normFreq[l];
        const bool wraps = p >= 1.0f;
        phase[l] = wraps ? p - 1.0f : p;
        wrapped[l] = wraps;
        steppedNormFreq[l] = normFreq[l];
    }
};

// The normalised phase accumulator that a VCO shares with all its waveform
// generators. The VCO steps it once per frame; generators only read it. Its
// moving fields live in a lane of rows (its own when it is given none).
class Phasor {
public:
    explicit Phasor(float sampleRate, phasor_rows* rows = nullptr, int lane = 0);
    Phasor(const Phasor&) = delete;
    Phasor& operator=(const Phasor&) = delete;

    void setSampleRate(float sampleRate);
    // In line (the profile's training never moves a pitch, so without the
    // attribute it stays a call): a VCO's pitch sets it with the pulse's width.
    __attribute__((always_inline)) void setFrequency(float hz)
    {
        const float normFreq = hz * rows->invSampleRate[lane];
        rows->normFreq[lane] = normFreq;
        rows->oneMinusNormFreq[lane] = 1.0f - normFreq;
        // At (or extremely near) frequency 0 the inverse would be infinite and
        // phase x inverse could give 0 x inf = NaN: keep it the largest float.
        rows->invNormFreq[lane] = normFreq > 1.0f / FLT_MAX ? 1.0f / normFreq : FLT_MAX;
    }
    void setPhase(float p);

    // Moves on by one sample and gives the phase it reached.
    float update()
    {
        float& phase = rows->phase[lane];
        std::int32_t& wrapped = rows->wrapped[lane];
        wrapped = 0;
        phase = phase + rows->normFreq[lane];
        rows->steppedNormFreq[lane] = rows->normFreq[lane];
        if (phase >= 1.0f) {
            phase = phase - 1.0f;
            wrapped = 1;
        }
        return phase;
    }

    float getPhase() const { return rows->phase[lane]; }
    float getNormFreq() const { return rows->normFreq[lane]; }
    // Finite even at frequency 0 (a huge value instead of infinity), so that
    // phase x inverse never becomes 0 x inf = NaN.
    float getInvNormFreq() const { return rows->invNormFreq[lane]; }
    // The normalised frequency of the step that gave this frame's phase, and
    // its inverse (finite, as getInvNormFreq()): they time this frame's wrap
    // even after a pitch set later in the frame.
    float getSteppedNormFreq() const { return rows->steppedNormFreq[lane]; }
    float getSteppedInvNormFreq() const
    {
        const float nf = rows->steppedNormFreq[lane];
        return nf > 1.0f / FLT_MAX ? 1.0f / nf : FLT_MAX;
    }
    float get1MinusNormFreq() const { return rows->oneMinusNormFreq[lane]; }
    float getSampleRate() const { return sampleRate; }
    bool isWrapped() const { return rows->wrapped[lane] != 0; }

    // Its rows and its lane in them.
    phasor_rows* rows_of() { return rows; }
    const phasor_rows* rows_of() const { return rows; }
    int lane_of() const { return lane; }

private:
    friend struct vco_lanes;
    phasor_rows* rows;
    int lane;
    float sampleRate = 0.0f;
    std::unique_ptr<phasor_rows> own;
};

// What every waveform generator derives from; it only reads the phasor.
class PhasorOsc {
public:
    explicit PhasorOsc(Phasor& p) : phasor(p) {}
    virtual ~PhasorOsc() = default;
    PhasorOsc(const PhasorOsc&) = delete;
    PhasorOsc& operator=(const PhasorOsc&) = delete;

    virtual void setPhase(float p) { phasor.setPhase(p); }
    virtual float generate() = 0;

protected:
    Phasor& phasor;
};
