#pragma once

#include <atomic>
#include <cstdint>

#include "instrument/tunings.h"

// One entry of the note tables. The audio thread writes it (other threads
// only under the render lock) while the editor reads it on its own thread
// without a lock, one value at a time; relaxed atomics make that well defined
// and cost the audio thread nothing over a plain int. Same size and layout as
// an int32_t, so an editor in another bundle reads the tables in place.
class NoteEntry {
public:
    NoteEntry() = default;
    NoteEntry(const NoteEntry&) = delete;
    operator int32_t() const { return value.load(std::memory_order_relaxed); }
    NoteEntry& operator=(int32_t v)
    {
        value.store(v, std::memory_order_relaxed);
        return *this;
    }
    NoteEntry& operator=(const NoteEntry& other) { return *this = static_cast<int32_t>(other); }

private:
    std::atomic<int32_t> value{0};
};
static_assert(sizeof(NoteEntry) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

// Per MIDI note: key down, velocity of its last event, and the velocity with
// which a patch change strikes it again.
struct NoteTables {
    NoteEntry noteIsOn[kNumNotes];
    NoteEntry noteVelocity[kNumNotes];
    NoteEntry heldVelocity[kNumNotes];
};
