// The patch manager driven as a user: opened by the panel's button, rows
// clicked (with Shift and Command), buttons pressed, alerts and file panels
// answered; the data folder then inspected.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "panel/PanelLayout.h"
#include "patch_library/clipboard.h"
#include "platform/corefoundation/MacRoman.h"
#include "tests/dialogs/dialog_fixture.h"

class PatchManager : public DialogTest {
protected:
    using B = QYXPatchManagerInternal::Button;
    QYXPatchManagerInternal* dialog() { return view()->getPatchManagerDialog(); }
    void open()
    {
        const auto& b = panel_layout::kPatchManagerButton.rect;
        clickPanelButton(b.x, b.y, b.width, b.height);
        ASSERT_EQ(man()->getPopupCtrl(), dialog());
    }
    void press(B which) { click(dialog()->button(which)); }
    // A group "Order" whose category "Five" holds patches A..E, on disk.
    int makeOrderGroup()
    {
        auto* lib = library();
        EXPECT_EQ(lib->addEmptyGroup("Order", "Five"), 1);
        const int g = int(lib->groups.size()) - 1;
        lib->setCurrentGroup(g);
        lib->setCurrentCategory(0);
        for (const char* n : {"A", "B", "C", "D", "E"})
            EXPECT_NE(lib->createEmptyPatch(n, "", "", "", 0, -1), nullptr);
        EXPECT_TRUE(lib->syncLibrary());
        return g;
    }
    // A new group of five patches A to E (E on `programOfE`), C selected and
    // playing; its index.
    int addFiveWithCPlaying(const char* group, int programOfE = -1)
    {
        auto* lib = library();
        EXPECT_EQ(lib->addEmptyGroup(group, "Five"), 1);
        const int g = int(lib->groups.size()) - 1;
        lib->setCurrentGroup(g);
        lib->setCurrentCategory(0);
        for (const char* n : {"A", "B", "C", "D", "E"})
            EXPECT_NE(lib->createEmptyPatch(n, "", "", "", 0, *n == 'E' ? programOfE : -1), nullptr);
        lib->setCurrentPatchIndex(2);
        plugin->LoadPatch(0, true);
        return g;
    }
    // A new group holding one patch, saved, and the dialog opened with that
    // patch chosen in its lists; the patch.
    QYXUKTMk7Patch* openOnANewPatch(const std::string& group, const std::string& category, const char* patch)
    {
        auto* lib = library();
        EXPECT_EQ(lib->addEmptyGroup(group, category), 1);
        const int g = int(lib->groups.size()) - 1;
        lib->setCurrentGroup(g);
        lib->setCurrentCategory(0);
        QYXUKTMk7Patch* made = lib->createEmptyPatch(patch, "", "", "", 0, -1);
        EXPECT_NE(made, nullptr);
        EXPECT_TRUE(lib->syncLibrary());
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        clickRow(dialog()->patchesList(), 0);
        return made;
    }
    std::vector<std::string> patchNamesOf(int group, int category)
    {
        return library()->groups[std::size_t(group)]->categories[std::size_t(category)]->patchNames;
    }
    std::string patchListOf(int group, int category)
    {
        return readWholeFile(library()->groups[std::size_t(group)]->categories[std::size_t(category)]->folder() +
                             "/patchList");
    }
};

TEST_F(PatchManager, MovingAPatchUpAndOkWritesTheNewOrder)
{
    const int g = makeOrderGroup();
    open();
    screenshot("patch-manager");
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 2);  // C
    press(B::kUp);
    EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "C", "B", "D", "E"}));
    EXPECT_EQ(patchListOf(g, 0), "A\nB\nC\nD\nE\n");  // nothing on disk before OK
    screenshot("patch-manager-moved");
    press(B::kOk);
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(patchListOf(g, 0), "A\nC\nB\nD\nE\n");
}

TEST_F(PatchManager, LongNamesMadeUniqueByANumberCanBeToldApart)
{
    auto* lib = library();
    // The factory group "Rhythm and Effects" imported twice more.
    const auto factory = std::find(lib->groupNames.begin(), lib->groupNames.end(), "Rhythm and Effects");
    ASSERT_NE(factory, lib->groupNames.end());
    const int original = int(factory - lib->groupNames.begin());
    for (const char* name : {"Rhythm and Effects 1", "Rhythm and Effects 2"})
        ASSERT_EQ(lib->addEmptyGroup(name, "Percussion and Drum Loops 1"), 1);
    const int g = int(lib->groups.size()) - 1;
    ASSERT_EQ(lib->addEmptyCategory(g, "Percussion and Drum Loops 2"), 1);
    ASSERT_NE(lib->addEmptyPatch(g, 0, "Tremolo Guitar with Spring Reverb", "", "", "", 0, -1), nullptr);
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    screenshot("patch-manager-long-names");
    // Each row of a list as drawn: the numbered names differ where they are shown.
    auto row = [&](QYXTextList* list, int r) {
        const eRect inner = list->innerArea();
        std::vector<std::uint32_t> pixels;
        for (int v = inner.y + 20 * r; v < inner.y + 20 * (r + 1); ++v)
            for (int h = inner.x; h < inner.x + inner.width; ++h)
                pixels.push_back(headless()->pixel(h, v));
        return pixels;
    };
    QYXTextList* groups = dialog()->groupsList();
    ASSERT_EQ(groups->firstRow(), 0);
    ASSERT_LT(g, groups->visibleRows());
    EXPECT_NE(row(groups, original), row(groups, g - 1));
    EXPECT_NE(row(groups, g - 1), row(groups, g));
    EXPECT_NE(row(dialog()->categoriesList(), 0), row(dialog()->categoriesList(), 1));
}

TEST_F(PatchManager, UpAndDownMoveTheSelectionAsOneBlock)
{
    const int g = makeOrderGroup();
    struct Case {
        std::vector<int> rows;  // clicked in this order, the later ones with Command
        B button;
        std::vector<std::string> order;
        std::vector<int> selection;
    };
    const Case cases[] = {
        {{1, 3}, B::kUp, {"B", "D", "A", "C", "E"}, {0, 1}},
        {{3, 0}, B::kUp, {"A", "D", "B", "C", "E"}, {0, 1}},
        {{1, 3}, B::kDown, {"A", "C", "E", "B", "D"}, {3, 4}},
        {{0}, B::kUp, {"A", "B", "C", "D", "E"}, {0}},
        {{4}, B::kDown, {"A", "B", "C", "D", "E"}, {4}},
    };
    for (const Case& c : cases) {
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            clickRow(dialog()->patchesList(), c.rows[i], i ? int(cmdKey) : 0);
        press(c.button);
        EXPECT_EQ(patchNamesOf(g, 0), c.order);
        EXPECT_EQ(dialog()->patchesList()->getSelection(), c.selection);
        press(B::kCancel);  // back to A..E from disk
        EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    }
}

