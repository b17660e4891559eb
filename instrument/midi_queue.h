#pragma once

#include <atomic>
#include <cstdint>

// One queued MIDI channel message and the frame of the render call at which
// it acts.
struct MidiQueueEntry {
    int32_t offset = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// Ring of 512 entries with one writer (the host's event call) and one reader
// (the render loop). Each index is written only by its own side. A full ring
// refuses the newest message, so the writer never overtakes the reader.
class MidiEventQueue {
public:
    static constexpr int kSize = 512;

    bool push(const MidiQueueEntry& entry)
    {
        int32_t write = writeIndex.load(std::memory_order_relaxed);
        int32_t next = (write + 1) % kSize;
        if (next == readIndex.load(std::memory_order_acquire)) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        entries[write] = entry;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    // Reader side: the oldest entry, or null when empty.
    const MidiQueueEntry* front() const
    {
        int32_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return nullptr;
        return &entries[read];
    }

    void pop()
    {
        int32_t read = readIndex.load(std::memory_order_relaxed);
        readIndex.store((read + 1) % kSize, std::memory_order_release);
    }

    bool empty() const { return front() == nullptr; }

    // Messages refused because the ring was full (diagnostics and tests).
    uint32_t droppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    MidiQueueEntry entries[kSize];
    std::atomic<int32_t> readIndex{0};
    std::atomic<int32_t> writeIndex{0};
    std::atomic<uint32_t> dropped{0};
};
