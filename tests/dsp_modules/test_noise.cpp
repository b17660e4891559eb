/*
 * Checks a noise source against its own formulas: the one-pole coefficients, the range and mean of
 * the white output, red as a scaled low-pass of white, and the blend between them. Sources
 * compared with each other must draw the same random sequence, so every loop advances each of them
 * exactly once per pass.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DSP/UKT_NoiseFilter.h"

namespace {

float frame(UKT_NoiseFilter& n)
{
    n.step_noise();
    return noise_generate_stub(&n, 0);
}

}  // namespace

TEST(Noise, RedPoleFollowsTheCorner)
{
    struct Case {
        float sampleRate, a;
    } cases[] = {{44100.0f, 0.99290f}, {48000.0f, 0.99347f}, {96000.0f, 0.99673f}};
    for (const Case& c : cases) {
        UKT_NoiseFilter n(c.sampleRate, nullptr);
        EXPECT_NEAR(n.getPole(), c.a, 2e-5f) << c.sampleRate;
        EXPECT_NEAR(n.getGainB(), 1.0f - c.a, 2e-5f) << c.sampleRate;
        // -3 dB at 50 Hz: |b / (1 - a e^-jw)|^2 = 1/2
        const double w = 2.0 * 3.141592653589793 * 50.0 / c.sampleRate;
        // Real and imaginary parts of 1 - a e^-jw; their squares sum to the squared magnitude in
        // the denominator.
        const double re = 1.0 - n.getPole() * std::cos(w), im = n.getPole() * std::sin(w);
        EXPECT_NEAR(n.getGainB() * n.getGainB() / (re * re + im * im), 0.5, 0.005);
    }
}

TEST(Noise, ZeroGainIsSilent)
{
    // The gain is left unset, so this also pins the starting gain at 0.
    UKT_NoiseFilter n(44100.0f, nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(frame(n), 0.0f);
}

TEST(Noise, WhiteIsUniformAndRedIsTheScaledLowPassOfIt)
{
    UKT_NoiseFilter white(44100.0f, nullptr), red(44100.0f, nullptr);
    white.setGain(1.0f);
    red.setGain(1.0f);
    red.setType(1.0f);
    float lo = 1.0f, hi = -1.0f;
    double mean = 0.0;
    // Starts at 0 like the filter's own memory, or the first samples would differ.
    float state = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        const float w = frame(white);
        lo = std::fmin(lo, w);
        hi = std::fmax(hi, w);
        mean += w;
        // same seed, same white sequence: red = 10 x b w + a y
        state = red.getGainB() * w + red.getPole() * state;
        ASSERT_NEAR(frame(red), 10.0f * state, 1e-6f);
    }
    EXPECT_GT(lo, -0.5f);
    EXPECT_LE(hi, 0.5f);
    EXPECT_LT(lo, -0.49f);
    EXPECT_GT(hi, 0.49f);
    // A uniform spread of width 1 gives this mean a standard error near 0.002, so 0.01 is about
    // five of them.
    EXPECT_NEAR(mean / 20000.0, 0.0, 0.01);
}

TEST(Noise, ColourCrossfadesWhiteIntoRed)
{
    UKT_NoiseFilter mix(44100.0f, nullptr), white(44100.0f, nullptr), red(44100.0f, nullptr);
    mix.setGain(0.5f);
    mix.setType(0.25f);
    white.setGain(1.0f);
    red.setGain(1.0f);
    red.setType(1.0f);
    for (int i = 0; i < 1000; ++i) {
        const float w = frame(white), r = frame(red);
        // With w = 0.4 and r = 0 this gives 0.5 x (0.4 - 0.1) = 0.15.
        ASSERT_NEAR(frame(mix), 0.5f * (w + (r - w) * 0.25f), 1e-6f);
    }
}

TEST(Noise, OneSamplePerFrameForEveryReader)
{
    UKT_NoiseFilter n(44100.0f, nullptr);
    n.setGain(1.0f);
    for (int i = 0; i < 50; ++i) {
        n.step_noise();
        const float first = noise_generate_stub(&n, 0);
        EXPECT_EQ(n.make_noise(), first);
        EXPECT_EQ(noise_generate_stub(&n, 3), first);
    }
}
