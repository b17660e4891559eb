#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "instrument/tunings.h"

// Stores received bulk tuning dumps as tuning files from a thread of its own:
// the thread that delivers them (often the audio thread) only copies the dump
// into room kept for its program, and never touches a file, allocates or
// waits. Each program keeps three buffers (one being filled, one handed over,
// one being stored), so a dump is never torn; a newer dump of a program not
// yet stored replaces the older one, whose file it would replace anyway.
class TuningDumpWriter {
public:
    // Starts the thread; files go to storeTuningDump(dataFolder, program, ...).
    explicit TuningDumpWriter(std::string dataFolder);
    // Stores every dump posted before, then ends the thread.
    ~TuningDumpWriter();
    TuningDumpWriter(const TuningDumpWriter&) = delete;
    TuningDumpWriter& operator=(const TuningDumpWriter&) = delete;

    // Queues `data` for storing as tuning file `program` (0..127). Only its
    // first kBulkTuningDumpSize bytes are kept: the dump itself, up to its
    // final F7. False (nothing queued) for another program, or a message
    // storeTuningDump would refuse for its length. One caller at a time.
    bool post(int program, const uint8_t* data, size_t length);
    // Returns once every dump posted before the call is stored (or refused).
    // Never on the audio thread.
    void waitUntilStored();

private:
    static constexpr int kPrograms = 128;
    static constexpr uint8_t kFresh = 4;  // with a buffer index: handed over, not yet taken
    struct Dump {
        uint16_t length = 0;
        uint8_t bytes[kBulkTuningDumpSize];
    };
    struct ProgramRoom {
        Dump buffers[3];
        uint8_t filling = 0;            // the poster's
        std::atomic<uint8_t> handed{1};  // the one between them, and kFresh
        uint8_t storing = 2;            // the writer's
    };

    void run();
    void storePending();

    const std::string folder;
    ProgramRoom rooms[kPrograms];
    std::atomic<uint64_t> posted{0};
    std::atomic<bool> wakeRequested{false};
    std::atomic<bool> stopping{false};
    std::binary_semaphore wake{0};
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    uint64_t stored = 0;  // under doneMutex
    std::thread thread;
};
