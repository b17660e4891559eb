#include "lut_function.h"

#include <cmath>

namespace {
constexpr double TWO_PI = 6.283185307179586;

float sine_of(float x) { return float(std::sin(double(x))); }
float cosine_of(float x) { return float(std::cos(double(x))); }
}  // namespace

// Function-local statics: built once on first use, safely even when several
// instances start on different threads, and never written again.
const CycleTable& sine_cycle_table()
{
    static const CycleTable table(sine_of, float(TWO_PI / 8192.0));
    return table;
}

const CycleTable& cosine_cycle_table()
{
    static const CycleTable table(cosine_of, float(TWO_PI / 8192.0));
    return table;
}
