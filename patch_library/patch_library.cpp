/*
 * Reads the library's tree of groups, categories and patches from its root folder, rebuilds the
 * list of groups when it is lost, and adds single entries. Work on the disk takes diskWork_ first,
 * then the folder lock, and the tree guard only around the moment memory changes. An add catches
 * up with the disk, checks names and positions against the result, changes memory and writes; if
 * the write fails, the new entry is taken out again. groupNames[i] names groups[i], and the
 * position i is also the name of the group's folder.
 */
#include "patch_library.h"

#include "file_io.h"
#include "folder_lock.h"
#include "tree_guard.h"
#include "text_helpers.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// Every group's program index worked out, to be stored later under the guard.
std::vector<QYXUKTMk7Group::MidiIndexPlan> planMidiIndexes(const std::vector<std::unique_ptr<QYXUKTMk7Group>>& groups)
{
    std::vector<QYXUKTMk7Group::MidiIndexPlan> plans;
    plans.reserve(groups.size());
    for (const auto& group : groups)
        plans.push_back(group->planMidiPatchIndex());
    return plans;
}

// Pairs plans with groups by position alone, so the plans must come from this same list, with no
// group added, removed or moved in between.
void applyMidiIndexes(std::vector<std::unique_ptr<QYXUKTMk7Group>>& groups,
                      std::vector<QYXUKTMk7Group::MidiIndexPlan>& plans)
{
    for (std::size_t g = 0; g < groups.size(); ++g)
        groups[g]->applyMidiPatchIndex(plans[g]);
}

// lstat looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as present. A group list of that kind is therefore taken as unreadable, not as a first
// run.
bool pathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::unique_ptr<QYXUKTMk7Patch> libraryPatch(const std::string& root, const char* fileName)
{
    // The reset and session patches live in the root as "q<name>.qyx".
    if (root.empty())
        return std::make_unique<QYXUKTMk7Patch>(fileName, "", root, 'q', "", "", "");
    // The 'q' goes where patches of the tree pass the path separator, which puts it between the
    // root and the file name.
    return std::make_unique<QYXUKTMk7Patch>(fileName, "", root, 'q');
}

}  // namespace

// Members are initialised in the order the class declares them: resetPatch and sessionPatch come
// before path, so both read root before it is moved from. Declaring path ahead of them would hand
// them an emptied string.
QYXUKTMk7PatchLibrary::QYXUKTMk7PatchLibrary(std::string root, char sep)
    : resetPatch(libraryPatch(root, "reset")), sessionPatch(libraryPatch(root, "session")),
      path(std::move(root)), separator(sep)
{
    buildGroupList();
}

QYXUKTMk7PatchLibrary::~QYXUKTMk7PatchLibrary() = default;

// Relies on path ending in the separator: root "/lib/" and position 2 give "/lib/2".
std::string QYXUKTMk7PatchLibrary::groupFolder(std::size_t position) const
{
    return path + std::to_string(position);
}

std::string QYXUKTMk7PatchLibrary::groupListText() const
{
    std::string text;
    for (const auto& group : groups)
        text += listLine(group->name);
    return text;
}

void QYXUKTMk7PatchLibrary::buildGroupList()
{
    std::lock_guard diskWork(diskWork_);
    LibraryFolderLock lock(path);
    readTreeLocked(lock);
}

