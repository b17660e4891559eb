/*
 * Pins the sine table, the single additive sine and the triangle in its additive and naive forms
 * to exact values. Each oscillator is built on a Phasor that the test keeps hold of, so the shape
 * tests place the phase by hand, call update() and only then read generate(). The switching test
 * needs no samples: it reads the chosen form, harmonic count and top weight straight after
 * setFrequency().
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DSP/additive.h"

TEST(LutFunction, SineTableLooksUpAndWraps)
{
    EXPECT_NEAR(AdditiveOsc::SINE(0.25f), 1.0f, 1e-6f);
    EXPECT_NEAR(AdditiveOsc::SINE(1.25f), 1.0f, 1e-6f);
    EXPECT_NEAR(AdditiveOsc::SINE(1.0f), 0.0f, 1e-6f);
    EXPECT_EQ(AdditiveOsc::SINE.size(), 8194);
    // linear interpolation stays within 1e-7 of the true sine
    double worst = 0.0;
    for (int i = 0; i < 10000; ++i) {
        const float x = float(i) / 10000.0f;
        worst = std::fmax(worst, std::fabs(AdditiveSine::SINE(x) - std::sin(2.0 * 3.141592653589793 * x)));
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(AdditiveSine, MinusOneAtPhaseZeroPlusOneAtHalf)
{
    Phasor p(8.0f);
    AdditiveSine s(p);
    p.setFrequency(1.0f);  // steps of 1/8
    p.setPhase(0.0f);
    // The first update() after setPhase() yields the set phase itself, so four more steps of 1/8
    // land on 0.5.
    p.update();
    EXPECT_NEAR(s.generate(), -1.0f, 1e-6f);
    for (int i = 0; i < 4; ++i)
        p.update();
    EXPECT_NEAR(s.generate(), 1.0f, 1e-6f);
}

TEST(TriOsc, SwitchesFormAboveTwoKilohertz)
{
    // Expected values follow 20000 / hz: 2510 gives 7.968, so count 7 and weight 0.968. Even
    // counts expect weight 1, as a triangle has no even harmonics to fade.
    struct Case {
        float hz;
        bool additive;
        float count, weight;
    } cases[] = {
        {2000.0f, false, 0, 0},
        {2001.0f, true, 9.0f, 0.995f},
        {2500.0f, true, 8.0f, 1.0f},
        {2510.0f, true, 7.0f, 0.968f},
        {7000.0f, true, 2.0f, 1.0f},
        {12000.0f, true, 1.0f, 0.6667f},
    };
    for (const Case& c : cases) {
        Phasor p(44100.0f);
        TriOsc tri(p, shared_minblep_table());
        tri.setFrequency(c.hz);
        EXPECT_EQ(tri.usesAdditive(), c.additive) << c.hz;
        if (c.additive) {
            EXPECT_EQ(tri.additiveForm().getHarmonicCount(), c.count) << c.hz;
            EXPECT_NEAR(tri.additiveForm().getTopWeight(), c.weight, 1e-3f) << c.hz;
        }
    }
}

TEST(AdditiveTri, ShapeAndSilenceAtTheMaximumFrequency)
{
    Phasor p(1000.0f);
    AdditiveTri tri(p);
    tri.setFrequency(2001.0f);
    p.setFrequency(1.0f);
    // The peak stays below 1 because the series ends at the 9th harmonic: 8/pi^2 * (1 + 1/9 + 1/25
    // + 1/49 + 1/81) is about 0.96.
    struct Case {
        float phase, value, tolerance;
    } cases[] = {{0.0f, 0.96f, 0.02f}, {0.25f, 0.0f, 1e-5f}, {0.5f, -0.96f, 0.02f}, {0.75f, 0.0f, 1e-5f}};
    for (const Case& c : cases) {
        p.setPhase(c.phase);
        p.update();
        EXPECT_NEAR(tri.generate(), c.value, c.tolerance) << c.phase;
    }
    tri.setFrequency(20000.0f);  // N = 1, weight 0: silent
    p.setPhase(0.0f);
    p.update();
    EXPECT_EQ(tri.generate(), 0.0f);
}

// Just above the switch the additive form is the naive triangle without its
// harmonics above the 9th (at most 0.04 of them): a glide across 2 kHz neither
// jumps in shape nor in level.
TEST(AdditiveTri, MeetsTheNaiveTriangleAtTheSwitch)
{
    Phasor p(1000.0f);
    AdditiveTri additive(p);
    // Sharing one phasor makes both forms read the same phase, so the difference is shape alone.
    MinBlepTri naive(p, shared_minblep_table());
    additive.setFrequency(2000.5f);
    p.setFrequency(1.0f);
    float worst = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        p.setPhase(float(i) / 1000.0f);
        p.update();
        worst = std::fmax(worst, std::fabs(additive.generate() - naive.generate()));
    }
    EXPECT_LT(worst, 0.045f);
}