TEST_F(PatchManager, CancelLeavesTheDataFolderExactlyAsItWas)
{
    const int g = makeOrderGroup();
    const std::string exportFile = dataFolder() + "../exported.dump";
    const auto before = folderFiles(dataFolder());
    const int group = library()->getCurrentGroup(), category = library()->getCurrentCategory();
    open();
    // Rename a patch, move it, copy and paste, cut another, export and import, delete a category.
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 1);
    press(B::kRename);
    ASSERT_EQ(dialog()->getPopupChild(), dialog()->renameDialog());
    EXPECT_EQ(dialog()->renameDialog()->prompt(), "Please Enter The New Patch Name:");
    screenshot("patch-manager-rename");
    type(dialog()->renameDialog()->nameEditor(), "Renamed");
    click(dialog()->renameDialog()->okButton());
    EXPECT_EQ(patchNamesOf(g, 0)[1], "Renamed");
    press(B::kDown);
    press(B::kCopy);
    clickRow(dialog()->categoriesList(), 0);
    press(B::kPaste);
    EXPECT_EQ(patchNamesOf(g, 0).size(), 6u);
    clickRow(dialog()->patchesList(), 0);
    press(B::kCut);
    headless()->scriptFilePanelAnswer(exportFile);
    press(B::kExport);
    headless()->scriptFilePanelAnswer(exportFile);
    press(B::kImport);
    clickRow(dialog()->groupsList(), 0);
    clickRow(dialog()->categoriesList(), 0);
    headless()->scriptAlertAnswer(true);
    press(B::kDelete);
    EXPECT_TRUE(std::filesystem::exists(exportFile));
    press(B::kCancel);
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(folderFiles(dataFolder()), before);
    EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(library()->getCurrentGroup(), group);
    EXPECT_EQ(library()->getCurrentCategory(), category);
    std::filesystem::remove(exportFile);
}

TEST_F(PatchManager, CutRemovesNothingUnlessBothClipboardFilesWereWritten)
{
    const int g = makeOrderGroup();
    for (const char* blocked : {"clipboard", "clipboardtype"}) {
        SCOPED_TRACE(blocked);
        const std::string path = dataFolder() + blocked;
        std::filesystem::remove_all(path);
        std::filesystem::create_directory(path);  // no file can be renamed over it
        const auto before = folderFiles(dataFolder());
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        clickRow(dialog()->patchesList(), 1);
        newAlerts();
        press(B::kCut);
        EXPECT_EQ(newAlerts(), std::vector<std::string>{"The selection could not be copied."});
        EXPECT_EQ(patchNamesOf(g, 0).size(), 5u);
        EXPECT_EQ(dialog()->removedItemCount(), 0u);
        press(B::kOk);
        EXPECT_EQ(folderFiles(dataFolder()), before);
        std::filesystem::remove_all(path);
    }
}

TEST_F(PatchManager, ClipboardFilesAreCompleteAndMadeWithTheUsualPermissions)
{
    const int g = makeOrderGroup();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 1);
    clickRow(dialog()->patchesList(), 3, cmdKey);
    press(B::kCopy);
    EXPECT_EQ(readWholeFile(dataFolder() + "clipboardtype"), "2");
    for (const char* name : {"clipboard", "clipboardtype"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dataFolder() + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << name;
    }
    // Pasting into the category appends the copies with unique names (Paste
    // follows the clipboard from the next click in a list).
    clickRow(dialog()->categoriesList(), 0);
    press(B::kPaste);
    EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "C", "D", "E", "B 1", "D 1"}));
    press(B::kOk);
    EXPECT_EQ(patchListOf(g, 0), "A\nB\nC\nD\nE\nB 1\nD 1\n");
    // A reopened dialog reads the level back and offers Paste.
    open();
    EXPECT_EQ(dialog()->getClipboardType(), 2);
    EXPECT_TRUE(dialog()->button(B::kPaste)->getEnabled());
    press(B::kCancel);
}

TEST_F(PatchManager, PasteIsOfferedOnlyWhereTheClipboardsLevelFits)
{
    ASSERT_GE(library()->groups.size(), 2u);
    ASSERT_GE(library()->groups[0]->categories.size(), 2u);
    struct Case {
        bool categories;  // rows clicked in the categories list (of group 0), else in the groups list
        int rows;         // 1 or 2
        int clipboardLevel;
        bool offered;
    };
    const Case cases[] = {
        {false, 1, DUMP_LEVEL_NONE, false},     {false, 1, DUMP_LEVEL_GROUPS, true},
        {false, 1, DUMP_LEVEL_CATEGORIES, true}, {false, 1, DUMP_LEVEL_PATCHES, false},
        {false, 2, DUMP_LEVEL_GROUPS, true},    {false, 2, DUMP_LEVEL_CATEGORIES, false},
        {true, 1, DUMP_LEVEL_NONE, false},      {true, 1, DUMP_LEVEL_GROUPS, true},
        {true, 1, DUMP_LEVEL_CATEGORIES, true}, {true, 1, DUMP_LEVEL_PATCHES, true},
        {true, 2, DUMP_LEVEL_CATEGORIES, true}, {true, 2, DUMP_LEVEL_PATCHES, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeClipboardType(*library(), c.clipboardLevel));
        open();
        clickRow(dialog()->groupsList(), 0);
        QYXTextList* list = c.categories ? dialog()->categoriesList() : dialog()->groupsList();
        for (int row = 0; row < c.rows; ++row)
            clickRow(list, row, row ? int(cmdKey) : 0);
        EXPECT_EQ(dialog()->button(B::kPaste)->getEnabled(), c.offered)
            << (c.categories ? "categories " : "groups ") << c.rows << " level " << c.clipboardLevel;
        press(B::kCancel);
    }
}

// Every instance on the data folder shares the clipboard. Another instance
// copies patches while this one's patch manager is open: Paste takes them.
// The level read when the dialog opened was kept, so Paste stayed off (an
// empty clipboard then) or refused the patches as of another level.
TEST_F(PatchManager, PasteTakesWhatAnotherInstanceCopiedWhileTheDialogWasOpen)
{
    const int g = makeOrderGroup();
    for (int levelAtOpening : {int(DUMP_LEVEL_NONE), int(DUMP_LEVEL_CATEGORIES)}) {
        SCOPED_TRACE(levelAtOpening);
        ASSERT_TRUE(writeClipboardType(*library(), levelAtOpening));
        open();
        {
            QYXUKTMk7PatchLibrary other(dataFolder(), '/');
            ASSERT_TRUE(writeClipboard(other, other.exportText({g}, {0}, {1}), DUMP_LEVEL_PATCHES, false).written);
        }
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        EXPECT_TRUE(dialog()->button(B::kPaste)->getEnabled());
        newAlerts();
        press(B::kPaste);
        EXPECT_EQ(newAlerts(), std::vector<std::string>{});
        EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "C", "D", "E", "B 1"}));
        press(B::kCancel);
    }
}

TEST_F(PatchManager, ReturnOrLineFeedIsOkAndEscapeIsCancel)
{
    const int g = makeOrderGroup();
    struct Case {
        char key;
        bool handled;
        bool written;
    };
    const Case cases[] = {{'\r', true, true}, {'\n', true, true}, {0x1B, true, false}, {'a', false, false}};
    for (const Case& c : cases) {
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        clickRow(dialog()->patchesList(), 2);
        press(B::kUp);
        std::string moved;
        for (const std::string& name : patchNamesOf(g, 0))
            moved += name + "\n";
        const std::string onDisk = patchListOf(g, 0);
        ASSERT_NE(moved, onDisk);
        OpaqueEventRef key{c.key, 0};
        EXPECT_EQ(dialog()->keyDown(&key) == kCAUGuiHandled, c.handled) << int(c.key);
        if (!c.handled)
            press(B::kCancel);
        EXPECT_EQ(man()->getPopupCtrl(), nullptr) << int(c.key);
        EXPECT_EQ(patchListOf(g, 0), c.written ? moved : onDisk) << int(c.key);
    }
}

