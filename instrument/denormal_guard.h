#pragma once

// Sets flush-to-zero and denormals-are-zero for the current thread while it
// lives and restores the caller's floating-point control state afterwards.

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

// The register is written only when the modes are not already on: the VST
// entry point sets them too, and hosts often run their audio threads with
// them on, so most render calls need no write at all.
class DenormalGuard {
public:
    DenormalGuard() : saved(_mm_getcsr())
    {
        if (!alreadyOn())
            _mm_setcsr(saved | kModes);
    }
    ~DenormalGuard()
    {
        if (!alreadyOn())
            _mm_setcsr(saved);
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    static constexpr unsigned kModes = kFlushToZero | kDenormalsAreZero;
    bool alreadyOn() const { return (saved & kModes) == kModes; }
    unsigned saved;
};

#elif defined(__aarch64__)
#include <cstdint>

class DenormalGuard {
public:
    DenormalGuard()
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        if (!alreadyOn()) {
            uint64_t flushing = saved | kFlushToZero;
            asm volatile("msr fpcr, %0" : : "r"(flushing));
        }
    }
    ~DenormalGuard()
    {
        if (!alreadyOn())
            asm volatile("msr fpcr, %0" : : "r"(saved));
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr uint64_t kFlushToZero = uint64_t(1) << 24;
    bool alreadyOn() const { return (saved & kFlushToZero) != 0; }
    uint64_t saved;
};

#else
class DenormalGuard {};
#endif
