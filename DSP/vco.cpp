/*
 * Turns control voltages into the pitch and pulse width of one oscillator. A CV is added to the
 * initial pitch and raised as a power of two, then scaled by the range and capped before the
 * phasor and generators receive it. Knob changes ramp smoothed signals, which the per-frame step
 * compares with the last values it followed. Much of the moving state lies in rows, reached
 * through reference accessors such as lastTotalVoltage().
 */
#include "vco.h"

#include <algorithm>
#include <cmath>


#include "smoothed_param.h"
#include "synth_graph.h"

// At 22050 Hz, for example, the cap is 10000 Hz.
float vco::frequencyCap(int sampleRate)
{
    // 20000 Hz at 44100 Hz and above; at lower rates the same fraction of
    // the rate (0.4535), so the pitch never reaches Nyquist.
    return float(std::min(20000.0, double(sampleRate) * 20000.0 / 44100.0));
}

void vco::step_oscillator() { step_oscillator(synth_graph::param_changes_of(graph)); }

vco::vco(int num, float initialPitch, int rng, int sampleRate, synth_graph* g)
    : vco(num, initialPitch, rng, sampleRate, g, g ? g->vco_rows_of(num) : vco_lane_rows{})
{
}

vco::vco(int num, float initialPitch, int rng, int sampleRate, synth_graph* g, const vco_lane_rows& rows)
    : phasor(float(sampleRate), rows.phasors, rows.lane),
      flags(rows.flags && rows.lane >= 0 && rows.lane < frame_flag_rows::LANES ? rows.flags : nullptr),
      flag_lane(flags ? rows.lane : 0),
      steps(shared_minblep_table()),
      graph(g),
      number(num),
      coarse(initialPitch),
      range(rng),
      triangleGen(num == 2 ? std::make_unique<TriOsc>(phasor, steps) : nullptr),
      sineGen(phasor),
      sawGen(phasor, steps, rows.saws, rows.lane),
      pulseGen(phasor, steps, rows.pulses, rows.lane)
{
    // Without a usable lane in shared rows the object owns a block of its own, and flag_lane is 0
    // to match it.
    if (!flags) {
        own_flags = std::make_unique<frame_flag_rows>();
        flags = own_flags.get();
    }
    lastInitialPitch() = initialPitch;
    lastControlVoltage() = 0.0f;
    // Far from any real total, so takevoltage() sees a change and the setvoltage(0.0f) below
    // replaces the provisional 80 Hz.
    lastTotalVoltage() = 1000000.0f;
    pitch_row(&phasor_rows::rangeScale) = range == 1 ? 10.0f : 0.03f;
    pitch_row(&phasor_rows::frequencyCap) = frequencyCap(sampleRate);
    pitch_row(&phasor_rows::frequency) = 80.0f;
    // The additive triangle's harmonics stop where the pitch does: below
    // 44.1 kHz, 20 kHz would lie above Nyquist and fold back.
    if (triangleGen)
        triangleGen->setMaxFreq(frequencyCap(sampleRate));
    dirty() = DIRTY_ALL;
    params_seen() = SIGNAL_VALUES_UNSEEN;
    lastPulseWidthSignal() = 0.5f;
    lastPulseWidthCv() = 0.0f;
    pulseWidth() = 0.5f;
    ++mbrefs;
    phasor.setFrequency(80.0f);
    phasor.setPhase(0.0f);
    pulseGen.setFrequency(80.0f);
    if (triangleGen) {
        triangleGen->setFrequency(80.0f);
        triangleGen->setPhase(0.0f);
    }
    set_param_now(pulse_width_signal, 0.5f);
    set_param_now(initial_pitch_signal, initialPitch);
    setpulsewidth(0.0f);
    setvoltage(0.0f);
}

vco::~vco() { --mbrefs; }

// The power of two is computed only when the total moved. With range 1, an initial pitch of 4 and
// a CV of 1 give 10 x 2^5 = 320 Hz.
void vco::setvoltage(float cv)
{
    float volts;
    if (takevoltage(cv, volts))
        setpower(std::exp2(volts));
}

void vco::setinitcoursevoltage(float volts)
{
    coarse = volts;
    lastTotalVoltage() = 1000000.0f;
    // Coarse and fine share one signal, so either setter ramps to their sum; follow_parameters()
    // picks up the moving value and reapplies the kept CV.
    ramp_param(graph, initial_pitch_signal, coarse + fine);
}

void vco::setinitfinevoltage(float volts)
{
    fine = volts;
    lastTotalVoltage() = 1000000.0f;
    ramp_param(graph, initial_pitch_signal, coarse + fine);
}

void vco::setinitialpulsewidth(float width) { ramp_param(graph, pulse_width_signal, width); }

void vco::setrange(int r)
{
    range = r;
    pitch_row(&phasor_rows::rangeScale) = range == 1 ? 10.0f : 0.03f;
    // takevoltage() compares voltages alone, so a new scale goes unnoticed unless the kept total
    // is spoiled.
    lastTotalVoltage() = 1000000.0f;
}

void vco::setrate(int sampleRate)
{
    phasor.setSampleRate(float(sampleRate));
    pitch_row(&phasor_rows::frequencyCap) = frequencyCap(sampleRate);
    if (triangleGen)
        triangleGen->setMaxFreq(frequencyCap(sampleRate));
    // Recompute from the voltage, so a pitch capped at a low rate comes back.
    lastTotalVoltage() = 1000000.0f;
    setvoltage(lastControlVoltage());
}

void vco::setPhase(float p)
{
    phasor.setPhase(p);
    pulseGen.setPhase(p);
    sawGen.setPhase(p);
}

void vco::reset()
{
    // Outputs cached this frame belong to the old phase; marked dirty, they are generated afresh
    // when next read.
    dirty() = DIRTY_ALL;
    if (triangleGen)
        triangleGen->setPhase(0.0f);
    pulseGen.reset();
    sawGen.reset();
    phasor.setPhase(0.0f);
}

void vco_setvoltage_stub(void* obj, float cvSum) { static_cast<vco*>(obj)->setvoltage(cvSum); }

float vco_generate_stub(void* obj, int selector) { return static_cast<vco*>(obj)->output(selector); }

void vco_set_pulsewidth_stub(void* obj, float cvSum) { static_cast<vco*>(obj)->setpulsewidth(cvSum); }

float vco_pw_stub(void*, int) { return 0.0f; }
