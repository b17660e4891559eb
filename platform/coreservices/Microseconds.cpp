/*
 * Reads the monotonic clock, widened to 64 bits before scaling to microseconds, and splits it into
 * two halves.
 */
#include "platform/coreservices/Microseconds.h"

#include <time.h>

void Microseconds(UnsignedWide* out)
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    out->hi = static_cast<uint32_t>(us >> 32);
    out->lo = static_cast<uint32_t>(us);
}