// The caller holds diskWork_ and the folder lock. The tree is emptied first, so each early return
// below leaves a consistent library, if perhaps an empty one. A missing list leads to recovery or
// to the default library, depending on what the group folders hold.
void QYXUKTMk7PatchLibrary::readTreeLocked(LibraryFolderLock& lock)
{
    groupNames.clear();
    groups.clear();
    diskNames.clear();
    listUnreadable_ = false;
    unsavedTree_ = false;
    if (path.empty())
        return;  // no data folder: an empty library that writes nothing
    // Read under the same lock as the files, so the number belongs to exactly the tree that is
    // loaded here.
    diskGeneration = lock.generation();

    std::string text;
    if (!readTextFile(groupListPath(), text)) {
        if (pathExists(groupListPath())) {
            // There but unreadable: never replace it by the default library
            // or write a list over it.
            std::printf("patch library: cannot read %s\n", groupListPath().c_str());
            listUnreadable_ = true;
            return;
        }
        if (groupFoldersHoldCategories()) {
            recoverGroupsWithoutList();
            return;
        }
        // First run. Group folders without a category list can only be what
        // a first run stopped part-way left (lists are written after the
        // files they name); the write below moves them aside.
        int added = importFromFile(path + "defaultLibrary", 1);
        // Nothing of the import is on disk yet, so all of it is marked for writing. If nothing was
        // imported, no list is written either, and the next read of this folder tries the import
        // again.
        setDirty(1);
        if (added > 0)
            writeTreeLocked(lock);
        return;
    }
    diskNames = splitListNames(text);
    if (diskNames.empty() && folderExists(groupFolder(0))) {
        // An empty list over group folders: read them back rather than let a
        // new group take folder 0.
        recoverGroupsWithoutList();
        return;
    }
    for (const std::string& entry : diskNames) {
        // The size before the append is the new group's position: the first list entry gets folder
        // "0", the second "1".
        std::string position = std::to_string(groups.size());
        groups.push_back(std::make_unique<QYXUKTMk7Group>(position, entry, path, separator));
        groupNames.push_back(entry);
    }
    setDirty(0);
    listStamps_ = currentListStamps();
}

// Counts up from 0 and stops at the first missing folder: with folders 0, 1 and 3, only 0 and 1
// are looked at. One category list is enough to show that the folders hold a written library.
bool QYXUKTMk7PatchLibrary::groupFoldersHoldCategories() const
{
    for (std::size_t n = 0; folderExists(groupFolder(n)); ++n)
        if (pathExists(groupFolder(n) + separator + "catagoryList"))
            return true;
    return false;
}

// The group list is gone but group folders are there: importing the default
// library now would write its groups over them. Read the folders back under
// numbered names and write the list anew instead.
void QYXUKTMk7PatchLibrary::recoverGroupsWithoutList()
{
    // The shown name counts from 1 but the position from 0, so folder "0" comes back as "Group 1"
    // and still points at its own files.
    for (std::size_t n = 0; folderExists(groupFolder(n)); ++n) {
        std::string recoveredName = "Group " + std::to_string(n + 1);
        groups.push_back(std::make_unique<QYXUKTMk7Group>(std::to_string(n), recoveredName, path, separator));
        groupNames.push_back(std::move(recoveredName));
    }
    std::printf("patch library: %s missing, %zu group folders recovered\n", groupListPath().c_str(),
                groups.size());
    // diskNames stands for what the list file holds, so it takes the new names only once they are
    // written; after a failed write it stays empty.
    if (writeFileAtomically(groupListPath(), groupListText()))
        diskNames = groupNames;
    setDirty(0);
}

// Replaces the tree by what is on disk, dropping unsaved changes. With nothing dirty and no failed
// write pending, the tree is left as it is.
void QYXUKTMk7PatchLibrary::reloadLibrary()
{
    std::lock_guard diskWork(diskWork_);
    if (!testDirty() && !unsavedTree_)
        return;
    // Read outside the tree guard, swapped in under it, freed after it.
    QYXUKTMk7PatchLibrary fresh(path, separator);
    // The program indexes too are worked out first: walking every group's
    // patches under the guard held the audio thread up for a whole library.
    auto indexes = planMidiIndexes(fresh.groups);
    {
        TreeGuardScope guard(treeGuard);
        // Swapping the vectors does not move the group objects, so indexes planned from
        // fresh.groups still fit after it. The old tree ends up in fresh.
        std::swap(groups, fresh.groups);
        std::swap(groupNames, fresh.groupNames);
        std::swap(diskNames, fresh.diskNames);
        diskGeneration = fresh.diskGeneration;
        listStamps_ = fresh.listStamps_;
        listUnreadable_ = fresh.listUnreadable_;
        unsavedTree_ = false;
        dirty = 0;
        // The old position may not exist in the tree just read, so the selection returns to the
        // first group.
        currentGroup = 0;
        applyMidiIndexes(groups, indexes);
    }
}

