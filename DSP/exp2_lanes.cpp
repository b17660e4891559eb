#include "exp2_lanes.h"

#include <cstring>

namespace exp2_lanes {

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Inputs spread over the whole vector range (both signs, every binade, both
// ends of each), the limit and past it; each compared with exp2f.
__attribute__((target("avx2,fma"))) bool agrees_with_library()
{
    constexpr int COUNT = 2048;
    alignas(32) float in[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        // Magnitude bits stepping by a prime through 0..VECTOR_LIMIT_BITS + a bit.
        const std::uint32_t bits = std::uint32_t((std::uint64_t(i) * 0x218def5u) % (VECTOR_LIMIT_BITS + 0x100000u));
        std::uint32_t u = (i & 1) ? bits | 0x80000000u : bits;
        std::memcpy(&in[i], &u, sizeof u);
    }
    for (int i = 0; i < COUNT; i += 8) {
        alignas(32) float out[8];
        _mm256_store_ps(out, eight(_mm256_load_ps(in + i)));
        for (int k = 0; k < 8; ++k) {
            const float want = std::exp2(in[i + k]);
            if (std::memcmp(&want, &out[k], sizeof want) != 0)
                return false;
        }
    }
    return true;
}
}  // namespace

bool processor_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool matches_library()
{
    static const bool matches = processor_supported() && agrees_with_library();
    return matches;
}
#else
bool processor_supported() { return false; }
bool matches_library() { return false; }
#endif

}  // namespace exp2_lanes