TEST_F(PatchManager, OkWritesThroughTemporaryFilesRenamedIntoPlace)
{
    const int g = makeOrderGroup();
    const std::string list = library()->groups[std::size_t(g)]->categories[0]->folder() + "/patchList";
    struct stat before {};
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 4);
    press(B::kUp);
    press(B::kOk);
    struct stat after {};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's name
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A group of four categories K0..K3 of three patches each, every patch's
// author naming where it was made ("c2p1"). After one edit and OK, a patch
// file still holding the patch it held before is the same file, untouched
// (its time was set back before the edit); and the library read from disk,
// by a new instance and by one open all along, is what the edit asked for.
TEST_F(PatchManager, OkWritesOnlyTheFilesAnEditMovedOrRenamed)
{
    struct Case {
        const char* edit;
        std::function<void(int group)> act;
        std::vector<std::string> expected;  // "category=authors" after OK
    };
    auto select = [&](int g, int c) {
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), c);
    };
    const Case cases[] = {
        {"category up",
         [&](int g) {
             select(g, 2);
             press(B::kUp);
         },
         {"K0=c0p0 c0p1 c0p2", "K2=c2p0 c2p1 c2p2", "K1=c1p0 c1p1 c1p2", "K3=c3p0 c3p1 c3p2"}},
        {"category renamed",
         [&](int g) {
             select(g, 1);
             press(B::kRename);
             type(dialog()->renameDialog()->nameEditor(), "Renamed");
             click(dialog()->renameDialog()->okButton());
         },
         {"K0=c0p0 c0p1 c0p2", "Renamed=c1p0 c1p1 c1p2", "K2=c2p0 c2p1 c2p2", "K3=c3p0 c3p1 c3p2"}},
        {"category deleted",
         [&](int g) {
             select(g, 2);
             headless()->scriptAlertAnswer(true);
             press(B::kDelete);
         },
         {"K0=c0p0 c0p1 c0p2", "K1=c1p0 c1p1 c1p2", "K3=c3p0 c3p1 c3p2"}},
        {"patch down",
         [&](int g) {
             select(g, 1);
             clickRow(dialog()->patchesList(), 0);
             press(B::kDown);
         },
         {"K0=c0p0 c0p1 c0p2", "K1=c1p1 c1p0 c1p2", "K2=c2p0 c2p1 c2p2", "K3=c3p0 c3p1 c3p2"}},
    };
    auto shelf = [](QYXUKTMk7PatchLibrary& lib, int g) {
        std::vector<std::string> out;
        if (g >= int(lib.groups.size()))
            return out;
        for (auto& category : lib.groups[std::size_t(g)]->categories) {
            std::string line = category->name + "=";
            for (auto& patch : category->patches)
                line += (line.back() == '=' ? "" : " ") + patch->patchAuthor;
            out.push_back(line);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        auto* lib = library();
        ASSERT_EQ(lib->addEmptyGroup(std::string("Shelf ") + c.edit, "K0"), 1);
        const int g = int(lib->groups.size()) - 1;
        for (int k = 0; k < 4; ++k) {
            if (k > 0) {
                ASSERT_EQ(lib->addEmptyCategory(g, "K" + std::to_string(k)), 1);
            }
            lib->setCurrentGroup(g);
            lib->setCurrentCategory(k);
            for (int p = 0; p < 3; ++p) {
                const std::string author = "c" + std::to_string(k) + "p" + std::to_string(p);
                ASSERT_NE(lib->createEmptyPatch("P" + std::to_string(p), author, "", "", 0, -1), nullptr);
            }
        }
        ASSERT_TRUE(lib->syncLibrary());
        // Every patch file as it stands: its inode, and a time long past.
        auto fileOf = [&](int k, int p) {
            return dataFolder() + std::to_string(g) + "/" + std::to_string(k) + "/" + std::to_string(p) + ".qyx";
        };
        std::map<std::string, std::pair<std::string, ino_t>> before;  // file -> author, inode
        for (int k = 0; k < 4; ++k)
            for (int p = 0; p < 3; ++p) {
                const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, fileOf(k, p).c_str(), old, 0), 0);
                struct stat info {};
                ASSERT_EQ(::stat(fileOf(k, p).c_str(), &info), 0);
                before[fileOf(k, p)] = {"c" + std::to_string(k) + "p" + std::to_string(p), info.st_ino};
            }
        QYXUKTMk7PatchLibrary other(dataFolder(), '/');
        ASSERT_EQ(shelf(other, g), shelf(*lib, g));

        open();
        c.act(g);
        press(B::kOk);
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);

        int untouched = 0;
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const std::string authors = c.expected[k].substr(c.expected[k].find('=') + 1);
            for (int p = 0; p < 3; ++p) {
                const std::string file = fileOf(int(k), p);
                if (authors.substr(std::size_t(p) * 5, 4) != before[file].first)
                    continue;  // another patch's place now: written anew
                struct stat info {};
                ASSERT_EQ(::stat(file.c_str(), &info), 0);
                EXPECT_EQ(info.st_ino, before[file].second) << file;
                EXPECT_EQ(info.st_mtime, 1000000000) << file << " was written again";
                ++untouched;
            }
        }
        EXPECT_GE(untouched, 6);
        EXPECT_EQ(shelf(*lib, g), c.expected);
        QYXUKTMk7PatchLibrary fresh(dataFolder(), '/');
        EXPECT_EQ(shelf(fresh, g), c.expected);
        ASSERT_TRUE(other.catchUpWithDisk());
        EXPECT_EQ(shelf(other, g), c.expected);
    }
}

// Another instance removes the first patch of the category while C plays
// here. Whether the patch manager then writes (OK), meets the other's change
// (OK refused, the library read again) or drops its edits (Cancel, read again
// and the old selection put back), the position of C now holds another patch,
// and the panel's Save wrote C's sound over it.
TEST_F(PatchManager, APatchRemovedElsewhereNeverLetsSaveOverwriteTheOneNowInItsPlace)
{
    struct Case {
        const char* group;
        bool edit;  // D moved up: an edit that meets the other instance's change
        B button;
    };
    for (const Case& c : {Case{"Untouched", false, B::kOk}, Case{"Refused", true, B::kOk},
                          Case{"Cancelled", true, B::kCancel}}) {
        SCOPED_TRACE(c.group);
        const int g = addFiveWithCPlaying(c.group);
        {
            QYXUKTMk7PatchLibrary other(dataFolder(), '/');
            QYXUKTMk7Category& category = *other.groups[std::size_t(g)]->categories[0];
            category.setDirty(1);
            category.patches.erase(category.patches.begin());
            category.patchNames.erase(category.patchNames.begin());
            ASSERT_TRUE(other.syncLibrary());
        }
        open();
        if (c.edit) {
            clickRow(dialog()->groupsList(), g);
            clickRow(dialog()->categoriesList(), 0);
            clickRow(dialog()->patchesList(), 3);
            press(B::kUp);
        }
        press(c.button);
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);
        const auto before = folderFiles(dataFolder());
        const auto& s = panel_layout::kSaveButton.rect;
        clickPanelButton(s.x, s.y, s.width, s.height);
        EXPECT_EQ(man()->getPopupCtrl(), view()->getSaveAsDialog()) << "Save asks for a place";
        EXPECT_TRUE(folderFiles(dataFolder()) == before) << "no file written";
        if (man()->getPopupCtrl() == view()->getSaveAsDialog())
            click(view()->getSaveAsDialog()->cancelButton());
        newAlerts();
    }
}

