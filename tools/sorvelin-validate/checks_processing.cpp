// Processing at every rate and block size, and the odd things hosts do.

#include "tools/sorvelin-validate/validator.h"

#include <algorithm>
#include <climits>

namespace validate {

using vsthost::EventList;
using vsthost::PluginInstance;

namespace {

constexpr double kRates[] = {22050, 44100, 48000, 88200, 96000, 192000};
// 1 is the smallest block that has a frame, and 333 is neither a power of two nor a multiple of
// 16, which catches code that works in fixed chunks.
constexpr int kBlocks[] = {1, 16, 64, 512, 1024, 4096, 333};
constexpr int kEventsPerSecond = 40;

// Passes the tally on, for the summary's peak.
const RenderTally& requireClean(const RenderTally& tally, const std::string& when)
{
    require(tally.clean(), when + ": " + tally.problems());
    // Returns the very reference it was given. If that is a temporary, as with a result passed
    // straight from renderFor, it lasts only to the end of the calling expression and must be used
    // there.
    return tally;
}

// The last step of the checks that mistreat a plug-in: surviving is not enough, it must still play
// or pass audio afterwards.
void requirePlays(PluginInstance& plugin, const Session& session, const std::string& when)
{
    std::string why;
    require(playsANote(plugin, why, session.options().effect), when + ": " + why);
}

// Note-offs for every key and the pitch wheel centred, so nothing is left
// sounding.
void allNotesOff(PluginInstance& plugin)
{
    EventList events;
    for (int n = 0; n < 128; ++n)
        events.addMidi(0, 0x80, std::uint8_t(n), 0);
    // The wheel value has 14 bits, low byte first: 0 + 64 * 128 = 8192, the centre.
    events.addMidi(0, 0xE0, 0, 64);
    // 64 frames fit within the block size that each caller has set. The report is dropped, as the
    // callers judge the plug-in by requirePlays afterwards.
    GuardedBuffers buffers(plugin, 64);
    buffers.process(plugin, events, 64);
}

}  // namespace

CheckResult checkProcessing(Session& session)
{
    const Options& options = session.options();
    // A full run takes all 6 * 7 = 42 pairs. A quick one keeps the 7 block sizes at 44100 Hz and
    // block 512 at the other 5 rates, 12 in all. Both include block 512 at each rate, so both make
    // 6 silence checks.
    std::vector<std::pair<double, int>> configurations;
    for (double rate : kRates)
        for (int block : kBlocks)
            if (!options.quick || block == 512 || rate == 44100.0)
                configurations.emplace_back(rate, block);

    double slowest = 0.0;
    int silenceChecks = 0;
    RenderTally all;
    for (const auto& [rate, block] : configurations) {
        const std::string where = format("%.0f Hz, block %d", rate, block);
        auto plugin = session.started(rate, block);
        GuardedBuffers buffers(*plugin, block, options.effect);
        RandomMidi midi(session.random());
        // With one frame per call, 0.25 s at 192000 Hz would take 48000 calls; 0.05 s takes 9600.
        const double seconds = block == 1 ? 0.05 : 0.25;
        all.merge(requireClean(renderFor(*plugin, buffers, seconds, block, &midi, kEventsPerSecond, true),
                               where));

        // Silence in, silence out once every note has been released.
        if (block == 512) {
            EventList release;
            // The release list has to come from the same RandomMidi that played the notes, and it
            // is rendered as a block of its own before silence is timed.
            midi.releaseAll(release);
            RenderTally tally;
            tally.add(buffers.process(*plugin, release, block));
            all.merge(requireClean(tally, where + ", releasing"));
            buffers.feedInputs(false);  // an effect too must fall silent on silence
            const double limit = options.quick ? 15.0 : 30.0;
            // A negative result means that the limit passed without silence, which is why the test
            // below is for zero or more.
            const double took = secondsToSilence(*plugin, buffers, block, limit);
            require(took >= 0.0, format("%s: still sounding %.0f s after every note was released",
                                        where.c_str(), limit));
            slowest = std::max(slowest, took);
            ++silenceChecks;
        }
        plugin->close();
    }
    return {false, format("%zu rate/block configurations with random notes and controllers: %s; "
                          "silent within %.2f s of the last release (%d checked)",
                          configurations.size(), all.cleanSummary().c_str(), slowest, silenceChecks)};
}

// Even calls carry no events, odd ones a note-on at offset 0, a frame that a block of length zero
// does not have. A plug-in may keep or drop those five notes, so all keys are released before it
// has to play.
CheckResult checkZeroFrames(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, session.options().effect);
    EventList none, note;
    note.addMidi(0, 0x90, 60, 100);
    RenderTally tally;
    for (int i = 0; i < 10; ++i)
        tally.add(buffers.process(*plugin, i % 2 == 0 ? none : note, 0));
    requireClean(tally, "zero-frame calls");
    allNotesOff(*plugin);
    requirePlays(*plugin, session, "after zero-frame calls");
    return {false, "10 zero-frame calls, with and without events, wrote nothing"};
}

