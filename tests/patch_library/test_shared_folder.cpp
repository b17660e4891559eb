// Two instances on one data folder (two processes racing), and writes that
// fail part-way (a disk that fills at every point of a sync).

#include "library_test_support.h"

#include "patch_library/clipboard.h"
#include "patch_library/file_io.h"
#include "patch_library/folder_lock.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

using namespace library_test;

namespace {

constexpr std::uint32_t kMasterVolume = 0x6D766F6C;  // "mvol"

// Runs `child` in a forked process while `parent` runs here; the child's
// result comes back as its exit status.
template <typename Child, typename Parent>
void race(Child child, Parent parent)
{
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool ok = false;
        try {
            ok = child();
        } catch (...) {
        }
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    parent();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

// A new patch as Save As makes it: created and filled under one hold of the
// folder lock. Its master volume tells its content apart.
bool saveAs(QYXUKTMk7PatchLibrary& library, const std::string& name, double marker)
{
    LibraryFolderLock hold(library.path);
    QYXUKTMk7Patch* patch = library.createEmptyPatch(name, "", "", "", 0, -1);
    if (!patch)
        return false;
    patch->updateItemSetting(ITEM_REAL, kMasterVolume, 0, marker, 0);
    return library.syncLibrary();
}

double markerOf(QYXUKTMk7Patch& patch)
{
    const item_setting* item = patch.findItem(kMasterVolume);
    return item ? item->realValue : -1.0;
}

// "name=marker" for every patch of category 0 of group 0, read from disk anew.
std::vector<std::string> listedOnDisk(const std::string& root)
{
    QYXUKTMk7PatchLibrary reread(root, '/');
    std::vector<std::string> out;
    if (reread.groups.empty() || reread.groups[0]->categories.empty())
        return out;
    for (auto& patch : reread.groups[0]->categories[0]->patches)
        out.push_back(patch->patchName + "=" + std::to_string(markerOf(*patch)));
    return out;
}

std::string entry(const std::string& name, double marker)
{
    return name + "=" + std::to_string(marker);
}

// kRounds patches saved one by one in an instance of its own, named
// prefix 0, prefix 1, ... with markers base, base + 0.001, ...
constexpr int kRounds = 20;

bool saveRounds(const std::string& root, const std::string& prefix, double base)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    for (int i = 0; i < kRounds; ++i)
        if (!saveAs(library, prefix + std::to_string(i), base + i * 0.001))
            return false;
    return true;
}

void addRounds(std::set<std::string>& entries, const std::string& prefix, double base)
{
    for (int i = 0; i < kRounds; ++i)
        entries.insert(entry(prefix + std::to_string(i), base + i * 0.001));
}

class SharedFolder : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        QYXUKTMk7PatchLibrary library(root, '/');
        ASSERT_EQ(library.addEmptyGroup("Group", "Category"), 1);
        library.setCurrentGroup(0);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(saveAs(library, "Start " + std::to_string(i), 0.5 + 0.01 * i));
    }

    std::set<std::string> startEntries() const
    {
        return {entry("Start 0", 0.50), entry("Start 1", 0.51), entry("Start 2", 0.52)};
    }
};

