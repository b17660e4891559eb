// The group, category and patch plates over a library in a temporary data
// folder, and the voices plate.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "panel/PatchMenu.h"
#include "panel/VoicesMenu.h"
#include "platform/cocoa/CocoaBridge.h"
#include "tests/panel_controls/panel_controls_support.h"

namespace {

using Names = std::vector<std::string>;

// Fixture with the three library plates and the voices plate on one test panel. A test drives a
// plate through choose() and then reads what reached the library (the selection) and the link:
// loads for patch loads, sent for parameter changes, and lockDepth, which is back at 0 once every
// lock has been released.
class PanelMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body, so tests that pick group 1 do not run
        // without a second group.
        ASSERT_GE(lib.library().groups.size(), 2u) << "the golden dump was not found";
        panel.link.library = &lib.library();
        // The range 0 to 8 gives nine positions, which the voices menu titles "1" to "9": position
        // and title differ by one.
        panel.link.rows[81] = makeRow("Voices", 0, 8, 0);
        panel.man->setPatchLibrary(&lib.library());
        eRect g(32, 6, 98, 12), c(137, 6, 98, 12), p(244, 6, 108, 12), v(615, 6, 34, 12);
        group = new PatchMenu(panel.man, &g, &lib.library(), PatchMenu::kGroupMenu);
        category = new PatchMenu(panel.man, &c, &lib.library(), PatchMenu::kCategoryMenu);
        patch = new PatchMenu(panel.man, &p, &lib.library(), PatchMenu::kPatchMenu);
        CAAUParameter voicesParam = panel.param(81);
        voices = new VoicesMenu(panel.man, voicesParam, &v);
        // The casts give the braced list a single element type; the loop could not deduce one from
        // two different pointer classes.
        for (CAUGuiCtrl* menu : {static_cast<CAUGuiCtrl*>(group), static_cast<CAUGuiCtrl*>(category),
                                 static_cast<CAUGuiCtrl*>(patch), static_cast<CAUGuiCtrl*>(voices)})
            panel.root->addCtrl(menu);
        // Whatever was sent while the controls were built is dropped, so a test counts only its
        // own changes.
        panel.link.sent.clear();
    }

    // Clicks a plate with the view answering `choice` from its menu.
    void choose(CAUGuiCtrl* plate, int choice)
    {
        // The answer has to be in place before the click, because the click is what opens the menu
        // and asks for a choice.
        panel.view.scriptMenuChoice(choice);
        const eRect* b = plate->getBounds();
        panel.view.clickAt(b->x + 4, b->y + 4);
    }

    // Declared before the panel and therefore destroyed after it: the panel's manager and plates
    // hold pointers into this library.
    TemporaryLibrary lib;
    ControlsPanel panel;
    PatchMenu* group = nullptr;
    PatchMenu* category = nullptr;
    PatchMenu* patch = nullptr;
    VoicesMenu* voices = nullptr;
};

}  // namespace

TEST_F(PanelMenus, PlatesListTheLibraryAndTheirNativeMenus)
{
    EXPECT_EQ(group->getItems(), lib.library().getCurrentGroupNames());
    EXPECT_EQ(category->getItems(), lib.library().getCurrentCategoryNames());
    EXPECT_EQ(patch->getItems(), lib.library().getCurrentPatchNames());
    // Menu slots go by kind, not by order of creation: the group plate is built first but has slot
    // 2, the category plate 1 and the patch plate 0.
    EXPECT_EQ(panel.view.menu(2).titles, group->getItems());
    EXPECT_EQ(panel.view.menu(1).titles, category->getItems());
    EXPECT_EQ(panel.view.menu(0).titles, patch->getItems());
    EXPECT_EQ(patch->plateText(), patch->getItems()[0]);

    choose(group, -1);  // closed without a choice
    EXPECT_EQ(panel.view.lastShownMenu(), 2);
    EXPECT_TRUE(panel.link.loads.empty());
    // A cancelled menu must give back its lock as well; the next check makes sure that a lock was
    // taken at all.
    EXPECT_EQ(panel.link.lockDepth, 0);
    EXPECT_GT(panel.link.locks, 0) << "library reads are serialised with rendering";
}

