// What the library does while it holds its tree guard (the instrument's
// render lock): only storing results, never working them out.

#include "library_test_support.h"

#include "patch_library/text_helpers.h"
#include "tools/sorvelin-validate/audio_guard.h"

#include <functional>
#include <optional>
#include <sstream>

using namespace library_test;

namespace {

// Stands in for the instrument's render lock but excludes nobody: it measures what the library
// does between lock and unlock. Locks may nest. The outermost pair starts and stops the counting,
// and allocationsHeld adds up over successive holds, so a test can make several calls and check
// one total.
class AllocationCountingGuard : public LibraryTreeGuard {
public:
    void lockTree() override
    {
        // The old depth is tested, so a nested lock skips this block and neither runs hide again
        // nor clears a count already under way.
        if (depth_++ == 0) {
            // Runs before counting starts, as restore runs after it ends, so whatever the two
            // callbacks allocate is not charged to the library.
            if (hide)
                hide();
            audio_guard::install();
            audio_guard::reset();
            watching.emplace();
        }
        // Nested locks are counted too, so a test expecting exactly 1 also rules out a second lock
        // taken inside the first.
        ++holds;
    }
    void unlockTree() override
    {
        if (--depth_ == 0) {
            // The scope is closed before the tally is read and before restore runs. It must end on
            // the outermost unlock, not an inner one, or the rest of the hold would go unwatched.
            watching.reset();
            allocationsHeld += audio_guard::tally().count[audio_guard::kAllocate];
            if (restore)
                restore();
        }
    }
    int holds = 0;
    int allocationsHeld = 0;
    // Hides part of the tree while the guard is held (and brings it back):
    // work done under the guard would find it missing.
    std::function<void()> hide, restore;

private:
    int depth_ = 0;
    // Counts allocations on this thread while the guard is held: building
    // strings or parsing text there is work that must run with it let go.
    std::optional<audio_guard::AudioCallScope> watching;
};

std::string joined(const std::vector<std::string>& names)
{
    // Each name is followed by a bar, so a list holding one empty name gives "|" while an empty
    // list gives nothing, and the two stay distinct in a comparison.
    std::string out;
    for (const std::string& name : names)
        out += name + "|";
    return out;
}

// Everything a sync or catch-up sets in the tree, one line per node.
std::string treeState(const QYXUKTMk7PatchLibrary& library)
{
    // Writes names, paths, hashes and flags but no addresses, so the trees of two separate
    // libraries can be compared as text. Patch notes and parameter values are not printed; tests
    // that care about them also compare exportText or add the notes themselves.
    std::ostringstream out;
    out << "library dirty " << library.dirty << " disk " << joined(library.diskNames) << " names "
        << joined(library.groupNames) << "\n";
    for (const auto& group : library.groups) {
        out << "group " << group->name << " dir " << group->directory << " path " << group->path << " disk "
            << group->diskFolder << " " << joined(group->diskNames) << " names " << joined(group->categoryNames)
            << " dirty " << group->dirty << " index";
        // Empty slots are skipped and filled ones written as program=name, so a patch at slot 20
        // shows as " 20=" and its name. A patch filed under the wrong program therefore changes
        // the text.
        for (std::size_t program = 0; program < group->midiPatchIndex.size(); ++program)
            if (const QYXUKTMk7Patch* patch = group->midiPatchIndex[program])
                out << " " << program << "=" << patch->patchName;
        out << "\n";
        for (const auto& category : group->categories) {
            out << " category " << category->name << " dir " << category->directory << " path " << category->path
                << " disk " << category->diskFolder << " " << joined(category->diskNames) << " names "
                << joined(category->patchNames) << " dirty " << category->dirty << "\n";
            for (const auto& patch : category->patches)
                out << "  patch " << patch->patchName << " file " << patch->patchFilename << " path "
                    << patch->patchPath << " disk " << patch->diskFile << " " << patch->diskHash << " changed "
                    << patch->changedSinceDisk() << " program " << patch->midiProgram << " dirty " << patch->dirty
                    << "\n";
        }
    }
    return out.str();
}

// What a sync did to the tree after writing until now, every node reset in
// place, for comparison.
void resetAfterWrite(QYXUKTMk7PatchLibrary& library)
{
    // Directories and filenames are simply positions: the first group is "0", its second category
    // "1". If the sync already left the tree like this, running this over it changes nothing,
    // which is what the caller checks.
    for (std::size_t g = 0; g < library.groups.size(); ++g) {
        QYXUKTMk7Group& group = *library.groups[g];
        group.setGroupDirectory(std::to_string(g));
        // Read after the directory is set, so that it records the folder for the node's present
        // position; the categories below follow the same order.
        group.diskFolder = group.folder();
        group.diskNames = splitListNames(group.categoryListText());
        for (std::size_t c = 0; c < group.categories.size(); ++c) {
            QYXUKTMk7Category& category = *group.categories[c];
            category.setCategoryDirectory(std::to_string(c));
            category.diskFolder = category.folder();
            category.diskNames = splitListNames(category.patchListText());
            for (std::size_t p = 0; p < category.patches.size(); ++p)
                category.patches[p]->setPatchFilename(std::to_string(p));
        }
        // Comes last in the group, once its categories and patches have their final places.
        group.buildMidiPatchIndex();
    }
}

// Patches whose remembered file is not where they are, or not what is there.
std::vector<std::string> staleDiskFiles(const QYXUKTMk7PatchLibrary& library)
{
    std::vector<std::string> out;
    for (const auto& group : library.groups)
        for (const auto& category : group->categories)
            for (const auto& patch : category->patches)
                if (patch->diskFile != patch->filePath() || patch->diskHash != textHash(readFile(patch->diskFile)))
                    out.push_back(patch->patchName);
    return out;
}

// Adds nothing to the fixture; it gives these tests their own suite name on top of the data folder
// set up by DataFolderTest.
class TreeGuard : public DataFolderTest {};

// Gives the first patch of group 1's first category a name its program
// number (20) makes too long to label without allocating; that category.
QYXUKTMk7Category& giveALongNameProgram20(QYXUKTMk7PatchLibrary& library)
{
    // Needs a second group with a patch in its first category. The returned reference belongs to
    // the library's tree and is good only while that category object lives. Nothing is marked
    // dirty here, so callers that want it written must do so.
    QYXUKTMk7Category& pads = *library.groups[1]->categories[0];
    // The name is kept both in the patch and in the category's list, and the two must be changed
    // together.
    pads.patches[0]->patchName = pads.patchNames[0] = "Strings of a longer name";
    // The label counts programs from one, so 20 becomes "21: Strings of a longer name". That is 28
    // characters, beyond what the common standard libraries store inside a std::string, so
    // building it shows up as an allocation.
    pads.patches[0]->midiProgram = 20;
    return pads;
}

// Each case edits a freshly loaded library, syncs it under the counting guard, then checks the
// result three ways: against the tree reset node by node, against the files the patches remember,
// and against a second library read from the same folder.
TEST_F(TreeGuard, SyncOnlyStoresResultsUnderTheGuardAndSetsTheTreeAsBefore)
{
    using Edit = void (*)(QYXUKTMk7PatchLibrary&);
    // A plain function pointer, so the lambdas below cannot capture; each gets at the tree through
    // its argument alone.
    struct Case {
        const char* what;
        Edit edit;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](QYXUKTMk7PatchLibrary&) {}},
        {"a patch saved",
         [](QYXUKTMk7PatchLibrary& l) {
             QYXUKTMk7Patch& patch = *l.groups[0]->categories[1]->patches[0];
             patch.items.at(0).realValue += 0.25;
             patch.setDirty(1);
         }},
        {"a category renamed",
         [](QYXUKTMk7PatchLibrary& l) {
             QYXUKTMk7Group& group = *l.groups[0];
             group.categories[0]->name = group.categoryNames[0] = "Basses";
             group.dirty = 1;
         }},
        {"categories swapped",
         [](QYXUKTMk7PatchLibrary& l) {
             QYXUKTMk7Group& group = *l.groups[0];
             // The category objects trade places and carry their old directories along, so the
             // sync has to give both new ones: the category that was at 1 must end up as "0".
             std::swap(group.categories[0], group.categories[1]);
             std::swap(group.categoryNames[0], group.categoryNames[1]);
             group.dirty = 1;
         }},
        {"groups swapped",
         [](QYXUKTMk7PatchLibrary& l) {
             std::swap(l.groups[0], l.groups[1]);
             std::swap(l.groupNames[0], l.groupNames[1]);
             l.dirty = 1;
         }},
        {"a patch removed",
         [](QYXUKTMk7PatchLibrary& l) {
             QYXUKTMk7Category& category = *l.groups[0]->categories[0];
             // The patches after the erased one move up a place, so their position-based filenames
             // change although their contents do not.
             category.patches.erase(category.patches.begin());
             category.patchNames.erase(category.patchNames.begin());
             category.dirty = 1;
         }},
        {"a patch moved to another group, its program taken there",
         [](QYXUKTMk7PatchLibrary& l) {
             QYXUKTMk7Category& from = *l.groups[0]->categories[0];
             QYXUKTMk7Category& to = *l.groups[1]->categories[0];
             to.patches[0]->midiProgram = 5;
             to.patches[0]->setDirty(1);
             // Moving leaves a null pointer in the source list until the erase below, and the name
             // has to be copied before its own entry is erased. Both categories are then marked
             // dirty because both lists changed.
             to.patches.push_back(std::move(from.patches[0]));
             to.patchNames.push_back(from.patchNames[0]);
             from.patches.erase(from.patches.begin());
             from.patchNames.erase(from.patchNames.begin());
             from.dirty = to.dirty = 1;
         }},
        {"a patch given another program",
         [](QYXUKTMk7PatchLibrary& l) {
             QYXUKTMk7Patch& patch = *l.groups[0]->categories[1]->patches[1];
             patch.midiProgram = 100;
             patch.setDirty(1);
         }},
        {"a group added",
         [](QYXUKTMk7PatchLibrary& l) {
             l.groups.push_back(std::make_unique<QYXUKTMk7Group>("7", "More", l.path, '/', "First"));
             l.groupNames.push_back("More");
             l.dirty = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework sets the fixture up once per test, not per case, so it is torn down and
        // set up by hand; otherwise files written by one case would still be there for the next.
        TearDown();
        SetUp();
        auto library = libraryFromDump(fixture("golden_dump.txt"));
        c.edit(*library);
        AllocationCountingGuard guard;
        library->treeGuard = &guard;
        ASSERT_TRUE(library->syncLibrary());
        // Cleared before the checks so they run unwatched, and because the guard, declared after
        // the library, is destroyed first and would leave it a dangling pointer.
        library->treeGuard = nullptr;
        EXPECT_GT(guard.holds, 0) << "the tree changes under the guard";
        EXPECT_EQ(guard.allocationsHeld, 0) << "work done while holding the guard";

        // Taken before the reset, which alters the tree in place.
        const std::string state = treeState(*library);
        resetAfterWrite(*library);
        EXPECT_EQ(state, treeState(*library));
        EXPECT_EQ(staleDiskFiles(*library), std::vector<std::string>());
        // Reads the folder anew, so the comparison covers what reached the disk, including the
        // notes that treeState leaves out.
        QYXUKTMk7PatchLibrary reread(root, '/');
        EXPECT_EQ(reread.exportText({0, 1, 2}, {}, {}), library->exportText({0, 1, 2}, {}, {}));
    }
}

TEST_F(TreeGuard, PatchesRewrittenElsewhereAreReadWithTheGuardLetGo)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    QYXUKTMk7Category& pads = giveALongNameProgram20(*library);
    pads.patches[0]->setDirty(1);
    pads.dirty = 1;
    // Puts the long name and program 20 on disk first, so the catch-up finds group 1 unchanged
    // there.
    ASSERT_TRUE(library->syncLibrary());
    {
        // A second library on the same folder plays the other writer. It is gone before the
        // catch-up, leaving just its files behind.
        QYXUKTMk7PatchLibrary other(root, '/');
        for (auto& patch : other.groups[0]->categories[1]->patches) {
            patch->items.at(0).realValue += 0.5;
            patch->patchNotes = "Rewritten\relsewhere";
            patch->setDirty(1);
        }
        other.groups[0]->categories[1]->patches[0]->midiProgram = 30;
        ASSERT_TRUE(other.syncLibrary());
    }
    // A raw pointer kept to compare addresses later: the catch-up must refill this patch object,
    // not replace it.
    QYXUKTMk7Patch* kept = library->groups[0]->categories[1]->patches[0].get();
    AllocationCountingGuard guard;
    // The other group's programs, which the catch-up does not change: its
    // index is worked out before the guard is taken.
    guard.hide = [&] { pads.patches[0]->midiProgram = -1; };
    // An index built during a hold would see program -1 and leave slot 20 empty, failing the check
    // below. Restoring 20 on unlock lets that check and the comparison with the reread tree see
    // the real value.
    guard.restore = [&] { pads.patches[0]->midiProgram = 20; };
    library->treeGuard = &guard;
    ASSERT_TRUE(library->catchUpWithDisk());
    library->treeGuard = nullptr;
    EXPECT_GT(guard.holds, 0);
    EXPECT_EQ(guard.allocationsHeld, 0) << "work done while holding the guard";
    EXPECT_EQ(library->groups[0]->categories[1]->patches[0].get(), kept) << "patches keep their place";
    EXPECT_EQ(library->groups[1]->midiPatchIndex[20], pads.patches[0].get());
    EXPECT_EQ(pads.patchNames[0], "21: Strings of a longer name");
    EXPECT_EQ(library->groups[0]->midiPatchIndex[30], kept) << "the program read anew";
    EXPECT_EQ(library->groups[0]->midiPatchIndex[6], nullptr);
    EXPECT_EQ(kept->patchNotes, "Rewritten\relsewhere");
    QYXUKTMk7PatchLibrary reread(root, '/');
    EXPECT_EQ(treeState(*library), treeState(reread));
    EXPECT_EQ(library->exportText({0, 1}, {}, {}), reread.exportText({0, 1}, {}, {}));
}