TEST_F(SharedFolder, SaveAsInBothInstancesKeepsEveryPatchInItsOwnFile)
{
    race([&] { return saveRounds(root, "Child ", 0.1); }, [&] { EXPECT_TRUE(saveRounds(root, "Parent ", 0.3)); });

    std::vector<std::string> listed = listedOnDisk(root);
    std::set<std::string> expected = startEntries();
    addRounds(expected, "Child ", 0.1);
    addRounds(expected, "Parent ", 0.3);
    EXPECT_EQ(listed.size(), expected.size()) << "no position was taken twice";
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

TEST_F(SharedFolder, ReorderingInAStaleInstanceKeepsThePatchesTheOtherAdded)
{
    auto reorderMany = [&] {
        QYXUKTMk7PatchLibrary library(root, '/');
        for (int i = 0; i < kRounds; ++i) {
            // The patch manager's Down on the first patch, then OK.
            QYXUKTMk7Category& category = *library.groups[0]->categories[0];
            category.setDirty(1);
            std::swap(category.patches[0], category.patches[1]);
            std::swap(category.patchNames[0], category.patchNames[1]);
            if (!library.syncLibrary())
                return false;
        }
        return true;
    };
    race([&] { return saveRounds(root, "Saved ", 0.2); }, [&] { EXPECT_TRUE(reorderMany()); });

    std::vector<std::string> listed = listedOnDisk(root);
    std::set<std::string> expected = startEntries();
    addRounds(expected, "Saved ", 0.2);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

// Deleting removes the deleted patches' files: never a patch another
// instance added meanwhile, whose file may sit where a deleted one was.
TEST_F(SharedFolder, DeletingInAStaleInstanceKeepsThePatchesTheOtherAdded)
{
    auto addAndDeleteMany = [&] {
        QYXUKTMk7PatchLibrary library(root, '/');
        for (int i = 0; i < kRounds; ++i) {
            if (!saveAs(library, "Scratch", 0.9))
                return false;
            // The patch manager's Delete on it, then OK.
            QYXUKTMk7Category& category = *library.groups[0]->categories[0];
            const auto at = std::find(category.patchNames.begin(), category.patchNames.end(), "Scratch");
            if (at == category.patchNames.end())
                return false;
            category.patches.erase(category.patches.begin() + (at - category.patchNames.begin()));
            category.patchNames.erase(at);
            category.setDirty(1);
            if (!library.syncLibrary())
                return false;
        }
        return true;
    };
    race([&] { return saveRounds(root, "Saved ", 0.2); }, [&] { EXPECT_TRUE(addAndDeleteMany()); });

    std::vector<std::string> listed = listedOnDisk(root);
    std::set<std::string> expected = startEntries();
    addRounds(expected, "Saved ", 0.2);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
    // Nothing left over for a later patch to set aside.
    std::set<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(root + "0/0"))
        files.insert(file.path().filename().string());
    std::set<std::string> wanted = {"patchList"};
    for (std::size_t p = 0; p < expected.size(); ++p)
        wanted.insert(std::to_string(p) + ".qyx");
    EXPECT_EQ(files, wanted);
}

TEST_F(SharedFolder, AChangeThatMeetsAnotherInstancesChangeIsRefusedAndNothingIsLost)
{
    QYXUKTMk7PatchLibrary stale(root, '/');
    {
        QYXUKTMk7PatchLibrary other(root, '/');
        QYXUKTMk7Category& category = *other.groups[0]->categories[0];
        category.setDirty(1);
        category.patches.erase(category.patches.begin());
        category.patchNames.erase(category.patchNames.begin());
        ASSERT_TRUE(other.syncLibrary());
    }
    // The stale instance renames the patch the other removed.
    QYXUKTMk7Category& category = *stale.groups[0]->categories[0];
    category.setDirty(1);
    category.patches[1]->patchName = "Renamed";
    EXPECT_FALSE(stale.syncLibrary());
    EXPECT_EQ(stale.lastWriteStatus(), LibraryWriteStatus::ChangedElsewhere);
    EXPECT_EQ(listedOnDisk(root), (std::vector<std::string>{entry("Start 1", 0.51), entry("Start 2", 0.52)}));
    stale.reloadLibrary();
    EXPECT_EQ(stale.groups[0]->categories[0]->patchNames, (std::vector<std::string>{"Start 1", "Start 2"}));
}

// Without a lock file to keep the generation in (a folder or a dangling link
// in its place), an instance took its copy as current and wrote its new patch
// over the one the other had just saved.
TEST_F(SharedFolder, AnUnusableLockFileStillLetsEachInstanceSeeTheOthersSaves)
{
    const std::string lockFile = root + kLibraryLockFileName;
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"folder", [&] { std::filesystem::create_directory(lockFile); }},
        {"dangling link", [&] { std::filesystem::create_symlink(root + "nowhere", lockFile); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(lockFile);
        damage();
        QYXUKTMk7PatchLibrary first(root, '/');
        QYXUKTMk7PatchLibrary second(root, '/');
        const std::string one = std::string("One ") + what, two = std::string("Two ") + what;
        ASSERT_TRUE(saveAs(second, one, 0.61));
        ASSERT_TRUE(saveAs(first, two, 0.62));
        std::vector<std::string> listed = listedOnDisk(root);
        ASSERT_GE(listed.size(), 2u);
        EXPECT_EQ(listed[listed.size() - 2], entry(one, 0.61));
        EXPECT_EQ(listed.back(), entry(two, 0.62));
    }
}

// The other instance removes the first patch while this one plays the second;
// a sync here (the patch manager's OK with nothing changed) reads the category
// anew, and the same position now holds the third patch. Save, still taking
// the sound for the current library patch, wrote it over that third patch.
TEST_F(SharedFolder, ACatchUpThatMovesThePlayingPatchAwayMakesSaveAskForAPlace)
{
    struct Case {
        const char* what;
        std::function<void(QYXUKTMk7PatchLibrary&)> elsewhere;
        std::int32_t kindAfter;
    };
    const std::vector<Case> cases = {
        {"first patch removed", [](QYXUKTMk7PatchLibrary& other) {
             QYXUKTMk7Category& category = *other.groups[0]->categories[0];
             category.setDirty(1);
             category.patches.erase(category.patches.begin());
             category.patchNames.erase(category.patchNames.begin());
             ASSERT_TRUE(other.syncLibrary());
         }, LOADED_NO_LIBRARY_PATCH},
        {"group renamed", [](QYXUKTMk7PatchLibrary& other) {
             other.groups[0]->name = other.groupNames[0] = "Renamed";
             other.setDirty(1);
             ASSERT_TRUE(other.syncLibrary());
         }, LOADED_NO_LIBRARY_PATCH},
        {"patch added", [](QYXUKTMk7PatchLibrary& other) { ASSERT_TRUE(saveAs(other, "Added", 0.7)); },
         LOADED_CURRENT_PATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QYXUKTMk7PatchLibrary playing(root, '/');
        playing.setCurrentGroup(0);
        playing.setCurrentCategory(0);
        playing.setCurrentPatchIndex(1);
        playing.loadedPatchKind = LOADED_CURRENT_PATCH;
        const std::string name = playing.getCurrentPatch()->patchName;
        {
            QYXUKTMk7PatchLibrary other(root, '/');
            c.elsewhere(other);
        }
        ASSERT_TRUE(playing.syncLibrary());
        EXPECT_EQ(playing.loadedPatchKind, c.kindAfter);
        if (c.kindAfter == LOADED_CURRENT_PATCH) {
            EXPECT_EQ(playing.getCurrentPatch()->patchName, name);
        }
    }
}

namespace {

std::vector<std::string> patchFilesRead;

void notePatchFileRead(const std::string& path)
{
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".qyx") == 0)
        patchFilesRead.push_back(path);
}

}  // namespace

