#include <gtest/gtest.h>

#include <string>

#include "instrument/controller_curves.h"

TEST(ControllerCurves, SevenBitValuesFromTheCurveTable)
{
    struct Case {
        int value;
        float high, low;
        int curve, invert;
        float min, max;
        bool log;
        float expected;
    };
    const Case cases[] = {
        {0, 127, 0, 0, 0, 0, 1, false, 0.0f},
        {64, 127, 0, 0, 0, 0, 1, false, 0.503937f},
        {127, 127, 0, 0, 0, 0, 1, false, 1.0f},
        {64, 127, 0, 1, 0, 0, 1, false, 0.243453f},
        {64, 127, 0, 2, 0, 0, 1, false, 0.743151f},
        {64, 127, 0, 7, 0, 0, 1, false, 0.503937f},  // unknown curve behaves as linear
        {0, 127, 0, 0, 1, 0, 1, false, 1.0f},         // invert: 0 gives the maximum
        {0, 127, 64, 0, 0, 0, 10, false, 5.0f},       // range 64..127 starts mid-span
        {64, 127, 0, 0, 0, 0.003f, 100, true, 0.570647f},
        {127, 127, 0, 0, 0, 0.003f, 100, true, 100.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(translateValue(c.value, c.high, c.low, c.curve, c.invert, c.min, c.max, c.log),
                    c.expected, 2e-5)
            << "value " << c.value << " curve " << c.curve;
    // The logarithmic result is clamped exactly to the maximum.
    EXPECT_EQ(translateValue(127, 127, 0, 0, 0, 0.003f, 100, true), 100.0f);
}

TEST(ControllerCurves, PitchWheel)
{
    // The wheel's rest position is the middle of the range exactly, in both
    // builds' forms, rising, falling or inverted.
    for (auto translate : {translateValue14bit, translateValue14bitFixedPoint}) {
        for (int invert : {0, 1}) {
            EXPECT_EQ(translate(8192, 127, 0, 0, invert, -2, 2, false), 0.0f);
            EXPECT_EQ(translate(8192, 74, 53, 0, invert, -2, 2, false), 0.0f);
            EXPECT_EQ(translate(8192, 53, 74, 0, invert, -2, 2, false), 0.0f);
        }
        EXPECT_LT(translate(8191, 127, 0, 0, 0, -2, 2, false), 0.0f);
        EXPECT_GT(translate(8193, 127, 0, 0, 0, -2, 2, false), 0.0f);
    }
    EXPECT_NEAR(translateValue14bit(0, 74, 53, 0, 0, -2, 2, false), -0.34375f, 1e-4);
    EXPECT_NEAR(translateValue14bit(16383, 74, 53, 0, 0, -2, 2, false), 0.34375f, 1e-4);
    EXPECT_NEAR(translateValue14bit(0, 74, 53, 0, 1, -2, 2, false), 0.34375f, 1e-4);
    // A range read from a broken map file stays defined.
    float v = translateValue14bit(8192, 1e9f, -5.0f, 0, 0, -2, 2, false);
    EXPECT_GE(v, -2.0f);
    EXPECT_LE(v, 2.0f);
}

namespace {

// The four ways a controller value becomes a parameter value.
using Translate = float (*)(int, float, float, int, int, float, float, bool);
struct Form {
    const char* name;
    Translate translate;
    int top;
};
const Form kForms[] = {
    {"7-bit", translateValue, 127},
    {"14-bit", translateValue14bit, 16383},
    {"7-bit fixed point", translateValueFixedPoint, 127},
    {"14-bit fixed point", translateValue14bitFixedPoint, 16383},
};

}  // namespace

// A range whose low end lies above its high end (a map file may say so) runs
// downwards in every form: the mirror of the rising range, from the top of the
// low end's unit to the bottom of the high end's.
TEST(ControllerCurves, ADescendingRangeRunsDownInEveryForm)
{
    for (const Form& f : kForms) {
        float last = f.translate(0, 20, 100, 0, 0, 0.0f, 1.0f, false);
        EXPECT_NEAR(last, 101.0f / 128, 1e-3) << f.name;
        for (int value = 1; value <= f.top; ++value) {
            const float v = f.translate(value, 20, 100, 0, 0, 0.0f, 1.0f, false);
            ASSERT_LE(v, last) << f.name << " at " << value;
            last = v;
        }
        EXPECT_NEAR(last, 20.0f / 128, 1e-3) << f.name;
        // The built-in pitch-bend range the other way round: the wheel's ends
        // swap and keep their size.
        EXPECT_NEAR(f.translate(0, 53, 74, 0, 0, -2, 2, false), 0.34375f, 1e-3) << f.name;
        EXPECT_NEAR(f.translate(f.top, 53, 74, 0, 0, -2, 2, false), -0.34375f, 1e-3) << f.name;
    }
}

// Full travel reaches the parameter's ends exactly, whatever the form, the
// curve, the invert, or a range written the other way round: a switch pushed
// all the way takes its last position.
TEST(ControllerCurves, FullTravelReachesBothEndsExactly)
{
    struct Span {
        float min, max;
        bool log;
    };
    const Span spans[] = {{0, 2, false}, {-2, 2, false}, {0.003f, 100, true}, {0.1f, 0.9f, false}};
    for (const Form& f : kForms) {
        for (const Span& s : spans) {
            for (int curve = 0; curve <= 2; ++curve) {
                for (int invert = 0; invert <= 1; ++invert) {
                    const int bottom = invert ? f.top : 0, top = invert ? 0 : f.top;
                    SCOPED_TRACE(std::string(f.name) + " curve " + std::to_string(curve) + " invert " +
                                 std::to_string(invert) + " max " + std::to_string(s.max));
                    EXPECT_EQ(f.translate(bottom, 127, 0, curve, invert, s.min, s.max, s.log), s.min);
                    EXPECT_EQ(f.translate(top, 127, 0, curve, invert, s.min, s.max, s.log), s.max);
                    // 127..0 is 0..127 turned round.
                    EXPECT_EQ(f.translate(bottom, 0, 127, curve, invert, s.min, s.max, s.log), s.max);
                    EXPECT_EQ(f.translate(top, 0, 127, curve, invert, s.min, s.max, s.log), s.min);
                }
            }
        }
    }
}
