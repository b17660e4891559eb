#include "vco.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "smoothed_param.h"
#include "synth_graph.h"

float vco::frequencyCap(int sampleRate)
{
    // 20000 Hz at 44100 Hz and above; at lower rates the same fraction of
    // the rate (0.4535), so the pitch never reaches Nyquist.
    return float(std::min(20000.0, double(sampleRate) * 20000.0 / 44100.0));
}

vco::vco(int num, float initialPitch, int rng, int sampleRate, synth_graph* g)
    : vco(num, initialPitch, rng, sampleRate, g, g ? g->vco_rows_of(num) : vco_lane_rows{})
{
}

vco::vco(int num, float initialPitch, int rng, int sampleRate, synth_graph* g, const vco_lane_rows& rows)
    : phasor(float(sampleRate), rows.phasors, rows.lane),
      flags(rows.flags && rows.lane >= 0 && rows.lane < vco_flag_rows::LANES ? rows.flags : nullptr),
      flag_lane(flags ? rows.lane : 0),
      lastInitialPitch(initialPitch),
      steps(shared_minblep_table()),
      graph(g),
      number(num),
      coarse(initialPitch),
      range(rng),
      cap(frequencyCap(sampleRate)),
      triangleGen(num == 2 ? std::make_unique<TriOsc>(phasor, steps) : nullptr),
      sineGen(phasor),
      sawGen(phasor, steps, rows.saws, rows.lane),
      pulseGen(phasor, steps, rows.pulses, rows.lane)
{
    if (!flags) {
        own_flags = std::make_unique<vco_flag_rows>();
        flags = own_flags.get();
    }
    dirty() = DIRTY_ALL;
    params_seen() = SIGNAL_VALUES_UNSEEN;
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

void vco::setvoltage(float cv)
{
    lastControlVoltage = cv;
    totalVoltage = cv + lastInitialPitch;
    if (totalVoltage == lastTotalVoltage)
        return;
    lastTotalVoltage = totalVoltage;
    float hz = (range == 1 ? 10.0f : 0.03f) * std::exp2(totalVoltage);
    if (hz > cap)
        hz = cap;
    setfrequency(hz);
}

void vco::setfrequency(float hz)
{
    frequency = hz;
    phasor.setFrequency(hz);
    pulseGen.setFrequency(hz);
    if (triangleGen)
        triangleGen->setFrequency(hz);
}

void vco::setinitcoursevoltage(float volts)
{
    coarse = volts;
    lastTotalVoltage = 1000000.0f;
    ramp_param(graph, initial_pitch_signal, coarse + fine);
}

void vco::setinitfinevoltage(float volts)
{
    fine = volts;
    lastTotalVoltage = 1000000.0f;
    ramp_param(graph, initial_pitch_signal, coarse + fine);
}

void vco::setinitialpulsewidth(float width) { ramp_param(graph, pulse_width_signal, width); }

void vco::setrange(int r)
{
    range = r;
    lastTotalVoltage = 1000000.0f;
}

void vco::setrate(int sampleRate)
{
    phasor.setSampleRate(float(sampleRate));
    cap = frequencyCap(sampleRate);
    // Recompute from the voltage, so a pitch capped at a low rate comes back.
    lastTotalVoltage = 1000000.0f;
    setvoltage(lastControlVoltage);
}

void vco::setPhase(float p)
{
    phasor.setPhase(p);
    pulseGen.setPhase(p);
    sawGen.setPhase(p);
}

void vco::reset()
{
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

// Lanes [0, count) of one set.
static int step_lanes(vco_flag_rows& r, int count, int bits, std::uint64_t values)
{
    std::uint64_t differ = 0;
    for (int l = 0; l < count; ++l) {
        differ |= r.params_seen[l] ^ values;
        r.dirty[l] = bits;
    }
    return differ != 0;
}

#if defined(__x86_64__) || defined(__i386__)
// Nine lanes (the instrument's polyphony) of three sets, without loops.
__attribute__((target("avx2"))) static int step_nine_avx2(vco_flag_rows* rows, int bits, std::uint64_t values)
{
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(values));
    const __m256i all = _mm256_set1_epi32(bits);
    int stale = 0;
    for (int k = 0; k < 3; ++k) {
        vco_flag_rows& r = rows[k];
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.params_seen + 4));
        const __m256i differ = _mm256_or_si256(_mm256_xor_si256(low, want), _mm256_xor_si256(high, want));
        stale |= int(!_mm256_testz_si256(differ, differ) || r.params_seen[8] != values) << k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.dirty), all);
        r.dirty[8] = bits;
    }
    return stale;
}
#endif

int vco_flag_rows::step(vco_flag_rows* rows, int row_count, int count, int bits, std::uint64_t values, bool avx2)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx2 && count == 9 && row_count == 3)
        return step_nine_avx2(rows, bits, values);
#else
    (void)avx2;
#endif
    int stale = 0;
    for (int k = 0; k < row_count; ++k)
        stale |= step_lanes(rows[k], count, bits, values) << k;
    return stale;
}
