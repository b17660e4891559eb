#include "instrument/controller_curves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kFullScale = 4294967295.0;  // 2^32 - 1: 128 range units span 2^32
constexpr float kRangeUnit = 33554432.0f;      // 2^25

enum Curve { kLinear = 0, kExponential = 1, kLogarithmic = 2 };

// The wheel rests at 8192, half a step above the middle of 0..16383: each
// half is scaled on its own so that the rest position is the middle of the
// range exactly (no bend) and both ends are still reached.
double wheelPosition(int value)
{
    return value <= 8192 ? value / 16384.0 : 0.5 + (value - 8192) / 16382.0;
}

float spanParameter(double t, float minimum, float maximum, bool logarithmic)
{
    // Full travel lands a hair short of an end (the exponential and
    // logarithmic curves, the fixed-point step): it is the control's end all
    // the same, or a three-way switch pushed all the way would stay in the
    // middle.
    if (t > 1.0 - 1e-6)
        return maximum;
    if (t < 1e-6)
        return minimum;
    if (logarithmic) {
        float lnMin = std::log(minimum);
        float lnMax = std::log(maximum);
        float r = static_cast<float>(std::exp(lnMin + t * (lnMax - lnMin)));
        return std::clamp(r, minimum, maximum);
    }
    return static_cast<float>(minimum + t * (maximum - minimum));
}

}  // namespace

float translateValue(int value, float high, float low, int curve, int invert,
                     float minimum, float maximum, bool logarithmic)
{
    float x = static_cast<float>(invert ? 127 - value : value);
    switch (curve) {
    case kExponential:
        x = static_cast<float>((std::pow(10.0, x / 127.00001) - 1.0) / 9.0);
        break;
    case kLogarithmic:
        x = static_cast<float>(std::log10(x / 14.11112 + 1.0));
        break;
    default:
        x = x / 127.0f;
        break;
    }
    // A range spans from the bottom of its low unit to the top of its high
    // one; run downwards (low above high) it starts at the top of the low
    // unit and ends at the bottom of the high one, so 127..0 mirrors 0..127.
    const bool falling = low > high;
    float lowFixed = low * kRangeUnit + (falling ? kRangeUnit : 0.0f);
    float highFixed = high * kRangeUnit + (falling ? 0.0f : kRangeUnit);
    double t = (static_cast<double>(x) * (static_cast<double>(highFixed) - lowFixed) + lowFixed) / kFullScale;
    return spanParameter(t, minimum, maximum, logarithmic);
}

float translateValue14bit(int value, float high, float low, int curve, int invert,
                          float minimum, float maximum, bool logarithmic)
{
    float x = static_cast<float>(invert ? 16383 - value : value);
    switch (curve) {
    case kExponential:
        x = (std::pow(10.0f, x / 16383.00001f) - 1.0f) / 9.0f;
        break;
    case kLogarithmic:
        x = static_cast<float>(std::log10(x / 1820.33334 + 1.0));
        break;
    default:
        // Inverted, the rest position stays the middle.
        x = static_cast<float>(invert ? 1.0 - wheelPosition(value) : wheelPosition(value));
        break;
    }
    // The ranges come from map files: keep them in 0..127 so the conversion
    // to unsigned fixed point is defined.
    low = std::isfinite(low) ? std::clamp(low, 0.0f, 127.0f) : 0.0f;
    high = std::isfinite(high) ? std::clamp(high, 0.0f, 127.0f) : 127.0f;
    // Run downwards, the range goes from the top of its low unit to the
    // bottom of its high one (the mirror of the rising form).
    const bool falling = low > high;
    uint32_t lowFixed = static_cast<uint32_t>(low * kRangeUnit) | (falling ? 0x1FFFFFFu : 0u);
    uint32_t highFixed = static_cast<uint32_t>(high * kRangeUnit) | (falling ? 0u : 0x1FFFFFFu);
    // A range whose low end lies above its high end runs downwards, as the
    // 7-bit form does; the unsigned span would wrap and overshoot the top.
    float sum;
    if (highFixed >= lowFixed)
        sum = x * static_cast<float>(highFixed - lowFixed) + static_cast<float>(lowFixed);
    else
        sum = static_cast<float>(lowFixed) - x * static_cast<float>(lowFixed - highFixed);
    // Over 2^32, so that the middle of a range is a position of one half.
    double t = sum / 4294967296.0;
    return spanParameter(t, minimum, maximum, logarithmic);
}

namespace {

float fixedPointPosition(double t, float high, float low, float minimum, float maximum, bool logarithmic)
{
    // Ranges come from map files: keep them in 0..127 so the fixed point is defined.
    low = std::isfinite(low) ? std::clamp(low, 0.0f, 127.0f) : 0.0f;
    high = std::isfinite(high) ? std::clamp(high, 0.0f, 127.0f) : 127.0f;
    const float tf = static_cast<float>(t);
    const bool falling = low > high;  // the mirror of the rising form, as above
    const uint32_t lowFixed =
        static_cast<uint32_t>(static_cast<double>(low) * 33554432.0) | (falling ? 0x1FFFFFFu : 0u);
    const uint32_t highFixed =
        static_cast<uint32_t>(static_cast<double>(high) * 33554432.0) | (falling ? 0u : 0x1FFFFFFu);
    uint32_t p;
    if (highFixed >= lowFixed) {
        const uint32_t span = highFixed - lowFixed;
        const float product = static_cast<float>(span) * tf;
        const uint32_t step = product >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(product);
        p = lowFixed + step;
    } else {
        // Low end above the high end: step down from it. Adding the wrapped
        // span would run past the top and start again from 0.
        // From the top of the low end's unit (its last step plus one, as
        // the rising form ends), so that the middle lands where it does there.
        const uint32_t fall = lowFixed - highFixed;
        const float product = static_cast<float>(fall) * tf;
        const uint32_t step = product >= static_cast<float>(fall) ? fall : static_cast<uint32_t>(product);
        const double position = (static_cast<double>(lowFixed) + 1.0 - step) / 4294967296.0;
        return spanParameter(position, minimum, maximum, logarithmic);
    }
    const double position = static_cast<double>(p) / 4294967296.0;
    return spanParameter(position, minimum, maximum, logarithmic);
}

}  // namespace

float translateValueFixedPoint(int value, float high, float low, int curve, int invert,
                               float minimum, float maximum, bool logarithmic)
{
    const double x = static_cast<double>(invert ? 127 - value : value);
    double t;
    switch (curve) {
    case kExponential: t = (std::pow(10.0, x * (1.0 / 127.00001)) - 1.0) / 9.0; break;
    case kLogarithmic: t = std::log10(1.0 + x * (1.0 / 14.11112)); break;
    default: t = x * (1.0 / 127.00001); break;
    }
    return fixedPointPosition(static_cast<float>(t), high, low, minimum, maximum, logarithmic);
}

float translateValue14bitFixedPoint(int value, float high, float low, int curve, int invert,
                                    float minimum, float maximum, bool logarithmic)
{
    const double x = static_cast<double>(invert ? 16383 - value : value);
    double t;
    switch (curve) {
    case kExponential: t = (std::pow(10.0, x * (1.0 / 16383.00001)) - 1.0) / 9.0; break;
    case kLogarithmic: t = std::log10(1.0 + x * (1.0 / 1820.33334)); break;
    default: t = invert ? 1.0 - wheelPosition(value) : wheelPosition(value); break;
    }
    return fixedPointPosition(static_cast<float>(t), high, low, minimum, maximum, logarithmic);
}