TEST_F(PatchManager, CuttingThePlayingPatchNeverLetsSaveOverwriteAnother)
{
    const int g = makeOrderGroup();
    library()->setCurrentGroup(g);
    library()->setCurrentCategory(0);
    library()->setCurrentPatchIndex(2);  // C plays
    plugin->LoadPatch(0, true);
    QYXUKTMk7Patch* playing = library()->getCurrentPatch();
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 2);
    press(B::kCut);
    EXPECT_EQ(dialog()->removedItemCount(), 1u);  // kept alive while the dialog is open
    clickRow(dialog()->categoriesList(), 0);
    press(B::kPaste);  // a new patch named C
    ASSERT_EQ(patchNamesOf(g, 0).back(), "C");
    press(B::kOk);
    EXPECT_EQ(dialog()->removedItemCount(), 0u);
    EXPECT_NE(library()->getCurrentPatch(), library()->groups[std::size_t(g)]->categories[0]->patches.back().get());
    EXPECT_EQ(library()->loadedPatchKind, LOADED_NO_LIBRARY_PATCH);
    (void)playing;
    const auto before = folderFiles(dataFolder());
    const auto& s = panel_layout::kSaveButton.rect;
    clickPanelButton(s.x, s.y, s.width, s.height);
    EXPECT_EQ(man()->getPopupCtrl(), view()->getSaveAsDialog());
    EXPECT_EQ(folderFiles(dataFolder()), before);
}

// A program change reaches the instrument while the patch manager is open:
// the patch it chose plays from then on. OK or Cancel put the selection
// back on C, the patch playing when the dialog opened, so the panel named C
// and its Save wrote E's sound over C's file.
TEST_F(PatchManager, AProgramChangeWhileOpenStaysThePatchPlaying)
{
    struct Case {
        const char* group;
        bool edit;  // D moved up first: E's place in memory is not its place on disk
        B button;
    };
    for (const Case& c : {Case{"Ok", false, B::kOk}, Case{"Cancel", false, B::kCancel},
                          Case{"Moved Ok", true, B::kOk}, Case{"Moved Cancel", true, B::kCancel}}) {
        SCOPED_TRACE(c.group);
        auto* lib = library();
        const int g = addFiveWithCPlaying(c.group, 4);
        const std::string bytesOfC = readWholeFile(lib->getCurrentPatch()->diskFile);
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        if (c.edit) {
            clickRow(dialog()->patchesList(), 3);
            press(B::kUp);
        }
        sendMidi(0xC0, 4, 0);  // E
        float left[512] = {}, right[512] = {};
        float* outs[2] = {left, right};
        for (int i = 0; i < 100 && plugin->isPatchPending(); ++i)
            plugin->getAeffect()->processReplacing(plugin->getAeffect(), outs, outs, 512);
        ASSERT_EQ(plugin->getLoadedName(), "E");
        press(c.button);
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);
        ASSERT_NE(lib->getCurrentPatch(), nullptr);
        EXPECT_EQ(lib->getCurrentPatch()->patchName, "E");
        EXPECT_EQ(lib->loadedPatchKind, LOADED_CURRENT_PATCH);
        const auto& s = panel_layout::kSaveButton.rect;
        clickPanelButton(s.x, s.y, s.width, s.height);
        if (man()->getPopupCtrl() == view()->getSaveAsDialog())
            click(view()->getSaveAsDialog()->cancelButton());
        // C's file, wherever a move put it, is left alone.
        const auto& names = patchNamesOf(g, 0);
        const auto at = std::find(names.begin(), names.end(), "C");
        ASSERT_NE(at, names.end());
        const auto& patches = lib->groups[std::size_t(g)]->categories[0]->patches;
        EXPECT_EQ(readWholeFile(patches[std::size_t(at - names.begin())]->diskFile), bytesOfC);
        newAlerts();
    }
}

// Another instance cut C (written, the clipboard marked as holding its only
// copy); the paste here meets that instance's change and is not written. The
// paste was still counted as done: the next OK, with other edits, cleared the
// mark, and the next copy wrote over the only copy of C.
TEST_F(PatchManager, APasteThatWasNotWrittenLeavesTheCutMarked)
{
    const int g = makeOrderGroup();
    std::string cutId;
    {
        QYXUKTMk7PatchLibrary other(dataFolder(), '/');
        const std::string dump = other.exportText({g}, {0}, {2});
        const ClipboardWrite cut = writeClipboard(other, dump, DUMP_LEVEL_PATCHES, true);
        ASSERT_TRUE(cut.written);
        cutId = cut.cutId;
        QYXUKTMk7Category& category = *other.groups[std::size_t(g)]->categories[0];
        category.setDirty(1);
        category.patches.erase(category.patches.begin() + 2);
        category.patchNames.erase(category.patchNames.begin() + 2);
        ASSERT_TRUE(other.syncLibrary());
    }
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    press(B::kPaste);  // into the category the other instance changed
    ASSERT_EQ(patchNamesOf(g, 0).size(), 6u);
    newAlerts();
    press(B::kOk);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Another instance changed the patch library while you edited it."});
    ASSERT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "D", "E"}));
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 1);
    press(B::kUp);
    press(B::kOk);
    ASSERT_EQ(man()->getPopupCtrl(), nullptr);
    std::string text, marked;
    ASSERT_TRUE(readClipboard(*library(), text, marked));
    EXPECT_EQ(marked, cutId);
}