// A catch-up after another instance wrote reads only the patch files that
// changed on disk, and still takes in every change, also one a tool made in
// place without renaming the file.
TEST_F(SharedFolder, ACatchUpReadsOnlyThePatchFilesThatChanged)
{
    {
        QYXUKTMk7PatchLibrary library(root, '/');
        ASSERT_EQ(library.addEmptyCategory(0, "Many"), 1);
        library.setCurrentGroup(0);
        library.setCurrentCategory(1);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(saveAs(library, "Many " + std::to_string(i), 0.2 + 0.01 * i));
    }
    struct Case {
        const char* what;
        bool toolRewritesStart1;  // in place, same length, before the other instance saves
        std::vector<std::string> expectRead;  // relative to the root
    };
    const Case cases[] = {
        {"another instance saves one patch", false, {"0/1/7.qyx"}},
        {"and a tool rewrote another in place", true, {"0/0/1.qyx", "0/1/7.qyx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QYXUKTMk7PatchLibrary watcher(root, '/');
        const double marker = c.toolRewritesStart1 ? 0.93 : 0.92;
        if (c.toolRewritesStart1) {
            const std::string file = root + "0/0/1.qyx";
            std::string text = readFile(file);
            const std::size_t at = text.find(std::to_string(markerOf(*watcher.groups[0]->categories[0]->patches[1])).substr(0, 4));
            ASSERT_NE(at, std::string::npos);
            text[at + 3] = text[at + 3] == '9' ? '8' : '9';  // 0.51 -> 0.59, length kept
            std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write(text.data(), std::streamsize(text.size()));
        }
        {
            QYXUKTMk7PatchLibrary other(root, '/');
            QYXUKTMk7Patch& patch = *other.groups[0]->categories[1]->patches[7];
            patch.updateItemSetting(ITEM_REAL, kMasterVolume, 0, marker, 0);
            ASSERT_TRUE(other.syncLibrary());
        }
        patchFilesRead.clear();
        setTextFileReadObserverForTesting(notePatchFileRead);
        const bool caughtUp = watcher.catchUpWithDisk();
        setTextFileReadObserverForTesting(nullptr);
        ASSERT_TRUE(caughtUp);
        std::vector<std::string> expected;
        for (const std::string& relative : c.expectRead)
            expected.push_back(root + relative);
        std::sort(patchFilesRead.begin(), patchFilesRead.end());
        EXPECT_EQ(patchFilesRead, expected);
        EXPECT_DOUBLE_EQ(markerOf(*watcher.groups[0]->categories[1]->patches[7]), marker);
        if (c.toolRewritesStart1) {
            const QYXUKTMk7PatchLibrary reread(root, '/');
            EXPECT_DOUBLE_EQ(markerOf(*watcher.groups[0]->categories[0]->patches[1]),
                             markerOf(*reread.groups[0]->categories[0]->patches[1]));
            EXPECT_NE(markerOf(*watcher.groups[0]->categories[0]->patches[1]), 0.51);
        }
    }
}

TEST_F(SharedFolder, ACutPatchOutlivesAClipboardOverwrittenByAnotherInstance)
{
    auto cutMany = [&] {
        QYXUKTMk7PatchLibrary library(root, '/');
        for (int i = 0; i < kRounds; ++i) {
            if (!saveAs(library, "Cut " + std::to_string(i), 0.7))
                return false;
            QYXUKTMk7Category& category = *library.groups[0]->categories[0];
            const int last = int(category.patches.size()) - 1;
            std::string dump = library.exportText({0}, {0}, {last});
            if (!writeClipboard(library, dump, DUMP_LEVEL_PATCHES, true).written)
                return false;
            category.setDirty(1);
            category.patches.pop_back();
            category.patchNames.pop_back();
            if (!library.syncLibrary())
                return false;
        }
        return true;
    };
    auto copyMany = [&] {
        QYXUKTMk7PatchLibrary library(root, '/');
        for (int i = 0; i < 3 * kRounds; ++i) {
            library.catchUpWithDisk();
            std::string dump = library.exportText({0}, {0}, {0});
            if (!writeClipboard(library, dump, DUMP_LEVEL_PATCHES, false).written)
                return false;
        }
        return true;
    };
    race(copyMany, [&] { EXPECT_TRUE(cutMany()); });

    std::string everything = readFile(root + "clipboard");
    for (const auto& file : std::filesystem::directory_iterator(root))
        if (file.path().filename().string().starts_with("Cut "))
            everything += readFile(file.path().string());
    for (int i = 0; i < kRounds; ++i)
        EXPECT_NE(everything.find("Start Patch: Cut " + std::to_string(i) + "\n"), std::string::npos)
            << "cut patch " << i << " is on the clipboard or kept beside it";
}

// A damaged cut mark still marks a cut: a slash in it sent the kept dump into
// a folder that does not exist, and a mark too long or empty read as none;
// either way the next copy wrote over the only copy of the cut patch.
TEST_F(SharedFolder, ADamagedCutMarkStillKeepsTheCutPatchBeforeTheNextCopy)
{
    const std::vector<std::pair<const char*, std::string>> marks = {
        {"slash", "2026/01/01 10-00-00 123-0"},
        {"binary", std::string("\x01/\0\xff..\n/x", 9)},
        {"too long", std::string(300, 'x')},
        {"empty", ""},
    };
    QYXUKTMk7PatchLibrary library(root, '/');
    for (const auto& [what, mark] : marks) {
        SCOPED_TRACE(what);
        const std::string cutDump = library.exportText({0}, {0}, {0});
        ASSERT_TRUE(writeClipboard(library, cutDump, DUMP_LEVEL_PATCHES, true).written);
        writeFile(clipboardCutPath(library), mark);

        const ClipboardWrite copy = writeClipboard(library, library.exportText({0}, {0}, {1}), DUMP_LEVEL_PATCHES, false);
        EXPECT_TRUE(copy.written);
        ASSERT_FALSE(copy.keptCutFile.empty());
        EXPECT_EQ(copy.keptCutFile.rfind(root, 0), 0u) << copy.keptCutFile;
        EXPECT_EQ(copy.keptCutFile.find('/', root.size()), std::string::npos) << copy.keptCutFile;
        EXPECT_EQ(readFile(copy.keptCutFile), cutDump);
        EXPECT_FALSE(exists(clipboardCutPath(library)));
    }
}

TEST_F(SharedFolder, CopyInOneInstancePastesInTheOther)
{
    QYXUKTMk7PatchLibrary first(root, '/');
    QYXUKTMk7PatchLibrary second(root, '/');
    EXPECT_EQ(copyToClipboard(first, {0}, {0}, {2}), DUMP_LEVEL_PATCHES);
    EXPECT_EQ(pasteClipboard(second, DUMP_LEVEL_PATCHES, 0, 0), 1);
    ASSERT_TRUE(second.syncLibrary());
    EXPECT_EQ(listedOnDisk(root).back(), entry("Start 2 1", 0.52));
}

}  // namespace

namespace {

// A group list that does not describe the group folders: a new group never
// takes a folder that holds something, and nothing already there is lost.
TEST_F(SharedFolder, ABrokenGroupListNeverLetsANewGroupWriteOverAFolder)
{
    ASSERT_TRUE([&] {
        QYXUKTMk7PatchLibrary library(root, '/');
        return library.addEmptyGroup("Second", "Category") == 1 && saveAs(library, "Second's", 0.9);
    }());
    const std::string firstPatch = readFile(root + "0/0/0.qyx");
    const std::string secondList = readFile(root + "1/catagoryList");
    const std::string intact = readFile(root + "groupList");
    struct Case {
        const char* name;
        std::function<void()> breakList;
        int added;  // what New Group answers
    };
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove(root + "groupList"); }, 1},
        {"empty", [&] { writeFile(root + "groupList", ""); }, 1},
        {"unreadable", [&] {
             std::filesystem::remove(root + "groupList");
             std::filesystem::create_directory(root + "groupList");
         }, 0},
        {"truncated", [&] { writeFile(root + "groupList", "Group\n"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root + "groupList");
        writeFile(root + "groupList", intact);
        c.breakList();
        QYXUKTMk7PatchLibrary library(root, '/');
        EXPECT_EQ(library.addEmptyGroup("New", "Fresh"), c.added);
        if (c.added) {
            library.setCurrentGroup(int(library.groups.size()) - 1);
            EXPECT_TRUE(saveAs(library, "Into New", 0.3));
        } else {
            EXPECT_EQ(library.lastWriteStatus(), LibraryWriteStatus::Unreadable);
        }
        EXPECT_EQ(readFile(root + "0/0/0.qyx"), firstPatch);
        const bool secondAside = exists(root + "1.unlisted");
        EXPECT_EQ(readFile(root + (secondAside ? "1.unlisted" : "1") + "/catagoryList"), secondList);
        std::filesystem::remove_all(root + "1.unlisted");
        std::filesystem::remove_all(root + "2");
        std::filesystem::remove_all(root + "1");
        ASSERT_EQ(::system(("mkdir -p " + root + "1").c_str()), 0);
        writeFile(root + "1/catagoryList", secondList);
    }
}

// A small file system of its own, filled up to `free` pages before a sync.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sorvelin-full-disk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        if (geteuid() != 0 || ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::rmdir(folder_.c_str());
            folder_.clear();
            GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
        }
        root = folder_ + "/";
    }
    void TearDown() override
    {
        if (folder_.empty())
            return;
        ::umount(folder_.c_str());
        ::rmdir(folder_.c_str());
    }

    // Leaves about `pages` pages free.
    void fillLeaving(unsigned long pages)
    {
        std::filesystem::remove(root + "filler");
        struct statvfs info;
        ASSERT_EQ(statvfs(folder_.c_str(), &info), 0);
        if (info.f_bavail <= pages)
            return;
        std::string bytes((info.f_bavail - pages) * info.f_bsize, 'x');
        int fd = ::open((root + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }

    std::string root;

private:
    std::string folder_;
};

// "group/category/name=marker" of every patch, in order, read from disk anew.
std::vector<std::string> wholeTree(const std::string& root)
{
    QYXUKTMk7PatchLibrary reread(root, '/');
    std::vector<std::string> out;
    for (auto& group : reread.groups)
        for (auto& category : group->categories)
            for (auto& patch : category->patches)
                out.push_back(group->name + "/" + category->name + "/" + patch->patchName + "=" +
                              std::to_string(markerOf(*patch)));
    return out;
}

// Four groups of two categories of four patches, each with its own marker.
void writeFourGroups(const std::string& root)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    for (int g = 0; g < 4; ++g) {
        ASSERT_EQ(library.addEmptyGroup("G" + std::to_string(g), "C0"), 1);
        ASSERT_EQ(library.addEmptyCategory(g, "C1"), 1);
        for (int c = 0; c < 2; ++c) {
            library.setCurrentGroup(g);
            library.setCurrentCategory(c);
            for (int p = 0; p < 4; ++p)
                ASSERT_TRUE(saveAs(library, "P" + std::to_string(g) + std::to_string(c) + std::to_string(p),
                                   0.1 * g + 0.01 * c + 0.001 * p));
        }
    }
}

