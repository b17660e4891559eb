/*
 * Exercises the patch library against real folders on disk: building the tree, editing it in
 * memory, syncing it back and recovering from interrupted or refused writes. A patch is stored at
 * group/category/patch position, such as 0/1/0.qyx, and its names live in the separate list files
 * groupList, catagoryList and patchList, so a test usually checks both the files and a second
 * library read from the same root. In-memory edits reach the disk once the changed level is marked
 * dirty and syncLibrary runs, while the add and create calls write by themselves. Two helpers
 * provoke failures: a file-size limit and a replaceable rename function.
 */
#include "library_test_support.h"

#include "patch_library/clipboard.h"
#include "patch_library/file_io.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace library_test;

namespace {

// The tests build paths as root + "0/0", so root has to end in a separator.
class LibraryTree : public DataFolderTest {};

// Name and patch text of every patch, in tree order, as a reader sees them.
std::vector<std::string> treeContents(QYXUKTMk7PatchLibrary& library)
{
    // The tree is flattened depth first, so two results can be compared index by index only while
    // both trees have the same shape. Tests that add a patch or lose group names have to allow for
    // that.
    std::vector<std::string> contents;
    for (std::size_t g = 0; g < library.groups.size(); ++g) {
        auto& group = *library.groups[g];
        contents.push_back("group " + library.groupNames[g]);
        for (std::size_t c = 0; c < group.categories.size(); ++c) {
            auto& category = *group.categories[c];
            contents.push_back("category " + group.categoryNames[c]);
            for (auto& patch : category.patches)
                contents.push_back(patch->patchName + "|" + patch->createPatchText());
        }
    }
    return contents;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make exact comparisons
    // with a literal list possible.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LibraryTree, FirstRunBuildsTheTreeFromTheDefaultLibrary)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    EXPECT_EQ(library->testDirty(), 0);
    EXPECT_EQ(readFile(root + "groupList"), "Factory\nUser\n");
    EXPECT_EQ(readFile(root + "0/catagoryList"), "Bass\nLeads\n");
    EXPECT_EQ(readFile(root + "0/0/patchList"), "Warm Bass\nSub\n");
    EXPECT_EQ(readFile(root + "0/1/patchList"), "Lead 1\nLead\n");
    EXPECT_EQ(readFile(root + "1/catagoryList"), "Pads\n");
    EXPECT_EQ(readFile(root + "1/0/patchList"), "Strings\n");
    EXPECT_EQ(readFile(root + "0/0/0.qyx"), fixture("golden_patch.qyx"));
    EXPECT_EQ(filesIn(root + "0/0"), (std::vector<std::string>{"0.qyx", "1.qyx", "patchList"}))
        << "no temporary file is left behind";

    // A second start reads the same tree back from disk.
    QYXUKTMk7PatchLibrary again(root, '/');
    // This compares the library built from the dump with one built purely from the files, so
    // anything the first run held in memory but failed to store shows up here.
    EXPECT_EQ(treeContents(again), treeContents(*library));
    EXPECT_EQ(again.testDirty(), 0);
}

TEST_F(LibraryTree, ListFilesSkipBlankLinesAndTrimNames)
{
    ASSERT_TRUE(std::filesystem::create_directories(root + "0/0"));
    ASSERT_TRUE(std::filesystem::create_directories(root + "1/0"));
    // Only lines with text count towards a position: the blank first line and the two whitespace
    // lines are skipped, "First" becomes group 0 and "Second", which has no newline after it,
    // becomes group 1. Counting raw lines would look for the groups in the wrong folders.
    writeFile(root + "groupList", "\n  First  \r\n\r\n   \nSecond");
    writeFile(root + "0/catagoryList", "\tOnly\t\n");
    writeFile(root + "1/catagoryList", "A\n");
    // "P" is on the third line but is the first non-blank one, so it pairs with 0.qyx.
    writeFile(root + "1/0/patchList", "\n\n  P  \n");
    writeFile(root + "1/0/0.qyx", "1 : mvol = 0.5\n4 : PatchName = From File\n");
    QYXUKTMk7PatchLibrary library(root, '/');
    EXPECT_EQ(library.groupNames, (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(library.groups[0]->categoryNames, (std::vector<std::string>{"Only"}));
    ASSERT_EQ(library.groups[1]->categories[0]->patches.size(), 1u);
    // The two names come from different places: patchNames holds the text of the list file, while
    // patchName is read from the PatchName line inside the patch file. They are made to differ
    // here so that a mix-up fails the test.
    EXPECT_EQ(library.groups[1]->categories[0]->patchNames[0], "P");
    EXPECT_EQ(library.groups[1]->categories[0]->patches[0]->patchName, "From File");
}

TEST_F(LibraryTree, RemovingAndReorderingRenumbersOnSync)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    // The text is kept from before the edit because this patch is about to change its path twice
    // over, by patch position and by group position.
    std::string subText = readFile(root + "0/0/1.qyx");

    // Remove the first patch of Factory/Bass, as the patch manager does.
    auto& bass = *library->groups[0]->categories[0];
    // patches and patchNames are parallel vectors, so each removal or swap must be done on both or
    // names end up beside the wrong patches.
    bass.patches.erase(bass.patches.begin());
    bass.patchNames.erase(bass.patchNames.begin());
    bass.setDirty(1);
    // Swap the two groups.
    std::swap(library->groups[0], library->groups[1]);
    std::swap(library->groupNames[0], library->groupNames[1]);
    // The order of the groups belongs to the library, so the library itself is marked here; the
    // flag on bass covers only the removal inside that category.
    library->setDirty(1);
    ASSERT_TRUE(library->syncLibrary());
    EXPECT_EQ(library->testDirty(), 0);

    EXPECT_EQ(readFile(root + "groupList"), "User\nFactory\n");
    EXPECT_EQ(readFile(root + "1/0/patchList"), "Sub\n");
    // "Sub" moves from slot 1 to slot 0 and its group from 0 to 1, so the file once at 0/0/1.qyx
    // is now expected at 1/0/0.qyx with unchanged text.
    EXPECT_EQ(readFile(root + "1/0/0.qyx"), subText);
    // Folder 0/0 now belongs to "Pads", which holds one patch, so a 1.qyx there could only be a
    // leftover.
    EXPECT_FALSE(exists(root + "0/0/1.qyx")) << "the removed patch's file goes with it";
    EXPECT_EQ(readFile(root + "0/catagoryList"), "Pads\n");

    QYXUKTMk7PatchLibrary reread(root, '/');
    EXPECT_EQ(treeContents(reread), treeContents(*library))
        << "same names paired with the same contents";
}

// Entries removed and added again at the same place, as a long session in
// the patch manager does: the files of the removed ones go with them, so the
// next entry there finds no unlisted file to keep aside (one more file per
// cycle, until no aside name was left and adding failed).
TEST_F(LibraryTree, RemovedEntriesLeaveNoFilesForTheNextToKeepAside)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    ASSERT_EQ(library.addEmptyGroup("Kept", "Kept"), 1);
    // Taken while only the "Kept" group exists, this is the state that each add-and-remove round
    // must return to.
    const std::vector<std::string> rootFiles = filesIn(root);
    struct Case {
        const char* name;
        // The functions return void because ASSERT macros need that. A failed ASSERT inside one
        // leaves only that function, and the loop below still goes on to sync.
        std::function<void()> addAndRemove;
    };
    const Case cases[] = {
        {"patch", [&] {
             ASSERT_NE(library.addEmptyPatch(0, 0, "P", "", "", "", 0, -1), nullptr);
             auto& category = *library.groups[0]->categories[0];
             category.patches.pop_back();
             category.patchNames.pop_back();
             category.setDirty(1);
         }},
        {"category", [&] {
             ASSERT_EQ(library.addEmptyCategory(0, "C"), 1);
             ASSERT_NE(library.addEmptyPatch(0, 1, "P", "", "", "", 0, -1), nullptr);
             auto& group = *library.groups[0];
             group.categories.pop_back();
             group.categoryNames.pop_back();
             group.setDirty(1);
         }},
        {"group", [&] {
             ASSERT_EQ(library.addEmptyGroup("G", "C"), 1);
             ASSERT_NE(library.addEmptyPatch(1, 0, "P", "", "", "", 0, -1), nullptr);
             library.groups.pop_back();
             library.groupNames.pop_back();
             library.setDirty(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round reuses the same position, so a file left by one round is already in the way
        // of the next, and any aside copy would appear in the listings below.
        for (int cycle = 0; cycle < 3; ++cycle) {
            c.addAndRemove();
            ASSERT_TRUE(library.syncLibrary());
        }
        EXPECT_EQ(filesIn(root), rootFiles);
        EXPECT_EQ(filesIn(root + "0"), (std::vector<std::string>{"0", "catagoryList"}));
        EXPECT_EQ(filesIn(root + "0/0"), (std::vector<std::string>{"patchList"}));
    }

    // A file the lists never named stays where it is.
    ASSERT_EQ(library.addEmptyCategory(0, "C"), 1);
    // No list names this file, so removing the category may delete its own patchList but must
    // leave this file, and therefore folder 0/1, in place.
    writeFile(root + "0/1/mine.txt", "mine");
    auto& group = *library.groups[0];
    group.categories.pop_back();
    group.categoryNames.pop_back();
    group.setDirty(1);
    ASSERT_TRUE(library.syncLibrary());
    EXPECT_EQ(filesIn(root + "0/1"), (std::vector<std::string>{"mine.txt"}));
}

TEST_F(LibraryTree, AddingEntriesWritesListsAndFolders)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    ASSERT_TRUE(library.groups.empty());
    // The add calls return 0 when a name is blank, 1 when the entry was added and 2 when the
    // trimmed name already exists.
    EXPECT_EQ(library.addEmptyGroup("  ", "Cat"), 0);
    EXPECT_EQ(library.addEmptyGroup("Mine", " "), 0);
    EXPECT_EQ(library.addEmptyGroup("  Mine ", " First "), 1);
    EXPECT_EQ(library.addEmptyGroup("Other", "X"), 1);
    EXPECT_EQ(library.getCurrentGroup(), 0) << "adding does not select";
    EXPECT_EQ(library.addEmptyGroup("Other", "Y"), 2);
    EXPECT_EQ(library.getCurrentGroup(), 1) << "an existing name selects its group";
    EXPECT_EQ(readFile(root + "groupList"), "Mine\nOther\n");
    EXPECT_EQ(readFile(root + "0/catagoryList"), "First\n");
    // A category without patches still gets a list file, which is empty.
    EXPECT_EQ(readFile(root + "0/0/patchList"), "");

    auto& mine = *library.groups[0];
    EXPECT_EQ(library.addEmptyCategory(0, "  First "), 2);
    EXPECT_EQ(library.addEmptyCategory(0, ""), 0);
    EXPECT_EQ(library.addEmptyCategory(0, "Second"), 1);
    EXPECT_EQ(readFile(root + "0/catagoryList"), "First\nSecond\n");
    EXPECT_TRUE(std::filesystem::is_directory(root + "0/1"));

    library.setCurrentGroup(0);
    library.setCurrentCategory(1);
    // An empty category shows the single entry "No Patch". It is a display placeholder, and it is
    // gone from patchNames once a real patch is created below.
    EXPECT_EQ(library.getCurrentPatchNames(), (std::vector<std::string>{"No Patch"}));
    EXPECT_EQ(library.createEmptyPatch(" ", "", "", "", 0, -1), nullptr);
    // The last argument is a zero-based program number: 7 is listed as "8: New", while the list
    // file holds the bare, trimmed name "New".
    QYXUKTMk7Patch* patch = library.createEmptyPatch(" New ", "me", "now", "notes", 1, 7);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(mine.categories[1]->patchNames, (std::vector<std::string>{"8: New"}))
        << "written at once, so listed with its program number";
    EXPECT_EQ(library.getCurrentPatch(), patch);
    EXPECT_EQ(readFile(root + "0/1/patchList"), "New\n");
    EXPECT_TRUE(exists(root + "0/1/0.qyx")) << "a listed patch always has its file";
    patch->updateItemSetting(ITEM_REAL, 0x6D766F6C, 0, 0.5, 0);
    EXPECT_TRUE(patch->savePatch());
    // Building a patch straight from the file bypasses the library, so this shows that the program
    // number was stored and not just kept in memory.
    EXPECT_EQ(QYXUKTMk7Patch("0", "", root + "0/1", '/').midiProgram, 7);

    // Names only ever reach list files: folders are named by position.
    EXPECT_EQ(library.addEmptyGroup("../../escape", "a/b"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(root + "2/0"));
    EXPECT_EQ(filesIn(root), (std::vector<std::string>{".libraryLock", "0", "1", "2", "groupList"}));
}

TEST_F(LibraryTree, ReloadKeepsCleanTreesAndDiscardsEdits)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    library->setCurrentGroup(1);
    // The address identifies the object: if it is unchanged after a reload, the tree was kept and
    // not rebuilt.
    QYXUKTMk7Patch* before = library->groups[0]->categories[0]->patches[0].get();
    library->reloadLibrary();
    EXPECT_EQ(library->groups[0]->categories[0]->patches[0].get(), before) << "nothing dirty";
    EXPECT_EQ(library->getCurrentGroup(), 1);

    before->patchName = "Edited";
    before->setDirty(1);
    library->reloadLibrary();
    // Discarding the edit rebuilds the tree, and the selection falls back from group 1 to group 0.
    // The patch is then looked up through the library again, because the earlier pointer belongs
    // to the tree from before the reload.
    EXPECT_EQ(library->getCurrentGroup(), 0);
    EXPECT_EQ(library->groups[0]->categories[0]->patches[0]->patchName, "Warm Bass");
}

TEST_F(LibraryTree, PlaceholderCategorySyncsToAnEmptyList)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    ASSERT_EQ(library.addEmptyGroup("G", "C"), 1);
    library.getCurrentPatchNames();  // puts the placeholder in
    EXPECT_EQ(library.groups[0]->categories[0]->patchNames.size(), 1u);
    // At this point patchNames has one entry with no patch behind it. Writing it out would put a
    // "No Patch" line in the list with no file to match, so the list must come out empty.
    library.setDirty(1);
    ASSERT_TRUE(library.syncLibrary());
    EXPECT_EQ(readFile(root + "0/0/patchList"), "");
}

TEST_F(LibraryTree, BlankNamesCannotShiftListPositions)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    auto& bass = *library->groups[0]->categories[0];
    // Readers skip blank lines, so if this name were written as it is, "Sub" would become the
    // first entry and be paired with 0.qyx instead of 1.qyx.
    bass.patches[0]->patchName = " \r\n ";
    bass.setDirty(1);
    ASSERT_TRUE(library->syncLibrary());
    QYXUKTMk7PatchLibrary reread(root, '/');
    auto& reBass = *reread.groups[0]->categories[0];
    ASSERT_EQ(reBass.patches.size(), 2u);
    EXPECT_EQ(reBass.patchNames[1], "1: Sub") << "Sub stays at its own position";
    EXPECT_EQ(reBass.patches[1]->createPatchText(), bass.patches[1]->createPatchText());
}

TEST_F(LibraryTree, FilesAreCreatedWithoutExecuteBits)
{
    // The umask clears bits from the requested mode, so files asked for as 0666 end up as 0666 &
    // ~022 = 0644. It applies to the whole process, which is why the old value is put back at the
    // end.
    mode_t old = umask(022);
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    library->exportSelectedItems(root + "export.dump", {0}, {}, {}, 0);
    copyToClipboard(*library, {0}, {0}, {1});
    for (const char* file : {"groupList", "0/catagoryList", "0/0/patchList", "0/0/0.qyx",
                             "export.dump", "clipboard", "clipboardtype"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(fileMode(root + file), 0644u);
    }
    umask(0);
    // With an umask of 0 nothing is masked, so the rewritten file shows the requested mode itself:
    // 0666, with no execute bit.
    library->groups[0]->setDirty(1);
    ASSERT_TRUE(library->syncLibrary());
    EXPECT_EQ(fileMode(root + "0/0/0.qyx"), 0666u);
    umask(old);
}

TEST_F(LibraryTree, ReadOnlyFolderRefusesWritesAndKeepsDirtyFlags)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, whom a read-only folder does not stop; "
                        "FailedWriteKeepsOldFileAndDirtyFlags covers the refusal without permissions";
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    std::string oldText = readFile(root + "0/0/0.qyx");
    QYXUKTMk7Patch& patch = *library->groups[0]->categories[0]->patches[0];
    patch.patchNotes = "changed";
    patch.setDirty(1);
    // Mode 0555 takes write permission from the folder, not from the files in it. That is enough
    // to refuse the save, since creating a temporary file or renaming one into place changes the
    // folder.
    ASSERT_EQ(chmod((root + "0/0").c_str(), 0555), 0);
    EXPECT_FALSE(patch.savePatch());
    EXPECT_FALSE(library->syncLibrary());
    EXPECT_TRUE(patch.dirty);
    EXPECT_EQ(library->testDirty(), 1);
    EXPECT_EQ(readFile(root + "0/0/0.qyx"), oldText);
    // Write permission has to return before the retry. The sync then succeeds without marking
    // anything again, because the refused attempts left the dirty flags set.
    chmod((root + "0/0").c_str(), 0755);
    EXPECT_TRUE(library->syncLibrary());
    EXPECT_EQ(library->testDirty(), 0);
}

// Holds the file-size limit for the duration of one test: writes beyond it
// fail even for root.
class FileSizeLimit {
public:
    // The limit applies to the size of each single file, not to the total written.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it makes the
        // write return an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered. Lowering the hard limit too would stop an unprivileged
        // process from raising it again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(LibraryTree, FailedWriteKeepsOldFileAndDirtyFlags)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    std::string oldText = readFile(root + "0/0/0.qyx");
    std::string oldList = readFile(root + "0/0/patchList");
    auto& bass = *library->groups[0]->categories[0];
    // 5000 characters of notes push this patch's file past the 2000-byte limit used below.
    bass.patches[0]->patchNotes = std::string(5000, 'n');
    bass.patches[0]->setDirty(1);
    // After the swap the oversized patch is in slot 1 and "Sub" in slot 0. A sync that replaced
    // files one by one could overwrite 0.qyx with "Sub" and then fail on 1.qyx, losing the stored
    // copy of the first patch.
    std::swap(bass.patches[0], bass.patches[1]);
    std::swap(bass.patchNames[0], bass.patchNames[1]);
    bass.setDirty(1);
    {
        FileSizeLimit limit(2000);
        EXPECT_FALSE(bass.patches[1]->savePatch());
        EXPECT_FALSE(library->syncLibrary()) << "the failure reaches the caller";
        std::string stale = readFile(root + "0/0/0.qyx");
        EXPECT_EQ(stale, oldText) << "the category was written all or nothing";
    }
    EXPECT_EQ(readFile(root + "0/0/patchList"), oldList);
    EXPECT_EQ(filesIn(root + "0/0"), (std::vector<std::string>{"0.qyx", "1.qyx", "patchList"}));
    // The flags must stay set on the category and on both patches, not just on the oversized one,
    // because the retry below depends on them to write everything.
    EXPECT_TRUE(bass.dirty);
    EXPECT_TRUE(bass.patches[0]->dirty);
    EXPECT_TRUE(bass.patches[1]->dirty);
    EXPECT_EQ(library->testDirty(), 1);

