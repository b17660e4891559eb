// The factory library: the shipped data is what its description builds, and
// every factory patch sounds through the plug-in without clipping.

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
