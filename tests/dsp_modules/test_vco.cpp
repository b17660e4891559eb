#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DSP/exp2_lanes.h"
#include "DSP/synth_graph.h"
#include "DSP/vco.h"
#include "DSP/vco_lanes.h"
#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/UKT_NoiseFilter.h"
#include "signal_analysis.h"

namespace {

std::vector<float> render(vco& v, int selector, int frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (float& x : out) {
        v.step_oscillator();
        x = vco_generate_stub(&v, selector);
    }
    return out;
}

// A naive (aliasing) 0..10 V saw at the same frequency, for comparison.
std::vector<float> naive_saw(double hz, double sampleRate, int frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    double ph = 0.0;
    for (float& x : out) {
        ph += hz / sampleRate;
        ph -= std::floor(ph);
        x = float(10.0 * ph);
    }
    return out;
}

}  // namespace

// Frequency counted over one rendered second against 10 Hz x 2^V (audio
// range) and 0.03 Hz x 2^V (low range).
TEST(Vco, PitchLawCountedOverOneSecond)
{
    struct Case {
        int range;
        float volts;
        double hz;
    } cases[] = {
        {1, 0.0f, 10.0},      {1, 2.0f, 40.0},        {1, 5.4594316f, 440.0}, {1, 8.0f, 2560.0},
        {1, 10.5f, 14481.5},  {2, 8.0f, 7.68},        {2, 10.0f, 30.72},      {2, 12.5f, 173.77},
    };
    for (const Case& c : cases) {
        vco v(1, 0.0f, c.range, 44100, nullptr);
        v.setvoltage(c.volts);
        const std::vector<float> sine = render(v, 1, 44100);
        EXPECT_NEAR(analysis::zero_crossing_frequency(sine, 44100.0), c.hz, c.hz * 2e-4)
            << "range " << c.range << ", " << c.volts << " V";
    }
}

TEST(Vco, FrequencyEdgesOfThePitchLaw)
{
    vco v(1, 0.0f, 1, 44100, nullptr);
    v.setvoltage(11.0f);  // 20480 Hz is capped
    EXPECT_FLOAT_EQ(v.getfrequency(), 20000.0f);
    v.setvoltage(0.0f);
    EXPECT_FLOAT_EQ(v.getfrequency(), 10.0f);
    v.setrange(2);  // takes effect at the next setvoltage
    EXPECT_FLOAT_EQ(v.getfrequency(), 10.0f);
    v.setvoltage(0.0f);
    EXPECT_FLOAT_EQ(v.getfrequency(), 0.03f);
}

// Below 44.1 kHz the cap follows the rate, so the phasor never runs at or
// above Nyquist (0.5 of the rate).
TEST(Vco, FrequencyCapStaysBelowNyquistAtLowRates)
{
    for (int sr : {22050, 32000, 44100, 48000, 96000}) {
        vco v(2, 0.0f, 1, sr, nullptr);
        v.setvoltage(14.0f);
        EXPECT_LT(v.getfrequency(), 0.46f * float(sr)) << sr;
        EXPECT_LE(v.getfrequency(), 20000.0f) << sr;
        EXPECT_LT(v.getphasor().getNormFreq(), 0.5f) << sr;
        for (float x : render(v, 2, 2000))
            ASSERT_TRUE(std::isfinite(x));
    }
    // after a rate change the cap is recomputed and a capped pitch comes back
    vco v(1, 0.0f, 1, 22050, nullptr);
    v.setvoltage(10.5f);
    EXPECT_FLOAT_EQ(v.getfrequency(), 10000.0f);
    v.setrate(44100);
    EXPECT_NEAR(v.getfrequency(), 14481.5f, 1.0f);
    EXPECT_NEAR(v.getphasor().getNormFreq(), 14481.5f / 44100.0f, 1e-5f);
}