void QYXUKTMk7PatchLibrary::rebuildMidiIndexes()
{
    auto indexes = planMidiIndexes(groups);
    TreeGuardScope guard(treeGuard);
    applyMidiIndexes(groups, indexes);
}

// The library's own flag answers without a walk; otherwise the search ends at the first group with
// something unsaved.
int QYXUKTMk7PatchLibrary::testDirty() const
{
    if (dirty)
        return 1;
    for (const auto& group : groups)
        if (group->anyDirty())
            return 1;
    return 0;
}

// Passes the flag down to the groups too, so 1 marks the whole tree as changed and 0 declares it
// equal to the disk.
void QYXUKTMk7PatchLibrary::setDirty(int flag)
{
    dirty = flag;
    for (auto& group : groups)
        group->setDirty(flag);
}

// Returns false so that a failing bool method can record the reason and leave in one statement.
bool QYXUKTMk7PatchLibrary::refuse(LibraryWriteStatus status)
{
    writeStatus_ = status;
    return false;
}

// Names are trimmed first, and one that is blank after that is refused before any lock on the
// folder is taken. The group is created together with its first category.
int QYXUKTMk7PatchLibrary::addEmptyGroup(const std::string& groupName, const std::string& categoryName)
{
    std::lock_guard diskWork(diskWork_);
    std::string group = trim(groupName);
    std::string category = trim(categoryName);
    if (group.empty() || category.empty() || path.empty())
        return 0;
    LibraryFolderLock lock(path);
    // Catching up may bring in groups from other instances, so the search for a taken name and the
    // new position must both come after it.
    if (!catchUpLocked(lock))
        return 0;
    for (std::size_t i = 0; i < groupNames.size(); ++i) {
        if (groupNames[i] == group) {
            TreeGuardScope guard(treeGuard);
            setCurrentGroup(static_cast<int>(i));
            return 2;
        }
    }
    std::size_t position = groups.size();
    {
        TreeGuardScope guard(treeGuard);
        groupNames.push_back(group);
        groups.push_back(std::make_unique<QYXUKTMk7Group>(std::to_string(position), group, path,
                                                          separator, category));
    }
    if (writeTreeLocked(lock))
        return 1;
    // Not on disk, so not added at all.
    std::unique_ptr<QYXUKTMk7Group> removed;
    {
        TreeGuardScope guard(treeGuard);
        // Only moved out under the guard; the group itself is freed on return, when the guard has
        // been let go.
        removed = std::move(groups.back());
        groups.pop_back();
        groupNames.pop_back();
        clampSelection();
    }
    return 0;
}

// A taken name selects that category within its group, but does not make the group the current
// one.
int QYXUKTMk7PatchLibrary::addEmptyCategory(int groupPosition, const std::string& categoryName)
{
    std::lock_guard diskWork(diskWork_);
    std::string trimmed = trim(categoryName);
    if (trimmed.empty() || path.empty())
        return 0;
    LibraryFolderLock lock(path);
    if (!catchUpLocked(lock))
        return 0;
    if (groupPosition < 0 || std::size_t(groupPosition) >= groups.size())
        return 0;
    // Bound only after the catch-up, which may change the list of groups; a reference taken
    // earlier could dangle.
    QYXUKTMk7Group& group = *groups[std::size_t(groupPosition)];
    for (std::size_t i = 0; i < group.categoryNames.size(); ++i) {
        // The stored name is trimmed as well, so an entry "Bass " in the list counts as the same
        // name as "Bass".
        if (trim(group.categoryNames[i]) == trimmed) {
            TreeGuardScope guard(treeGuard);
            group.currentCategory = int(i);
            return 2;
        }
    }
    std::size_t position = group.categories.size();
    {
        TreeGuardScope guard(treeGuard);
        group.categoryNames.push_back(trimmed);
        group.categories.push_back(std::make_unique<QYXUKTMk7Category>(
            std::to_string(position), trimmed, group.folder(), separator, 0));
        group.categories.back()->setDirty(1);
    }
    if (writeTreeLocked(lock))
        return 1;
    std::unique_ptr<QYXUKTMk7Category> removed;
    {
        TreeGuardScope guard(treeGuard);
        removed = std::move(group.categories.back());
        group.categories.pop_back();
        group.categoryNames.pop_back();
        clampSelection();
    }
    return 0;
}

