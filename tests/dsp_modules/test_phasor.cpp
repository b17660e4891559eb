#include <gtest/gtest.h>

#include <cmath>

#include "DSP/phasor.h"

TEST(Phasor, UpdateWrapsOnceAndRaisesTheFlagForOneStep)
{
    Phasor p(100.0f);
    p.setFrequency(25.0f);  // normalised 0.25
    p.setPhase(0.9f);       // the next update lands on 0.9
    EXPECT_FLOAT_EQ(p.update(), 0.9f);
    EXPECT_FALSE(p.isWrapped());
    EXPECT_NEAR(p.update(), 0.15f, 1e-6f);
    EXPECT_TRUE(p.isWrapped());
    EXPECT_NEAR(p.update(), 0.4f, 1e-6f);
    EXPECT_FALSE(p.isWrapped());
}

TEST(Phasor, SetPhaseZeroMakesTheNextUpdateStartACycle)
{
    Phasor p(44100.0f);
    p.setFrequency(441.0f);
    p.setPhase(0.0f);
    EXPECT_FLOAT_EQ(p.update(), 0.0f);
    EXPECT_TRUE(p.isWrapped());
}

TEST(Phasor, ZeroFrequencyStandsStillWithFiniteInverse)
{
    Phasor p(44100.0f);
    p.setFrequency(0.0f);
    p.setPhase(0.0f);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p.update(), 0.0f);
        EXPECT_FALSE(p.isWrapped());
    }
    // phase x inverse must stay a number (0 x inf would be NaN)
    EXPECT_TRUE(std::isfinite(p.getInvNormFreq()));
    EXPECT_FALSE(std::isnan(p.getPhase() * p.getInvNormFreq()));
}

TEST(Phasor, SampleRateAloneLeavesTheNormalisedFrequency)
{
    Phasor p(44100.0f);
    p.setFrequency(441.0f);
    p.setSampleRate(88200.0f);
    EXPECT_FLOAT_EQ(p.getNormFreq(), 0.01f);
    p.setFrequency(441.0f);
    EXPECT_FLOAT_EQ(p.getNormFreq(), 0.005f);
    EXPECT_FLOAT_EQ(p.get1MinusNormFreq(), 0.995f);
    EXPECT_FLOAT_EQ(p.getInvNormFreq(), 200.0f);
}
