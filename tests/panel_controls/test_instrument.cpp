// The panel's controls against the real instrument: the keyboard plays and
// shows notes through the note table, a cord reaches the cord parameters, a
// patch plate loads the chosen patch.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPane.h"
#include "VSTSpecific/Sorvelin_VSTEdit.h"
#include "panel/PatchMenu.h"
#include "panel/Sorvelin_Cable.h"
#include "panel/Sorvelin_Keyboard.h"
#include "panel/VoicesMenu.h"
#include "patch_library/patch_library.h"

namespace {

class PanelOnInstrument : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/sorvelin-panel-data-XXXXXX";
        dataDir = ::mkdtemp(pattern);
        ::setenv("SORVELIN_DATA_DIR", dataDir.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
    }
    void SetUp() override
    {
        plugin = std::make_unique<Sorvelin_VSTEdit>(nullptr);
        man = std::make_unique<CAUGuiMan>(static_cast<AudioEffectX*>(plugin.get()), nullptr, 0, 0);
        eRect r(0, 0, 1010, 623);
        root = new CAUGuiPane(man.get(), &r, nullptr);
        man->addCtrl(root);
    }
    void TearDown() override
    {
        man.reset();
        plugin.reset();
    }

    static std::string dataDir;
    std::unique_ptr<Sorvelin_VSTEdit> plugin;
    std::unique_ptr<CAUGuiMan> man;
    CAUGuiPane* root = nullptr;
};

std::string PanelOnInstrument::dataDir;

}  // namespace

TEST_F(PanelOnInstrument, KeyboardPlaysAndShowsNotes)
{
    eRect r(258, 493, 734, 123);
    auto* keyboard = new Sorvelin_Keyboard(man.get(), &r, plugin->getNoteIsOn());
    root->addCtrl(keyboard);
    keyboard->SetMaxMinNote(96, 36);
    Point p{short(493 + 80), short(258 + 2)};
    man->mouseDown(&p, false, false);
    EXPECT_EQ(plugin->notes().noteIsOn[36], 1);
    EXPECT_EQ(plugin->notes().noteVelocity[36], 64);
    man->idle(nullptr);
    EXPECT_EQ(keyboard->GetNoteIsShownOn(36), 1);
    man->mouseUp(&p, false, false);
    EXPECT_EQ(plugin->notes().noteIsOn[36], 0);
    man->idle(nullptr);
    EXPECT_EQ(keyboard->GetNoteIsShownOn(36), 0);
}

TEST_F(PanelOnInstrument, CordsAndVoicesReachTheParameters)
{
    AudioEffectX* effect = plugin.get();
    Sorvelin_Cable* jacks[3];
    for (int n = 1; n <= 3; ++n) {
        CAAUParameter param(effect, 89 + n, 0, 0);
        eRect r(100 * n, 100, 14, 14);
        jacks[n - 1] = new Sorvelin_Cable(man.get(), param, &r, 100, nullptr, nullptr, n, n == 3 ? 2 : 1);
        root->addCtrl(jacks[n - 1]);
    }
    jacks[0]->hookup(jacks[2]);  // input 1 takes output 3
    EXPECT_NEAR(plugin->getParameter(90), 0.003f, 1e-6);
    jacks[0]->hookup(nullptr);
    EXPECT_EQ(plugin->getParameter(90), 0.0f);

    CAAUParameter voicesParam(effect, 81, 0, 0);
    eRect v(615, 6, 34, 12);
    auto* voices = new VoicesMenu(man.get(), voicesParam, &v);
    root->addCtrl(voices);
    voices->itemSelected(3);
    EXPECT_EQ(plugin->activeVoices(), 3);
}

TEST_F(PanelOnInstrument, PatchPlateLoadsTheChosenPatch)
{
    QYXUKTMk7PatchLibrary* library = plugin->getPatchLibrary();
    ASSERT_NE(library, nullptr);
    man->setPatchLibrary(library);
    eRect p(244, 6, 108, 12);
    auto* menu = new PatchMenu(man.get(), &p, library, PatchMenu::kPatchMenu);
    root->addCtrl(menu);
    if (menu->getItemCount() < 2 || !library->getCurrentPatch())
        GTEST_SKIP() << "the factory library has fewer than two patches here";
    menu->itemSelected(1);
    EXPECT_EQ(library->getCurrentPatchIndex(), 1);
    EXPECT_EQ(library->loadedPatchKind, LOADED_CURRENT_PATCH);
    EXPECT_EQ(plugin->getLoadedName(), library->getCurrentPatch()->patchName);

    // The plates took and gave back the render lock: the audio thread runs.
    std::thread audio([&] {
        float left[64], right[64];
        float* inputs[2] = {nullptr, nullptr};
        float* outputs[2] = {left, right};
        plugin->processReplacing(inputs, outputs, 64);
    });
    audio.join();
}