// VCO 2's additive triangle (above 2 kHz) keeps its harmonics below Nyquist
// at every rate, as it does at 44.1 kHz: made at the rate, or told it later.
TEST(Vco, AdditiveTriangleFoldsNothingBackAtLowRates)
{
    for (int sr : {22050, 32000, 44100}) {
        for (double hz : {2100.0, 3000.0, 4500.0}) {
            for (bool told : {false, true}) {
                vco v(2, 0.0f, 1, told ? 44100 : sr, nullptr);
                if (told)
                    v.setrate(sr);
                v.setvoltage(float(std::log2(hz / 10.0)));
                ASSERT_TRUE(v.trianglegenerator()->usesAdditive());
                render(v, OUTPUT_TRIANGLE, 1000);
                EXPECT_LT(analysis::alias_to_harmonic_db(render(v, OUTPUT_TRIANGLE, 16384), hz, sr), -80.0)
                    << hz << " Hz at " << sr << (told ? " (told)" : "");
            }
        }
    }
}

TEST(Vco, VeryLowVoltageGivesNoNaNAndNoCycle)
{
    vco v(2, 0.0f, 1, 44100, nullptr);
    v.setvoltage(-200.0f);  // 10 x 2^-200 Hz, below the smallest float: 0 Hz
    for (int sel : {1, 2, 4, 5, 6})
        for (float x : render(v, sel, 500))
            ASSERT_TRUE(std::isfinite(x)) << "selector " << sel;
    v.setPhase(0.0f);
    v.reset();
    for (float x : render(v, 2, 100))
        ASSERT_TRUE(std::isfinite(x));
}

TEST(Vco, PulseWidthLaw)
{
    struct Case {
        int number;
        float cv, width;
    } cases[] = {
        {2, 10.0f, 0.99f}, {2, -10.0f, 0.11f}, {2, 0.0f, 0.5f}, {2, 2.0f, 0.7f},
        {3, 4.0f, 0.9f},   {3, -3.0f, 0.2f},   {1, 10.0f, 0.5f}, {1, -10.0f, 0.5f},
    };
    for (const Case& c : cases) {
        vco v(c.number, 0.0f, 1, 44100, nullptr);
        v.setvoltage(5.4594316f);  // 440 Hz: the width is not narrowed
        v.setpulsewidth(c.cv);
        EXPECT_NEAR(v.pulsegenerator().getEffectiveWidth(), c.width, 1e-6f) << "VCO " << c.number << " " << c.cv;
        // the pulse is high (10 V) for that fraction of the time
        const std::vector<float> pulse = render(v, 6, 44100);
        double mean = 0.0;
        for (float x : pulse)
            mean += x;
        EXPECT_NEAR(mean / pulse.size(), 10.0 * c.width, 0.05) << "VCO " << c.number << " " << c.cv;
    }
}

TEST(Vco, InitialPulseWidthFromItsSignal)
{
    vco v(3, 0.0f, 1, 44100, nullptr);
    v.setinitialpulsewidth(0.3f);  // no graph: applied at once
    v.setpulsewidth(1.0f);
    v.step_oscillator();
    EXPECT_NEAR(v.getpulsewidth(), 0.4f, 1e-6f);
}

TEST(Vco, SawHoldsItsMeanAtFiveVolts)
{
    for (float volts : {3.0f, 5.4594316f, 8.0f, 9.5f}) {
        vco v(3, 0.0f, 1, 44100, nullptr);
        v.setvoltage(volts);
        render(v, 2, 1000);
        const std::vector<float> saw = render(v, 2, 44100);
        double mean = 0.0;
        for (float x : saw)
            mean += x;
        EXPECT_NEAR(mean / saw.size(), 5.0, 0.03) << volts << " V";
    }
}

