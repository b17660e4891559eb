// A patch applied at once (the host's state, the first load) sounds at once:
// a note struck in the very first frame is as loud as the same note struck
// later (an offline bounce starting on beat 1 keeps its first beat).

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "patch_library/patch_library.h"
#include "plugin_fixture.h"

namespace {

// RMS level in dB of samples [from, from + length).
double levelDb(const std::vector<float>& samples, size_t from, size_t length)
{
    double sum = 0.0;
    for (size_t i = from; i < from + length && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / double(length) + 1e-30);
}

struct Case {
    const char* patch;  // restored as the host's state; empty: the first load only
    int note;
    // Noise and free-running oscillators make every hit a little different:
    // the first hit must then lie within the spread of the later ones.
    bool variesFromHitToHit;
};

}  // namespace

TEST_F(PluginTest, FirstNoteAfterAnImmediateLoadSoundsLikeLaterOnes)
{
    std::filesystem::create_directory(dataFolder + "factory");
    QYXUKTMk7PatchLibrary factory(dataFolder + "factory/", '/');
    ASSERT_GT(factory.importFromText(readSource("data/defaultLibrary")), 0);
    auto patchText = [&](const std::string& name) -> std::string {
        for (auto& group : factory.groups)
            for (auto& category : group->categories)
                for (auto& patch : category->patches)
                    if (patch->patchName == name)
                        return patch->createPatchText();
        return {};
    };

    const int rate = 32000, block = 256;
    const long second = rate;
    const int laterHits = 6;
    const size_t window = size_t(rate / 10);  // the first 100 ms of each hit
    // Short sounds that a slow rise of the loaded levels would swallow, and
    // the library's current patch applied when the instrument is made.
    const Case cases[] = {{"Kick", 36, false},       {"Tom", 43, false},  {"Wood Block", 72, false},
                          {"Pluck", 57, false},      {"Snare", 50, true}, {"Hi Hat", 70, true},
                          {"", 60, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.patch ? c.patch : "first load");
        plugin = create();
        ASSERT_TRUE(plugin);
        plugin->startUp(rate, block);
        if (*c.patch) {
            std::string text = patchText(c.patch);
            ASSERT_FALSE(text.empty());
            plugin->setChunk(text.data(), text.size());
        }

        // Hits every second from frame 0, each held a quarter second.
        vsthost::AudioBuffers buffers(plugin->numInputs(), plugin->numOutputs(), block);
        vsthost::EventList events;
        std::vector<float> left;
        for (long done = 0; done < (laterHits + 1) * second; done += block) {
            events.clear();
            long on = done / second * second, off = on + second / 4;
            if (on >= done && on < done + block)
                events.addMidi(VstInt32(on - done), 0x90, uint8_t(c.note), 100);
            if (off >= done && off < done + block)
                events.addMidi(VstInt32(off - done), 0x80, uint8_t(c.note), 0);
            buffers.process(*plugin, events, block);
            for (int i = 0; i < block; ++i)
                left.push_back(buffers.sample(*plugin, 0, i));
        }

        double first = levelDb(left, 0, window);
        std::vector<double> later;
        for (int k = 1; k <= laterHits; ++k)
            later.push_back(levelDb(left, size_t(k * second), window));
        EXPECT_GT(later[0], -45.0) << "the hit sounds";
        if (c.variesFromHitToHit) {
            auto [quietest, loudest] = std::minmax_element(later.begin(), later.end());
            EXPECT_GE(first, *quietest - 0.5);
            EXPECT_LE(first, *loudest + 0.5);
        } else {
            EXPECT_NEAR(first, later[0], 0.5);
        }
    }
}
