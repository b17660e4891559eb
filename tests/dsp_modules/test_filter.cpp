#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/filter_lanes.h"
#include "signal_analysis.h"

namespace {

constexpr double PI = analysis::PI;

float run(UKT_Mk7_Filter& f, float input)
{
    f.step_vcf();
    return f.process(input);
}

// Settled output for a constant input.
float settle(UKT_Mk7_Filter& f, float input, int frames)
{
    float y = 0.0f;
    for (int i = 0; i < frames; ++i)
        y = run(f, input);
    return y;
}

// Gain in dB of a small sine at hz through the filter.
double gain_db(float sampleRate, float cutoffVolts, double hz)
{
    UKT_Mk7_Filter f(sampleRate, nullptr);
    f.setFreqVoltage(cutoffVolts);
    const double amp = 0.1;
    const int skip = int(sampleRate / 4), n = int(sampleRate / 2);
    std::vector<float> out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < skip + n; ++i) {
        const float y = run(f, float(amp * std::sin(2.0 * PI * hz * i / sampleRate)));
        if (i >= skip)
            out.push_back(y);
    }
    return 20.0 * std::log10(analysis::tone_amplitude(out, hz, sampleRate) / amp);
}

float peak_of_self_oscillation(float resonance)
{
    UKT_Mk7_Filter f(44100.0f, nullptr);
    f.setFreqVoltage(float(std::log2(100.0)));  // 1000 Hz
    f.setInitialRes(resonance);
    settle(f, 0.0f, 44100);
    float peak = 0.0f;
    for (int i = 0; i < 4410; ++i)
        peak = std::fmax(peak, std::fabs(run(f, 0.0f)));
    return peak;
}

}  // namespace

TEST(Filter, CutoffLawAndItsCap)
{
    struct Case {
        float volts, hz;
    } cases[] = {{0.0f, 10.0f}, {5.0f, 320.0f}, {10.0f, 10240.0f}, {12.0f, 10240.0f}, {-3.0f, 1.25f}};
    for (const Case& c : cases) {
        UKT_Mk7_Filter f(44100.0f, nullptr);
        f.setFreqVoltage(c.volts);
        const float x = float(PI * c.hz / (2.0 * 44100.0));
        EXPECT_NEAR(f.getFrequencyCoefficient(), 2.0f * (x - x * x * x / 6.0f), 1e-6f) << c.volts << " V";
    }
    UKT_Mk7_Filter f(44100.0f, nullptr);
    f.setFreqVoltage(5.0f);
    const float before = f.getFrequencyCoefficient();
    f.setFreqVoltage(5.000005f);  // below the 0.00001 V threshold
    EXPECT_EQ(f.getFrequencyCoefficient(), before);
    f.setFreqVoltage(5.001f);
    EXPECT_GT(f.getFrequencyCoefficient(), before);
}

TEST(Filter, ResonanceLaw)
{
    struct Case {
        float r, damping, gain;
    } cases[] = {{0.0f, 2.0f, 0.025f},   {0.01f, 0.6876f, 0.02500f}, {0.1f, 0.3478f, 0.02475f},
                 {0.5f, 0.0593f, 0.0190f}, {1.0f, -0.08f, 0.0039f},  {1.5f, -0.08f, 0.0039f}};
    for (const Case& c : cases) {
        UKT_Mk7_Filter f(44100.0f, nullptr);
        f.setResonance(c.r);
        EXPECT_NEAR(f.getDamping(), c.damping, 2e-3f) << c.r;
        EXPECT_NEAR(f.getInputGain(), c.gain, 1e-4f) << c.r;
    }
    EXPECT_NEAR(rescurve(0.6756f), 0.0f, 1e-3f);
}

