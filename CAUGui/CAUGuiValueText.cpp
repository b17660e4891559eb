/*
 * Turns parameter values into display text. A parameter id selects a metric through sliderMetrics,
 * and formatValueText picks unit, scale and precision by that metric, while formatFrequencyPair
 * serves the pitch sliders' tips. valueAsPlayed is a separate step that the caller applies to the
 * value beforehand. The text writers share finish, so the length they return is what the buffer
 * really holds.
 */
#include "CAUGui/CAUGuiValueText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Indexed by parameter id.
const int sliderMetrics[kMetricTableSize] = {
    -1, -1, 1,  1,  1,  0,  4,  6,  6,  6,   //  0.. 9
    0,  4,  5,  6,  6,  6,  1,  0,  4,  5,   // 10..19
    6,  6,  6,  0,  4,  7,  1,  1,  1,  1,   // 20..29
    1,  1,  1,  3,  3,  2,  3,  3,  -1, 3,   // 30..39
    11, 1,  1,  1,  1,  8,  1,  1,  1,  1,   // 40..49
    9,  11, 1,  1,  1,  12, 1,  13, -1, -1,  // 50..59
    -1, -1, -1, -1, -1, 12, 14, 6,  14, -1,  // 60..69
    -1, 10, 1,  5,  5,  1,                   // 70..75
};

namespace {

constexpr float kPi = 3.1415927f;

// snprintf returns the length the full text would have had: 12 characters into a buffer of 8 are
// reported as 7. An encoding error gives 0. size must be positive.
int finish(int written, int size)
{
    if (written < 0)
        return 0;
    return std::min(written, size - 1);
}

// Decibels of an amplitude, never "-0.00".
float decibels(float level)
{
    const float d = 20.0f * std::log10(level);
    return std::fabs(d) < 0.0001f ? std::fabs(d) : d;
}

// The logarithm needs a level above 0, so zero and negative levels get a fixed text. A level of
// 0.5 reads -6.02 dB.
int attenuation(float level, const char* format, char* text, int size)
{
    if (level > 0)
        return finish(std::snprintf(text, size, format, double(decibels(level))), size);
    return finish(std::snprintf(text, size, "-200 dB Attenuation"), size);
}

}  // namespace

int sliderMetricFor(int parameterId)
{
    // Ids out of range yield the same -1 as table rows without a text, and formatValueText answers
    // it with 0.
    if (parameterId < 0 || parameterId >= kMetricTableSize)
        return -1;
    return sliderMetrics[parameterId];
}

float valueAsPlayed(int parameterId, float value)
{
    constexpr float kNarrowestPulse = 0.11f;
    if ((parameterId == 12 || parameterId == 19) && value < kNarrowestPulse)
        return kNarrowestPulse;
    // A knob at 0.7 shows 0.2 V. The threshold below is half of the fifth decimal, the last one
    // printed by metric 4.
    if (parameterId == 6 || parameterId == 11 || parameterId == 18) {
        const float volts = value - 0.5f;
        return std::fabs(volts) < 5e-6f ? 0.0f : volts;  // no "-0.00000"
    }
    return value;
}

int formatFrequencyPair(float u, bool lowRange, char* text, int size, float maxVolts)
{
    if (!text || size <= 0)
        return 0;
    const float factor = lowRange ? 0.03f : 10.0f;
    // Only the pitch is limited, while the text still shows u itself. u = 3 gives 80 Hz, or 0.24
    // Hz in the low range; u = 10.5 with maxVolts 10 gives 10240 Hz.
    const float f = std::min(std::pow(2.0f, std::min(u, maxVolts)) * factor, 20000.0f);
    return finish(std::snprintf(text, size, "%5.3f Hz : %2.4f Vv", double(f), double(u)), size);
}

int formatValueText(int metric, float v, ValueTextStyle style, char* text, int size)
{
    // This range test is what lets default stand for 14 alone; a new metric needs a higher
    // kMetricCount and a case of its own.
    if (!text || size <= 0 || metric < 0 || metric >= kMetricCount)
        return 0;
    const bool tip = style == ValueTextStyle::Tip;
    switch (metric) {
    case 0:
        return finish(std::snprintf(text, size, "%2.5f Vv", double(v * 10.0f)), size);
    case 1:
        return attenuation(v, tip ? "%3.2f dB Attenuation" : "%3.4f dB Attenuation", text, size);
    case 2:
        return finish(std::snprintf(text, size, "%2.4f Vv", double(v)), size);
    case 3:
        return finish(std::snprintf(text, size, "%2.4f seconds", double(v)), size);
    case 4:
        return finish(std::snprintf(text, size, "%2.5f Vv", double(v)), size);
    case 5:
        return finish(std::snprintf(text, size, "%2.4f%%", double(v * 100.0f)), size);
    case 6:  // these rows reach the engine 0.01 lower
        // A value of 0.51 therefore reads -6.02 dB, and 0.01 or less takes the -200 dB text.
        return attenuation(v - 0.01f, "%3.2f dB Attenuation", text, size);
    case 7:
        return finish(std::snprintf(text, size, tip ? "%2.5f Q" : "%2.4f Q", double(v)), size);
    case 8: {
        if (v == 0)
            return finish(std::snprintf(text, size, "100%% Left"), size);
        if (v == 1)
            return finish(std::snprintf(text, size, "100%% Right"), size);
        // The nearer side stays at full while the other falls along a cosine: 0.75 gives 70.7%
        // left and 100.0% right, and 0.5 gives 100.0% for both.
        const float left = v <= 0.5f ? 1.0f : std::cos(kPi * (v - 0.5f));
        const float right = v >= 0.5f ? 1.0f : std::cos(kPi * (0.5f - v));
        char share[64];
        std::snprintf(share, sizeof share, "%2.1f", double(left * 100.0f));
        return finish(std::snprintf(text, size, "%s%% Left  %2.1f%% Right", share,
                                    double(right * 100.0f)),
                      size);
    }
    case 9: {
        if (v == 0)
            return finish(std::snprintf(text, size, "100%% White"), size);
        if (v == 1)
            return finish(std::snprintf(text, size, "100%% Red"), size);
        char share[64];
        std::snprintf(share, sizeof share, "%2.2f%% White ", double((1.0f - v) * 100.0f));
        return finish(std::snprintf(text, size, "%s%2.2f%% Red", share, double(v * 100.0f)), size);
    }
    case 10:
        return finish(std::snprintf(text, size, "%f", double(v)), size);
    case 11:  // a 0..10 V level: 10 V plays at full
        // 5 V is a level of 0.5 and reads -6.02 dB.
        return attenuation(v * 0.1f, tip ? "%3.2f dB Attenuation" : "%3.4f dB Attenuation", text, size);
    case 12:
        return finish(std::snprintf(text, size, "%5.3f Hz", double(v)), size);
    case 13:
        // The value is a period in seconds: 0.5 shows 2.000 Hz.
        return finish(std::snprintf(text, size, "%5.3f Hz", 1.0 / double(v)), size);
    default:  // 14
        return finish(std::snprintf(text, size, "%2.4f seconds", double(v)), size);
    }
}
