#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "frame_flag_rows.h"
#include "lut_function.h"
#include "ukt_signal.h"
#include "uniform_source.h"

class synth_graph;

// v - v^3 a
inline float cubic_warp(float v, float a) { return v - ((v * v) * v) * a; }
// Cubic approximation of sin(v).
inline float SIN3(float v) { return cubic_warp(v, 1.0f / 6.0f); }
// Damping of the resonant section for a resonance of 0..1.
float rescurve(float resonance);

// What a sample's pass of several filters reads and writes, side by side, one
// row per field and one lane per filter (lane k for voice k, as the VCOs'
// rows), so that the vector form loads and stores each field of eight
// filters at once.
struct filter_rows {
    static constexpr int LANES = 16;
    alignas(64) float coefficient[LANES] = {};
    alignas(64) float damping[LANES] = {};
    alignas(64) float inputGain[LANES] = {};
    alignas(64) float low1[LANES] = {};
    alignas(64) float band1[LANES] = {};
    alignas(64) float low2[LANES] = {};
    alignas(64) float band2[LANES] = {};
    alignas(64) float cachedOutput[LANES] = {};
    alignas(64) std::uint32_t dither[LANES] = {};  // uniform_source states
    // The cut-off setting: the CV last taken, the initial frequency last
    // followed, the voltage the two gave, and the coefficient's scale.
    alignas(64) float controlVoltage[LANES] = {};
    alignas(64) float initialFrequency[LANES] = {};
    alignas(64) float totalVoltage[LANES] = {};
    alignas(64) float frequencyScale[LANES] = {};
    // Above 48 kHz the first section's damping grows with the cut-off, so
    // that the response keeps its 44.1 kHz shape (see
    // UKT_Mk7_Filter::setSampleRate): the resonance's own damping, the
    // growth per hertz of cut-off (0 at 48 kHz and below), the growth at the
    // cut-off now, and the share of it the resonance takes.
    alignas(64) float resonanceDamping[LANES] = {};
    alignas(64) float dampingPerHz[LANES] = {};
    alignas(64) float dampingShift[LANES] = {};
    alignas(64) float dampingWeight[LANES] = {};
    // flags: process() already ran this frame.
    frame_flag_rows frame;
    // Set by the lanes' rate, which every filter of one engine shares: the
    // passes per sample and the strength of the low-pass states' saturation
    // in each (see UKT_Mk7_Filter::setSampleRate).
    int passes = 2;
    float saturation = 1.0f / 3.0f;
};

// The voice's low-pass: two cascaded two-pole state-variable sections run
// twice per sample, resonance on the first, cubic saturation of both low-pass
// states, cut-off 10 Hz x 2^V up to 10 V.
class alignas(64) UKT_Mk7_Filter {
public:
    static const ResonanceTable& RES_CURVE;
    static const CycleTable& COSINE;

    // Largest frequency coefficient used: the two sections stay stable up to
    // about 0.83. (With at least 88200 passes a second the highest cut-off
    // gives about 0.71; the bound guards what sets a frequency directly.)
    static constexpr float MAX_COEFFICIENT = 0.8f;
    // Low-pass states are held within +-1 before the saturation (whose
    // curve peaks there), band states within +-BAND_LIMIT, so no input level
    // can drive the filter to infinity.
    static constexpr float BAND_LIMIT = 4.0f;
    // Dither seed: every filter starts the same so renders repeat.
    static constexpr unsigned DITHER_SEED = 0x2545F491u;

    // Its moving state in lane `lane` of `rows`, or in rows of its own.
    UKT_Mk7_Filter(float sampleRate, synth_graph* graph, filter_rows* rows = nullptr, int lane = 0);
    UKT_Mk7_Filter(const UKT_Mk7_Filter&) = delete;
    UKT_Mk7_Filter& operator=(const UKT_Mk7_Filter&) = delete;

    void setInitialCourseFreq(float volts);
    void setInitialFineFreq(float volts);
    void setInitialRes(float resonance);

    // Once per frame, before the voice is evaluated.
    void step_vcf();
    // The same with the engine's module_param_changes() read by the caller.
    void step_vcf(std::uint64_t values)
    {
        rows->frame.flags[lane] = 0;
        // The two parameters' lines are read only when some module parameter moved.
        if (values != rows->frame.params_seen[lane]) [[unlikely]]
            follow_parameters(values);
    }

    // The part of the step that follows the parameters, for callers that
    // step the filters' flag rows themselves.
    void follow_parameters(std::uint64_t values)
    {
        if (initial_resonance_signal.value != lastResonance) {
            lastResonance = initial_resonance_signal.value;
            setResonance(lastResonance);
        }
        if (initial_frequency_signal.value != lastInitialFrequency()) {
            lastInitialFrequency() = initial_frequency_signal.value;
            setFreqVoltage(lastControlVoltage());
        }
        // A NaN never compares equal: such a parameter is read every frame.
        const bool settled = initial_resonance_signal.value == lastResonance &&
                             initial_frequency_signal.value == lastInitialFrequency();
        rows->frame.params_seen[lane] = settled ? values : SIGNAL_VALUES_UNSEEN;
    }
    void setFreqVoltage(float cv);
    // setFreqVoltage()'s first part: keeps the CV and says whether the
    // cut-off's total voltage moved, to `volts`, which wants the frequency
    // 10 Hz x 2^volts set.
    bool takeFreqVoltage(float cv, float& volts);
    void setFrequency(float hz);
    void setResonance(float resonance);
    void setSampleRate(float hz);
    void clear();