TEST(Filter, SettledLevelsForConstantInputs)
{
    struct Case {
        float cutoffVolts, input, output, tolerance;
    } cases[] = {
        {float(std::log2(100.0)), 1.0f, 0.99f, 0.01f},
        {float(std::log2(100.0)), 10.0f, 6.2f, 0.15f},
        {0.0f, 1.0f, 0.62f, 0.03f},
    };
    for (const Case& c : cases) {
        UKT_Mk7_Filter f(44100.0f, nullptr);
        f.setFreqVoltage(c.cutoffVolts);
        EXPECT_NEAR(settle(f, c.input, 44100 * 3), c.output, c.tolerance) << c.input << " V";
    }
}

// Four poles: about -12 dB at the cut-off and -24 dB per octave well above.
TEST(Filter, ResponseAtAndAboveTheCutoff)
{
    for (float volts : {5.0f, 6.0f, 7.0f}) {
        const double fc = 10.0 * std::exp2(volts);
        EXPECT_NEAR(gain_db(44100.0f, volts, fc), -12.0, 1.0) << fc << " Hz";
        EXPECT_NEAR(gain_db(44100.0f, volts, fc / 8.0), 0.0, 0.5) << fc << " Hz";
        const double octave = gain_db(44100.0f, volts, 8.0 * fc) - gain_db(44100.0f, volts, 4.0 * fc);
        EXPECT_NEAR(octave, -23.5, 1.5) << fc << " Hz";
    }
}

namespace {
// Gain of a small sine at hz, relative to the passband's (hz near 0), through
// a filter at the cut-off and resonance given, at a rate.
struct small_signal {
    float rate, volts, resonance;
    double gain(double hz) const
    {
        UKT_Mk7_Filter f(rate, nullptr);
        f.setInitialRes(resonance);
        f.setFreqVoltage(volts);
        const double amp = 0.01;  // well below the saturation
        const int skip = int(rate / 16), n = int(rate / 16);
        std::vector<float> out;
        out.reserve(std::size_t(n));
        for (int i = 0; i < skip + n; ++i) {
            const float y = run(f, float(amp * std::sin(2.0 * PI * hz * i / rate)));
            if (i >= skip)
                out.push_back(y);
        }
        return analysis::tone_amplitude(out, hz, rate) / amp / 40.0 / double(f.getInputGain());
    }
    double cutoff() const { return 10.0 * std::exp2(double(volts)); }
    // Where the gain first falls 3 dB below the passband.
    double minus_3db() const
    {
        const double target = 1.0 / std::sqrt(2.0);
        double lo = cutoff() / 16.0, hi = lo;
        while (gain(hi) >= target) {
            lo = hi;
            hi *= 1.25;
        }
        for (int i = 0; i < 16; ++i) {
            const double mid = std::sqrt(lo * hi);
            (gain(mid) >= target ? lo : hi) = mid;
        }
        return std::sqrt(lo * hi);
    }
    // The resonant peak's height in dB, searched around the cut-off.
    double peak_db() const
    {
        double lo = 0.8 * cutoff(), hi = 1.3 * cutoff();
        for (int i = 0; i < 24; ++i) {
            const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
            if (gain(a) < gain(b))
                lo = a;
            else
                hi = b;
        }
        return 20.0 * std::log10(gain((lo + hi) / 2.0));
    }
};
}  // namespace

