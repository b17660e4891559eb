// The factory library: the shipped data is what its description builds, and
// every factory patch sounds through the plug-in without clipping.

#include <algorithm>
#include <fstream>
#include <sstream>

#include "plugin_fixture.h"
#include "tools/patch-audition/audition.h"
#include "tools/patch-audition/factory_library.h"

TEST_F(PluginTest, FactoryDataIsWhatItsDescriptionBuildsAndEveryPatchSounds)
{
    FactoryLibrary factory;
    std::string error;
    ASSERT_TRUE(parseFactoryLibrary(readSource("data/factory/library.txt"), factory, error)) << error;
    ASSERT_TRUE(buildFactoryPatches(factory, error)) << error;
    ::setenv("SORVELIN_DATA_DIR", dataFolder.c_str(), 1);
    EXPECT_EQ(factoryDump(factory), readSource("data/defaultLibrary"));
    EXPECT_EQ(factory.reset.text, readSource("data/qreset.qyx"));

    plugin->startUp(32000, 512);  // a lower rate keeps the test quick
    int count = 0;
    auto check = [&](const FactoryPatch& patch) {
        std::vector<int> notes = patch.auditionNotes.empty() ? std::vector<int>{57} : patch.auditionNotes;
        AuditionResult r =
            auditionPatch(*plugin, patch.text, notes, std::min(patch.auditionHold, 1.0), nullptr, patch.auditionInput);
        EXPECT_TRUE(auditionPassed(r)) << patch.name << ": peak " << r.peak << " rms " << r.rmsDb;
        ++count;
    };
    check(factory.reset);
    for (const auto& group : factory.groups)
        for (const auto& category : group.categories)
            for (const auto& patch : category.patches)
                check(patch);
    EXPECT_GE(count, 30);
}

// The notes area wraps to its own width, so the description's line ends must
// not reach the notes: a break there left a word or two on a line of its own.
TEST(FactoryDescription, NotesLinesRunOnAndAnEmptyNotesLineBreaksThem)
{
    struct Case {
        const char* lines;
        const char* notes;
    };
    const Case cases[] = {
        {"  notes One line.\n", "One line."},
        {"  notes First half,\n  notes second half.\n", "First half, second half."},
        {"  notes Above.\n  notes\n  notes Below,\n  notes and on.\n", "Above.\rBelow, and on."},
    };
    for (const Case& c : cases) {
        FactoryLibrary factory;
        std::string error;
        const std::string text = std::string("group G\ncategory C\npatch P\n") + c.lines + "end\n";
        ASSERT_TRUE(parseFactoryLibrary(text, factory, error)) << error;
        EXPECT_EQ(factory.groups.at(0).categories.at(0).patches.at(0).notes, c.notes) << c.lines;
    }
}

namespace {

std::vector<const FactoryPatch*> allPatches(const FactoryLibrary& factory)
{
    std::vector<const FactoryPatch*> patches;
    for (const auto& group : factory.groups)
        for (const auto& category : group.categories)
            for (const auto& patch : category.patches)
                patches.push_back(&patch);
    return patches;
}

}  // namespace

// A player who strikes as many keys as the patch has voices, hard, must not
// get past full scale: the voices' levels add, and fresh voices start in
// phase. Checked at two host rates, as the band-limited edges differ.
TEST_F(PluginTest, EveryFactoryPatchStaysUnderFullScaleOnAFullChordStruckHard)
{
    FactoryLibrary factory;
    std::string error;
    ASSERT_TRUE(parseFactoryLibrary(readSource("data/factory/library.txt"), factory, error)) << error;
    ASSERT_TRUE(buildFactoryPatches(factory, error)) << error;
    ::setenv("SORVELIN_DATA_DIR", dataFolder.c_str(), 1);

    for (double rate : {48000.0, 96000.0}) {
        plugin->startUp(rate, 512);
        for (const FactoryPatch* patch : allPatches(factory))
            for (int octaves : {0, 2}) {  // low and high on the keyboard
                std::vector<int> chord = fullChord(*patch);
                for (int& note : chord)
                    note += 12 * octaves;
                AuditionResult r =
                    auditionPatch(*plugin, patch->text, chord, 1.0, nullptr, patch->auditionInput, 127);
                EXPECT_TRUE(r.finite) << patch->name << " at " << rate;
                EXPECT_LT(r.peak, 1.0) << patch->name << " at " << rate << " Hz, " << chord.size()
                                       << " keys from " << chord.front();
            }
    }
}

// Patches whose notes promise a colour: the brightness of their audition
// notes, as a spectral centroid, must fall in the promised range.
TEST_F(PluginTest, FactoryPatchesSoundAsBrightAsTheirNotesSay)
{
    FactoryLibrary factory;
    std::string error;
    ASSERT_TRUE(parseFactoryLibrary(readSource("data/factory/library.txt"), factory, error)) << error;
    ASSERT_TRUE(buildFactoryPatches(factory, error)) << error;
    ::setenv("SORVELIN_DATA_DIR", dataFolder.c_str(), 1);
    plugin->startUp(48000, 512);

    struct Case {
        const char* name;
        double lowestHz, highestHz;
    };
    const Case cases[] = {
        {"Hi Hat", 4000.0, 20000.0},  // white noise, the filter wide open
        {"Sub Bass", 20.0, 300.0},    // a dark one, which keeps the measure honest
    };
    for (const Case& c : cases) {
        const FactoryPatch* found = nullptr;
        for (const FactoryPatch* patch : allPatches(factory))
            if (patch->name == c.name)
                found = patch;
        ASSERT_NE(found, nullptr) << c.name;
        std::vector<float> left;
        std::vector<int> notes = found->auditionNotes.empty() ? std::vector<int>{57} : found->auditionNotes;
        auditionPatch(*plugin, found->text, notes, found->auditionHold, &left, found->auditionInput);
        const double centroid = spectralCentroid(left, 48000.0, 20.0, 20000.0);
        EXPECT_GE(centroid, c.lowestHz) << c.name;
        EXPECT_LE(centroid, c.highestHz) << c.name;
    }
}
