// The panel's link onto the real VST instrument.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "CAUGui/CAUGuiSlider.h"
#include "CAUGui/CAUGuiPane.h"
#include "DSP/controller_map.h"
#include "VSTSpecific/Sorvelin_VSTEdit.h"

namespace {

// Runs the editor's manager, parameter wrapper and slider against a real plugin object, so a
// control change is checked in the instrument itself. The suite setup points SORVELIN_DATA_DIR at
// a temporary folder before a test builds a plugin, and the teardown deletes that folder with its
// contents.
class VSTLink : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/sorvelin-toolkit-data-XXXXXX";
        dataDir = ::mkdtemp(pattern);
        ::setenv("SORVELIN_DATA_DIR", dataDir.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, so a failed cleanup does not
        // fail the suite.
        std::filesystem::remove_all(dataDir, ignored);
    }
    static std::string dataDir;
};

std::string VSTLink::dataDir;

}  // namespace

TEST_F(VSTLink, ControlsReadRowsAndDriveTheInstrument)
{
    // Declared before the manager, so it is destroyed after the manager that points at it.
    Sorvelin_VSTEdit plugin(nullptr);
    AudioEffectX* effect = &plugin;
    CAUGuiMan man(effect, nullptr, 0, 0);
    EXPECT_EQ(man.getAUCarbonViewBase(), effect);
    EXPECT_EQ(man.getMidiMapInfo(), plugin.getMidiMapInfo());

    CAAUParameter level(effect, 2, 0, 0);
    const ParInfoRecord row = plugin.getParamInfo(2);
    EXPECT_STREQ(level.ParamInfo().name, row.name);
    EXPECT_EQ(level.ParamInfo().maxValue, row.maxValue);

    eRect paneRect(0, 0, 1010, 623);
    auto* root = new CAUGuiPane(&man, &paneRect, nullptr);
    man.addCtrl(root);
    eRect r(10, 10, 20, 100);
    auto* slider = new CAUGuiSlider(&man, level, &r, 0, 1000, nullptr, nullptr);
    root->addCtrl(slider);
    // The top of the slider's own range has to arrive as the normalised 1.0.
    slider->setCtrlValue(slider->getCtrlMaximum());
    EXPECT_FLOAT_EQ(plugin.getParameter(2), 1.0f);
    slider->setCtrlValue(0);
    EXPECT_FLOAT_EQ(plugin.getParameter(2), 0.0f);

    // The meter block and the controller map come from the instrument.
    EXPECT_EQ(man.getInternalParameter(3), plugin.getMeterVal(3));
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int ints[8] = {};
    // The sources argument comes before the channel: 1 is read back as sources and 3 as channel.
    man.SetMidiMap(25, 20, 1, 3, ranges[0], ranges[1], ranges[2], ranges[3], ranges[4], ranges[5],
                   ranges[6], ranges[7], ints[0], ints[1], ints[2], ints[3], ints[4], ints[5], ints[6],
                   ints[7]);
    controller_map copy{};
    ASSERT_TRUE(plugin.copyControllerMap(25, &copy));
    EXPECT_EQ(copy.controller, 20);
    EXPECT_EQ(copy.channel, 3);
    EXPECT_EQ(copy.sources, 1);
}