// Edits that leave the patch playing where it was: after OK the panel's
// group and category plates and their menus show the library as written.
// Only the patch menu was rebuilt, so a renamed group or category kept its
// old name, and a menu of moved groups chose by the old order.
TEST_F(PatchManager, OkShowsTheEditedGroupsAndCategoriesOnThePanel)
{
    using panel_layout::kCategoryMenuRect;
    using panel_layout::kGroupMenuRect;
    struct Case {
        const char* edit;
        std::function<void(int group)> act;
    };
    auto rename = [&](const char* name) {
        press(B::kRename);
        type(dialog()->renameDialog()->nameEditor(), name);
        click(dialog()->renameDialog()->okButton());
    };
    const Case cases[] = {
        {"group renamed", [&](int g) { clickRow(dialog()->groupsList(), g); rename("Group Renamed"); }},
        {"category renamed",
         [&](int g) {
             clickRow(dialog()->groupsList(), g);
             clickRow(dialog()->categoriesList(), 0);
             rename("Category Renamed");
         }},
        {"group up", [&](int g) { clickRow(dialog()->groupsList(), g); press(B::kUp); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        auto* lib = library();
        const int g = addFiveWithCPlaying(c.edit);
        idle();
        open();
        c.act(g);
        press(B::kOk);
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);
        idle();
        ASSERT_EQ(lib->getCurrentPatch()->patchName, "C");
        EXPECT_EQ(plateAt(kGroupMenuRect)->getItems(), lib->groupNames);
        EXPECT_EQ(plateText(kGroupMenuRect), lib->groupNames[std::size_t(lib->getCurrentGroup())]);
        EXPECT_EQ(plateAt(kCategoryMenuRect)->getItems(), lib->getCurrentCategoryNames());
        EXPECT_EQ(plateText(kCategoryMenuRect), lib->getCurrentCategoryNames()[std::size_t(lib->getCurrentCategory())]);
    }
}

TEST_F(PatchManager, RefusalsAndQuestionsSayWhy)
{
    const int g = makeOrderGroup();
    const int groups = int(library()->groups.size());
    struct Case {
        const char* what;
        std::function<void()> select;
        B button;
        bool answer;
        std::vector<std::string> alerts;
    };
    auto allGroups = [&] {
        clickRow(dialog()->groupsList(), 0);
        clickRow(dialog()->groupsList(), groups - 1, shiftKey);
    };
    auto allCategoriesOfOrder = [&] {
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
    };
    auto twoPatches = [&] {
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        clickRow(dialog()->patchesList(), 3);
        clickRow(dialog()->patchesList(), 1, shiftKey);
    };
    const std::string groupCut = "This Group selection cannot be CUT because you MUST Have at least one Group.";
    const std::string groupDelete = "This Group selection cannot be deleted because you MUST Have at least one Group.";
    const std::string categoryCut = "This Category selection cannot be CUT because a Group MUST Have at least one "
                                    "Category. You can however delete the Group.";
    const std::string categoryDelete = "This Category selection cannot be deleted because a Group MUST Have at least "
                                       "one Category. You can however delete the Group.";
    const Case cases[] = {
        {"cut every group", allGroups, B::kCut, true, {groupCut}},
        {"delete every group", allGroups, B::kDelete, true, {groupDelete}},
        {"cut a group's only category", allCategoriesOfOrder, B::kCut, true, {categoryCut}},
        {"delete a group's only category", allCategoriesOfOrder, B::kDelete, true, {categoryDelete}},
        {"delete declined", twoPatches, B::kDelete, false,
         {"Are you sure you want to delete 3 Patches from Category Five of Group Order?", "Deletion Canceled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t groupCount = library()->groups.size();
        open();
        c.select();
        headless()->scriptAlertAnswer(c.answer);
        newAlerts();
        press(c.button);
        EXPECT_EQ(newAlerts(), c.alerts);
        EXPECT_EQ(library()->groups.size(), groupCount);
        EXPECT_EQ(patchNamesOf(g, 0).size(), 5u);
        EXPECT_EQ(man()->getPopupCtrl(), dialog());
        press(B::kCancel);
    }
    // Deleting every patch of a category is allowed and leaves the placeholder.
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 0);
    clickRow(dialog()->patchesList(), 4, shiftKey);
    headless()->scriptAlertAnswer(true);
    press(B::kDelete);
    EXPECT_EQ(dialog()->patchesList()->items(), std::vector<std::string>{"No Patch"});
    press(B::kOk);
    EXPECT_EQ(patchListOf(g, 0), "");
}

TEST_F(PatchManager, ARefusedCutLeavesTheClipboardAsItWas)
{
    const int g = makeOrderGroup();
    const int groups = int(library()->groups.size());
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"every group", [&] {
             clickRow(dialog()->groupsList(), 0);
             clickRow(dialog()->groupsList(), groups - 1, shiftKey);
         }},
        {"a group's only category", [&] {
             clickRow(dialog()->groupsList(), g);
             clickRow(dialog()->categoriesList(), 0);
         }},
    };
    for (const auto& [what, select] : refused) {
        SCOPED_TRACE(what);
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        clickRow(dialog()->patchesList(), 1);
        press(B::kCopy);
        const std::string copied = readWholeFile(clipboardPath(*library()));
        select();
        headless()->scriptAlertAnswer(true);
        press(B::kCut);
        EXPECT_TRUE(readWholeFile(clipboardPath(*library())) == copied);
        EXPECT_EQ(readWholeFile(dataFolder() + "clipboardtype"), "2");
        EXPECT_FALSE(std::filesystem::exists(clipboardCutPath(*library())));
        press(B::kOk);
        // Nothing was cut, so a later copy has nothing to keep aside.
        open();
        clickRow(dialog()->groupsList(), g);
        newAlerts();
        press(B::kCopy);
        EXPECT_EQ(newAlerts(), std::vector<std::string>{});
        press(B::kCancel);
    }
}

TEST_F(PatchManager, ExportAndImportRefuseWhatWouldHarmTheLibrary)
{
    const int g = makeOrderGroup();
    const std::string outside = dataFolder() + "../order.dump";
    const std::string notADump = dataFolder() + "../not-a-dump.txt";
    std::ofstream(notADump) << "hello\n";
    const auto before = folderFiles(dataFolder());
    open();
    clickRow(dialog()->groupsList(), g);
    // Inside the data folder: refused, nothing written.
    headless()->scriptFilePanelAnswer(dataFolder() + "0/export.dump");
    newAlerts();
    press(B::kExport);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Exports cannot be saved inside the patch library's folder."});
    EXPECT_EQ(folderFiles(dataFolder()), before);
    // Elsewhere: a dump of the group.
    headless()->scriptFilePanelAnswer(outside);
    press(B::kExport);
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_NE(readWholeFile(outside).find("Order"), std::string::npos);
    // A file that is not a dump: told, nothing added.
    const std::size_t groups = library()->groups.size();
    headless()->scriptFilePanelAnswer(notADump);
    press(B::kImport);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Nothing was imported."});
    EXPECT_EQ(library()->groups.size(), groups);
    // The dump: one more group, on disk after OK.
    headless()->scriptFilePanelAnswer(outside);
    press(B::kImport);
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(library()->groups.size(), groups + 1);
    press(B::kOk);
    // The imported group ("Order" again, made unique) is the last line of the group list on disk.
    const std::string imported = library()->groupNames.back();
    EXPECT_NE(imported, "Order");
    EXPECT_EQ(imported.rfind("Order", 0), 0u);
    const std::string groupList = readWholeFile(dataFolder() + "groupList");
    EXPECT_EQ(groupList.substr(groupList.size() - imported.size() - 1), imported + "\n");
    EXPECT_EQ(library()->groups.size(), groups + 1);
    std::filesystem::remove(outside);
    std::filesystem::remove(notADump);
}

