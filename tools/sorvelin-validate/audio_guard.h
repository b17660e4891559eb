#pragma once

// Watches the heap and the file system while a plug-in's audio calls run.
// The validator process interposes malloc, calloc, realloc, the aligned
// allocators, free, operator new and delete, and open, openat, creat and
// fopen; each counts only on a thread whose "in audio call" flag is set.
// Sanitizer builds keep their own allocator: there the heap is watched
// through the sanitizer's allocation hooks instead (file calls as above).

#include <cstddef>

namespace audio_guard {

enum Kind { kAllocate, kFree, kOpenFile, kKinds };

struct Tally {
    long count[kKinds] = {};
    // The first call seen: what it was and, for allocations, its size.
    int firstKind = -1;
    std::size_t firstSize = 0;
    long total() const { return count[kAllocate] + count[kFree] + count[kOpenFile]; }
};

// Marks this thread as inside an audio call for the scope's lifetime.
class AudioCallScope {
public:
    AudioCallScope();
    ~AudioCallScope();
    AudioCallScope(const AudioCallScope&) = delete;
    AudioCallScope& operator=(const AudioCallScope&) = delete;
};

// Installs the watchers (idempotent); true when the heap is watched.
bool install();
// What was counted since the last reset, on every thread.
Tally tally();
void reset();

}  // namespace audio_guard
