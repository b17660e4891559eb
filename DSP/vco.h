#pragma once

#include <memory>

#include "additive.h"
#include "minblep.h"
#include "phasor.h"
#include "ukt_signal.h"

class synth_graph;

// One voltage-controlled oscillator of a voice: 1 V per octave into a shared
// phasor read by up to five waveform outputs, each computed at most once per
// frame and only when read. What a frame reads is kept in few cache lines.
class alignas(64) vco {
public:
    // Waveform-dirty bits.
    enum : int { DIRTY_SAW = 1, DIRTY_PULSE = 2, DIRTY_TRIANGLE = 4, DIRTY_SINE = 8, DIRTY_ALL = 15 };
    // The pulse width setpulsewidth() keeps to (and vco_lanes mirrors).
    static constexpr float MIN_PULSE_WIDTH = 0.11f, MAX_PULSE_WIDTH = 0.99f;

    vco(int number, float initialPitch, int range, int rate, synth_graph* graph);
    // The same keeping its moving state in a lane of rows.
    vco(int number, float initialPitch, int range, int rate, synth_graph* graph, const vco_lane_rows& rows);
    ~vco();
    vco(const vco&) = delete;
    vco& operator=(const vco&) = delete;

    // Once per frame, before the voice is evaluated.
    void step_oscillator();
    // The same with the engine's module_param_changes() read by the caller.
    void step_oscillator(std::uint64_t values)
    {
        // The two parameters' lines are read only when some module parameter moved.
        if (values != params_seen()) [[unlikely]]
            follow_parameters(values);
        phasor.update();
        dirty() = DIRTY_ALL;
    }
    // The part of the step that follows the parameters, for callers that
    // step the VCOs' rows themselves (frame_flag_rows, phasor_rows).
    void follow_parameters(std::uint64_t values)
    {
        if (pulse_width_signal.value != lastPulseWidthSignal()) {
            lastPulseWidthSignal() = pulse_width_signal.value;
            setpulsewidth(lastPulseWidthCv());
        }
        if (initial_pitch_signal.value != lastInitialPitch()) {
            lastInitialPitch() = initial_pitch_signal.value;
            setvoltage(lastControlVoltage());
        }
        // A NaN never compares equal: such a parameter is read every frame.
        const bool settled =
            pulse_width_signal.value == lastPulseWidthSignal() && initial_pitch_signal.value == lastInitialPitch();
        params_seen() = settled ? values : SIGNAL_VALUES_UNSEEN;
    }

    void setvoltage(float cv);
    // setvoltage()'s two parts, for callers with a power of two of their
    // own: keeps the CV and says whether the total voltage moved (to
    // `volts`); then the frequency for 2^volts.
    bool takevoltage(float cv, float& volts);
    void setpower(float power);
    void setfrequency(float hz);
    void setpulsewidth(float cv);
    void setinitcoursevoltage(float volts);
    void setinitfinevoltage(float volts);
    void setinitialpulsewidth(float width);
    void setrange(int r);
    int getrange() const { return range; }
    void setrate(int rate);
    void setPhase(float p);
    void reset();

    float sine()
    {
        if (dirty() & DIRTY_SINE) {
            dirty() &= ~DIRTY_SINE;
            cachedSine = 5.0f * sineGen.generate();
        }
        return cachedSine;
    }
    // The samples with a step pending go to a routine of their own (a tail
    // call), so the rest, in line or not, need no stack frame.
    float saw()
    {
        if (!(dirty() & DIRTY_SAW))
            return cachedSaw;
        dirty() &= ~DIRTY_SAW;
        float y;
        if (sawGen.generate_in_line(y))
            return cachedSaw = 10.0f * y;
        return saw_with_steps();
    }
    float square()
    {
        if (!(dirty() & DIRTY_PULSE))
            return cachedPulse;
        dirty() &= ~DIRTY_PULSE;
        float y;
        if (pulseGen.generate_in_line(y))
            return cachedPulse = 10.0f * y;
        return square_with_steps();
    }
    float pulse() { return square(); }
    // The same two straight through the generators' whole routine, for a
    // caller that sends here only samples that place or retire a step.
    float saw_placing_steps()
    {
        if (dirty() & DIRTY_SAW) {
            dirty() &= ~DIRTY_SAW;
            cachedSaw = 10.0f * sawGen.place_and_add_steps();
        }
        return cachedSaw;
    }
    float square_placing_steps()
    {
        if (dirty() & DIRTY_PULSE) {
            dirty() &= ~DIRTY_PULSE;
            cachedPulse = 10.0f * pulseGen.place_and_add_steps();
        }
        return cachedPulse;
    }
    // An output (DIRTY_PULSE or DIRTY_SAW) generated for this frame
    // elsewhere, kept as if generated here.
    void keep_output(int bit, float y)
    {
        dirty() &= ~bit;
        if (bit == DIRTY_PULSE)
            cachedPulse = y;
        else if (bit == DIRTY_SAW)
            cachedSaw = y;
    }
    // VCO 2 only; 0 V on the others.
    float triangle()
    {
        if (dirty() & DIRTY_TRIANGLE) {
            dirty() &= ~DIRTY_TRIANGLE;
            cachedTriangle = triangleGen ? 5.0f * triangleGen->generate() : 0.0f;
        }
        return cachedTriangle;
    }

    // The output a selector names (output_selector); 0 V for any other.
    float output(int selector)
    {
        // Tests rather than a jump table: the square and the sawtooth are
        // read most, and a jump per call is harder to predict.
        if (selector == OUTPUT_SQUARE || selector == OUTPUT_PULSE)
            return square();
        if (selector == OUTPUT_SAWTOOTH)
            return saw();
        if (selector == OUTPUT_SINE)
            return sine();
        if (selector == OUTPUT_TRIANGLE)
            return triangle();
        return 0.0f;
    }