// Reading the library back (the patch manager's Cancel) swaps the tree read
// and its program indexes in under the guard, working out nothing there.
TEST_F(TreeGuard, ReloadOnlySwapsTheTreeInUnderTheGuard)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    QYXUKTMk7Category& pads = giveALongNameProgram20(*library);
    pads.patches[0]->setDirty(1);
    pads.dirty = 1;
    ASSERT_TRUE(library->syncLibrary());
    // Changed in memory only, so the reload has something to throw away.
    library->groups[0]->categories[0]->patches[0]->patchNotes = "Edited, then cancelled";
    library->setDirty(1);
    AllocationCountingGuard guard;
    library->treeGuard = &guard;
    library->reloadLibrary();
    library->treeGuard = nullptr;
    EXPECT_EQ(guard.holds, 1);
    EXPECT_EQ(guard.allocationsHeld, 0) << "work done while holding the guard";
    QYXUKTMk7PatchLibrary reread(root, '/');
    EXPECT_EQ(treeState(*library), treeState(reread));
    // Looked up again from the library because the reload replaces the tree, and the earlier pads
    // reference belonged to the old one.
    const QYXUKTMk7Patch* strings = library->groups[1]->categories[0]->patches[0].get();
    EXPECT_EQ(library->groups[1]->midiPatchIndex[20], strings);
    EXPECT_EQ(library->groups[1]->categories[0]->patchNames[0], "21: Strings of a longer name");
    EXPECT_EQ(library->testDirty(), 0);
}