// The band-limited saw's aliases (power away from the harmonics) lie far
// below a naive saw's at the same pitch.
TEST(Vco, SawAliasingFarBelowANaiveSaw)
{
    struct Case {
        double sampleRate;
        float volts;
    } cases[] = {{44100.0, 8.4594316f}, {44100.0, 10.0f}, {48000.0, 9.2f}};
    for (const Case& c : cases) {
        vco v(1, 0.0f, 1, int(c.sampleRate), nullptr);
        v.setvoltage(c.volts);
        render(v, 2, 500);
        const std::vector<float> saw = render(v, 2, 32768);
        const double hz = v.getfrequency();
        const double limited = analysis::alias_to_harmonic_db(saw, hz, c.sampleRate);
        const double naive = analysis::alias_to_harmonic_db(naive_saw(hz, c.sampleRate, 32768), hz, c.sampleRate);
        EXPECT_LT(limited, naive - 30.0) << hz << " Hz: band-limited " << limited << " dB, naive " << naive << " dB";
    }
}

// A high lead line: no alias of the saw or the pulse (square and narrow)
// rises within 60 dB of the fundamental in the band below 15 kHz, up to a
// 12 kHz fundamental (55 dB at 16 kHz). Pitches are off the rate's divisors
// so that aliases fall between the harmonics.
TEST(Vco, AliasesInTheAudibleBandStayFarBelowTheFundamental)
{
    struct Wave {
        const char* name;
        int number;
        int selector;
        float width;
    } waves[] = {{"saw", 1, OUTPUT_SAWTOOTH, 0.5f},
                 {"square", 1, OUTPUT_SQUARE, 0.5f},
                 {"pulse 25 %", 2, OUTPUT_PULSE, 0.25f},
                 {"pulse 11 %", 3, OUTPUT_PULSE, 0.11f}};
    struct Pitch {
        double hz;
        double limitDb;
    } pitches[] = {{1029.3, -60.0}, {4117.2, -60.0}, {8234.4, -60.0}, {12351.6, -60.0}, {16468.8, -55.0}};
    for (int sr : {44100, 48000}) {
        for (const Wave& w : waves) {
            for (const Pitch& p : pitches) {
                vco v(w.number, 0.0f, 1, sr, nullptr);
                if (w.number != 1)
                    v.setpulsewidth((w.width - 0.5f) * 10.0f);
                v.setfrequency(float(p.hz));
                render(v, w.selector, 1000);
                const double db =
                    analysis::strongest_alias_db(render(v, w.selector, 32768), v.getfrequency(), sr, 15000.0);
                EXPECT_LT(db, p.limitDb) << w.name << " at " << p.hz << " Hz, " << sr << " Hz";
            }
        }
    }
}

TEST(Vco, WaveformLevelsAndSelectors)
{
    vco v(2, 0.0f, 1, 44100, nullptr);
    v.setvoltage(5.4594316f);
    v.setPhase(0.0f);
    v.step_oscillator();  // a new cycle starts
    EXPECT_NEAR(vco_generate_stub(&v, 1), -5.0f, 1e-3f);   // sine at phase 0
    EXPECT_NEAR(vco_generate_stub(&v, 5), 5.0f, 1e-3f);    // triangle at phase 0
    EXPECT_EQ(vco_generate_stub(&v, 3), 0.0f);
    EXPECT_EQ(vco_generate_stub(&v, 0), 0.0f);
    EXPECT_EQ(vco_generate_stub(&v, 7), 0.0f);
    EXPECT_EQ(vco_generate_stub(&v, 4), vco_generate_stub(&v, 6));
    // the saw starts its fall to 0 V: its first samples are near 10 V
    EXPECT_GT(vco_generate_stub(&v, 2), 8.0f);
    EXPECT_EQ(vco_pw_stub(&v, 0), 0.0f);
    // the pulse rises from near 0 V to 10 V over a few samples (its steps
    // advance in the frames in which it is read)
    EXPECT_LT(vco_generate_stub(&v, 6), 0.5f);
    for (int i = 0; i < 4; ++i) {
        v.step_oscillator();
        vco_generate_stub(&v, 6);
    }
    EXPECT_NEAR(vco_generate_stub(&v, 6), 10.0f, 1.0f);
    // VCO 1 and 3 have no triangle
    vco v1(1, 0.0f, 1, 44100, nullptr);
    v1.step_oscillator();
    EXPECT_EQ(vco_generate_stub(&v1, 5), 0.0f);
}

