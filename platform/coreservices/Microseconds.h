#pragma once

#include <cstdint>

// Core Services' microsecond counter: microseconds since an arbitrary start,
// monotonic, as two 32-bit halves.
struct UnsignedWide {
    uint32_t hi;
    uint32_t lo;
};

void Microseconds(UnsignedWide* out);