// The sound is the one at 44.1 kHz: at the higher rates the response below
// and at a high cut-off keeps its shape (the -3 dB point and the resonant
// peak), though each section's digital damping differs with the passes' rate.
TEST(Filter, HighCutOffsSoundAlikeAtEveryRate)
{
    for (float volts : {6.0f, 8.0f, 9.0f, 10.0f}) {
        for (float resonance : {0.0f, 0.3f, 0.5f}) {
            const small_signal reference{44100.0f, volts, resonance};
            const double corner = reference.minus_3db();
            const double peak = resonance > 0.0f ? reference.peak_db() : 0.0;
            for (float rate : {48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
                SCOPED_TRACE(testing::Message() << volts << " V, resonance " << resonance << ", " << rate << " Hz");
                const small_signal at{rate, volts, resonance};
                EXPECT_NEAR(at.minus_3db() / corner, 1.0, 0.02);
                if (resonance > 0.0f) {
                    EXPECT_NEAR(at.peak_db(), peak, 0.25);
                }
            }
        }
    }
}

TEST(Filter, SelfOscillatesWithResonance)
{
    EXPECT_NEAR(peak_of_self_oscillation(0.8f), 2.0f, 0.4f);
    EXPECT_NEAR(peak_of_self_oscillation(1.0f), 3.0f, 0.5f);
    EXPECT_LT(peak_of_self_oscillation(0.5f), 0.01f);
}

// Every supported rate, the whole cut-off range, with and without resonance,
// for hot and absurd inputs: the output stays finite and bounded.
TEST(Filter, StaysFiniteAtEveryRateWithHotInput)
{
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (float volts : {0.0f, 7.0f, 10.0f}) {
            for (float res : {0.0f, 0.7f, 1.0f}) {
                for (float level : {10.0f, 1000.0f, 1e30f}) {
                    UKT_Mk7_Filter f(sr, nullptr);
                    f.setFreqVoltage(volts);
                    f.setInitialRes(res);
                    float peak = 0.0f;
                    for (int i = 0; i < 4000; ++i) {
                        const float in = (i / 7) % 2 ? level : -level;  // square near Nyquist
                        const float y = run(f, in);
                        ASSERT_TRUE(std::isfinite(y)) << sr << " Hz, " << volts << " V, res " << res << ", " << level;
                        peak = std::fmax(peak, std::fabs(y));
                    }
                    EXPECT_LT(peak, 200.0f) << sr << " Hz, " << volts << " V, res " << res << ", " << level;
                }
            }
        }
    }
}

TEST(Filter, CoefficientStaysStableAtLowRates)
{
    UKT_Mk7_Filter f(22050.0f, nullptr);
    f.setFreqVoltage(10.0f);
    EXPECT_LE(f.getFrequencyCoefficient(), UKT_Mk7_Filter::MAX_COEFFICIENT);
    // with resonance 0 a small signal decays back to silence
    run(f, 1.0f);
    float last = 0.0f;
    for (int i = 0; i < 2000; ++i)
        last = run(f, 0.0f);
    EXPECT_LT(std::fabs(last), 1e-3f);
}

TEST(Filter, OneComputationPerFrameAndClear)
{
    UKT_Mk7_Filter f(44100.0f, nullptr);
    f.setFreqVoltage(6.0f);
    f.step_vcf();
    const float y = filter_process_stub(&f, 5.0f);
    EXPECT_EQ(filter_process_stub(&f, -5.0f), y);
    settle(f, 5.0f, 1000);
    filter_setfreq_stub(&f, 3.0f);
    EXPECT_NEAR(f.getFrequencyCoefficient(), 2.0f * SIN3(float(PI * 80.0 / 88200.0)), 1e-6f);
    f.clear();
    EXPECT_LT(std::fabs(run(f, 0.0f)), 1e-4f);
}

TEST(Filter, InitialFrequencyAndResonanceApplyAtTheNextStep)
{
    UKT_Mk7_Filter f(44100.0f, nullptr);
    f.setFreqVoltage(2.0f);
    f.setInitialCourseFreq(3.0f);
    f.setInitialFineFreq(0.5f);
    f.setInitialRes(0.5f);
    f.step_vcf();
    const float x = float(PI * 10.0 * std::exp2(5.5) / 88200.0);
    EXPECT_NEAR(f.getFrequencyCoefficient(), 2.0f * SIN3(x), 1e-6f);
    EXPECT_NEAR(f.getDamping(), 0.0593f, 2e-3f);

    // A cleared filter takes its parameters up again at the next step, though
    // no signal moved meanwhile.
    f.clear();
    f.step_vcf();
    const float cleared = float(PI * 10.0 * std::exp2(3.5) / 88200.0);
    EXPECT_NEAR(f.getFrequencyCoefficient(), 2.0f * SIN3(cleared), 1e-6f);
    EXPECT_NEAR(f.getDamping(), 0.0593f, 2e-3f);
}