// After the patch manager's edits every group's program index is rebuilt
// (removed patches are about to be freed): worked out with the guard let go.
TEST_F(TreeGuard, ProgramIndexesAreRebuiltWithTheGuardLetGo)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    QYXUKTMk7Category& pads = giveALongNameProgram20(*library);
    QYXUKTMk7Category& first = *library->groups[0]->categories[0];
    // Ownership is taken out of the tree and held to the end of the test, so the index's old
    // pointer to this patch stays valid until the rebuild drops it.
    std::unique_ptr<QYXUKTMk7Patch> removed = std::move(first.patches[0]);
    first.patches.erase(first.patches.begin());
    first.patchNames.erase(first.patchNames.begin());
    const int removedProgram = removed->midiProgram;
    // A patch without a program has -1, which the cast to std::size_t would turn into a huge
    // index.
    ASSERT_GE(removedProgram, 0);
    // Shows that the index still points at the removed patch, so finding the slot empty after the
    // rebuild proves something.
    ASSERT_EQ(library->groups[0]->midiPatchIndex[std::size_t(removedProgram)], removed.get());

    AllocationCountingGuard guard;
    library->treeGuard = &guard;
    library->rebuildMidiIndexes();
    library->treeGuard = nullptr;
    EXPECT_EQ(guard.holds, 1);
    EXPECT_EQ(guard.allocationsHeld, 0) << "work done while holding the guard";
    EXPECT_EQ(library->groups[0]->midiPatchIndex[std::size_t(removedProgram)], nullptr);
    EXPECT_EQ(library->groups[1]->midiPatchIndex[20], pads.patches[0].get());
    EXPECT_EQ(pads.patchNames[0], "21: Strings of a longer name");
}

// A dump is formatted from the tree as it stands, changing nothing in it.
TEST_F(TreeGuard, ExportLeavesEveryPatchAsItWas)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    QYXUKTMk7Patch& patch = *library->groups[0]->categories[0]->patches[0];
    // The length is given because the text holds a NUL: without it the string would stop after
    // "end" at 22 characters instead of 24.
    patch.patchNotes = std::string("line one\nline two\r\nend\0!", 24);
    // Constness alone is not enough proof, since it does not reach through the tree's owning
    // pointers to the patches; hence the comparison of text before and after.
    const QYXUKTMk7PatchLibrary& view = *library;
    const std::string before = treeState(view) + patch.patchNotes;
    const std::string dump = view.exportText({0, 1}, {}, {});
    EXPECT_EQ(treeState(view) + patch.patchNotes, before);
    QYXUKTMk7PatchLibrary copy(root + "copy/", '/');
    // Imported groups are appended, so the size beforehand is the index of the first one, whatever
    // the new library already contains.
    const std::size_t first = copy.groups.size();
    EXPECT_EQ(copy.importFromText(dump), 2);
    EXPECT_EQ(copy.groups.at(first)->categories[0]->patches[0]->patchNotes, patch.patchNotes);
}

}  // namespace