TEST_F(PanelMenus, ChoosingAPatchSelectsAndLoadsIt)
{
    choose(patch, 1);
    EXPECT_EQ(lib.library().getCurrentPatchIndex(), 1);
    EXPECT_EQ(panel.link.loads, (std::vector<int>{0}));
    EXPECT_EQ(panel.link.noWaitLoads, 0) << "loaded with the usual fade";
    EXPECT_EQ(patch->plateText(), patch->getItems()[1]);

    // Choosing a category loads a patch too, hence two loads by the end of the test.
    choose(category, 1);
    EXPECT_EQ(lib.library().getCurrentCategory(), 1);
    EXPECT_EQ(patch->getItems(), lib.library().getCurrentPatchNames()) << "patch plate rebuilt";
    EXPECT_EQ(panel.view.menu(0).titles, patch->getItems());
    EXPECT_EQ(panel.link.loads.size(), 2u);
    EXPECT_EQ(panel.link.lockDepth, 0);
}

TEST_F(PanelMenus, ChoosingAGroupKeepsItsRememberedCategoryAndPatch)
{
    QYXUKTMk7PatchLibrary& library = lib.library();
    ASSERT_GE(library.groups.size(), 2u);
    choose(category, 1);
    choose(patch, 1);
    choose(group, 1);
    const Names categoriesOfSecond = library.getCurrentCategoryNames();
    EXPECT_EQ(category->getItems(), categoriesOfSecond);
    // Group 0 was left at category 1, patch 1. Coming back must restore both, not start again at
    // the first entries.
    choose(group, 0);
    EXPECT_EQ(library.getCurrentCategory(), 1);
    EXPECT_EQ(library.getCurrentPatchIndex(), 1);
    EXPECT_EQ(category->plateText(), category->getItems()[1]);
    EXPECT_EQ(patch->plateText(), patch->getItems()[1]);
    // One load for each of the four choices: category, patch, group 1, group 0.
    EXPECT_EQ(panel.link.loads.size(), 4u);
}

// A program or bank change moves the library's selection on the audio thread;
// a menu built before lists the names of where it was (the plates are rebuilt
// at the next idle step, and an open menu stays as it opened). A choice there
// took its position in the category or group the selection had moved to, so
// another patch than the one chosen was loaded.
TEST_F(PanelMenus, AChoiceIsAmongTheNamesTheMenuListed)
{
    QYXUKTMk7PatchLibrary& library = lib.library();
    choose(group, 0);
    choose(category, 0);
    ASSERT_GE(library.groups[0]->categories.size(), 2u);
    const Names patches = patch->getItems();
    ASSERT_GE(patches.size(), 2u);
    // The selection moves with no idle step after it, so the patch plate still lists the names of
    // category 0. Choosing entry 1 must therefore bring the selection back to category 0.
    library.setCurrentCategory(1);  // as a program change does
    choose(patch, 1);
    EXPECT_EQ(library.getCurrentCategory(), 0);
    EXPECT_EQ(library.getCurrentPatchIndex(), 1);
    EXPECT_EQ(patch->plateText(), patches[1]);

    // A copy, since the choice below may rebuild the plate's own list before the comparison.
    const Names categories = category->getItems();
    library.setCurrentGroup(1);  // as a bank select does
    choose(category, 1);
    EXPECT_EQ(library.getCurrentGroup(), 0);
    EXPECT_EQ(library.getCurrentCategory(), 1);
    EXPECT_EQ(category->plateText(), categories[1]);
    EXPECT_EQ(panel.link.lockDepth, 0);
}