TEST(Filter, RendersRepeatably)
{
    UKT_Mk7_Filter a(44100.0f, nullptr), b(44100.0f, nullptr);
    a.setInitialRes(1.0f);
    b.setInitialRes(1.0f);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(run(a, 0.0f), run(b, 0.0f));
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
std::uint32_t bits_of(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
}  // namespace

// A steady group sets the moved cut-offs of eight filters at once: every
// field as each filter's own setFreqVoltage() leaves it (voltages past the
// 10 V top, moves too small to count, coefficients at their cap at a low
// rate, NaN), lanes not moved and lanes outside the eight untouched, and a
// later initial frequency applied to the CV each lane last took.
namespace {
__attribute__((target("avx2,fma"))) void set_cut_offs_as_lanes(filter_rows& rows, int lane, const float* cv, int bits)
{
    UKT_Mk7_Filter::lanes::set_freq_voltages_eight(rows, lane, cv, bits, exp2_lanes::matches_library());
}
}  // namespace

TEST(Filter, CutOffsOfEightLanesSetAsEachFilterSetsItsOwn)
{
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "no AVX2 and FMA";
    constexpr int FIRST = 5;  // lanes 5 to 12
    const float nan = std::nanf("");
    const struct {
        float cv[8];
        int moved;
    } rounds[] = {
        {{0.0f, 2.0f, -3.0f, 30.0f, -30.0f, 4.0f, 9.5f, -1.0f}, 0xff},
        {{0.000001f, 2.000002f, -3.0f, 31.0f, -29.0f, 4.0f, 9.5f, -1.0f}, 0x1b},
        {{9.0f, -9.0f, 4.9f, 5.0f, nan, -4.0f, 0.3f, 6.0f}, 0xbd},
        {{nan, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}, 0xff},
        {{-7.0f, -6.0f, -5.0f, -4.0f, -3.0f, -2.0f, -1.0f, 0.0f}, 0x55},
    };
    auto lanes = std::make_unique<filter_rows>();
    std::vector<std::unique_ptr<UKT_Mk7_Filter>> vector_set, scalar_set;
    for (int i = 0; i < 8; ++i) {
        // Rates down to 22.05 kHz, where the passes' rate sets the scale, and
        // above 48 kHz, where the cut-off also sets the damping (which
        // differs with the resonance).
        const float rates[] = {48000.0f, 22050.0f, 96000.0f, 192000.0f};
        const float rate = rates[i % 4];
        vector_set.push_back(std::make_unique<UKT_Mk7_Filter>(rate, nullptr, lanes.get(), FIRST + i));
        scalar_set.push_back(std::make_unique<UKT_Mk7_Filter>(rate, nullptr));
        for (auto* set : {&vector_set, &scalar_set}) {
            UKT_Mk7_Filter& f = *set->back();
            f.initial_frequency_signal.value = 0.5f * float(i);
            f.initial_resonance_signal.value = i < 4 ? 0.0f : 0.3f;
            f.follow_parameters(1);
        }
    }
    const filter_rows untouched = *lanes;
    const auto fields_match = [&](const char* when) {
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << when << ", lane " << i);
            const UKT_Mk7_Filter& a = *vector_set[size_t(i)];
            UKT_Mk7_Filter& b = *scalar_set[size_t(i)];
            EXPECT_EQ(bits_of(a.getFrequencyCoefficient()), bits_of(b.getFrequencyCoefficient()));
            EXPECT_EQ(bits_of(a.getDamping()), bits_of(b.getDamping()));
            EXPECT_EQ(bits_of(lanes->controlVoltage[FIRST + i]), bits_of(b.rows_of()->controlVoltage[b.lane_of()]));
            EXPECT_EQ(bits_of(lanes->totalVoltage[FIRST + i]), bits_of(b.rows_of()->totalVoltage[b.lane_of()]));
        }
        for (int l : {0, FIRST - 1, FIRST + 8, filter_rows::LANES - 1}) {
            EXPECT_EQ(lanes->coefficient[l], untouched.coefficient[l]) << "lane " << l;
            EXPECT_EQ(lanes->damping[l], untouched.damping[l]) << "lane " << l;
        }
    };
    for (const auto& round : rounds) {
        set_cut_offs_as_lanes(*lanes, FIRST, round.cv, round.moved);
        for (int i = 0; i < 8; ++i)
            if ((round.moved >> i) & 1)
                scalar_set[size_t(i)]->setFreqVoltage(round.cv[i]);
        fields_match("set");
    }
    for (auto* set : {&vector_set, &scalar_set})
        for (auto& f : *set) {
            f->initial_frequency_signal.value = float(f->initial_frequency_signal.value) + 1.25f;
            f->follow_parameters(2);
        }
    fields_match("initial frequency moved");
}
#endif