    // The limit ended with the block above, so the same sync now goes through with no further
    // edits.
    ASSERT_TRUE(library->syncLibrary());
    QYXUKTMk7PatchLibrary reread(root, '/');
    EXPECT_EQ(treeContents(reread), treeContents(*library));
}

// A listed patch file that cannot be read (a folder in its place, a file too
// large to read) stopped a reordering sync half-way: the first patch's file
// was already replaced when the rename onto the folder failed, and the first
// patch was then nowhere on disk. Such a sync now fails before any rename.
TEST_F(LibraryTree, AnUnreadablePatchFileFailsTheReorderBeforeAnyFileIsReplaced)
{
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> damages = {
        {"folder", [](const std::string& path) {
             std::filesystem::create_directory(path);
             writeFile(path + "/mine", "kept");
         }},
        {"too large", [](const std::string& path) {
             writeFile(path, "kept");
             // Growing the file to one byte over the limit gives the smallest size that counts as
             // too large.
             std::filesystem::resize_file(path, kMaxTextFileBytes + 1);
         }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        // Each case starts from an empty root, so damage from the previous one cannot carry over.
        std::filesystem::remove_all(root);
        std::filesystem::create_directory(root);
        std::string firstText, list;
        {
            auto written = libraryFromDump(fixture("golden_dump.txt"));
            firstText = readFile(root + "0/0/0.qyx");
            list = readFile(root + "0/0/patchList");
        }
        const std::string second = root + "0/0/1.qyx";
        std::filesystem::remove(second);
        damage(second);

        QYXUKTMk7PatchLibrary library(root, '/');
        auto& bass = *library.groups[0]->categories[0];
        // The list file alone decides how many patches there are, so the damaged one still takes
        // up slot 1.
        ASSERT_EQ(bass.patches.size(), 2u);
        // The swap asks for the unreadable patch to move to slot 0, over the only good copy of the
        // first patch.
        std::swap(bass.patches[0], bass.patches[1]);
        std::swap(bass.patchNames[0], bass.patchNames[1]);
        bass.setDirty(1);
        EXPECT_FALSE(library.syncLibrary());
        EXPECT_EQ(library.lastWriteStatus(), LibraryWriteStatus::WriteFailed);
        EXPECT_TRUE(library.hasUnsavedTree());

        EXPECT_EQ(readFile(root + "0/0/0.qyx"), firstText) << "the first patch is where it was";
        EXPECT_EQ(readFile(root + "0/0/patchList"), list);
        if (std::filesystem::is_directory(second))
            EXPECT_EQ(readFile(second + "/mine"), "kept");
        else
            EXPECT_EQ(std::filesystem::file_size(second), kMaxTextFileBytes + 1);
    }
}

TEST_F(LibraryTree, MissingGroupListNeverReimportsOverExistingGroups)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    auto before = treeContents(*library);
    std::string bassList = readFile(root + "0/0/patchList");
    // The first library is destroyed before the list is deleted, so it cannot take part in the
    // recovery that follows.
    library.reset();
    std::filesystem::remove(root + "groupList");

    QYXUKTMk7PatchLibrary recovered(root, '/');
    // Group names are stored only in groupList, so they are lost with it. The folders 0 and 1 are
    // still found and are numbered from one: "Group 1" and "Group 2".
    EXPECT_EQ(recovered.groupNames, (std::vector<std::string>{"Group 1", "Group 2"}));
    EXPECT_EQ(readFile(root + "0/0/patchList"), bassList);
    EXPECT_EQ(readFile(root + "groupList"), "Group 1\nGroup 2\n");
    auto after = treeContents(recovered);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Group lines are left out because their names changed; categories and patches must
        // be identical.
        if (after[i].rfind("group ", 0) != 0) {
            EXPECT_EQ(after[i], before[i]);
        }
    }