TEST(Vco, EachOutputComputedOncePerFrame)
{
    vco v(2, 0.0f, 1, 44100, nullptr);
    v.setvoltage(9.0f);
    for (int i = 0; i < 200; ++i) {
        v.step_oscillator();
        for (int sel : {1, 2, 4, 5, 6}) {
            const float first = vco_generate_stub(&v, sel);
            EXPECT_EQ(vco_generate_stub(&v, sel), first);
        }
    }
}

// The graph reads a VCO's first output before its pitch CV is set and any
// other output after: under audio-rate FM (VCO 2's sine into VCO 1 while
// VCO 1's saw feeds the ring modulator) the later read must still time the
// frame's band-limited steps by the step the phase took, not by the new
// pitch, so it plays exactly what it plays when read first.
TEST(Vco, PitchSetBetweenReadsKeepsTheFramesStepsInTime)
{
    struct Case {
        int number, selector, sampleRate;
    } cases[] = {{1, OUTPUT_SAWTOOTH, 44100}, {1, OUTPUT_SQUARE, 44100}, {2, OUTPUT_PULSE, 44100},
                 {3, OUTPUT_SAWTOOTH, 96000}, {3, OUTPUT_PULSE, 96000}};
    for (const Case& c : cases) {
        vco readFirst(c.number, 0.0f, 1, c.sampleRate, nullptr);
        vco readLater(c.number, 0.0f, 1, c.sampleRate, nullptr);
        vco_setvoltage_stub(&readFirst, 7.6f);
        vco_setvoltage_stub(&readLater, 7.6f);
        int differing = 0;
        for (int n = 0; n < 8192; ++n) {
            // About 200 to 3800 Hz, swept at 2 kHz.
            const float cv = 7.6f + 2.0f * float(std::sin(2.0 * analysis::PI * 2000.0 * n / c.sampleRate));
            readFirst.step_oscillator();
            const float first = vco_generate_stub(&readFirst, c.selector);
            vco_setvoltage_stub(&readFirst, cv);
            readLater.step_oscillator();
            vco_generate_stub(&readLater, OUTPUT_SINE);
            vco_setvoltage_stub(&readLater, cv);
            differing += vco_generate_stub(&readLater, c.selector) != first;
        }
        EXPECT_EQ(differing, 0) << "VCO " << c.number << " selector " << c.selector << " at " << c.sampleRate;
    }
}

TEST(Vco, RepeatedVoltageChangesNothingAndStubsSetVoltageAndWidth)
{
    vco v(2, 0.0f, 1, 44100, nullptr);
    vco_setvoltage_stub(&v, 4.0f);
    EXPECT_FLOAT_EQ(v.getfrequency(), 160.0f);
    vco_setvoltage_stub(&v, 4.0f);
    EXPECT_FLOAT_EQ(v.getfrequency(), 160.0f);
    vco_set_pulsewidth_stub(&v, 3.0f);
    EXPECT_NEAR(v.getpulsewidth(), 0.8f, 1e-6f);
}

TEST(Vco, CoarseAndFineTuningAddToTheControlVoltage)
{
    vco v(1, 0.0f, 1, 44100, nullptr);
    v.setvoltage(2.0f);
    v.setinitcoursevoltage(3.0f);  // no graph: the signal jumps, the next step applies it
    v.setinitfinevoltage(0.25f);
    v.step_oscillator();
    EXPECT_NEAR(v.getfrequency(), 10.0f * std::exp2(5.25f), 1e-3f);
}

