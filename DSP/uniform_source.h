#pragma once

#include <cstdint>

// A small deterministic pseudo-random source, one per module object, so that
// renders repeat exactly and instances on different threads never share state.
// xorshift32; the top 24 bits give a uniform value that is exact in float.
struct uniform_source {
    std::uint32_t state;

    explicit uniform_source(std::uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}

    void seed(std::uint32_t s) { state = s ? s : 0x9E3779B9u; }

    std::uint32_t next()
    {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // Uniform in (-0.5, 0.5].
    float centred() { return 0.5f - float(next() >> 8) * (1.0f / 16777216.0f); }
};