    // A group list that is there but unreadable is not replaced either.
    std::filesystem::remove(root + "groupList");
    // A folder under this name exists but cannot be read as a list. With the group folders gone as
    // well, the presence of groupList is all that tells this root from a first run, and no folder
    // 0 may be created.
    std::filesystem::create_directory(root + "groupList");
    std::filesystem::remove_all(root + "0");
    std::filesystem::remove_all(root + "1");
    QYXUKTMk7PatchLibrary unreadable(root, '/');
    EXPECT_TRUE(unreadable.groups.empty());
    EXPECT_FALSE(exists(root + "0"));
}

// The first start is stopped part-way through writing the factory library
// (the host killed during its first scan, a crash): the next start must still
// get the whole factory library, not empty numbered groups.
std::vector<std::string> firstRunRenames;
// The number of renames to let through before the process ends. At -1 the countdown moves away
// from zero, so it does not trigger.
int stopAtRename = -1;

int recordRename(const char* from, const char* to)
{
    // Targets are recorded in call order, so an index in this vector equals the number of renames
    // made before that one.
    firstRunRenames.push_back(to);
    return ::rename(from, to);
}

int dieAtRename(const char* from, const char* to)
{
    // The check comes before the rename: a value of 2 lets two renames happen and ends the process
    // at the third. _exit skips destructors and exit handlers, so no cleanup code runs, much as in
    // a crash.
    if (stopAtRename-- == 0)
        _exit(0);
    return ::rename(from, to);
}