    float process(float input) { return process_in_line(input); }
    __attribute__((always_inline)) float process_in_line(float input)
    {
        const pass_state state = this->state();
        if (state.computed())
            return state.cachedOutput();
        const float u = clampf(input * state.inputGain() + next_dither(state.dither()), INPUT_LIMIT);
        float l1 = state.low1(), b1 = state.band1(), l2 = state.low2(), b2 = state.band2();
        const float f = state.coefficient(), q = state.damping(), a = rows->saturation;
        // One pass of both sections; returns the second section's low-pass
        // output before its saturation. (In line: the inliner's budget,
        // which other code moves, once left it a call.)
        auto pass = [&]() __attribute__((always_inline)) {
            l1 = l1 + f * b1;
            const float h1 = u - q * b1 - l1;
            b1 = clampf(b1 + f * h1, BAND_LIMIT);
            const float t = l1;
            l1 = cubic_warp(clampf(l1, 1.0f), a);

            l2 = l2 + f * b2;
            const float h2 = t - 2.0f * b2 - l2;
            b2 = clampf(b2 + f * h2, BAND_LIMIT);
            const float out = l2;
            l2 = cubic_warp(clampf(l2, 1.0f), a);
            return out;
        };
        // The output is the mean of the last two passes' at every rate.
        float first = pass();
        float second = pass();
        for (int p = 2; p < rows->passes; ++p) {
            first = second;
            second = pass();
        }
        state.low1() = l1;
        state.band1() = b1;
        state.low2() = l2;
        state.band2() = b2;
        const float y = 40.0f * (second + first) / 2.0f;
        state.cachedOutput() = y;
        state.computed() = 1;
        return y;
    }

    static float SATURATE(float v) { return cubic_warp(v, 1.0f / 3.0f); }
    // The saturation's strength at this rate: 1/3 at 44.1 kHz.
    float getSaturation() const { return rows->saturation; }
    int getPasses() const { return rows->passes; }

    // process() of n filters at once, each with its own input, as vectors
    // across the filters (filter_lanes.cpp): the same results bit for bit.
    // The AVX2 form only on a CPU that has it.
    static void process_lanes_baseline(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n);
    static void process_lanes_avx2(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n);
    // process() of one filter built for AVX2 (its three-operand forms need
    // no register copies; no fused multiply-adds, so the same bits), and the
    // same built for any x86-64: the lone voice calls the one of the kernel
    // set in use.
    static float process_one_avx2(UKT_Mk7_Filter* filter, float input);
    static float process_one_baseline(UKT_Mk7_Filter* filter, float input);
    // setFreqVoltage(cv), then process(input): the lone voice's filter when
    // its cut-off CV moved. The AVX2 copy takes its power of two from
    // exp2_lanes::one() (FMA), so only where exp2_lanes::matches_library().
    static float process_moved_one_avx2(UKT_Mk7_Filter* filter, float input, float cv);
    static float process_moved_one_baseline(UKT_Mk7_Filter* filter, float input, float cv);
    // Whether the processor runs the vector kernel set (AVX2 and FMA).
    static bool lane_kernels_avx2_available();

    float getFrequencyCoefficient() const { return rows->coefficient[lane]; }
    float getDamping() const { return rows->damping[lane]; }
    float getInputGain() const { return rows->inputGain[lane]; }
    float getSampleRate() const { return sampleRate; }
    // process() already ran this frame.
    bool hasRun() const { return rows->frame.flags[lane] != 0; }
    // Whether its state is lane `l` of `r`.
    bool is_lane(const filter_rows* r, int l) const { return rows == r && lane == l; }
    filter_rows* rows_of() { return rows; }
    int lane_of() const { return lane; }

