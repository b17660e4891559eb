#pragma once

// Puts the current thread in the render's floating-point mode while it lives
// and gives the caller's control state back afterwards, exactly as it was.
//
// The render's mode is not just flush-to-zero and denormals-are-zero on top of
// whatever the host set: a host that unmasks exceptions would get a trap from
// the runaway values the render loop is built to catch and clear, and a host
// rounding mode other than to-nearest would change every sample. So the mode
// is fixed: round to nearest, every exception masked, denormals flushed.

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

// The mode register is written only when the host's differs (hosts often run
// their audio threads in this mode already). On the way out the register is
// read again: the exception flags raised while rendering are the plug-in's
// business, not the host's, so they are cleared too.
class DenormalGuard {
public:
    DenormalGuard() : saved(_mm_getcsr())
    {
        if ((saved & ~kExceptionFlags) != kRenderMode)
            _mm_setcsr(kRenderMode);
    }
    ~DenormalGuard()
    {
        if (_mm_getcsr() != saved)
            _mm_setcsr(saved);
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    static constexpr unsigned kExceptionMasks = 0x1F80;  // round to nearest: bits 13-14 clear
    static constexpr unsigned kExceptionFlags = 0x003F;
    static constexpr unsigned kRenderMode = kFlushToZero | kExceptionMasks | kDenormalsAreZero;

private:
    unsigned saved;
};

#elif defined(__aarch64__)
#include <cstdint>

// The exception flags live in FPSR, which the guard leaves alone.
class DenormalGuard {
public:
    DenormalGuard()
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        const uint64_t render = (saved & ~(kRoundingMode | kTrapEnables)) | kFlushToZero;
        if (render != saved)
            asm volatile("msr fpcr, %0" : : "r"(render));
    }
    ~DenormalGuard()
    {
        uint64_t now;
        asm volatile("mrs %0, fpcr" : "=r"(now));
        if (now != saved)
            asm volatile("msr fpcr, %0" : : "r"(saved));
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr uint64_t kFlushToZero = uint64_t(1) << 24;
    static constexpr uint64_t kRoundingMode = uint64_t(3) << 22;
    static constexpr uint64_t kTrapEnables = 0x9F00;  // IDE, IXE, UFE, OFE, DZE, IOE
    uint64_t saved;
};

#else
class DenormalGuard {};
#endif