// Uses instantiate rather than started, because open, rate, block size and resume have to be left
// out or given one by one. Each part gets a fresh instance, so a start-up in one cannot hide a
// missing one in the next.
CheckResult checkProcessBeforeResume(Session& session)
{
    // A scanning host: open, query, close, never resumed, rate and block 0.
    {
        auto plugin = session.instantiate();
        plugin->open();
        plugin->setSampleRate(0.0);
        plugin->setBlockSize(0);
        for (int i = 0; i < plugin->numParams(); ++i) {
            plugin->parameterName(i);
            plugin->parameterDisplay(i);
        }
        plugin->programName();
        if (plugin->hasFlag(effFlagsProgramChunks))
            plugin->getChunk();
        plugin->close();
    }
    // Processing after open only, then after rate and block but no resume.
    for (int variant = 0; variant < 2; ++variant) {
        auto plugin = session.instantiate();
        plugin->open();
        if (variant == 1) {
            plugin->setSampleRate(44100.0);
            plugin->setBlockSize(512);
        }
        GuardedBuffers buffers(*plugin, 512, session.options().effect);
        EventList note, none;
        note.addMidi(0, 0x90, 60, 100);
        RenderTally tally;
        for (int i = 0; i < 8; ++i)
            tally.add(buffers.process(*plugin, i == 0 ? note : none, 512));
        const char* when = variant == 0 ? "processing right after open" : "processing before resume";
        // Looser than requireClean: unwritten output is accepted, since a plug-in that has not
        // been resumed may do nothing. What it does write must be finite and inside the block.
        require(tally.nonFinite == 0 && tally.overrun == 0, std::string(when) + ": " + tally.problems());
        // Completes the normal start, with rate and block size before resume, to show that the
        // early calls left no lasting harm.
        plugin->setSampleRate(44100.0);
        plugin->setBlockSize(512);
        plugin->resume();
        plugin->startProcess();
        allNotesOff(*plugin);
        requirePlays(*plugin, session, std::string("after ") + when);
    }
    return {false, "open/query/close at rate 0 without resume; processing after open and before "
                   "resume stays finite and within the block"};
}

// Keeps one instance and one RandomMidi through all steps, so the plug-in carries its state across
// each change. The buffers are made anew for each step because the call length differs.
CheckResult checkRateAndBlockChanges(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    RandomMidi midi(session.random());
    RenderTally all;
    {
        GuardedBuffers buffers(*plugin, 512, session.options().effect);
        all.merge(requireClean(renderFor(*plugin, buffers, 0.2, 512, &midi, kEventsPerSecond, false),
                               "44100 Hz"));
    }
    struct Step {
        double rate;
        int block;
        bool suspend;
        // The length of each process call. It may be below the announced block size but must not
        // exceed it: the second step announces 1024 and renders 256.
        int frames;
    };
    const Step steps[] = {
        {96000, 1024, true, 1024},   // the host's proper way: suspended
        {22050, 1024, false, 256},   // changed while running, shorter blocks
        {22050, 64, false, 64},
        {192000, 4096, false, 4096},
        {48000, 333, true, 333},
    };
    for (const Step& s : steps) {
        // A suspended step brackets both changes, so the plug-in sees the new rate and block size
        // together on resume. The other steps change them between two process calls.
        if (s.suspend)
            plugin->suspend();
        plugin->setSampleRate(s.rate);
        plugin->setBlockSize(s.block);
        if (s.suspend)
            plugin->resume();
        GuardedBuffers buffers(*plugin, s.frames, session.options().effect);
        all.merge(requireClean(renderFor(*plugin, buffers, 0.1, s.frames, &midi, kEventsPerSecond, false),
                               format("after changing to %.0f Hz, block %d%s", s.rate, s.block,
                                      s.suspend ? "" : " while running")));
    }
    allNotesOff(*plugin);
    requirePlays(*plugin, session, "after rate and block changes");
    return {false, "five rate/block changes, suspended and while running: " + all.cleanSummary()};
}