// A refused name closed the rename dialog, and the name had to be typed
// again; one with characters the library's text cannot hold was stored with
// '?' in their place.
TEST_F(PatchManager, ARefusedNameStaysInTheOpenRenameDialogAndChangesNothing)
{
    const int g = makeOrderGroup();
    const auto files = folderFiles(dataFolder());
    // Too long, also where a short read of the field would have seen only "B".
    const std::string tooLong(QYXPatchManagerInternal::kPathLength + 1, 'n');
    const std::string padded = "B" + std::string(QYXPatchManagerInternal::kPathLength, ' ') + "x";
    const struct {
        dump_level level;
        std::string typed;
        const char* detail;  // a part of the alert's detail
    } cases[] = {
        {DUMP_LEVEL_PATCHES, "", "blank"},
        {DUMP_LEVEL_PATCHES, "   ", "blank"},
        {DUMP_LEVEL_PATCHES, "Line\nBreak", "control characters"},
        {DUMP_LEVEL_PATCHES, tooLong, "longer than"},
        {DUMP_LEVEL_PATCHES, padded, "longer than"},
        {DUMP_LEVEL_PATCHES, "Snow \xE2\x98\x83 Pad", "cannot be stored"},
        {DUMP_LEVEL_CATEGORIES, "  ", "blank"},
        {DUMP_LEVEL_GROUPS, "Snow \xE2\x98\x83", "cannot be stored"},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 20));
        clickRow(dialog()->groupsList(), c.level == DUMP_LEVEL_GROUPS ? int(library()->groups.size()) - 1 : g);
        if (c.level != DUMP_LEVEL_GROUPS)
            clickRow(dialog()->categoriesList(), 0);
        if (c.level == DUMP_LEVEL_PATCHES)
            clickRow(dialog()->patchesList(), 0);
        press(B::kRename);
        QYXRenameInternal* rename = dialog()->renameDialog();
        ASSERT_EQ(dialog()->getPopupChild(), rename);
        type(rename->nameEditor(), c.typed);
        newAlerts();
        click(rename->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{"The name was not changed."});
        EXPECT_NE(headless()->alertsShown().back().detail.find(c.detail), std::string::npos)
            << headless()->alertsShown().back().detail;
        // Still open, with the name as typed, over the open patch manager.
        EXPECT_EQ(dialog()->getPopupChild(), rename);
        EXPECT_EQ(man()->getPopupCtrl(), dialog());
        EXPECT_EQ(headless()->textField(rename->nameEditor()->getFieldSlot()).text, c.typed);
        EXPECT_EQ(patchNamesOf(g, 0)[0], "A");
        EXPECT_EQ(library()->groups[std::size_t(g)]->categoryNames[0], "Five");
        EXPECT_EQ(library()->groupNames.back(), "Order");
        click(rename->cancelButton());
        EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    }
    press(B::kOk);
    const auto after = folderFiles(dataFolder());
    for (const auto& [file, bytes] : files)
        if (file != ".libraryLock") {
            const auto found = after.find(file);
            EXPECT_TRUE(found != after.end() && found->second == bytes) << file;
        }

    // Corrected in place, the name is taken.
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 0);
    press(B::kRename);
    type(dialog()->renameDialog()->nameEditor(), " ");
    click(dialog()->renameDialog()->okButton());
    ASSERT_EQ(dialog()->getPopupChild(), dialog()->renameDialog());
    type(dialog()->renameDialog()->nameEditor(), "a");
    newAlerts();
    click(dialog()->renameDialog()->okButton());
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    press(B::kOk);
    EXPECT_EQ(patchListOf(g, 0), "a\nB\nC\nD\nE\n");
}

TEST_F(PatchManager, ThePlaceholderChangesNothing)
{
    const int g = makeOrderGroup();
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 0);
    // An empty category lists only its placeholder, which is no patch.
    headless()->scriptAlertAnswer(true);
    clickRow(dialog()->patchesList(), 0);
    clickRow(dialog()->patchesList(), 4, shiftKey);
    press(B::kDelete);
    clickRow(dialog()->patchesList(), 0);  // "No Patch"
    const std::string clipboard = readWholeFile(dataFolder() + "clipboard");
    newAlerts();
    for (B b : {B::kCut, B::kCopy, B::kDelete, B::kRename, B::kUp, B::kDown})
        press(b);
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    EXPECT_EQ(readWholeFile(dataFolder() + "clipboard"), clipboard);
    EXPECT_EQ(dialog()->patchesList()->items(), std::vector<std::string>{"No Patch"});
    press(B::kCancel);
    EXPECT_EQ(patchNamesOf(g, 0).size(), 5u);
}

TEST_F(PatchManager, RenameStartsFromTheItemsOwnNameNotItsListLabel)
{
    const int g = makeOrderGroup();
    // A patch with a MIDI program is listed as "1: Duo Lead".
    ASSERT_NE(library()->createEmptyPatch("Duo Lead", "", "", "", 0, 0), nullptr);
    ASSERT_TRUE(library()->syncLibrary());
    library()->groups[std::size_t(g)]->buildMidiPatchIndex();
    ASSERT_EQ(patchNamesOf(g, 0).back(), "1: Duo Lead");
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 5);
    press(B::kRename);
    ASSERT_EQ(dialog()->getPopupChild(), dialog()->renameDialog());
    EXPECT_EQ(dialog()->renameDialog()->nameEditor()->text(), "Duo Lead");
    click(dialog()->renameDialog()->okButton());  // no edit
    QYXUKTMk7Patch* patch = library()->groups[std::size_t(g)]->categories[0]->patches.back().get();
    EXPECT_EQ(patch->patchName, "Duo Lead");
    EXPECT_EQ(patchNamesOf(g, 0).back(), "1: Duo Lead");
    EXPECT_EQ(dialog()->patchesList()->items().back(), "1: Duo Lead");
    press(B::kOk);
    EXPECT_EQ(patchListOf(g, 0), "A\nB\nC\nD\nE\nDuo Lead\n");
    EXPECT_NE(readWholeFile(patch->filePath()).find("Duo Lead"), std::string::npos);
    EXPECT_EQ(readWholeFile(patch->filePath()).find("1: Duo Lead"), std::string::npos);
}

TEST_F(PatchManager, QuestionsSayWhenALockedPatchWouldBeDeletedOrRenamed)
{
    const int g = makeOrderGroup();
    library()->groups[std::size_t(g)]->categories[0]->patches[1]->locked = 1;  // B
    auto selectPatches = [&](std::vector<int> rows) {
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        for (std::size_t i = 0; i < rows.size(); ++i)
            clickRow(dialog()->patchesList(), rows[i], i ? int(cmdKey) : 0);
    };
    open();
    // Delete, declined: the question names the locked patch.
    selectPatches({0, 1});
    headless()->scriptAlertAnswer(false);
    newAlerts();
    press(B::kDelete);
    EXPECT_EQ(newAlerts(), (std::vector<std::string>{"Are you sure you want to delete 2 Patches from Category Five of "
                                                     "Group Order? Patch 'B' is locked.",
                                                     "Deletion Canceled"}));
    // Deleting the whole group asks the same way.
    clickRow(dialog()->groupsList(), g);
    headless()->scriptAlertAnswer(false);
    press(B::kDelete);
    EXPECT_EQ(newAlerts().front(), "Are you sure you want to delete Group Order? Patch 'B' is locked.");
    // An unlocked patch is asked about as before.
    selectPatches({2});
    headless()->scriptAlertAnswer(false);
    press(B::kDelete);
    EXPECT_EQ(newAlerts().front(), "Are you sure you want to delete 1 Patch from Category Five of Group Order?");
    // Rename of the locked patch asks first; declined, no rename dialog.
    selectPatches({1});
    headless()->scriptAlertAnswer(false);
    press(B::kRename);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Patch 'B' is locked. Do you want to rename it?"});
    EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    headless()->scriptAlertAnswer(true);
    press(B::kRename);
    EXPECT_EQ(newAlerts().size(), 1u);
    ASSERT_EQ(dialog()->getPopupChild(), dialog()->renameDialog());
    click(dialog()->renameDialog()->cancelButton());
    // Rename of an unlocked patch asks nothing.
    selectPatches({2});
    press(B::kRename);
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(dialog()->getPopupChild(), dialog()->renameDialog());
    click(dialog()->renameDialog()->cancelButton());
    press(B::kCancel);
    EXPECT_EQ(patchNamesOf(g, 0).size(), 5u);
}