TEST_F(PanelMenus, AnEmptyCategoryShowsNoPatch)
{
    QYXUKTMk7PatchLibrary& library = lib.library();
    ASSERT_EQ(library.addEmptyGroup("Empty", "Nothing"), 1);
    // The group was added directly to the library, so the plate has to be told; in a stale list
    // the new group's index would lie past the end.
    panel.man->invalidateMenu(PatchMenu::kGroupMenu);
    const int emptyGroup = int(library.groups.size()) - 1;
    choose(group, emptyGroup);
    EXPECT_EQ(category->getItems(), (Names{"Nothing"}));
    EXPECT_EQ(patch->getItems(), (Names{"No Patch"}));
    EXPECT_EQ(patch->plateText(), "No Patch");
    const size_t loads = panel.link.loads.size();
    choose(patch, 0);  // the placeholder selects nothing; loading finds no patch
    EXPECT_EQ(library.getCurrentPatch(), nullptr);
    // The load is still requested although there is no current patch; the count goes up by one.
    EXPECT_EQ(panel.link.loads.size(), loads + 1);
}

TEST_F(PanelMenus, ALongNameOnAPlateKeepsTheNumberThatTellsItApart)
{
    QYXUKTMk7PatchLibrary& library = lib.library();
    for (const char* name : {"Rhythm and Effects 1", "Rhythm and Effects 2"})
        ASSERT_EQ(library.addEmptyGroup(name, "Pads"), 1);
    panel.man->invalidateMenu(PatchMenu::kGroupMenu);
    const int last = int(library.groups.size()) - 1;
    // Returns the pixels of the group plate, 98 wide and 12 high from (32, 6), after selecting a
    // group. The two names differ only in their last character, so the pictures differ only if
    // that character is drawn.
    auto plate = [&](int groupIndex) {
        choose(group, groupIndex);
        panel.redrawAll();
        std::vector<std::uint32_t> pixels;
        for (int v = 6; v < 18; ++v)
            for (int h = 32; h < 130; ++h)
                pixels.push_back(panel.view.pixel(h, v));
        return pixels;
    };
    // Cut at the plate's edge, the two would look the same.
    EXPECT_NE(plate(last - 1), plate(last));
}

TEST_F(PanelMenus, PlatesNameTheSourceOfThePatch)
{
    QYXUKTMk7PatchLibrary& library = lib.library();
    // The plates' text follows the kind of the loaded patch as soon as it is asked for; no idle
    // step or rebuild is needed here.
    library.loadedPatchKind = LOADED_RESET_PATCH;
    for (PatchMenu* m : {group, category, patch})
        EXPECT_EQ(m->plateText(), "Reset");
    library.loadedPatchKind = LOADED_SESSION_PATCH;
    library.sessionPatch = std::make_unique<QYXUKTMk7Patch>("s", "From the host", lib.root(), '/', "", "", "");
    EXPECT_EQ(group->plateText(), "Saved Session");
    EXPECT_EQ(category->plateText(), "Saved Session");
    EXPECT_EQ(patch->plateText(), "From the host");
    library.loadedPatchKind = 7;
    EXPECT_EQ(patch->plateText(), "");
}

TEST_F(PanelMenus, OutOfRangeChoicesAreIgnored)
{
    // itemSelected is called directly, as a scripted click could not show how the plate itself
    // treats a bad index. The list's size is the first index past its end.
    const int before = lib.library().getCurrentCategory();
    for (int index : {-1, int(category->getItems().size()), 1000000})
        category->itemSelected(index);
    for (int index : {-1, 9, 1000000})  // the menu lists "1" to "9"
        voices->itemSelected(index);
    EXPECT_EQ(lib.library().getCurrentCategory(), before);
    EXPECT_TRUE(panel.link.loads.empty());
    EXPECT_TRUE(panel.link.sent.empty());
    EXPECT_EQ(voices->getCurrentValue(), 0);
}

