/*
 * Pushes numbered entries through a MidiEventQueue and checks that they come out in order: first
 * on one thread, past the ring's capacity and then reused after draining, and finally with a
 * writer and a reader thread running at once. The offset field carries the sequence number, so a
 * lost, repeated or reordered entry shows as a mismatch.
 */
#include <gtest/gtest.h>

#include <thread>

#include "instrument/midi_queue.h"

TEST(MidiEventQueue, FullRingRefusesTheNewestAndKeepsTheRest)
{
    MidiEventQueue q;
    int accepted = 0;
    for (int i = 0; i < 600; ++i) {
        MidiQueueEntry e;
        e.offset = i;
        e.status = 0x90;
        if (q.push(e))
            ++accepted;
    }
    // This needs kSize - 1 to be no more than the 600 pushes above.
    EXPECT_EQ(accepted, MidiEventQueue::kSize - 1);
    EXPECT_EQ(q.droppedCount(), 600u - accepted);
    for (int i = 0; i < accepted; ++i) {
        ASSERT_NE(q.front(), nullptr);
        EXPECT_EQ(q.front()->offset, i);
        q.pop();
    }
    EXPECT_TRUE(q.empty());
    // After draining, the ring accepts again and wraps.
    for (int i = 0; i < 1000; ++i) {
        MidiQueueEntry e;
        e.offset = i;
        ASSERT_TRUE(q.push(e));
        ASSERT_EQ(q.front()->offset, i);
        q.pop();
    }
}

TEST(MidiEventQueue, OneWriterOneReaderAcrossThreads)
{
    MidiEventQueue q;
    constexpr int kCount = 200000;
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i) {
            MidiQueueEntry e;
            e.offset = i;
            // A refused push stores nothing, so the same i is retried until the reader pops.
            while (!q.push(e))
                std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < kCount) {
        if (const MidiQueueEntry* e = q.front()) {
            ASSERT_EQ(e->offset, expected);
            q.pop();
            ++expected;
        }
    }
    writer.join();
}
