#include "UKT_Mk7_Filter.h"

#include <cmath>

#include "smoothed_param.h"
#include "synth_graph.h"

namespace {
float resonance_curve_entry(float r) { return rescurve(r); }

const ResonanceTable& resonance_table()
{
    static const ResonanceTable table(resonance_curve_entry, 1.0f / 16384.0f);
    return table;
}
}  // namespace

const ResonanceTable& UKT_Mk7_Filter::RES_CURVE = resonance_table();
const CycleTable& UKT_Mk7_Filter::COSINE = cosine_cycle_table();

float rescurve(float resonance)
{
    static const float k = float(1.04 / std::pow(2.0, 0.1));
    return 2.0f * (1.0f - k * std::pow(2.0f * resonance, 0.1f));
}

void UKT_Mk7_Filter::step_vcf() { step_vcf(synth_graph::param_changes_of(graph)); }

UKT_Mk7_Filter::UKT_Mk7_Filter(float sr, synth_graph* g, filter_rows* r, int l)
    : rows(r && l >= 0 && l < filter_rows::LANES ? r : nullptr), lane(rows ? l : 0), graph(g)
{
    if (!rows) {
        own = std::make_unique<filter_rows>();
        rows = own.get();
    }
    const pass_state s = state();
    s.coefficient() = s.low1() = s.band1() = s.low2() = s.band2() = s.cachedOutput() = 0.0f;
    s.damping() = rows->resonanceDamping[lane] = 2.0f;
    rows->dampingPerHz[lane] = rows->dampingShift[lane] = 0.0f;
    rows->dampingWeight[lane] = 1.0f;
    s.inputGain() = 0.025f;
    s.dither() = uniform_source(DITHER_SEED).state;
    s.computed() = 0;
    rows->frame.params_seen[lane] = SIGNAL_VALUES_UNSEEN;
    lastInitialFrequency() = lastControlVoltage() = lastTotalVoltage() = 0.0f;
    oversampling = 2.0f;
    setSampleRate(sr);
    set_param_now(initial_frequency_signal, 0.0f);
    set_param_now(initial_resonance_signal, 0.0f);
    setFrequency(10.0f);
    setResonance(0.0f);
}

void UKT_Mk7_Filter::setInitialCourseFreq(float volts)
{
    coarse = volts;
    ramp_param(graph, initial_frequency_signal, coarse + fine);
}

void UKT_Mk7_Filter::setInitialFineFreq(float volts)
{
    fine = volts;
    ramp_param(graph, initial_frequency_signal, coarse + fine);
}

void UKT_Mk7_Filter::setInitialRes(float resonance) { ramp_param(graph, initial_resonance_signal, resonance); }

void UKT_Mk7_Filter::setResonance(float r)
{
    // The tables are reached through their builders, so a filter made during
    // another file's static initialisation still finds them.
    const float rr = r > 0.0f ? (r < 1.0f ? r : 1.0f) : 0.0f;
    const float q = r >= 1.0f ? -0.08f : resonance_table()(rr);
    rows->resonanceDamping[lane] = q;
    // The less damped, the smaller the growth the peak wants; none once the
    // section oscillates, so its pitch stays where it is.
    rows->dampingWeight[lane] = q > 0.0f ? float(std::pow(double(q) / 2.0, DAMPING_WEIGHT_POWER)) : 0.0f;
    rows->damping[lane] = q + rows->dampingShift[lane] * rows->dampingWeight[lane];
    rows->inputGain[lane] = 0.025f * cosine_cycle_table()(0.225f * rr);
}

// The saturation acts once per pass, so its effect per second grows with the
// passes per second; the sound is tuned at 44.1 kHz, two passes a sample.
// Above that rate each pass saturates proportionally less. Below it the
// strength cannot grow (past 1/3 the curve folds back inside the states'
// range of +-1), so the filter takes more passes a sample instead, at least
// as many per second as at 44.1 kHz, which also keeps the cut-off's
// coefficient as at that rate.
void UKT_Mk7_Filter::setSampleRate(float hz)
{
    constexpr double reference_passes_per_second = 2.0 * 44100.0;
    sampleRate = hz;
    const int passes = hz >= 44100.0f ? 2 : int(std::ceil(reference_passes_per_second / double(hz)));
    oversampling = float(passes);
    rows->passes = passes;
    rows->saturation = hz == 44100.0f
                           ? 1.0f / 3.0f
                           : float(reference_passes_per_second / (3.0 * double(passes) * double(hz)));
    frequencyScale() = float(3.141592653589793 / (double(oversampling) * double(hz)));
    // Each section's digital response adds damping below its cut-off that
    // grows with the coefficient, so at 88200 passes a second (44.1 kHz) a
    // high cut-off sounds darker than at 192000 or 384000. Above 96000 passes
    // a second the first section takes back the difference: a growth in
    // proportion to how much smaller the coefficient is than at 44.1 kHz,
    // which keeps the -3 dB point and the resonant peak within about 1 % of
    // that rate's. (Up to 48 kHz the rates agree within 1 % and are left
    // exactly as they were.)
    const double passes_per_second = double(oversampling) * double(hz);
    rows->dampingPerHz[lane] =
        passes_per_second > 96000.0
            ? float(DAMPING_PER_HALF_ANGLE * 3.141592653589793 * (1.0 / reference_passes_per_second - 1.0 / passes_per_second))
            : 0.0f;
    if (rows->dampingPerHz[lane] == 0.0f) {
        rows->dampingShift[lane] = 0.0f;
        rows->damping[lane] = rows->resonanceDamping[lane];
    }
    // The cut-off stands until its voltage moves: keep it in hertz now.
    setFrequency(10.0f * std::exp2(lastTotalVoltage()));
}

void UKT_Mk7_Filter::clear()
{
    setFreqVoltage(0.0f);
    setResonance(0.0f);
    lastResonance = 0.0f;
    lastInitialFrequency() = 0.0f;
    rows->frame.params_seen[lane] = SIGNAL_VALUES_UNSEEN;
    const pass_state s = state();
    s.low1() = s.band1() = s.low2() = s.band2() = 0.0f;
    s.cachedOutput() = 0.0f;
}

void filter_setfreq_stub(void* obj, float cvSum) { static_cast<UKT_Mk7_Filter*>(obj)->setFreqVoltage(cvSum); }

float filter_process_stub(void* obj, float audioSum) { return static_cast<UKT_Mk7_Filter*>(obj)->process(audioSum); }