void one_filter_as_a_lane_matches_process(float rate);

// One filter can run as lane 0 of the vector pass (the ninth voice of a
// group does): every output and every field of its state as process()
// leaves them, through input past the input limit, band and low-pass states
// held at their limits by a resonant, loud drive, a sample already
// computed, and a NaN input.
TEST(Filter, OneFilterAsALaneOfTheVectorPassMatchesProcess)
{
    // Two passes a sample with the saturation of 44.1 kHz and a weaker one,
    // and three and four passes below that rate.
    for (float rate : {44100.0f, 48000.0f, 32000.0f, 22050.0f})
        one_filter_as_a_lane_matches_process(rate);
}

void one_filter_as_a_lane_matches_process(float rate)
{
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    UKT_Mk7_Filter scalar(rate, nullptr), lane(rate, nullptr);
    for (UKT_Mk7_Filter* f : {&scalar, &lane}) {
        f->setInitialRes(1.0f);
        f->setFreqVoltage(10.0f);
    }
    const auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    const auto state_matches = [&](const char* when) {
        const filter_rows& a = *scalar.rows_of();
        const filter_rows& b = *lane.rows_of();
        const int i = scalar.lane_of(), j = lane.lane_of();
        EXPECT_TRUE(same(a.low1[i], b.low1[j]) && same(a.band1[i], b.band1[j]) && same(a.low2[i], b.low2[j]) &&
                    same(a.band2[i], b.band2[j]) && same(a.cachedOutput[i], b.cachedOutput[j]) &&
                    a.dither[i] == b.dither[j] && a.frame.flags[i] == b.frame.flags[j])
            << when;
    };
    int held_band = 0, saturated = 0;
    for (int n = 0; n < 4000; ++n) {
        const float input = n % 997 == 0 ? 1e6f : float(600.0 * std::sin(n * 0.05));
        scalar.step_vcf();
        lane.step_vcf();
        const float want = scalar.process(input);
        const float got = UKT_Mk7_Filter::lanes::run_one(*lane.rows_of(), lane.lane_of(), input);
        ASSERT_TRUE(same(want, got)) << "sample " << n;
        ASSERT_EQ(scalar.process(input), lane.process(input)) << "computed once a frame, sample " << n;
        const filter_rows& r = *scalar.rows_of();
        held_band += std::fabs(r.band1[scalar.lane_of()]) == UKT_Mk7_Filter::BAND_LIMIT;
        saturated += std::fabs(r.low1[scalar.lane_of()]) == cubic_warp(1.0f, scalar.getSaturation());
    }
    state_matches("after the drive");
    EXPECT_GT(held_band, 0);
    EXPECT_GT(saturated, 0);

    scalar.step_vcf();
    lane.step_vcf();
    const float nan = std::nanf("");
    EXPECT_TRUE(same(scalar.process(nan), UKT_Mk7_Filter::lanes::run_one(*lane.rows_of(), lane.lane_of(), nan)));
    state_matches("after a NaN");
}