TEST(Vco, TriangleSwitchesToTheAdditiveFormAboveTwoKilohertz)
{
    vco v(2, 0.0f, 1, 44100, nullptr);
    v.setfrequency(2000.0f);
    EXPECT_FALSE(v.trianglegenerator()->usesAdditive());
    v.setfrequency(2001.0f);
    EXPECT_TRUE(v.trianglegenerator()->usesAdditive());
    const std::vector<float> tri = render(v, 5, 4410);
    float peak = 0.0f;
    for (float x : tri)
        peak = std::fmax(peak, std::fabs(x));
    EXPECT_NEAR(peak, 5.0f * 0.96f, 0.15f);
}

// VCO 2's triangle has a +-5 V triangle's fundamental, 5 x 8/pi^2 V, in either
// form: a glide across the 2 kHz switch keeps its level.
TEST(Vco, TriangleFundamentalKeepsItsLevelAcrossTheSwitch)
{
    const double expected = 5.0 * 8.0 / (3.141592653589793 * 3.141592653589793);
    for (double hz : {440.0, 1999.0, 2001.0, 3000.0, 6000.0}) {
        vco v(2, 0.0f, 1, 44100, nullptr);
        v.setfrequency(float(hz));
        ASSERT_EQ(v.trianglegenerator()->usesAdditive(), hz > 2000.0);
        EXPECT_NEAR(analysis::tone_amplitude(render(v, OUTPUT_TRIANGLE, 44100), hz, 44100.0), expected, 0.01)
            << hz << " Hz";
    }
}

// On a voice graph the initial pitch ramps at the normal speed: halfway after
// 2000 frames, there after 4000.
TEST(Vco, InitialPitchFollowsItsRampFrameByFrame)
{
    rate = 44100;
    synth_graph graph;
    graph.setAttenuationSpeed(float(rate) / 4000.0f);
    vco v(1, 0.0f, 1, rate, &graph);
    v.setinitcoursevoltage(1.0f);
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            graph.process_update_list();
            v.step_oscillator();
        }
    };
    frames(2000);
    EXPECT_NEAR(v.getfrequency(), 10.0f * std::sqrt(2.0f), 0.01f);
    frames(2001);
    EXPECT_FLOAT_EQ(v.getfrequency(), 20.0f);
    EXPECT_TRUE(v.initial_pitch_signal.ramp_done);
}

// Voices rendering on different threads share only read-only tables: each
// thread's render equals the same render on one thread.
TEST(Vco, RendersOnSeveralThreadsAsOnOne)
{
    auto voice = [] {
        vco a(1, 0.0f, 1, 48000, nullptr), b(2, 0.0f, 1, 48000, nullptr);
        UKT_Mk7_Filter f(48000.0f, nullptr);
        UKT_NoiseFilter n(48000.0f, nullptr);
        n.setGain(1.0f);
        a.setvoltage(6.0f);
        b.setvoltage(7.3f);
        f.setFreqVoltage(8.0f);
        f.setInitialRes(0.9f);
        std::vector<float> out(20000);
        for (float& x : out) {
            a.step_oscillator();
            b.step_oscillator();
            f.step_vcf();
            n.step_noise();
            x = f.process(a.saw() + b.triangle() + b.pulse() + n.make_noise());
        }
        return out;
    };
    const std::vector<float> reference = voice();
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &voice] { r = voice(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, reference);
}