// Names are held in Mac Roman; the alerts take UTF-8. An accented name went
// into the question as its Mac Roman bytes, which the desktop cannot show.
TEST_F(PatchManager, QuestionsShowAccentedNamesAsTheyRead)
{
    // "Café", "Bläser", "Crème"
    QYXUKTMk7Patch* patch = openOnANewPatch("Caf\x8E", "Bl\x8Aser", "Cr\x8Fme");
    ASSERT_NE(patch, nullptr);
    patch->locked = 1;
    headless()->scriptAlertAnswer(false);
    newAlerts();
    press(B::kDelete);
    EXPECT_EQ(newAlerts().front(), "Are you sure you want to delete 1 Patch from Category Bl\xC3\xA4ser of Group "
                                   "Caf\xC3\xA9? Patch 'Cr\xC3\xA8me' is locked.");
    headless()->scriptAlertAnswer(false);
    press(B::kRename);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Patch 'Cr\xC3\xA8me' is locked. Do you want to rename it?"});
    press(B::kCancel);
}

// Names may be 1000 characters (Rename's limit); the delete question was cut
// at 1200 bytes, before the group it names.
TEST_F(PatchManager, TheDeleteQuestionNamesLongNamesWhole)
{
    const std::string group(1000, 'G'), category(1000, 'C');
    ASSERT_NE(openOnANewPatch(group, category, "P"), nullptr);
    headless()->scriptAlertAnswer(false);
    newAlerts();
    press(B::kDelete);
    EXPECT_EQ(newAlerts().front(),
              "Are you sure you want to delete 1 Patch from Category " + category + " of Group " + group + "?");
    press(B::kCancel);
}

TEST_F(PatchManager, ExportAsksBeforeReplacingAFile)
{
    const int g = makeOrderGroup();
    const std::string target = dataFolder() + "../existing.dump";
    std::ofstream(target) << "keep me\n";
    open();
    clickRow(dialog()->groupsList(), g);
    headless()->scriptFilePanelAnswer(target);
    headless()->scriptAlertAnswer(false);
    newAlerts();
    press(B::kExport);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Replace \"existing.dump\"?"});
    EXPECT_EQ(readWholeFile(target), "keep me\n");
    headless()->scriptFilePanelAnswer(target);
    headless()->scriptAlertAnswer(true);
    press(B::kExport);
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Replace \"existing.dump\"?"});
    EXPECT_NE(readWholeFile(target).find("Order"), std::string::npos);
    press(B::kCancel);
    std::filesystem::remove(target);
}

// Export replaced whatever stood at the chosen name by rename: a link chosen
// in the panel lost its target's update (the link itself became a file), a
// pipe or a device node became a regular file once Replace was confirmed,
// and a private file came back readable by everyone.
TEST_F(PatchManager, ExportWritesOnlyFilesAndKeepsWhatTheNameStoodFor)
{
    namespace fs = std::filesystem;
    const int g = makeOrderGroup();
    const std::string place = dataFolder() + "../export targets/";
    fs::remove_all(place);
    fs::create_directories(place + "a folder");
    std::ofstream(place + "real.dump") << "old\n";
    fs::create_symlink("real.dump", place + "link.dump");
    ASSERT_EQ(::mkfifo((place + "pipe").c_str(), 0600), 0);
    std::ofstream(place + "private.dump") << "old\n";
    fs::permissions(place + "private.dump", fs::perms::owner_read | fs::perms::owner_write);
    const std::string refused = "The export cannot be saved there.";
    const struct {
        const char* chosen;
        std::vector<std::string> alerts;  // a Replace question is answered OK
        const char* written;              // the file that must now hold the dump, or null
        fs::file_type standsAs;           // what the chosen name is afterwards
    } cases[] = {
        {"link.dump", {"Replace \"link.dump\"?"}, "real.dump", fs::file_type::symlink},
        {"a folder", {refused}, nullptr, fs::file_type::directory},
        {"a folder/", {refused}, nullptr, fs::file_type::directory},
        {"pipe", {refused}, nullptr, fs::file_type::fifo},
        {"private.dump", {"Replace \"private.dump\"?"}, "private.dump", fs::file_type::regular},
    };
    open();
    clickRow(dialog()->groupsList(), g);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        newAlerts();
        headless()->scriptFilePanelAnswer(place + c.chosen);
        headless()->scriptAlertAnswer(true);
        press(B::kExport);
        EXPECT_EQ(newAlerts(), c.alerts);
        EXPECT_EQ(fs::symlink_status(place + c.chosen).type(), c.standsAs);
        if (c.written) {
            EXPECT_NE(readWholeFile(place + c.written).find("Order"), std::string::npos);
        }
    }
    EXPECT_EQ(fs::status(place + "private.dump").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(place + "a folder"));
    press(B::kCancel);
    fs::remove_all(place);
}

// The chosen paths are bytes, not always UTF-8 (a file named on a Latin-1
// disk): the alerts quoted them as they were, and the alert tools take UTF-8
// only. Such bytes are shown as U+FFFD.
TEST_F(PatchManager, AlertsShowPathsThatAreNotUtf8AsReplacementCharacters)
{
    const int g = makeOrderGroup();
    const std::string elsewhere = dataFolder() + "../";
    const std::string notADump = elsewhere + "b\xE4" "d import.txt";
    const std::string existing = elsewhere + "r\xE9place.dump";
    const std::string unwritable = elsewhere + "no such \xFF folder/out.dump";
    std::ofstream(notADump) << "hello\n";
    std::ofstream(existing) << "keep me\n";
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        B button;
        std::string path;
        std::string message;
        std::string quoted;  // the path's part as the alert must show it
    } cases[] = {
        {"import", B::kImport, notADump, "Nothing was imported.", "b" + replacement + "d import.txt"},
        {"replace", B::kExport, existing, "Replace \"r" + replacement + "place.dump\"?", "r" + replacement + "place.dump"},
        {"export", B::kExport, unwritable, "The export file could not be written.",
         "no such " + replacement + " folder/out.dump"},
    };
    open();
    clickRow(dialog()->groupsList(), g);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        headless()->scriptFilePanelAnswer(c.path);
        headless()->scriptAlertAnswer(false);
        const std::size_t shown = headless()->alertsShown().size();
        press(c.button);
        ASSERT_EQ(headless()->alertsShown().size(), shown + 1);
        const auto& alert = headless()->alertsShown().back();
        EXPECT_TRUE(isValidUtf8(alert.message));
        EXPECT_TRUE(isValidUtf8(alert.detail));
        EXPECT_EQ(alert.message, c.message);
        EXPECT_NE((alert.message + alert.detail).find(c.quoted), std::string::npos) << alert.detail;
    }
    EXPECT_EQ(readWholeFile(existing), "keep me\n");
    press(B::kCancel);
    std::filesystem::remove(notADump);
    std::filesystem::remove(existing);
}