// The patch manager's edit: the last group moved to the top (every patch file
// rewritten). Returns what wholeTree should read once it is written.
std::vector<std::string> lastGroupToTop(QYXUKTMk7PatchLibrary& library, const std::vector<std::string>& before)
{
    library.setDirty(1);
    std::rotate(library.groups.begin(), library.groups.end() - 1, library.groups.end());
    std::rotate(library.groupNames.begin(), library.groupNames.end() - 1, library.groupNames.end());
    std::vector<std::string> after(before.end() - 8, before.end());
    after.insert(after.end(), before.begin(), before.end() - 8);
    return after;
}

TEST_F(FullDisk, ASyncThatRunsOutOfSpaceAnywhereLeavesTheOldTreeAndKeepsTheNewForTheRetry)
{
    writeFourGroups(root);
    int failures = 0;
    for (unsigned long pages = 0; pages < 80; ++pages) {
        SCOPED_TRACE(pages);
        QYXUKTMk7PatchLibrary library(root, '/');
        const std::vector<std::string> before = wholeTree(root);
        ASSERT_EQ(before.size(), 32u);
        // The patch manager: the last group moved to the top, then OK.
        const std::vector<std::string> after = lastGroupToTop(library, before);
        fillLeaving(pages);
        const bool written = library.syncLibrary();
        std::filesystem::remove(root + "filler");
        EXPECT_EQ(wholeTree(root), written ? after : before) << "the old tree or the new, never a mix";
        if (!written) {
            ++failures;
            EXPECT_EQ(library.lastWriteStatus(), LibraryWriteStatus::WriteFailed);
            EXPECT_TRUE(library.hasUnsavedTree());
            EXPECT_TRUE(library.syncLibrary()) << "the retry writes what was kept";
            EXPECT_EQ(wholeTree(root), after);
        }
    }
    EXPECT_GT(failures, 10) << "the sweep reached the sync's writes";
}