// The VCOs (and filters) of a steady group mark their outputs and check their
// parameters as rows: every lane below the count is marked and checked, no
// other.
TEST(FrameFlagRows, StepMarksAndChecksExactlyTheLanesBelowTheCount)
{
    constexpr std::uint64_t NOW = 77;
    for (const bool avx2 : {false, true}) {
        if (avx2 && !__builtin_cpu_supports("avx2"))
            continue;
        for (const int count : {1, 2, 4, 5, 7, 8, 9, 16})
            for (int k = 0; k < 3; ++k)
                for (int late = 0; late < frame_flag_rows::LANES; ++late) {
                    // (One set alone, as the filters' row, when the first is the late one.)
                    const int sets = k == 0 && late % 2 ? 1 : 3;
                    SCOPED_TRACE(testing::Message() << (avx2 ? "avx2" : "baseline") << ", count " << count
                                                    << ", set " << k << " of " << sets << ", lane " << late
                                                    << " unseen");
                    frame_flag_rows rows[3];
                    for (frame_flag_rows& r : rows)
                        for (int l = 0; l < frame_flag_rows::LANES; ++l) {
                            r.params_seen[l] = NOW;
                            r.flags[l] = 0;
                        }
                    rows[k].params_seen[late] = NOW - 1;
                    const int stale = frame_flag_rows::step(rows, sets, count, vco::DIRTY_ALL, NOW, avx2);
                    EXPECT_EQ(stale, late < count ? 1 << k : 0);
                    for (int j = 0; j < 3; ++j)
                        for (int l = 0; l < frame_flag_rows::LANES; ++l)
                            ASSERT_EQ(rows[j].flags[l], j < sets && l < count ? int(vco::DIRTY_ALL) : 0)
                                << "set " << j << ", lane " << l;
                }
    }
}

// A group's VCO sets and filters' set stepped in one: each set marked with its
// own flag, the stale bit of the set with the unseen lane only.
TEST(FrameFlagRows, VcosAndFilterStepMarksAndChecksEachSet)
{
    constexpr std::uint64_t NOW = 77;
    constexpr std::int32_t FILTER_FLAG = 5;
    for (const bool avx2 : {false, true}) {
        if (avx2 && !__builtin_cpu_supports("avx2"))
            continue;
        for (const int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16})
            for (int k = 0; k < 4; ++k)
                for (const int late : {-1, 0, count - 1, count, 15}) {
                    SCOPED_TRACE(testing::Message() << (avx2 ? "avx2" : "baseline") << ", count " << count
                                                    << ", set " << k << ", lane " << late << " unseen");
                    frame_flag_rows rows[4];  // three VCO sets, then the filters'
                    for (frame_flag_rows& r : rows)
                        for (int l = 0; l < frame_flag_rows::LANES; ++l) {
                            r.params_seen[l] = NOW;
                            r.flags[l] = -1;
                        }
                    if (late >= 0 && late < frame_flag_rows::LANES)
                        rows[k].params_seen[late] = NOW - 1;
                    const int stale = frame_flag_rows::step_vcos_and_filter(rows, rows[3], count, vco::DIRTY_ALL,
                                                                            FILTER_FLAG, NOW, avx2);
                    EXPECT_EQ(stale, late >= 0 && late < count ? 1 << k : 0);
                    for (int j = 0; j < 4; ++j)
                        for (int l = 0; l < frame_flag_rows::LANES; ++l)
                            ASSERT_EQ(rows[j].flags[l], l >= count ? -1 : j < 3 ? int(vco::DIRTY_ALL) : FILTER_FLAG)
                                << "set " << j << ", lane " << l;
                }
    }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

__attribute__((target("avx2"))) void set_pulse_widths_as_lanes(pulse_rows& pulses, const phasor_rows& phasors,
                                                               int lane, const float* cv, int moved_bits)
{
    vco_lanes::floats v;
    vco_lanes::words moved;
    for (int i = 0; i < 8; ++i) {
        v[i] = cv[i];
        moved[i] = (moved_bits >> i) & 1 ? -1 : 0;
    }
    vco_lanes::set_pulse_widths_eight(pulses, phasors, lane, v, moved);
}

__attribute__((target("avx2,fma"))) void set_voltages_as_lanes(const std::vector<std::unique_ptr<vco>>& vcos,
                                                           phasor_rows& phasors, pulse_rows& pulses, int lane,
                                                           const float* cv, int moved)
{
    const auto vco_at = [&](int i) __attribute__((always_inline)) { return vcos[size_t(i)].get(); };
    bool triangles = false;
    for (const auto& v : vcos)
        triangles = triangles || v->trianglegenerator();
    vco_lanes::set_voltages_eight(vco_at, phasors, pulses, lane, cv, moved, triangles);
}

