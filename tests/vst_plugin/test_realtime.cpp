// Nothing on the audio thread allocates or opens a file: notes, controllers,
// pitch bend, pressure, bank select and a program change with its patch load.

#include "plugin_fixture.h"
#include "tools/sorvelin-validate/audio_guard.h"

TEST_F(PluginTest, TheAudioThreadNeitherAllocatesNorOpensFiles)
{
    const bool heapWatched = audio_guard::install();
    plugin->startUp(48000, 256);
    vsthost::AudioBuffers buffers(2, 2, 256);
    vsthost::EventList events;
    // Warm up outside the watch: the host's own first calls may allocate.
    buffers.process(*plugin, events, 256);
    audio_guard::reset();
    for (int block = 0; block < 600; ++block) {
        events.clear();
        switch (block % 60) {
        case 0: for (int n : {48, 52, 55, 60, 64}) events.addMidi(block % 256, 0x90, uint8_t(n), 100); break;
        case 5: events.addMidi(10, 0xB0, 74, uint8_t(block % 128)); break;
        case 6: events.addMidi(20, 0xE0, 0, uint8_t(block % 128)); break;
        case 7: events.addMidi(30, 0xD0, 90); events.addMidi(31, 0xA0, 60, 70); break;
        case 8: events.addMidi(40, 0xB0, 1, 100); break;
        case 9: events.addMidi(0, 0xB0, 0, uint8_t((block / 60) % 3)); events.addMidi(1, 0xC0, uint8_t(block % 16)); break;
        case 30: for (int n : {48, 52, 55, 60, 64}) events.addMidi(5, 0x80, uint8_t(n), 0); break;
        case 40: plugin->setParameter(81, 1.0f); break;
        default: break;
        }
        audio_guard::AudioCallScope scope;
        buffers.process(*plugin, events, 256);
    }
    audio_guard::Tally tally = audio_guard::tally();
    EXPECT_EQ(tally.count[audio_guard::kOpenFile], 0);
    if (heapWatched) {
        EXPECT_EQ(tally.count[audio_guard::kAllocate], 0) << "first size " << tally.firstSize;
        EXPECT_EQ(tally.count[audio_guard::kFree], 0);
    }
}
