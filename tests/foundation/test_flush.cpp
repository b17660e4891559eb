#include <gtest/gtest.h>
#include <cmath>
#include <limits>

#include "DSP/rate.h"

// The engine's denormal flush must zero tiny values but leave audio alone.
TEST(DenormalFlush, ZeroesTinyValuesKeepsAudio)
{
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    ASSERT_EQ(std::fpclassify(denormal), FP_SUBNORMAL);
    EXPECT_EQ(flush_denormal(denormal), 0.0f);
    EXPECT_EQ(flush_denormal(-denormal), 0.0f);
    EXPECT_EQ(flush_denormal(1e-30f), 0.0f);
    EXPECT_FLOAT_EQ(flush_denormal(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(flush_denormal(-3.25f), -3.25f);
    EXPECT_FLOAT_EQ(flush_denormal(1e-6f), 1e-6f);
}
