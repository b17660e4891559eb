/*
 * Passes dumps from the posting thread to a storing thread without a lock on the posting side.
 * post fills a buffer of its own, swaps it with the handed one and wakes run, whose storePending
 * swaps that for its own buffer and writes it out. Raising stored then releases waitUntilStored.
 */
#include "instrument/tuning_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

TuningDumpWriter::TuningDumpWriter(std::string dataFolder) : folder(std::move(dataFolder))
{
    thread = std::thread([this] { run(); });
}

TuningDumpWriter::~TuningDumpWriter()
{
    stopping = true;
    // The flag lets one release through per wake; a binary semaphore must not be released above 1.
    if (!wakeRequested.exchange(true))
        wake.release();
    thread.join();
}

bool TuningDumpWriter::post(int program, const uint8_t* data, size_t length)
{
    if (program < 0 || program >= kPrograms || !data || length > kMaxTuningFileSize)
        return false;
    ProgramRoom& room = rooms[program];
    Dump& dump = room.buffers[room.filling];
    dump.length = static_cast<uint16_t>(std::min(length, kBulkTuningDumpSize));
    std::memcpy(dump.bytes, data, dump.length);
    // With filling 0 and handed 1, this hands over 0 | 4 = 4 and takes back 1 to fill next.
    room.filling = room.handed.exchange(static_cast<uint8_t>(room.filling | kFresh)) & 3;
    ++posted;
    if (!wakeRequested.exchange(true))
        wake.release();
    return true;
}

void TuningDumpWriter::waitUntilStored()
{
    const uint64_t target = posted.load();
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return stored >= target; });
}

void TuningDumpWriter::storePending()
{
    for (int program = 0; program < kPrograms; ++program) {
        ProgramRoom& room = rooms[program];
        if (!(room.handed.load() & kFresh))
            continue;
        room.storing = room.handed.exchange(room.storing) & 3;
        const Dump& dump = room.buffers[room.storing];
        storeTuningDump(folder, program, dump.bytes, dump.length);
    }
}

void TuningDumpWriter::run()
{
    for (;;) {
        wake.acquire();
        // Cleared before looking, so a dump posted from here on wakes the
        // thread again; the exchange also makes a stop asked before it seen.
        wakeRequested.exchange(false);
        const bool stop = stopping.load();
        // Read before storing: post counts a dump after handing it over, so every dump counted
        // here is there for storePending.
        const uint64_t target = posted.load();
        storePending();
        {
            std::lock_guard lock(doneMutex);
            stored = target;
        }
        doneChanged.notify_all();
        if (stop)
            return;
    }
}
