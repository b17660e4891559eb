// Every float x with |x| < 128 (the range exp2_lanes computes itself), and
// the special values past it, through exp2_lanes::eight(), exp2_lanes::one()
// and exp2f: the bits must be the same.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "DSP/exp2_lanes.h"

namespace {

std::atomic<std::uint64_t> differing{0};

// Bit patterns [from, to) with the sign bit `sign`, eight at a time.
__attribute__((target("avx2,fma"))) void check(std::uint32_t from, std::uint32_t to, std::uint32_t sign)
{
    std::uint64_t bad = 0;
    for (std::uint64_t u = from; u < to; u += 8) {
        alignas(32) std::uint32_t bits[8];
        alignas(32) float in[8], out[8];
        for (int i = 0; i < 8; ++i)
            bits[i] = std::uint32_t(u + std::uint64_t(i) < to ? u + std::uint64_t(i) : from) | sign;
        std::memcpy(in, bits, sizeof in);
        _mm256_store_ps(out, exp2_lanes::eight(_mm256_load_ps(in)));
        for (int i = 0; i < 8; ++i) {
            const float want = std::exp2(in[i]);
            const float single = exp2_lanes::one(in[i]);
            // (Bits compared as integers: no memcmp call per input.)
            const std::uint32_t want_bits = std::bit_cast<std::uint32_t>(want);
            if (want_bits != std::bit_cast<std::uint32_t>(out[i]) || want_bits != std::bit_cast<std::uint32_t>(single)) {
                if (bad < 10)
                    std::printf("exp2(%a): eight %a, one %a, exp2f %a\n", double(in[i]), double(out[i]),
                                double(single), double(want));
                ++bad;
            }
        }
    }
    differing += bad;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned threads = 3;
    if (argc == 3 && std::strcmp(argv[1], "--threads") == 0 && std::atoi(argv[2]) > 0) {
        threads = unsigned(std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: exp2_check [--threads N]\n");
        return 2;
    }
    if (!exp2_lanes::processor_supported()) {
        std::printf("no AVX2 and FMA: the lanes call exp2f\n");
        return 0;
    }
    // The range's magnitudes, both signs.
    const std::uint32_t end = exp2_lanes::VECTOR_LIMIT_BITS;
    std::vector<std::thread> workers;
    const std::uint32_t share = (end / threads + 7) & ~7u;
    for (unsigned t = 0; t < threads; ++t) {
        const std::uint32_t from = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(t) * share, end));
        const std::uint32_t to =
            t + 1 == threads ? end : std::uint32_t(std::min<std::uint64_t>(std::uint64_t(t + 1) * share, end));
        workers.emplace_back([from, to] {
            check(from, to, 0);
            check(from, to, 0x80000000u);
        });
    }
    for (std::thread& w : workers)
        w.join();
    // Past the limit (which exp2f itself answers): its first inputs, the
    // last finite ones, infinities and NaNs.
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
        check(end, end + 8, sign);
        check(0x7f7ffff8u, 0x7f800000u, sign);
        check(0x7f800000u, 0x7f800008u, sign);
        check(0x7fc00000u, 0x7fc00008u, sign);
    }
    const std::uint64_t inputs = 2ull * (std::uint64_t(end) + 32);
    std::printf("%llu inputs, %llu differ from exp2f\n", static_cast<unsigned long long>(inputs),
                static_cast<unsigned long long>(differing.load()));
    return differing.load() == 0 ? 0 : 1;
}