QYXUKTMk7Patch* QYXUKTMk7PatchLibrary::addEmptyPatch(int groupPosition, int categoryPosition,
                                                     const std::string& patchName,
                                                     const std::string& author,
                                                     const std::string& date,
                                                     const std::string& notes, int showNotes,
                                                     int midiProgram)
{
    std::lock_guard diskWork(diskWork_);
    std::string trimmed = trim(patchName);
    if (trimmed.empty() || path.empty())
        return nullptr;
    LibraryFolderLock lock(path);
    if (!catchUpLocked(lock))
        return nullptr;
    if (groupPosition < 0 || std::size_t(groupPosition) >= groups.size())
        return nullptr;
    QYXUKTMk7Group& group = *groups[std::size_t(groupPosition)];
    if (categoryPosition < 0 || std::size_t(categoryPosition) >= group.categories.size())
        return nullptr;
    QYXUKTMk7Category& category = *group.categories[std::size_t(categoryPosition)];
    // Popping the last name would not be enough to undo the add, since the placeholder may be
    // cleared below; the whole list and the selection are kept instead.
    const std::vector<std::string> namesBefore = category.patchNames;
    const int currentBefore = category.currentPatch;
    QYXUKTMk7Patch* added = nullptr;
    {
        TreeGuardScope guard(treeGuard);
        if (category.patches.empty())
            category.patchNames.clear();  // drops the placeholder
        category.patchNames.push_back(trimmed);
        // The file is named by the count before the append: in a category of three patches the new
        // one is "3", and currentPatch below becomes 4 - 1 = 3.
        auto patch = std::make_unique<QYXUKTMk7Patch>(std::to_string(category.patches.size()), trimmed,
                                                      category.folder(), separator, author, date, notes);
        patch->showNotes = showNotes;
        patch->midiProgram = midiProgram;
        patch->setDirty(1);
        added = patch.get();
        category.patches.push_back(std::move(patch));
        category.currentPatch = int(category.patches.size()) - 1;
    }
    if (writeTreeLocked(lock))
        return added;
    std::unique_ptr<QYXUKTMk7Patch> removed;
    {
        TreeGuardScope guard(treeGuard);
        removed = std::move(category.patches.back());
        category.patches.pop_back();
        category.patchNames = namesBefore;
        category.currentPatch = currentBefore;
        // The program index holds plain pointers, so it is rebuilt before the removed patch is
        // freed at return.
        group.buildMidiPatchIndex();
    }
    return nullptr;
}

// Adds to the selected category of the current group; without a current group there is nowhere to
// put the patch, and the result is null.
QYXUKTMk7Patch* QYXUKTMk7PatchLibrary::createEmptyPatch(const std::string& name,
                                                        const std::string& author,
                                                        const std::string& date,
                                                        const std::string& notes, int showNotes,
                                                        int midiProgram)
{
    QYXUKTMk7Group* group = currentGroupObject();
    if (!group)
        return nullptr;
    return addEmptyPatch(currentGroup, group->currentCategory, name, author, date, notes, showNotes,
                         midiProgram);
}

// Compares exactly, with case and surrounding blanks counting.
int QYXUKTMk7PatchLibrary::testGroupName(const std::string& name) const
{
    for (const std::string& entry : groupNames)
        if (entry == name)
            return 1;
    return 0;
}