// The rows eight VCOs keep their state in, for the lanes or for each VCO's own.
struct state_rows {
    phasor_rows phasors;
    pulse_rows pulses;
    saw_rows saws;
    frame_flag_rows flags;
};

// Two rows of lanes hold the same bits.
bool same_bits(const float* a, const float* b)
{
    return std::memcmp(a, b, 16 * sizeof(float)) == 0;
}

}  // namespace

// A steady group sets the moved pulse widths of eight VCOs at once: every
// field as each VCO's own setpulsewidth() leaves it (clamped widths, widths
// narrowed by high pitches, a width equal to the last, NaN), lanes not moved
// and lanes outside the eight untouched.
TEST(Vco, PulseWidthsOfEightLanesSetAsEachVcoSetsItsOwn)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    constexpr int FIRST = 3;  // lanes 3 to 10
    const float nan = std::nanf("");
    // Per round: the eight CVs and which lanes moved.
    const struct {
        float cv[8];
        int moved;
    } rounds[] = {
        {{0.0f, 2.0f, -3.0f, 30.0f, -30.0f, 4.0f, 1.0f, -5.0f}, 0xff},
        {{0.0f, 2.0f, 5.0f, 30.0f, -30.0f, 4.0f, 1.0f, -5.0f}, 0x04},  // widths equal to the last
        {{9.0f, -9.0f, 4.9f, 5.0f, nan, -4.0f, 0.3f, 6.0f}, 0xbd},
        {{nan, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}, 0xff},
        {{-7.0f, -6.0f, -5.0f, -4.0f, -3.0f, -2.0f, -1.0f, 0.0f}, 0x55},
    };
    auto lanes = std::make_unique<state_rows>();
    auto own = std::make_unique<state_rows>();
    std::vector<std::unique_ptr<vco>> vector_set, scalar_set;
    for (int i = 0; i < 8; ++i) {
        for (state_rows* r : {lanes.get(), own.get()}) {
            auto v = std::make_unique<vco>(2 + i % 2, 0.0f, 1, 48000, nullptr,
                                           vco_lane_rows{&r->phasors, &r->pulses, &r->saws, &r->flags, FIRST + i});
            // Pitches from low to the cap, where the width is narrowed; width
            // parameters around the middle.
            v->setvoltage(2.0f * float(i) - 2.0f);
            v->pulse_width_signal.value = 0.3f + 0.05f * float(i);
            v->follow_parameters(1);
            (r == lanes.get() ? vector_set : scalar_set).push_back(std::move(v));
        }
    }
    for (const auto& round : rounds) {
        set_pulse_widths_as_lanes(lanes->pulses, lanes->phasors, FIRST, round.cv, round.moved);
        for (int i = 0; i < 8; ++i)
            if ((round.moved >> i) & 1)
                scalar_set[size_t(i)]->setpulsewidth(round.cv[i]);
        const pulse_rows& a = lanes->pulses;
        const pulse_rows& b = own->pulses;
        EXPECT_TRUE(same_bits(a.widthCv, b.widthCv));
        EXPECT_TRUE(same_bits(a.clampedWidth, b.clampedWidth));
        EXPECT_TRUE(same_bits(a.width, b.width));
        EXPECT_TRUE(same_bits(a.effectiveWidth, b.effectiveWidth));
        EXPECT_TRUE(same_bits(a.widthParameter, b.widthParameter));
    }
    // The pitch narrowed some widths and the clamps held others.
    int narrowed = 0, clamped = 0;
    for (int i = 0; i < 8; ++i) {
        const MinBlepPulse& p = scalar_set[size_t(i)]->pulsegenerator();
        narrowed += p.getEffectiveWidth() != p.getWidth();
        clamped += p.getWidth() == 0.99f || p.getWidth() == 0.11f;
    }
    EXPECT_GT(narrowed, 0);
    EXPECT_GT(clamped, 0);
}

