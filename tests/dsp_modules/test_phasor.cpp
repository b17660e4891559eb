#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

// Phasors kept as lanes of shared rows step together; each lane must end
// where its own update() would, bit for bit, whatever the lane count, and
// lanes past the count must stay where they were.
TEST(Phasor, RowsStepEveryLaneAsItsOwnUpdateWouldAndNoOther)
{
    for (const bool avx2 : {false, true}) {
        if (avx2 && !__builtin_cpu_supports("avx2"))
            continue;
        for (const int count : {1, 7, 8, 9, 15, 16}) {
            SCOPED_TRACE(testing::Message() << "count " << count << (avx2 ? " avx2" : " baseline"));
            // The same phasors twice: stepped as rows, and one by one.
            phasor_rows rows[3], reference[3];
            std::vector<std::unique_ptr<Phasor>> laned, alone;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < phasor_rows::LANES; ++l) {
                    // Phases at and around the wrap, frequencies 0 to high.
                    const float hz = float((l * 7 + k * 3) % 11) * 900.0f;
                    const float phase = l % 4 == 0 ? 1.0f - hz / 48000.0f : float(l) / 17.0f;
                    for (phasor_rows* r : {rows, reference}) {
                        auto p = std::make_unique<Phasor>(48000.0f, &r[k], l);
                        p->setFrequency(hz);
                        p->setPhase(phase);
                        (r == rows ? laned : alone).push_back(std::move(p));
                    }
                }
            rows[1].phase[2] = reference[1].phase[2] = std::nanf("");
            for (int step = 0; step < 40; ++step) {
                phasor_rows::step(rows, 3, count, avx2);
                for (std::size_t i = 0; i < laned.size(); ++i) {
                    const bool stepped = int(i % phasor_rows::LANES) < count;
                    if (stepped)
                        alone[i]->update();
                    const float want = alone[i]->getPhase(), got = laned[i]->getPhase();
                    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "phasor " << i << " step " << step;
                    ASSERT_EQ(laned[i]->isWrapped(), alone[i]->isWrapped()) << "phasor " << i << " step " << step;
                }
            }
        }
    }
}