TEST_F(LibraryTree, AFirstRunStoppedPartWayIsInstalledInFullNextTime)
{
    const std::string dump = fixture("golden_dump.txt");
    std::vector<std::string> full, fullGroupNames;
    {
        setRenameFunctionForTesting(recordRename);
        auto library = libraryFromDump(dump);
        setRenameFunctionForTesting(nullptr);
        full = treeContents(*library);
        fullGroupNames = library->groupNames;
    }
    // Finds the first recorded target that ends in the given name, or -1 if there is none. The
    // leading slash in the argument makes the whole file name match.
    auto firstRenameOf = [&](const std::string& name) {
        for (std::size_t k = 0; k < firstRunRenames.size(); ++k)
            if (firstRunRenames[k].size() >= name.size() &&
                firstRunRenames[k].compare(firstRunRenames[k].size() - name.size(), name.size(), name) == 0)
                return int(k);
        return -1;
    };
    const int firstPatchList = firstRenameOf("/patchList");
    const int firstCategoryList = firstRenameOf("/catagoryList");
    // These bounds keep the four stopping points distinct. If patch lists started at index 5 and
    // category lists at 8, the stops would be 0, 5 / 2 = 2, 5 and 8 - 1 = 7, the last leaving
    // patch lists 5 and 6 renamed but not 7.
    ASSERT_GT(firstPatchList, 1);
    ASSERT_GT(firstCategoryList, firstPatchList + 1);

    const struct {
        const char* when;
        int rename;
    } cases[] = {
        {"every file staged, none renamed", 0},
        {"some patch files renamed", firstPatchList / 2},
        {"every patch file renamed, no list", firstPatchList},
        {"some patch lists renamed", firstCategoryList - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        std::filesystem::remove_all(root);
        std::filesystem::create_directory(root);
        writeFile(root + "defaultLibrary", dump);
        // Output still buffered at the fork would be copied into the child and could be printed
        // twice.
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The counter and the rename hook are set after the fork, so they change only the
            // child's memory and the parent keeps the normal rename.
            stopAtRename = c.rename;
            setRenameFunctionForTesting(dieAtRename);
            QYXUKTMk7PatchLibrary interrupted(root, '/');
            // This is reached only if the constructor ran to its end, so status 1 means the stop
            // never happened, while dieAtRename exits with 0.
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first run was not stopped";
        ASSERT_FALSE(exists(root + "groupList"));

        QYXUKTMk7PatchLibrary next(root, '/');
        EXPECT_EQ(next.groupNames, fullGroupNames);
        EXPECT_TRUE(treeContents(next) == full) << "the tree read differs from the factory library";
        EXPECT_EQ(next.testDirty(), 0);
        // The library above may hold the right tree in memory without having stored it. This
        // second start reads what was really written.
        QYXUKTMk7PatchLibrary again(root, '/');
        EXPECT_TRUE(treeContents(again) == full) << "the tree on disk differs from the factory library";
    }
}

// The group list is gone and cannot be written back at once (the disk is
// full); a later write found the group folders unlisted and moved them aside,
// but wrote into the new folders only what it took for changed: the library
// read back empty groups.
TEST_F(LibraryTree, GroupFoldersMovedAsideByAWriteAreWrittenAgainInFull)
{
    std::vector<std::string> before;
    {
        auto library = libraryFromDump(fixture("golden_dump.txt"));
        before = treeContents(*library);
    }
    std::filesystem::remove(root + "groupList");
    std::unique_ptr<QYXUKTMk7PatchLibrary> library;
    {
        // Even the first recovered line, "Group 1" with its newline, takes 8 bytes, so a 4-byte
        // limit makes writing the list back fail while the groups are still loaded in memory.
        FileSizeLimit limit(4);
        library = std::make_unique<QYXUKTMk7PatchLibrary>(root, '/');
    }
    ASSERT_FALSE(exists(root + "groupList"));
    // The limit is gone by now, so adding this patch is the later write, and it has to store the
    // whole tree and not just the category it touches.
    ASSERT_NE(library->addEmptyPatch(0, 0, "Added", "", "", "", 0, -1), nullptr);

    QYXUKTMk7PatchLibrary reread(root, '/');
    auto after = treeContents(reread);
    ASSERT_EQ(after.size(), before.size() + 1);
    // j walks the new tree and i the old one. When j meets the added patch it steps over it and
    // stays one ahead: if "Added" is at index 4, old entry 4 is compared with new entry 5.
    for (std::size_t i = 0, j = 0; i < before.size(); ++i, ++j) {
        if (after[j].rfind("Added|", 0) == 0)
            ++j;
        if (before[i].rfind("group ", 0) != 0) {  // groups come back under numbered names
            EXPECT_EQ(after[j], before[i]);
        }
    }
}

TEST_F(LibraryTree, EmptyLibraryLeavesEveryGetterSafe)
{
    QYXUKTMk7PatchLibrary library(root, '/');  // no "defaultLibrary"
    EXPECT_TRUE(library.groups.empty());
    EXPECT_FALSE(exists(root + "groupList")) << "nothing written";
    EXPECT_EQ(library.getCurrentPatch(), nullptr);
    // With nothing to select, the patch index is -1 while the group and category calls give 0, so
    // a caller cannot take 0 as proof that an entry exists.
    EXPECT_EQ(library.getCurrentPatchIndex(), -1);
    EXPECT_EQ(library.getCurrentCategory(), 0);
    EXPECT_TRUE(library.getCurrentCategoryNames().empty());
    EXPECT_TRUE(library.getCurrentPatchNames().empty());
    EXPECT_EQ(library.setCurrentGroup(3), 0);
    // These calls are given positions that do not exist; the test only requires that they return.
    library.setCurrentCategory(2);
    library.setCurrentPatchIndex(1);
    library.setCurrentPatch(nullptr);
    EXPECT_EQ(library.changeMidiPatch(5), 0);
    EXPECT_EQ(library.getMidiPatch(5), nullptr);
    EXPECT_EQ(library.createEmptyPatch("p", "", "", "", 0, -1), nullptr);
    EXPECT_EQ(library.exportText({}, {}, {}), "Sorvelin Mk7 Version 1.0 Dump\n");
    EXPECT_EQ(library.pasteFromText(fixture("golden_dump.txt"), 1, 0, 0), 0);

    // A group folder without its category list: a group with no categories.
    ASSERT_EQ(library.addEmptyGroup("G", "C"), 1);
    // groupList still names "G", so the group is loaded, but without its own list it has no
    // categories even though folder 0/0 is there.
    std::filesystem::remove(root + "0/catagoryList");
    QYXUKTMk7PatchLibrary hollow(root, '/');
    ASSERT_EQ(hollow.groups.size(), 1u);
    EXPECT_TRUE(hollow.groups[0]->categories.empty());
    EXPECT_EQ(hollow.getCurrentPatch(), nullptr);
    EXPECT_TRUE(hollow.getCurrentPatchNames().empty());
    EXPECT_EQ(hollow.createEmptyPatch("p", "", "", "", 0, -1), nullptr);
    EXPECT_EQ(hollow.pasteFromText(fixture("golden_dump.txt"), 2, 0, 0), 0);
}

TEST_F(LibraryTree, ResetAndSessionPatchesLiveInTheRoot)
{
    // The reset patch is read from the root folder, outside the numbered groups, so it is
    // available even though this library has no groups.
    writeFile(root + "qreset.qyx", "1 : mvol = 0.5\n4 : PatchName = Reset\n");
    QYXUKTMk7PatchLibrary library(root, '/');
    EXPECT_EQ(library.resetPatch->patchName, "Reset");
    EXPECT_EQ(library.resetPatch->items[0].realValue, 0.5);
    // There is no qsession.qyx yet, so the session patch starts without items, and saving it
    // creates the file.
    EXPECT_TRUE(library.sessionPatch->items.empty());
    library.sessionPatch->setDirty(1);
    EXPECT_TRUE(library.sessionPatch->savePatch());
    EXPECT_TRUE(exists(root + "qsession.qyx"));
    EXPECT_EQ(library.loadedPatchKind, LOADED_CURRENT_PATCH);
}

}  // namespace
