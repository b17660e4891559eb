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

// A host lists a category's program names one call each, under the render
// lock: a call copies its one name, whatever the category's size (copying the
// whole list each time made listing a category of a thousand patches
// quadratic, each call holding the audio thread up for a list's worth).
TEST_F(PluginTest, AProgramNameCostsTheSameInALargeCategory)
{
    const bool heapWatched = audio_guard::install();
    plugin.reset();
    std::filesystem::remove_all(dataFolder);
    for (const char* folder : {"0/0", "0/1", "0/2"})
        std::filesystem::create_directories(dataFolder + folder);
    auto write = [&](const std::string& file, const std::string& text) {
        std::ofstream(dataFolder + file, std::ios::binary) << text;
    };
    auto longName = [](int category, int n) {
        return std::to_string(category) + "." + std::to_string(n) + " Slowly Evolving Resonant Texture";
    };
    write("groupList", "Collection\n");
    write("0/catagoryList", "Small\nLarge\nEmpty\n");
    std::string small, large;
    for (int n = 0; n < 3; ++n)
        small += longName(0, n) + "\n";
    for (int n = 0; n < 300; ++n)
        large += longName(1, n) + "\n";
    write("0/0/patchList", small);
    write("0/1/patchList", large);
    plugin = create();
    ASSERT_TRUE(plugin);

    struct Case {
        int category, index;
        const char* name;  // null: refused
    };
    const Case cases[] = {
        {0, 0, "0.0 Slowly Evolving Res"}, {1, 299, "1.299 Slowly Evolving R"}, {1, 300, nullptr},
        {1, -1, nullptr},                  {2, 0, "No Patch"},                  {2, 1, nullptr},
        {7, 2, "0.2 Slowly Evolving Res"},  // a category the group lacks: the current one
        {7, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.category) + "/" + std::to_string(c.index));
        char name[kVstMaxProgNameLen] = {};
        const VstIntPtr answer = plugin->dispatch(effGetProgramNameIndexed, c.index, c.category, name);
        EXPECT_EQ(answer, c.name ? 1 : 0);
        if (c.name)
            EXPECT_STREQ(name, c.name);
    }
    auto allocationsOfName = [&](int category, int index) {
        char name[kVstMaxProgNameLen] = {};
        audio_guard::reset();
        {
            audio_guard::AudioCallScope scope;
            plugin->dispatch(effGetProgramNameIndexed, index, category, name);
        }
        return audio_guard::tally().count[audio_guard::kAllocate];
    };
    if (heapWatched)
        EXPECT_EQ(allocationsOfName(1, 150), allocationsOfName(0, 1));
}
