// Real-time safety of the audio calls, and other threads during rendering.

#include "tools/sorvelin-validate/audio_guard.h"
#include "tools/sorvelin-validate/validator.h"

#include <atomic>
#include <thread>

namespace validate {

using vsthost::EventList;

namespace {

const char* kindName(int kind)
{
    switch (kind) {
    case audio_guard::kAllocate:
        return "an allocation";
    case audio_guard::kFree:
        return "a free";
    case audio_guard::kOpenFile:
        return "a file open";
    default:
        return "nothing";
    }
}

}  // namespace

// Three phases run on one instance, each starting from a reset tally. buffers.process opens the
// AudioCallScope around the event and process calls, while setParameter and the transport are
// called outside it. The check fails after the first phase whose tally is not zero, so the message
// names that phase and the later ones do not run.
CheckResult checkRealtimeSafety(Session& session)
{
    // When this is false the check still runs, but the passing text leaves out allocations and
    // frees and claims file access alone.
    const bool heapWatched = audio_guard::install();
    const double seconds = session.options().quick ? 1.0 : 3.0;
    auto plugin = session.started(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, session.options().effect);
    RandomMidi midi(session.random());
    // The upper bound is held at 0 because 0 to -1 is not a valid range for the distribution. With
    // no parameters, the test before setParameter keeps the index from being drawn.
    std::uniform_int_distribution<int> index(0, std::max(plugin->numParams() - 1, 0));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    struct Phase {
        const char* what;
        // Tested only for being above zero: a phase that sets it sends one bank select and one
        // program change every 40 blocks.
        int programChanges;  // per block, with bank selects
        bool parameters;
    };
    const Phase phases[] = {
        {"random notes and controllers", 0, false},
        {"notes while the host sets parameters", 0, true},
        {"bank selects and program changes", 1, false},
    };
    EventList events;
    std::string report;
    for (const Phase& phase : phases) {
        audio_guard::reset();
        // Rounded down: 3 s gives 258 blocks of 512 frames, the quick 1 s gives 86.
        const long blocks = long(seconds * 44100.0 / 512.0);
        for (long b = 0; b < blocks; ++b) {
            events.clear();
            midi.fill(events, 512, int(b % 3), true);
            // Blocks 0, 40, 80 and 120 select bank 0, 1, 0, 1 with program 0, 1, 2, 3; block 160
            // starts over.
            if (phase.programChanges > 0 && b % 40 == 0) {
                events.addMidi(0, 0xB0, 0, std::uint8_t((b / 40) % 2));
                events.addMidi(1, 0xC0, std::uint8_t((b / 40) % 4));
            }
            if (phase.parameters && plugin->numParams() > 0)
                plugin->setParameter(index(session.random()), unit(session.random()));
            buffers.process(*plugin, events, 512);
            plugin->transport().advance(512, 44100.0);
        }
        const audio_guard::Tally t = audio_guard::tally();
        if (t.total() > 0)
            fail(format("during %s: %ld allocations, %ld frees and %ld file opens on the audio "
                        "thread (the first %s%s)",
                        phase.what, t.count[audio_guard::kAllocate], t.count[audio_guard::kFree],
                        t.count[audio_guard::kOpenFile], kindName(t.firstKind),
                        t.firstKind == audio_guard::kAllocate
                            ? format(" of %zu bytes", t.firstSize).c_str()
                            : ""));
    }
    return {false, format("%.0f s each of notes and controllers, host parameter changes, and bank "
                          "and program changes: no %sfile access in the audio calls",
                          seconds, heapWatched ? "allocation, free or " : "")};
}

// One thread renders without pause while this one sets parameters, reads them back and restores
// states. The tally needs no lock: the audio thread alone writes it, and it is read after join().
CheckResult checkThreads(Session& session)
{
    const double seconds = session.options().quick ? 1.0 : 3.0;
    auto plugin = session.started(44100.0, 256);
    std::vector<std::vector<std::uint8_t>> states;
    // Two states, saved before and after every seventh parameter is set to 0.3, give the loop
    // below something to switch between. Without chunks the list stays empty and no state is
    // restored.
    if (plugin->hasFlag(effFlagsProgramChunks)) {
        states.push_back(plugin->getChunk());
        for (int i = 0; i < plugin->numParams(); i += 7)
            plugin->setParameter(i, 0.3f);
        states.push_back(plugin->getChunk());
    }
    std::atomic<bool> stop{false};
    RenderTally tally;
    // The audio thread gets a generator of its own, since a std::mt19937_64 may not be used from
    // two threads without a lock and session.random() serves this one. It derives from the seed,
    // so a replay starts the same sequence.
    std::mt19937_64 audioRandom(session.options().seed * 31 + 7);
    std::thread audio([&] {
        GuardedBuffers buffers(*plugin, 256, session.options().effect);
        RandomMidi midi(audioRandom);
        EventList events;
        while (!stop.load()) {
            events.clear();
            midi.fill(events, 256, 1, false);
            tally.add(buffers.process(*plugin, events, 256));
            plugin->transport().advance(256, 44100.0);
        }
        events.clear();
        midi.releaseAll(events);
        tally.add(buffers.process(*plugin, events, 256));
    });

    // This thread plays the host's main and automation threads.
    auto& random = session.random();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> index(0, std::max(plugin->numParams() - 1, 0));
    long parameterSets = 0, stateSets = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 20 && plugin->numParams() > 0; ++i, ++parameterSets) {
            const int p = index(random);
            plugin->setParameter(p, unit(random));
            plugin->getParameter(p);
            plugin->parameterDisplay(p);
        }
        if (!states.empty()) {
            const auto& state = states[std::size_t(stateSets % long(states.size()))];
            plugin->setChunk(state.data(), state.size());
            plugin->getChunk();
            ++stateSets;
        }
        plugin->dispatch(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The audio thread sees the flag before its next block, renders one last block that releases
    // the held notes, and ends.
    stop.store(true);
    audio.join();
    require(tally.clean(), "rendering while other threads changed parameters and state: " +
                               tally.problems());
    return {false, format("%ld parameter sets and %ld state restores from another thread during "
                          "%ld rendered blocks",
                          parameterSets, stateSets, tally.blocks)};
}

}  // namespace validate