// A steady group sets the moved pitches of eight VCOs at once: every field as
// each VCO's own setvoltage() leaves it (capped pitches, both ranges, VCO 2's
// triangle on both sides of its additive switch, a total equal to the last,
// voltages past the vector exp2's range, NaN), lanes not moved untouched.
TEST(Vco, PitchesOfEightLanesSetAsEachVcoSetsItsOwn)
{
    if (!exp2_lanes::processor_supported())
        GTEST_SKIP() << "no AVX2 and FMA";
    constexpr int FIRST = 5;  // lanes 5 to 12
    const float nan = std::nanf("");
    const struct {
        float cv[8];
        int moved;
    } rounds[] = {
        {{0.0f, 2.0f, -3.0f, 7.5f, -30.0f, 4.0f, 1.0f, -5.0f}, 0xff},
        {{0.0f, 2.5f, 7.7f, 7.5f, 12.0f, 4.0f, 1.0f, -5.0f}, 0x1e},  // lane 3's total equal to the last
        {{9.0f, -9.0f, 130.0f, 5.0f, nan, -140.0f, 0.3f, 6.0f}, 0xbd},
        {{nan, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.25f}, 0xff},
        {{-7.0f, -6.0f, -5.0f, -4.0f, -3.0f, -2.0f, -1.0f, 0.0f}, 0x55},
    };
    auto lanes = std::make_unique<state_rows>();
    auto own = std::make_unique<state_rows>();
    std::vector<std::unique_ptr<vco>> vector_set, scalar_set;
    for (int i = 0; i < 8; ++i) {
        for (state_rows* r : {lanes.get(), own.get()}) {
            auto v = std::make_unique<vco>(1 + i % 3, 0.0f, i == 6 ? 0 : 1, 48000, nullptr,
                                           vco_lane_rows{&r->phasors, &r->pulses, &r->saws, &r->flags, FIRST + i});
            v->initial_pitch_signal.value = 0.1f * float(i);
            v->pulse_width_signal.value = 0.3f + 0.05f * float(i);
            v->follow_parameters(1);
            (r == lanes.get() ? vector_set : scalar_set).push_back(std::move(v));
        }
    }
    int additive = 0;
    for (const auto& round : rounds) {
        set_voltages_as_lanes(vector_set, lanes->phasors, lanes->pulses, FIRST, round.cv, round.moved);
        for (int i = 0; i < 8; ++i)
            if ((round.moved >> i) & 1)
                scalar_set[size_t(i)]->setvoltage(round.cv[i]);
        EXPECT_TRUE(same_bits(lanes->phasors.normFreq, own->phasors.normFreq));
        EXPECT_TRUE(same_bits(lanes->phasors.oneMinusNormFreq, own->phasors.oneMinusNormFreq));
        EXPECT_TRUE(same_bits(lanes->phasors.invNormFreq, own->phasors.invNormFreq));
        EXPECT_TRUE(same_bits(lanes->pulses.width, own->pulses.width));
        EXPECT_TRUE(same_bits(lanes->pulses.effectiveWidth, own->pulses.effectiveWidth));
        for (int i = 0; i < 8; ++i) {
            const vco& a = *vector_set[size_t(i)];
            const vco& b = *scalar_set[size_t(i)];
            const float fa = a.getfrequency(), fb = b.getfrequency();
            EXPECT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << "lane " << i;
            if (const TriOsc* t = b.trianglegenerator()) {
                EXPECT_EQ(a.trianglegenerator()->usesAdditive(), t->usesAdditive()) << "lane " << i;
                additive += t->usesAdditive();
            }
        }
    }
    EXPECT_GT(additive, 0);
}
#endif