// Renames counted, and the one numbered failAt refused (0: none).
int renameCalls = 0;
int renameFailAt = 0;
int countingRename(const char* from, const char* to)
{
    if (++renameCalls == renameFailAt) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}

struct RenameSeam {
    explicit RenameSeam(int failAt)
    {
        renameCalls = 0;
        renameFailAt = failAt;
        setRenameFunctionForTesting(countingRename);
    }
    ~RenameSeam() { setRenameFunctionForTesting(nullptr); }
};

// Every name in the tree that a write leaves behind by mistake: its
// temporary files and the second names of the files it replaces.
std::vector<std::string> leftovers(const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename().string().rfind(".~", 0) == 0)
            out.push_back(entry.path().string());
    return out;
}

TEST_F(DataFolderTest, ASyncWhoseRenameFailsPartWayPutsBackEveryFileAlreadyReplaced)
{
    writeFourGroups(root);
    int renamesPerSync = 0;
    {
        QYXUKTMk7PatchLibrary library(root, '/');
        const std::vector<std::string> after = lastGroupToTop(library, wholeTree(root));
        RenameSeam count(0);
        ASSERT_TRUE(library.syncLibrary());
        renamesPerSync = renameCalls;
        ASSERT_EQ(wholeTree(root), after);
    }
    ASSERT_GT(renamesPerSync, 3);
    struct Case {
        const char* name;
        int failAt;
    } const cases[] = {
        {"the first patch file", 1},
        {"a patch file half-way", renamesPerSync / 2},
        {"the group list, last of all", renamesPerSync},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QYXUKTMk7PatchLibrary library(root, '/');
        const std::vector<std::string> before = wholeTree(root);
        const std::vector<std::string> after = lastGroupToTop(library, before);
        {
            RenameSeam failing(c.failAt);
            EXPECT_FALSE(library.syncLibrary());
        }
        EXPECT_EQ(wholeTree(root), before) << "the old tree, never a mix";
        EXPECT_EQ(leftovers(root), std::vector<std::string>{});
        EXPECT_EQ(library.lastWriteStatus(), LibraryWriteStatus::WriteFailed);
        EXPECT_TRUE(library.hasUnsavedTree());
        EXPECT_TRUE(library.syncLibrary()) << "the retry writes what was kept";
        EXPECT_EQ(wholeTree(root), after);
    }
}

}  // namespace