TEST_F(PanelMenus, VoicesPlateSetsTheVoicesParameter)
{
    // Slots 0 to 2 belong to the patch, category and group menus.
    ASSERT_GE(voices->getMenuSlot(), 3);
    EXPECT_EQ(panel.view.menu(voices->getMenuSlot()).titles,
              (Names{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // Entry 3 is titled "4". The link receives the position scaled to the range, 3 / 8 = 0.375,
    // while getCurrentValue keeps the position itself.
    choose(voices, 3);
    EXPECT_EQ(voices->getCurrentValue(), 3);
    ASSERT_EQ(panel.link.sent.size(), 1u);
    EXPECT_EQ(panel.link.sent[0].first, 81);
    EXPECT_FLOAT_EQ(panel.link.sent[0].second, 3.0f / 8.0f);
    // Every voice count the instrument plays can be chosen, nine too.
    panel.link.sent.clear();
    choose(voices, 8);
    EXPECT_EQ(voices->getCurrentValue(), 8);
    ASSERT_EQ(panel.link.sent.size(), 1u);
    EXPECT_FLOAT_EQ(panel.link.sent[0].second, 1.0f);
    choose(voices, 9);  // beyond the menu
    EXPECT_EQ(panel.link.sent.size(), 1u);

    // From the host: shown ("9" for the top value), never sent back.
    panel.link.sent.clear();
    // setCtrlValue takes the position, 8, and not the scaled 1.0 that a choice sends. NAN has no
    // position, so the last value stays.
    voices->setCtrlValue(8.0f);
    EXPECT_EQ(voices->getCurrentValue(), 8);
    voices->setCtrlValue(NAN);
    EXPECT_EQ(voices->getCurrentValue(), 8);
    EXPECT_TRUE(panel.link.sent.empty());
}

TEST_F(PanelMenus, AFullMenuTableLeavesTheVoicesPlateWithoutMenu)
{
    for (int i = 0; i < 20; ++i)
        buildPopupMenu(panel.view.handle(), -1, {"x"});
    // Proves the table is full before the late plate is built; otherwise that plate could still
    // get a slot.
    EXPECT_EQ(buildPopupMenu(panel.view.handle(), -1, {"x"}), -1);
    // Clear of the first voices plate, which ends at x 649, so the click can only reach the late
    // one.
    eRect r(700, 6, 34, 12);
    CAAUParameter p = panel.param(81);
    auto* late = new VoicesMenu(panel.man, p, &r);
    panel.root->addCtrl(late);
    EXPECT_EQ(late->getMenuSlot(), -1);
    const int shown = panel.view.menusShown();
    choose(late, 2);
    EXPECT_EQ(panel.view.menusShown(), shown);
    EXPECT_TRUE(panel.link.sent.empty());
}

TEST(PanelMenusEmpty, PlatesOverAnEmptyLibraryOfferNothing)
{
    // A writable array, because mkdtemp replaces the X characters in place; the result is also the
    // path removed at the end.
    char pattern[] = "/tmp/sorvelin-empty-library-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = std::string(pattern) + "/";
    {
        // The inner block destroys the panel and then the library before their folder is removed.
        QYXUKTMk7PatchLibrary library(root, '/');
        ControlsPanel panel;
        eRect g(32, 6, 98, 12), p(244, 6, 108, 12);
        auto* group = new PatchMenu(panel.man, &g, &library, PatchMenu::kGroupMenu);
        auto* patch = new PatchMenu(panel.man, &p, &library, PatchMenu::kPatchMenu);
        panel.root->addCtrl(group);
        panel.root->addCtrl(patch);
        EXPECT_TRUE(group->getItems().empty());
        EXPECT_EQ(patch->plateText(), "");
        panel.view.scriptMenuChoice(0);
        // Inside the group plate. With no items, even the scripted answer 0 is out of range, and
        // so is the direct call that follows.
        panel.view.clickAt(40, 10);
        group->itemSelected(0);
        panel.redrawAll();
        EXPECT_TRUE(panel.link.loads.empty());
    }
    // With an error code remove_all reports failure instead of throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}
