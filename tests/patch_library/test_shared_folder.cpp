// Two instances on one data folder (two processes racing), and writes that
// fail part-way (a disk that fills at every point of a sync).

#include "library_test_support.h"

#include "patch_library/clipboard.h"
#include "patch_library/folder_lock.h"

#include <fcntl.h>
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

constexpr int kRounds = 20;

TEST_F(SharedFolder, SaveAsInBothInstancesKeepsEveryPatchInItsOwnFile)
{
    auto saveMany = [&](const char* prefix, double base) {
        QYXUKTMk7PatchLibrary library(root, '/');
        for (int i = 0; i < kRounds; ++i)
            if (!saveAs(library, prefix + std::to_string(i), base + i * 0.001))
                return false;
        return true;
    };
    race([&] { return saveMany("Child ", 0.1); }, [&] { EXPECT_TRUE(saveMany("Parent ", 0.3)); });

    std::vector<std::string> listed = listedOnDisk(root);
    std::set<std::string> expected = startEntries();
    for (int i = 0; i < kRounds; ++i) {
        expected.insert(entry("Child " + std::to_string(i), 0.1 + i * 0.001));
        expected.insert(entry("Parent " + std::to_string(i), 0.3 + i * 0.001));
    }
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
    auto saveMany = [&] {
        QYXUKTMk7PatchLibrary library(root, '/');
        for (int i = 0; i < kRounds; ++i)
            if (!saveAs(library, "Saved " + std::to_string(i), 0.2 + i * 0.001))
                return false;
        return true;
    };
    race(saveMany, [&] { EXPECT_TRUE(reorderMany()); });

    std::vector<std::string> listed = listedOnDisk(root);
    std::set<std::string> expected = startEntries();
    for (int i = 0; i < kRounds; ++i)
        expected.insert(entry("Saved " + std::to_string(i), 0.2 + i * 0.001));
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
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