CheckResult checkEventFlood(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, session.options().effect);
    EventList flood(4096);
    RenderTally tally;
    for (int block = 0; block < 3; ++block) {
        flood.clear();
        // 2048 events in one block, four times what a 512-entry queue holds.
        for (int i = 0; i < 1024; ++i) {
            // Two pairs of events share each frame: i = 0 and 1 fall on 0, and 1022 and 1023 on
            // 511, the last frame of the block.
            const int offset = i / 2;
            // 7 and 80 have no common factor, so any 80 pairs in a row use all keys from 24 to
            // 103. In block 0 the keys run 24, 31, 38 and so on, and 101 is followed by 28. Adding
            // block shifts the pattern each time.
            const auto note = std::uint8_t(24 + (i * 7 + block) % 80);
            flood.addMidi(offset, 0x90, note, 90);
            // On and off share one offset, so the order in the list is all that tells them apart.
            // A plug-in whose queue overflows may lose some of the offs, hence allNotesOff after
            // the floods.
            flood.addMidi(offset, 0x80, note, 0);
        }
        tally.add(buffers.process(*plugin, flood, 512));
    }
    requireClean(tally, "after 2048 events in one block");
    allNotesOff(*plugin);
    requirePlays(*plugin, session, "after event floods");
    return {false, "three blocks of 2048 events each: " + tally.cleanSummary() +
                       "; the plug-in plays afterwards"};
}

CheckResult checkEventOffsets(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, session.options().effect);
    EventList events;
    // At the start, the last frame, just and far past the block, before it,
    // and out of order.
    const int offsets[] = {0, 511, 512, 5000, INT_MAX, -1, 100, 50};
    // Each offset gets its own key, 60 to 67, so the second block can release each note at the
    // same odd offset that started it.
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        events.addMidi(offsets[i], 0x90, std::uint8_t(60 + i), 100);
    RenderTally tally;
    tally.add(buffers.process(*plugin, events, 512));
    events.clear();
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        events.addMidi(offsets[i], 0x80, std::uint8_t(60 + i), 0);
    tally.add(buffers.process(*plugin, events, 512));
    requireClean(tally, "events at odd offsets");
    allNotesOff(*plugin);
    requirePlays(*plugin, session, "after events at odd offsets");
    return {false, "events at 0, the last frame, past the block, negative and unordered are survived"};
}

CheckResult checkSysex(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, session.options().effect);
    // A MIDI Tuning Standard bulk dump (every key a semitone up), and odd ones.
    std::vector<std::uint8_t> dump = {0xF0, 0x7E, 0x7F, 0x08, 0x01, 0x00};
    // The name field of the dump is 16 characters wide, and the two trailing spaces pad it to
    // that. A shorter text would shift all the key entries behind it.
    for (char c : std::string("Validator tune  "))
        dump.push_back(std::uint8_t(c));
    for (int key = 0; key < 128; ++key) {
        // Each key takes three bytes, the note and a two-byte fraction, here zero. Key 0 gets 1
        // and key 126 gets 127; key 127 stays at 127, because 128 would not fit a 7-bit data byte.
        dump.push_back(std::uint8_t(std::min(key + 1, 127)));
        dump.push_back(0);
        dump.push_back(0);
    }
    dump.push_back(0);  // checksum (not checked by most receivers)
    dump.push_back(0xF7);
    // No start or end byte, and a length of 65536, one more than 16 bits hold: a plug-in that
    // keeps the length in 16 bits would see 0.
    const std::vector<std::uint8_t> huge(65536, 0x41);
    const std::uint8_t tiny[] = {0xF0, 0xF7};
    const std::uint8_t unterminated[] = {0xF0, 0x7E, 0x7F, 0x08};
    EventList events;
    events.addSysex(0, dump.data(), dump.size());
    events.addSysex(10, tiny, sizeof tiny);
    events.addSysex(20, unterminated, sizeof unterminated);
    // A valid pointer with length 0, so a plug-in that reads the first byte before it looks at the
    // length is caught out.
    events.addSysex(30, tiny, 0);
    events.addMidi(40, 0x90, 60, 100);
    events.addSysex(50, huge.data(), huge.size());
    RenderTally tally;
    tally.add(buffers.process(*plugin, events, 512));
    requireClean(tally, "System Exclusive events");
    allNotesOff(*plugin);
    requirePlays(*plugin, session, "after System Exclusive events");
    return {false, "a tuning dump, empty, short, unterminated and 64 KiB System Exclusive messages "
                   "are survived"};
}

}  // namespace validate
