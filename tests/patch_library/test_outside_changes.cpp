// Other programs changing the data folder while an instance has it open: a
// file manager copying patches in, a text editor saving a patch, a sync tool
// replacing files. The next write of the instance must keep their changes.

#include "library_test_support.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace library_test;

// Names of their own: the test sources are built as one unit.
namespace {

constexpr std::uint32_t kVolumeTag = 0x6D766F6C;  // "mvol"

double volumeOf(const QYXUKTMk7Patch& patch)
{
    for (const item_setting& item : patch.items)
        if (std::string(item.tag, 4) == "mvol")
            return item.realValue;
    return -1.0;
}

std::string marked(const std::string& name, double marker)
{
    return name + "=" + std::to_string(marker);
}

// "name=marker" for every patch of group 0, category 0, read from disk anew.
std::vector<std::string> categoryOnDisk(const std::string& root)
{
    QYXUKTMk7PatchLibrary reread(root, '/');
    std::vector<std::string> out;
    if (reread.groups.empty() || reread.groups[0]->categories.empty())
        return out;
    for (auto& patch : reread.groups[0]->categories[0]->patches)
        out.push_back(marked(patch->patchName, volumeOf(*patch)));
    return out;
}

// A patch as a person would type it: a name and a master volume.
std::string typedPatch(const std::string& name, double marker)
{
    return "1 : mvol = " + std::to_string(marker) + "\n4 : PatchName = " + name + "\n";
}

class OutsideChanges : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        QYXUKTMk7PatchLibrary library(root, '/');
        ASSERT_EQ(library.addEmptyGroup("Group", "Category"), 1);
        library.setCurrentGroup(0);
        for (int i = 0; i < 3; ++i) {
            QYXUKTMk7Patch* patch = library.createEmptyPatch("Start " + std::to_string(i), "", "", "", 0, -1);
            ASSERT_NE(patch, nullptr);
            patch->updateItemSetting(ITEM_REAL, kVolumeTag, 0, 0.5 + 0.01 * i, 0);
            ASSERT_TRUE(library.syncLibrary());
        }
    }
};

}  // namespace

