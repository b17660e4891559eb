/*
 * Counts heap and file calls made while a plug-in's audio call is running. AudioCallScope raises a
 * flag for its own thread; the replaced operator new and delete, or the sanitizer's hooks, and the
 * C library wrappers report to sorvelin_guard_note, which ignores threads without the flag. What
 * it keeps goes into atomics shared by all threads, which tally reads and reset clears. install
 * should run before the first scope, so that function lookups are not done inside an audio call.
 */
#include "tools/sorvelin-validate/audio_guard.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORVELIN_GUARD_SANITIZER_HEAP 1
// From the sanitizer runtime's public interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));
#endif

namespace {

// Plain data in the executable's own TLS block: reading it never allocates,
// so the heap hooks may test it.
thread_local bool inAudioCall = false;

std::atomic<long> counts[audio_guard::kKinds];
// -1 while nothing has been counted since the last reset.
std::atomic<int> firstKind{-1};
std::atomic<std::size_t> firstSize{0};
std::atomic<bool> installed{false};

}  // namespace

// Runs inside the allocator itself, so it must not allocate: it touches only the thread's flag and
// the atomics. `kind` indexes counts and must be below kKinds.
extern "C" void sorvelin_guard_note(int kind, std::size_t size, const char*)
{
    if (!inAudioCall)
        return;
    // Only the first caller finds -1 and swaps in its kind; for later callers the exchange fails
    // and the recorded size stays as it was.
    int none = -1;
    if (firstKind.compare_exchange_strong(none, kind))
        firstSize.store(size, std::memory_order_relaxed);
    counts[kind].fetch_add(1, std::memory_order_relaxed);
}

extern "C" void sorvelin_guard_resolve_files(void);

#ifdef SORVELIN_GUARD_SANITIZER_HEAP
namespace {
void onAllocate(const volatile void*, std::size_t size)
{
    sorvelin_guard_note(audio_guard::kAllocate, size, "allocation");
}
void onFree(const volatile void*)
{
    sorvelin_guard_note(audio_guard::kFree, 0, "free");
}
}  // namespace
#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
// Calls the C library's internal entry points rather than malloc, whose wrapper would count the
// same allocation a second time.
void* allocate(std::size_t size, std::size_t alignment, bool nothrow)
{
    sorvelin_guard_note(audio_guard::kAllocate, size, "operator new");
    // operator new must return a non-null pointer even for zero bytes, and null is taken as
    // failure below. The size was reported before this change.
    if (size == 0)
        size = 1;
    // The plain forms pass alignment 0 and so take the malloc path; an alignment of 64, say, needs
    // memalign.
    void* pointer = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                          : __libc_malloc(size);
    // The nothrow forms are noexcept, so throwing there would end the process; they return null
    // instead.
    if (pointer == nullptr && !nothrow)
        throw std::bad_alloc();
    return pointer;
}

void release(void* pointer)
{
    // Deleting null releases nothing and is not counted.
    if (pointer != nullptr)
        sorvelin_guard_note(audio_guard::kFree, 0, "operator delete");
    __libc_free(pointer);
}
}  // namespace

// Every replaceable form, so that a plug-in's new and delete always pair
// with ours.
void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, std::size_t(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, std::size_t(a), true);
}
// One release serves every form, because __libc_free accepts memory from both __libc_malloc and
// __libc_memalign.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace audio_guard {

AudioCallScope::AudioCallScope()
{
    // A plain flag, not a depth count: one scope at a time on a thread.
    inAudioCall = true;
}

AudioCallScope::~AudioCallScope()
{
    inAudioCall = false;
}

bool install()
{
    // The exchange lets a single caller do the work, even when several threads arrive together.
    if (!installed.exchange(true)) {
        sorvelin_guard_resolve_files();
#ifdef SORVELIN_GUARD_SANITIZER_HEAP
        return __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
#endif
    }
    return true;
}

Tally tally()
{
    // Each counter is loaded on its own, so the figures belong together only once no audio call is
    // running.
    Tally t;
    for (int k = 0; k < kKinds; ++k)
        t.count[k] = counts[k].load();
    t.firstKind = firstKind.load();
    t.firstSize = firstSize.load();
    return t;
}

void reset()
{
    for (auto& c : counts)
        c.store(0);
    // Has to go back to -1, or the next counted call would not be recorded as the first.
    firstKind.store(-1);
    firstSize.store(0);
}

}  // namespace audio_guard