// The lists opened where they were last scrolled: the playing patch far down
// a long category was selected but out of sight.
TEST_F(PatchManager, OpeningScrollsEachListToItsSelection)
{
    auto* lib = library();
    ASSERT_EQ(lib->addEmptyGroup("Long", "Forty"), 1);
    const int g = int(lib->groups.size()) - 1;
    lib->setCurrentGroup(g);
    lib->setCurrentCategory(0);
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(lib->createEmptyPatch("Patch " + std::to_string(i + 1), "", "", "", 0, -1), nullptr);
    ASSERT_TRUE(lib->syncLibrary());
    QYXTextList* patches = dialog()->patchesList();
    const struct {
        int current;
        float scrolledTo;  // where the list was left
    } cases[] = {{35, 0.0f}, {39, 0.0f}, {0, 1.0f}, {20, 1.0f}, {13, 0.0f}, {12, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        lib->setCurrentGroup(g);
        lib->setCurrentCategory(0);
        lib->setCurrentPatchIndex(c.current);
        patches->setListScrollPosition(c.scrolledTo);
        open();
        ASSERT_EQ(patches->getSelection(), std::vector<int>{c.current});
        EXPECT_LE(patches->firstRow(), c.current);
        EXPECT_LT(c.current, patches->firstRow() + patches->visibleRows());
        // A row already in view does not move the list.
        if (c.current == 12) {
            EXPECT_EQ(patches->getListScrollPosition(), 0.0f);
        }
        if (c.current == 35)
            screenshot("patch-manager-far-patch");
        // The groups list shows the group too.
        QYXTextList* groups = dialog()->groupsList();
        EXPECT_LE(groups->firstRow(), g);
        EXPECT_LT(g, groups->firstRow() + groups->visibleRows());
        press(B::kCancel);
    }
}

TEST_F(PatchManager, ClosingTheEditorUnderThePatchManagerIsItsCancel)
{
    const int g = makeOrderGroup();
    const auto before = folderFiles(dataFolder());
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 4);
    press(B::kUp);
    press(B::kUp);
    closeEditor();
    // The abandoned order is gone from memory: a later OK writes nothing of it.
    EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    openEditor();
    redrawAll();
    open();
    press(B::kOk);
    EXPECT_EQ(patchListOf(g, 0), "A\nB\nC\nD\nE\n");
    EXPECT_EQ(folderFiles(dataFolder()), before);
}

// A failed OK (a full disk, a folder made read-only) keeps the edits in the
// dialog for another OK. Closing the editor then asked, over no editor,
// whether to discard them, and any answer but OK (no desktop tool to ask
// with answers Cancel) left them in the library in memory as if confirmed:
// the next write of the library put them on disk.
TEST_F(PatchManager, ClosingTheEditorAfterAFailedOkDiscardsTheEdits)
{
    const int g = makeOrderGroup();
    const std::string dFile = library()->groups[std::size_t(g)]->categories[0]->folder() + "/3.qyx";
    const std::string dText = readWholeFile(dFile);
    open();
    clickRow(dialog()->groupsList(), g);
    clickRow(dialog()->categoriesList(), 0);
    clickRow(dialog()->patchesList(), 4);
    press(B::kUp);  // E into D's file
    // A folder where D's file was: the write fails before anything is replaced.
    std::filesystem::remove(dFile);
    std::filesystem::create_directory(dFile);
    newAlerts();
    press(B::kOk);
    ASSERT_EQ(newAlerts(), std::vector<std::string>{"The patch library could not be written."});
    ASSERT_EQ(man()->getPopupCtrl(), dialog());
    std::filesystem::remove(dFile);
    std::ofstream(dFile, std::ios::binary) << dText;
    closeEditor();
    EXPECT_FALSE(library()->hasUnsavedTree());
    EXPECT_EQ(patchNamesOf(g, 0), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_TRUE(library()->syncLibrary());
    EXPECT_EQ(patchListOf(g, 0), "A\nB\nC\nD\nE\n");
}

// Renaming the patch that plays renames the sound: the host's program name,
// the plate and the saved state carry the new name once OK wrote it, and the
// host is told once. Another patch renamed, Cancel, or a sound that is not
// the patch's (the reset patch) keep the name the sound had.
TEST_F(PatchManager, RenamingThePatchPlayingRenamesTheSound)
{
    struct Case {
        const char* group;
        int row;        // the patch renamed (C plays, at row 2)
        bool edited;    // a knob moved since C was loaded
        bool reset;     // the reset patch loaded instead
        B close;
        const char* sound;  // the name the sound goes by afterwards
    };
    const Case cases[] = {
        {"Playing", 2, false, false, B::kOk, "C renamed"},
        {"Playing edited", 2, true, false, B::kOk, "C renamed"},
        {"Another", 1, false, false, B::kOk, "C"},
        {"Cancelled", 2, false, false, B::kCancel, "C"},
        {"Reset plays", 2, false, true, B::kOk, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const int g = addFiveWithCPlaying(c.group);
        if (c.edited)
            plugin->setParameterDenormal(3, 0.123f);
        if (c.reset)
            plugin->LoadPatch(1, true);
        const std::string before = plugin->getLoadedName();
        idle();
        const std::string plateBefore = plateText(panel_layout::kPatchMenuRect);
        const int updates = hostRecord().displayUpdates;
        open();
        clickRow(dialog()->groupsList(), g);
        clickRow(dialog()->categoriesList(), 0);
        clickRow(dialog()->patchesList(), c.row);
        press(B::kRename);
        type(dialog()->renameDialog()->nameEditor(), std::string(1, char('A' + c.row)) + " renamed");
        click(dialog()->renameDialog()->okButton());
        press(c.close);
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);
        EXPECT_TRUE(newAlerts().empty());
        idle();
        const std::string sound = c.sound ? c.sound : before;
        const bool renamed = sound != before;
        EXPECT_EQ(plugin->getLoadedName(), sound);
        char programName[kVstMaxProgNameLen] = {};
        dispatch(effGetProgramName, 0, 0, programName);
        EXPECT_STREQ(programName, sound.c_str());
        EXPECT_EQ(hostRecord().displayUpdates, updates + (renamed ? 1 : 0));
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        ASSERT_TRUE(data && size > 0);
        EXPECT_NE(std::string(static_cast<const char*>(data), std::size_t(size)).find("PatchName = " + sound + "\n"),
                  std::string::npos);
        EXPECT_EQ(plateText(panel_layout::kPatchMenuRect), renamed ? sound : plateBefore);
        idle();
        EXPECT_EQ(hostRecord().displayUpdates, updates + (renamed ? 1 : 0)) << "told once";
    }
}

// A file manager or a text editor changes the library while the editor is
// open, the patch manager closed: the idle step takes it in, so the menus,
// the plate and the next patch load show what is on disk.
TEST_F(PatchManager, TheIdleStepShowsWhatAnotherProgramChanged)
{
    auto* lib = library();
    lib->outsideCheckInterval = {};
    const int g = addFiveWithCPlaying("By Hand");
    idle();
    const std::string folder = dataFolder() + std::to_string(g) + "/0/";
    ASSERT_EQ(readWholeFile(folder + "patchList"), "A\nB\nC\nD\nE\n");
    {
        std::ofstream(folder + "5.qyx", std::ios::binary) << "1 : mvol = 0.3\n4 : PatchName = Copied\n";
        std::ofstream(folder + "patchList", std::ios::binary) << "A\nB\nC\nD\nE\nCopied\n";
        std::ofstream(folder + "1.qyx", std::ios::binary) << "1 : mvol = 0.4\n4 : PatchName = B edited\n";
    }
    idle();
    const auto& patches = lib->groups[std::size_t(g)]->categories[0]->patches;
    ASSERT_EQ(patches.size(), 6u);
    EXPECT_EQ(patches[5]->patchName, "Copied");
    EXPECT_EQ(patches[1]->patchName, "B edited");
    EXPECT_EQ(plateText(panel_layout::kPatchMenuRect), "C");
    EXPECT_EQ(plateAt(panel_layout::kPatchMenuRect)->getItems(),
              (std::vector<std::string>{"A", "B", "C", "D", "E", "Copied"}));
    EXPECT_EQ(lib->loadedPatchKind, LOADED_CURRENT_PATCH) << "C still plays";
    lib->setCurrentPatchIndex(5);
    plugin->LoadPatch(0, true);
    EXPECT_EQ(plugin->getLoadedName(), "Copied");
}