// The instance reads the library, something else changes the folder, then
// the instance writes: what the other program did must still be on disk.
TEST_F(OutsideChanges, TheNextWriteKeepsWhatAnotherProgramDid)
{
    using Step = std::function<void(const std::string& root)>;
    using Action = std::function<bool(QYXUKTMk7PatchLibrary&)>;

    const Step copyIn = [](const std::string& root) {
        writeFile(root + "0/0/3.qyx", typedPatch("Copied", 0.8));
        writeFile(root + "0/0/patchList", readFile(root + "0/0/patchList") + "Copied\n");
    };
    const Step editSecond = [](const std::string& root) {
        writeFile(root + "0/0/1.qyx", typedPatch("Start 1", 0.81));
    };
    const Step editThird = [](const std::string& root) {
        writeFile(root + "0/0/2.qyx", typedPatch("Start 2", 0.82));
    };
    // A sync tool between deleting a file and putting its new copy down.
    const Step secondMissing = [](const std::string& root) { ::unlink((root + "0/0/1.qyx").c_str()); };
    const Step listMissing = [](const std::string& root) { ::unlink((root + "0/0/patchList").c_str()); };

    const Action saveAsNew = [](QYXUKTMk7PatchLibrary& library) {
        QYXUKTMk7Patch* patch = library.createEmptyPatch("New", "", "", "", 0, -1);
        if (!patch)
            return false;
        patch->updateItemSetting(ITEM_REAL, kVolumeTag, 0, 0.9, 0);
        return library.syncLibrary();
    };
    const Action swapFirstTwo = [](QYXUKTMk7PatchLibrary& library) {
        QYXUKTMk7Category& category = *library.groups[0]->categories[0];
        std::swap(category.patches[0], category.patches[1]);
        std::swap(category.patchNames[0], category.patchNames[1]);
        category.setDirty(1);
        return library.syncLibrary();
    };
    const Action deleteFirst = [](QYXUKTMk7PatchLibrary& library) {
        QYXUKTMk7Category& category = *library.groups[0]->categories[0];
        category.patches.erase(category.patches.begin());
        category.patchNames.erase(category.patchNames.begin());
        category.setDirty(1);
        return library.syncLibrary();
    };
    // The panel's Save on the third patch.
    const Action saveThird = [](QYXUKTMk7PatchLibrary& library) {
        library.setCurrentPatchIndex(2);
        library.getCurrentPatch()->updateItemSetting(ITEM_REAL, kVolumeTag, 0, 0.92, 0);
        return library.syncLibrary();
    };

    const std::string s0 = marked("Start 0", 0.50), s1 = marked("Start 1", 0.51), s2 = marked("Start 2", 0.52);
    struct Case {
        const char* what;
        Step outside;
        Action action;
        std::vector<std::string> expected;  // in list order
    };
    const Case cases[] = {
        {"patch copied in, then Save As", copyIn, saveAsNew,
         {s0, s1, s2, marked("Copied", 0.8), marked("New", 0.9)}},
        {"patch copied in, then a reorder", copyIn, swapFirstTwo, {s1, s0, s2, marked("Copied", 0.8)}},
        {"patch copied in, then a delete", copyIn, deleteFirst, {s1, s2, marked("Copied", 0.8)}},
        {"patch edited, then a reorder", editSecond, swapFirstTwo, {marked("Start 1", 0.81), s0, s2}},
        {"patch edited, then a delete before it", editSecond, deleteFirst, {marked("Start 1", 0.81), s2}},
        {"patch edited, then Save of another", editSecond, saveThird,
         {s0, marked("Start 1", 0.81), marked("Start 2", 0.92)}},
        {"patch edited, then Save of the same patch", editThird, saveThird,
         {s0, s1, marked("Start 2", 0.92)}},
        {"patch file missing for a moment, then a reorder", secondMissing, swapFirstTwo, {s1, s0, s2}},
        {"patch list missing for a moment, then Save As", listMissing, saveAsNew,
         {s0, s1, s2, marked("New", 0.9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        QYXUKTMk7PatchLibrary library(root, '/');
        library.setCurrentGroup(0);
        c.outside(root);
        EXPECT_TRUE(c.action(library)) << "the write went through";
        EXPECT_EQ(categoryOnDisk(root), c.expected);
    }
}

// Files saved by a text editor: line ends of any kind, a byte-order mark,
// blanks at line ends, no last line end. They read as the plug-in's own.
TEST_F(OutsideChanges, HandEditedFilesReadAsTheirText)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string patch;  // patch 1's file
        std::string list;   // the category's patchList
        std::string groups = "Group\n";
    };
    const Case cases[] = {
        {"LF", "1 : mvol = 0.77\n4 : PatchName = Edited\n7 : PatchNotes = n\n", "A\nB\nC\n"},
        {"CRLF", "1 : mvol = 0.77\r\n4 : PatchName = Edited\r\n7 : PatchNotes = n\r\n", "A\r\nB\r\nC\r\n"},
        {"CR", "1 : mvol = 0.77\r4 : PatchName = Edited\r7 : PatchNotes = n\r", "A\rB\rC\r"},
        {"byte-order mark, LF", bom + "1 : mvol = 0.77\n4 : PatchName = Edited\n7 : PatchNotes = n\n",
         bom + "A\nB\nC\n", bom + "Group\n"},
        {"byte-order mark, CRLF", bom + "1 : mvol = 0.77\r\n4 : PatchName = Edited\r\n7 : PatchNotes = n\r\n",
         bom + "A\r\nB\r\nC\r\n", bom + "Group\r\n"},
        {"trailing blanks, no last line end", "1 : mvol = 0.77  \t\n4 : PatchName = Edited \n7 : PatchNotes = n ",
         "A  \nB\t\nC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(root + "0/0/1.qyx", c.patch);
        writeFile(root + "0/0/patchList", c.list);
        writeFile(root + "groupList", c.groups);
        QYXUKTMk7PatchLibrary library(root, '/');
        EXPECT_EQ(library.groupNames, (std::vector<std::string>{"Group"}));
        ASSERT_EQ(library.groups.size(), 1u);
        QYXUKTMk7Category& category = *library.groups[0]->categories[0];
        EXPECT_EQ(category.patchNames, (std::vector<std::string>{"A", "B", "C"}));
        ASSERT_EQ(category.patches.size(), 3u);
        const QYXUKTMk7Patch& edited = *category.patches[1];
        EXPECT_EQ(edited.patchName, "Edited");
        EXPECT_EQ(edited.patchNotes, "n");
        EXPECT_DOUBLE_EQ(volumeOf(edited), 0.77);
        EXPECT_EQ(edited.items.size(), 1u) << "one master volume, none added";
        // Written back in the plug-in's own form.
        category.setDirty(1);
        ASSERT_TRUE(library.syncLibrary());
        EXPECT_EQ(readFile(root + "0/0/patchList"), "Start 0\nEdited\nStart 2\n");
        EXPECT_EQ(readFile(root + "0/0/1.qyx").rfind("1 : mvol = 0.77", 0), 0u);
    }
}

namespace {

// "name=marker" for every patch of group 0, category 0, as the instance
// holds them in memory.
std::vector<std::string> categoryInMemory(const QYXUKTMk7PatchLibrary& library)
{
    std::vector<std::string> out;
    for (auto& patch : library.groups[0]->categories[0]->patches)
        out.push_back(marked(patch->patchName, volumeOf(*patch)));
    return out;
}

// A file saved as text editors do: a new file renamed over the old one.
void replaceFile(const std::string& path, const std::string& text)
{
    writeFile(path + ".tmp", text);
    ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
}

}  // namespace

// An open editor's idle step takes in what other programs changed, without a
// write or another instance's: the menus and patch loads see it.
TEST_F(OutsideChanges, TheIdleLookTakesInWhatAnotherProgramDid)
{
    using Step = std::function<void(const std::string& root)>;
    const std::string s0 = marked("Start 0", 0.50), s1 = marked("Start 1", 0.51), s2 = marked("Start 2", 0.52);
    struct Case {
        const char* what;
        Step outside;
        std::vector<std::string> patches;  // group 0, category 0, in memory
        std::vector<std::string> groups;
        std::vector<std::string> categories;  // of group 0
    };
    const std::vector<std::string> oneGroup{"Group"}, oneCategory{"Category"};
    const Case cases[] = {
        {"patch copied in with a file manager",
         [](const std::string& root) {
             writeFile(root + "0/0/3.qyx", typedPatch("Copied", 0.8));
             writeFile(root + "0/0/patchList", readFile(root + "0/0/patchList") + "Copied\n");
         },
         {s0, s1, s2, marked("Copied", 0.8)}, oneGroup, oneCategory},
        {"patch list reordered by hand",
         [](const std::string& root) { writeFile(root + "0/0/patchList", "Start 2\nStart 1\nStart 0\n"); },
         {marked("Start 0", 0.50), s1, marked("Start 2", 0.52)}, oneGroup, oneCategory},
        {"patch file edited in place",
         [](const std::string& root) { writeFile(root + "0/0/1.qyx", typedPatch("Start 1", 0.81)); },
         {s0, marked("Start 1", 0.81), s2}, oneGroup, oneCategory},
        {"patch file saved by renaming a new one over it",
         [](const std::string& root) { replaceFile(root + "0/0/2.qyx", typedPatch("Start 2", 0.82)); },
         {s0, s1, marked("Start 2", 0.82)}, oneGroup, oneCategory},
        {"category renamed in its list",
         [](const std::string& root) { replaceFile(root + "0/catagoryList", "Renamed\n"); },
         {s0, s1, s2}, oneGroup, {"Renamed"}},
        {"group copied in with its folder",
         [](const std::string& root) {
             ASSERT_EQ(::mkdir((root + "1").c_str(), 0777), 0);
             ASSERT_EQ(::mkdir((root + "1/0").c_str(), 0777), 0);
             writeFile(root + "1/catagoryList", "Other\n");
             writeFile(root + "1/0/patchList", "Elsewhere\n");
             writeFile(root + "1/0/0.qyx", typedPatch("Elsewhere", 0.7));
             writeFile(root + "groupList", "Group\nSecond\n");
         },
         {s0, s1, s2}, {"Group", "Second"}, oneCategory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        QYXUKTMk7PatchLibrary library(root, '/');
        library.outsideCheckInterval = {};
        EXPECT_FALSE(library.catchUpIfChangedOnDisk()) << "nothing changed yet";
        c.outside(root);
        EXPECT_TRUE(library.catchUpIfChangedOnDisk());
        EXPECT_EQ(library.groupNames, c.groups);
        EXPECT_EQ(library.groups[0]->categoryNames, c.categories);
        EXPECT_EQ(categoryInMemory(library), c.patches);
        EXPECT_EQ(library.groups[0]->categories[0]->patchNames.size(), c.patches.size());
        EXPECT_FALSE(library.catchUpIfChangedOnDisk()) << "taken in once";
        library.setDirty(1);
        ASSERT_TRUE(library.syncLibrary());
        EXPECT_FALSE(library.catchUpIfChangedOnDisk()) << "its own write is no change";
    }
}

// The look stays cheap and never costs an edit: it waits its interval, leaves
// a tree with unsaved edits alone, and looks at a share of the patch files at
// a time until all were seen.
TEST_F(OutsideChanges, TheIdleLookWaitsAndKeepsEditsHere)
{
    {
        QYXUKTMk7PatchLibrary library(root, '/');
        library.outsideCheckInterval = std::chrono::hours(1);
        EXPECT_FALSE(library.catchUpIfChangedOnDisk());  // the first look
        writeFile(root + "0/0/1.qyx", typedPatch("Start 1", 0.81));
        EXPECT_FALSE(library.catchUpIfChangedOnDisk()) << "looked again before the interval";
        EXPECT_DOUBLE_EQ(volumeOf(*library.groups[0]->categories[0]->patches[1]), 0.51);
    }
    {
        QYXUKTMk7PatchLibrary library(root, '/');
        library.outsideCheckInterval = {};
        QYXUKTMk7Patch& edited = *library.groups[0]->categories[0]->patches[0];
        edited.updateItemSetting(ITEM_REAL, kVolumeTag, 0, 0.99, 0);
        writeFile(root + "0/0/0.qyx", typedPatch("Start 0", 0.83));
        EXPECT_FALSE(library.catchUpIfChangedOnDisk()) << "an unsaved edit here";
        EXPECT_DOUBLE_EQ(volumeOf(edited), 0.99);
        EXPECT_TRUE(edited.dirty);
    }
    {
        QYXUKTMk7PatchLibrary library(root, '/');
        library.outsideCheckInterval = {};
        library.patchStampsPerLook = 1;
        EXPECT_FALSE(library.catchUpIfChangedOnDisk());  // patch 0 seen
        writeFile(root + "0/0/0.qyx", typedPatch("Start 0", 0.84));
        writeFile(root + "0/0/2.qyx", typedPatch("Start 2", 0.85));
        EXPECT_FALSE(library.catchUpIfChangedOnDisk());  // patch 1: unchanged
        EXPECT_TRUE(library.catchUpIfChangedOnDisk());   // patch 2
        EXPECT_EQ(categoryInMemory(library),
                  (std::vector<std::string>{marked("Start 0", 0.84), marked("Start 1", 0.81), marked("Start 2", 0.85)}));
    }
}
