#pragma once

// Number conversions that stay defined for any input: the panel turns floats
// from the plug-in and from pointer arithmetic into integers in many places.

#include <algorithm>
#include <cmath>
#include <limits>

// Truncates towards zero; NaN gives 0, values beyond int's range the nearest end.
inline int caugui_trunc(double v)
{
    if (std::isnan(v))
        return 0;
    return int(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

// Limits to 0..1; NaN gives 0.
inline float caugui_clamp01(float v)
{
    if (std::isnan(v))
        return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}