    // Highest frequency the pitch law gives at a sample rate: 20000 Hz, and
    // proportionally less below 44100 Hz so it stays below Nyquist.
    static float frequencyCap(int sampleRate);

    float getfrequency() const { return phasor.rows_of()->frequency[phasor.lane_of()]; }
    float getpulsewidth() const { return pulseWidth(); }
    int getnumber() const { return number; }
    const Phasor& getphasor() const { return phasor; }
    // Where its phasor, pulse and sawtooth keep their moving state, when that
    // is one lane of each kind of rows (else null rows).
    vco_lane_rows lane_rows()
    {
        const int lane = phasor.lane_of();
        if (pulseGen.lane != lane || sawGen.lane != lane || flag_lane != lane)
            return {};
        return {phasor.rows_of(), pulseGen.rows, sawGen.rows, flags, lane};
    }
    const MinBlepPulse& pulsegenerator() const { return pulseGen; }
    const TriOsc* trianglegenerator() const { return triangleGen.get(); }

private:
    friend struct vco_lanes;

    // Read every frame, in the object's first cache line (the phasor's
    // moving fields are in rows).
    Phasor phasor;
    frame_flag_rows* flags;
    int flag_lane;
    float cachedSaw = 0.0f;
    float cachedSine = 0.0f;
    float cachedTriangle = 0.0f;
    float cachedPulse = 0.0f;
    std::unique_ptr<frame_flag_rows> own_flags;
    // The outputs still to be computed this frame, and the parameter count at
    // which the parameters last matched what the VCO follows.
    std::int32_t& dirty() const { return flags->flags[flag_lane]; }
    __attribute__((noinline)) float saw_with_steps() { return cachedSaw = 10.0f * sawGen.generate_with_steps(); }
    __attribute__((noinline)) float square_with_steps()
    {
        return cachedPulse = 10.0f * pulseGen.generate_with_steps();
    }
    std::uint64_t& params_seen() const { return flags->params_seen[flag_lane]; }

    // The pulse-width setting, in the pulse generator's rows.
    float& lastPulseWidthSignal() const { return pulseGen.rows->widthParameter[pulseGen.lane]; }
    float& lastPulseWidthCv() const { return pulseGen.rows->widthCv[pulseGen.lane]; }
    float& pulseWidth() const { return pulseGen.rows->clampedWidth[pulseGen.lane]; }
    // The pitch setting, in the phasor's rows.
    float& pitch_row(float (phasor_rows::*row)[phasor_rows::LANES])
    {
        return (phasor.rows_of()->*row)[phasor.lane_of()];
    }
    float& lastControlVoltage() { return pitch_row(&phasor_rows::pitchCv); }
    float& lastInitialPitch() { return pitch_row(&phasor_rows::initialPitch); }
    float& lastTotalVoltage() { return pitch_row(&phasor_rows::totalVoltage); }

public:
    // Smoothed parameters, ramped on the owning graph's update list.
    ukt_signal pulse_width_signal;
    ukt_signal initial_pitch_signal;

private:
    MinBlepTable& steps;  // the process-wide step table (mbtable)
    synth_graph* graph;
    int number;
    float coarse;
    float fine = 0.0f;
    int range;
    std::unique_ptr<TriOsc> triangleGen;  // VCO 2 only
    AdditiveSine sineGen;
    // Their moving state is in rows (see vco_lane_rows).
    MinBlepSaw sawGen;
    MinBlepPulse pulseGen;
};

// In line: the lanes call it for every voice whose pulse-width CV moved.
__attribute__((always_inline)) inline void vco::setpulsewidth(float cv)
{
    lastPulseWidthCv() = cv;
    float w = 0.1f * cv;
    if (number == 1) {
        pulseGen.setWidth(0.5f);
        return;
    }
    w = w + lastPulseWidthSignal();
    // Raised first, then capped, as the lanes clamp it.
    w = w < MIN_PULSE_WIDTH ? MIN_PULSE_WIDTH : w;
    w = w > MAX_PULSE_WIDTH ? MAX_PULSE_WIDTH : w;
    if (w == pulseWidth())
        return;
    pulseWidth() = w;
    pulseGen.setWidth(w);
}

__attribute__((always_inline)) inline bool vco::takevoltage(float cv, float& volts)
{
    lastControlVoltage() = cv;
    const float totalVoltage = cv + lastInitialPitch();
    if (totalVoltage == lastTotalVoltage())
        return false;
    lastTotalVoltage() = totalVoltage;
    volts = totalVoltage;
    return true;
}

__attribute__((always_inline)) inline void vco::setpower(float power)
{
    float hz = pitch_row(&phasor_rows::rangeScale) * power;
    const float cap = pitch_row(&phasor_rows::frequencyCap);
    if (hz > cap)
        hz = cap;
    setfrequency(hz);
}

__attribute__((always_inline)) inline void vco::setfrequency(float hz)
{
    pitch_row(&phasor_rows::frequency) = hz;
    phasor.setFrequency(hz);
    pulseGen.setFrequency(hz);
    if (triangleGen)
        triangleGen->setFrequency(hz);
}

// Callbacks of the VCO records (object is the vco).
void vco_setvoltage_stub(void* obj, float cvSum);
float vco_generate_stub(void* obj, int selector);
void vco_set_pulsewidth_stub(void* obj, float cvSum);
float vco_pw_stub(void* obj, int selector);
