#pragma once

// Sets flush-to-zero and denormals-are-zero for the current thread while it
// lives and restores the caller's floating-point control state afterwards.

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

class DenormalGuard {
public:
    DenormalGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved;
};

#elif defined(__aarch64__)
#include <cstdint>

class DenormalGuard {
public:
    DenormalGuard()
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        uint64_t flushing = saved | (uint64_t(1) << 24);
        asm volatile("msr fpcr, %0" : : "r"(flushing));
    }
    ~DenormalGuard() { asm volatile("msr fpcr, %0" : : "r"(saved)); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    uint64_t saved;
};

#else
class DenormalGuard {};
#endif
