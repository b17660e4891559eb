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