    // The vector form of process() (filter_lanes.h).
    struct lanes;

private:
    static constexpr float INPUT_LIMIT = 1000.0f;
    // The damping stops growing at the top cut-off (10 V): a frequency set
    // directly beyond it adds no more.
    static constexpr float DAMPING_FIT_TOP_HZ = 10240.0f;
    // The growth of damping per radian of half-angle the coefficient lacks
    // against 44.1 kHz's, and how it shrinks for a resonant section (weight
    // (q / 2)^power): fitted to the response at 64, 96 and 192 kHz.
    static constexpr double DAMPING_PER_HALF_ANGLE = 1.8;
    static constexpr double DAMPING_WEIGHT_POWER = 4.0 / 3.0;
    // The first section's damping for a cut-off of hz; the vector setter
    // does the same operations.
    __attribute__((always_inline)) void fitDamping(float hz)
    {
        // Up to 48 kHz nothing grows (setSampleRate leaves no shift there).
        if (rows->dampingPerHz[lane] == 0.0f)
            return;
        const float shift = rows->dampingPerHz[lane] * (hz < DAMPING_FIT_TOP_HZ ? hz : DAMPING_FIT_TOP_HZ);
        rows->dampingShift[lane] = shift;
        rows->damping[lane] = rows->resonanceDamping[lane] + shift * rows->dampingWeight[lane];
    }
    // The low side first, as the vector pass's limited() (the same results).
    // Values are nearly always within the limit: one test of the magnitude
    // passes them (and NaNs, which the clamp keeps too) without the two.
    static float clampf(float v, float limit)
    {
        if (std::fabs(v) > limit) [[unlikely]] {
            const float raised = v < -limit ? -limit : v;
            return raised > limit ? limit : raised;
        }
        return v;
    }

    // 0.000001f * uniform_source::centred() of the source in `state`, which
    // it steps. On a vector register (where the build has three-operand
    // shifts, the xorshift needs no copies), and centred()'s 0.5 - k / 2^24
    // (k the top 24 bits) as (2^23 - k) x 2^-24, the scale folded into the
    // multiply that rounds: every step before it is exact (0 stays +0), so
    // the same bits. (The state is never 0: seeded so, xorshift keeps it so.)
    __attribute__((always_inline)) static float next_dither(std::uint32_t& state)
    {
        typedef std::uint32_t bits __attribute__((vector_size(16)));
        typedef std::int32_t whole __attribute__((vector_size(16)));
        typedef float floats __attribute__((vector_size(16)));
        bits x = {state, 0, 0, 0};
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x[0];
        const float k = __builtin_convertvector(whole(x >> 8), floats)[0];
        return (8388608.0f - k) * (0.000001f / 16777216.0f);
    }

    // The lane's fields, by name (addressed from the rows and the lane, which
    // the compiler keeps in two registers).
    struct pass_state {
        filter_rows* r;
        int l;
        float& coefficient() const { return r->coefficient[l]; }
        float& damping() const { return r->damping[l]; }
        float& inputGain() const { return r->inputGain[l]; }
        float& low1() const { return r->low1[l]; }
        float& band1() const { return r->band1[l]; }
        float& low2() const { return r->low2[l]; }
        float& band2() const { return r->band2[l]; }
        float& cachedOutput() const { return r->cachedOutput[l]; }
        std::uint32_t& dither() const { return r->dither[l]; }
        std::int32_t& computed() const { return r->frame.flags[l]; }
    };
    pass_state state() const { return {rows, lane}; }
    filter_rows* rows;
    int lane;
    std::unique_ptr<filter_rows> own;
    // The cut-off setting, in the rows.
    float& lastInitialFrequency() const { return rows->initialFrequency[lane]; }
    float& lastControlVoltage() const { return rows->controlVoltage[lane]; }
    float& lastTotalVoltage() const { return rows->totalVoltage[lane]; }
    float& frequencyScale() const { return rows->frequencyScale[lane]; }
    float lastResonance = 0.0f;

public:
    // Smoothed parameters, ramped on the owning graph's update list.
    ukt_signal initial_frequency_signal;
    ukt_signal initial_resonance_signal;

private:
    float oversampling = 2.0f;
    float sampleRate = 0.0f;
    float coarse = 0.0f;
    float fine = 0.0f;
    synth_graph* graph;
};

// In line: the lanes call them for every voice whose cut-off CV moved.
__attribute__((always_inline)) inline bool UKT_Mk7_Filter::takeFreqVoltage(float cv, float& volts)
{
    lastControlVoltage() = cv;
    float v = cv + lastInitialFrequency();
    if (v > 10.0f)
        v = 10.0f;
    if (std::fabs(lastTotalVoltage() - v) > 0.00001f) {
        lastTotalVoltage() = v;
        volts = v;
        return true;
    }
    return false;
}

__attribute__((always_inline)) inline void UKT_Mk7_Filter::setFreqVoltage(float cv)
{
    float v;
    if (takeFreqVoltage(cv, v))
        setFrequency(10.0f * std::exp2(v));
}

__attribute__((always_inline)) inline void UKT_Mk7_Filter::setFrequency(float hz)
{
    const float x = frequencyScale() * hz;
    const float f = 2.0f * SIN3(x);
    // Above MAX_COEFFICIENT (cut-offs beyond about a quarter of the passes'
    // rate) the sections would blow up.
    rows->coefficient[lane] = f > MAX_COEFFICIENT ? MAX_COEFFICIENT : f;
    fitDamping(hz);
}

// Callbacks of the VCF record (object is the filter).
void filter_setfreq_stub(void* obj, float cvSum);
// filter_setfreq_stub built for AVX2 and FMA, the power of two from
// exp2_lanes: only where exp2_lanes::matches_library().
void filter_setfreq_avx2_stub(void* obj, float cvSum);
float filter_process_stub(void* obj, float audioSum);
