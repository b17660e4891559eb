// Writing the library tree, and taking in what other instances wrote first.

#include "file_io.h"
#include "folder_lock.h"
#include "patch_library.h"
#include "text_helpers.h"
#include "tree_guard.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace {

bool pathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The names of a list file on disk; false when it is there but cannot be read
// (a missing list is an empty one).
bool readDiskList(const std::string& file, std::vector<std::string>& names)
{
    std::string text;
    if (readTextFile(file, text)) {
        names = splitListNames(text);
        return true;
    }
    names.clear();
    return !pathExists(file);
}

// As readDiskList, for a level whose names are known: a list missing where
// names were (a sync tool between removing a file and putting its new copy
// down) reads as unchanged. Lists are only ever replaced by rename here, and
// a level removed for good leaves its parent's list first.
bool readKnownDiskList(const std::string& file, const std::vector<std::string>& known,
                       std::vector<std::string>& names)
{
    if (!readDiskList(file, names))
        return false;
    if (names.empty() && !known.empty() && !pathExists(file))
        names = known;
    return true;
}

bool startsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix)
{
    return list.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
}

// A folder or file no list names is never written over: it is renamed to
// "<name>.unlisted" (or "<name>.unlisted2", ...) and left for the user.
bool moveAside(const std::string& path)
{
    const std::string aside = moveAsideAsUnlisted(path);
    if (aside.empty())
        return false;
    std::printf("patch library: %s is in no list, kept as %s\n", path.c_str(), aside.c_str());
    return true;
}

}  // namespace

std::string libraryWriteProblemText(LibraryWriteStatus status)
{
    switch (status) {
    case LibraryWriteStatus::Written:
        break;
    case LibraryWriteStatus::WriteFailed:
        return "A file of the patch library could not be written (is the disk full, or the data folder "
               "read-only?). Nothing on disk was changed.";
    case LibraryWriteStatus::ChangedElsewhere:
        return "Another instance changed the same part of the patch library on disk, so nothing was written.";
    case LibraryWriteStatus::Unreadable:
        return "A list file of the patch library cannot be read, so nothing is written over it.";
    }
    return {};
}

// What catching up changes in the tree: read from disk first, then applied
// under the tree guard in one step.
struct QYXUKTMk7PatchLibrary::CatchUp {
    struct Patches {
        QYXUKTMk7Category* category;
        std::vector<std::unique_ptr<QYXUKTMk7Patch>> added;
        std::vector<std::string> disk;
    };
    struct Categories {
        QYXUKTMk7Group* group;
        std::vector<std::unique_ptr<QYXUKTMk7Category>> added;
        std::vector<std::string> disk;
    };
    // Patches rewritten elsewhere, each read into a copy of its own; applying
    // swaps the copy in (the patch keeps its place and address).
    std::vector<std::pair<QYXUKTMk7Patch*, std::unique_ptr<QYXUKTMk7Patch>>> rewritten;
    std::vector<Patches> patches;
    std::vector<Categories> categories;
    std::vector<std::unique_ptr<QYXUKTMk7Group>> groups;
    std::vector<std::string> groupDisk;
    std::vector<std::pair<QYXUKTMk7Category*, std::unique_ptr<QYXUKTMk7Category>>> freshCategories;
    std::vector<std::pair<QYXUKTMk7Group*, std::unique_ptr<QYXUKTMk7Group>>> freshGroups;
    std::unique_ptr<QYXUKTMk7PatchLibrary> freshLibrary;
    LibraryWriteStatus problem = LibraryWriteStatus::Written;
    // No instance wrote since: what differs was done by other programs.
    bool outsideOnly = false;
    // Groups whose categories or patch lists the catch-up changes: their
    // program index is rebuilt under the guard. The others' is worked out
    // before it (planIndexes).
    std::set<const QYXUKTMk7Group*> reshaped;
    std::vector<std::pair<QYXUKTMk7Group*, QYXUKTMk7Group::MidiIndexPlan>> indexes;
};

bool QYXUKTMk7PatchLibrary::planCatchUp(CatchUp& plan)
{
    std::vector<std::string> disk;
    if (!readKnownDiskList(groupListPath(), diskNames, disk)) {
        plan.problem = LibraryWriteStatus::Unreadable;
        return false;
    }
    // Another program's reshaping that meets unsaved edits here is written
    // over, as it always was; an instance's is refused.
    if (!startsWith(disk, diskNames) && testDirty() && plan.outsideOnly)
        disk = diskNames;
    if (!startsWith(disk, diskNames)) {
        // Groups reordered, renamed or removed elsewhere.
        if (testDirty()) {
            plan.problem = LibraryWriteStatus::ChangedElsewhere;
            return false;
        }
        plan.freshLibrary = std::make_unique<QYXUKTMk7PatchLibrary>(path, separator);
        return true;
    }
    for (std::size_t k = diskNames.size(); k < disk.size(); ++k)
        plan.groups.push_back(std::make_unique<QYXUKTMk7Group>(std::to_string(k), disk[k], path, separator));
    plan.groupDisk = disk;

    for (auto& groupPointer : groups) {
        QYXUKTMk7Group& group = *groupPointer;
        if (group.diskFolder.empty())
            continue;
        std::vector<std::string> categoryList;
        if (!readKnownDiskList(group.diskFolder + separator + "catagoryList", group.diskNames, categoryList)) {
            plan.problem = LibraryWriteStatus::Unreadable;
            return false;
        }
        if (!startsWith(categoryList, group.diskNames) && group.anyDirty() && plan.outsideOnly)
            categoryList = group.diskNames;
        if (!startsWith(categoryList, group.diskNames)) {
            if (group.anyDirty()) {
                plan.problem = LibraryWriteStatus::ChangedElsewhere;
                return false;
            }
            plan.reshaped.insert(&group);
            plan.freshGroups.emplace_back(&group, std::make_unique<QYXUKTMk7Group>(
                                                      group.directory, group.name, group.path, separator));
            continue;
        }
        CatchUp::Categories added{&group, {}, categoryList};
        for (std::size_t k = group.diskNames.size(); k < categoryList.size(); ++k)
            added.added.push_back(std::make_unique<QYXUKTMk7Category>(std::to_string(k), categoryList[k],
                                                                      group.diskFolder, separator));
        if (!added.added.empty()) {
            plan.reshaped.insert(&group);
            plan.categories.push_back(std::move(added));
        }

        for (auto& categoryPointer : group.categories) {
            QYXUKTMk7Category& category = *categoryPointer;
            if (category.diskFolder.empty())
                continue;
            std::vector<std::string> patchList;
            if (!readKnownDiskList(category.diskFolder + separator + "patchList", category.diskNames,
                                   patchList)) {
                plan.problem = LibraryWriteStatus::Unreadable;
                return false;
            }
            if (!startsWith(patchList, category.diskNames) && category.anyDirty() && plan.outsideOnly)
                patchList = category.diskNames;
            if (!startsWith(patchList, category.diskNames)) {
                if (category.anyDirty()) {
                    plan.problem = LibraryWriteStatus::ChangedElsewhere;
                    return false;
                }
                plan.reshaped.insert(&group);
                plan.freshCategories.emplace_back(
                    &category, std::make_unique<QYXUKTMk7Category>(category.directory, category.name,
                                                                   category.path, separator));
                continue;
            }
            CatchUp::Patches appended{&category, {}, patchList};
            for (std::size_t k = category.diskNames.size(); k < patchList.size(); ++k) {
                std::string folder = category.diskFolder;
                appended.added.push_back(
                    std::make_unique<QYXUKTMk7Patch>(std::to_string(k), patchList[k], folder, separator));
            }
            if (!appended.added.empty()) {
                plan.reshaped.insert(&group);
                plan.patches.push_back(std::move(appended));
            }
            for (auto& patch : category.patches) {
                if (patch->diskFile.empty())
                    continue;
                // Unchanged since last read or written here: no need to read
                // it again (every rewrite renames a new file into place).
                if (patch->diskStamp.known() && fileStampOf(patch->diskFile) == patch->diskStamp)
                    continue;
                std::string text;
                FileStamp stamp;
                // A file missing or unreadable for now is no new sound: the
                // patch keeps what it holds, and the file is looked at again
                // next time.
                if (!readTextFile(patch->diskFile, text, kMaxTextFileBytes, &stamp))
                    continue;
                if (textHash(text) == patch->diskHash) {
                    // Only the editor's thread reads the stamp.
                    patch->diskStamp = stamp;
                    continue;
                }
                // Rewritten elsewhere: taken in unless it was changed here too.
                if (patch->changedSinceDisk() && !plan.outsideOnly) {
                    plan.problem = LibraryWriteStatus::ChangedElsewhere;
                    return false;
                }
                // Another program's change meeting an edit here that is about
                // to be written (the panel's Save): the write wins, as a save
                // in any editor does.
                if (patch->changedSinceDisk() && patch->dirty)
                    continue;
                auto reread = std::make_unique<QYXUKTMk7Patch>(*patch);
                reread->patchAuthor.clear();
                reread->patchDate.clear();
                reread->patchNotes.clear();
                reread->readPatch(text);
                reread->rememberDiskText(text, stamp);
                reread->dirty = patch->dirty;
                plan.rewritten.emplace_back(patch.get(), std::move(reread));
            }
        }
    }
    planIndexes(plan);
    return true;
}

void QYXUKTMk7PatchLibrary::planIndexes(CatchUp& plan)
{
    if (plan.freshLibrary)
        return;
    std::unordered_map<const QYXUKTMk7Patch*, const QYXUKTMk7Patch*> replaced;
    for (auto& [patch, reread] : plan.rewritten)
        replaced.emplace(patch, reread.get());
    for (auto& group : groups)
        if (!plan.reshaped.count(group.get()))
            plan.indexes.emplace_back(group.get(), group->planMidiPatchIndex(&replaced));
    for (auto& group : plan.groups)
        plan.indexes.emplace_back(group.get(), group->planMidiPatchIndex());
}

void QYXUKTMk7PatchLibrary::applyCatchUp(CatchUp& plan)
{
    if (plan.freshLibrary) {
        std::swap(groups, plan.freshLibrary->groups);
        std::swap(groupNames, plan.freshLibrary->groupNames);
        std::swap(diskNames, plan.freshLibrary->diskNames);
        listUnreadable_ = plan.freshLibrary->listUnreadable_;
    } else {
        for (auto& [patch, reread] : plan.rewritten)
            std::swap(*patch, *reread);
        for (auto& appended : plan.patches) {
            QYXUKTMk7Category& category = *appended.category;
            if (category.patches.empty())
                category.patchNames.clear();  // drops the placeholder
            for (auto& patch : appended.added) {
                category.patchNames.push_back(patch->patchName);
                category.patches.push_back(std::move(patch));
            }
            category.diskNames.swap(appended.disk);
        }
        for (auto& [category, fresh] : plan.freshCategories) {
            std::swap(category->patches, fresh->patches);
            std::swap(category->patchNames, fresh->patchNames);
            std::swap(category->diskNames, fresh->diskNames);
        }
        for (auto& appended : plan.categories) {
            QYXUKTMk7Group& group = *appended.group;
            for (auto& category : appended.added) {
                group.categoryNames.push_back(category->name);
                group.categories.push_back(std::move(category));
            }
            group.diskNames.swap(appended.disk);
        }
        for (auto& [group, fresh] : plan.freshGroups) {
            std::swap(group->categories, fresh->categories);
            std::swap(group->categoryNames, fresh->categoryNames);
            std::swap(group->diskNames, fresh->diskNames);
        }
        for (auto& group : plan.groups) {
            groupNames.push_back(group->name);
            groups.push_back(std::move(group));
        }
        diskNames.swap(plan.groupDisk);
    }
    clampSelection(&plan.indexes);
}

void QYXUKTMk7PatchLibrary::clampSelection(
    std::vector<std::pair<QYXUKTMk7Group*, QYXUKTMk7Group::MidiIndexPlan>>* planned)
{
    std::size_t next = 0;
    for (auto& group : groups) {
        for (auto& category : group->categories)
            if (category->currentPatch >= int(category->patches.size()))
                category->currentPatch = std::max(0, int(category->patches.size()) - 1);
        if (group->currentCategory >= int(group->categories.size()))
            group->currentCategory = 0;
        // Plans are made in the order of the groups they are for.
        if (planned && next < planned->size() && (*planned)[next].first == group.get())
            group->applyMidiPatchIndex((*planned)[next++].second);
        else
            group->buildMidiPatchIndex();
    }
    if (currentGroup >= int(groups.size()))
        currentGroup = 0;
}

bool QYXUKTMk7PatchLibrary::catchUpLocked(LibraryFolderLock& lock, bool beforeWrite)
{
    if (path.empty())
        return refuse(LibraryWriteStatus::WriteFailed);
    if (listUnreadable_)
        return refuse(LibraryWriteStatus::Unreadable);
    CatchUp plan;
    if (!lock.held()) {
        // No lock file to keep a generation in (a folder or a dangling link in
        // its place): what others wrote is found by reading the disk instead.
        if (!folderExists(path))
            return refuse(LibraryWriteStatus::WriteFailed);
    } else if (lock.generation() == diskGeneration) {
        // The generation tells only what instances wrote. A write reads the
        // disk anyway, or it would put back over a file manager's or an
        // editor's change what this instance last saw.
        if (!beforeWrite)
            return true;
        plan.outsideOnly = true;
    }
    // Taken before the lists are read: a change made while they are read
    // shows at the next look.
    std::size_t listCount = 0;
    std::uint64_t lists = currentListStamps(&listCount);
    if (!planCatchUp(plan))
        return refuse(plan.problem);
    {
        TreeGuardScope guard(treeGuard);
        const QYXUKTMk7Patch* playing = getCurrentPatch();
        applyCatchUp(plan);
        // The current patch read anew (its category reshaped elsewhere) may be
        // another patch now: Save must ask for a place rather than write the
        // sound playing over it.
        if (loadedPatchKind == LOADED_CURRENT_PATCH && getCurrentPatch() != playing)
            loadedPatchKind = LOADED_NO_LIBRARY_PATCH;
    }
    diskGeneration = lock.generation();
    // Levels added or read anew have lists the stamps above did not cover:
    // they were read only just now.
    std::size_t listCountNow = 0;
    const std::uint64_t listsNow = currentListStamps(&listCountNow);
    listStamps_ = listCountNow == listCount ? lists : listsNow;
    return true;
}

bool QYXUKTMk7PatchLibrary::catchUpWithDisk()
{
    std::lock_guard diskWork(diskWork_);
    LibraryFolderLock lock(path);
    return catchUpLocked(lock, false);
}

bool QYXUKTMk7PatchLibrary::diskChangedElsewhere() const
{
    std::uint64_t generation = 0;
    return LibraryFolderLock::peekGeneration(path, generation) && generation != diskGeneration;
}

bool QYXUKTMk7PatchLibrary::catchUpIfChangedElsewhere()
{
    std::lock_guard diskWork(diskWork_);
    if (openDialogs_.load() > 0 || !diskChangedElsewhere() || unsavedTree_ || testDirty())
        return false;
    return catchUpWithDisk();
}

namespace {

std::uint64_t mixStamp(std::uint64_t hash, const FileStamp& stamp)
{
    for (unsigned long long v : {stamp.device, stamp.inode, stamp.size,
                                 (unsigned long long)stamp.modifiedSec, (unsigned long long)stamp.modifiedNsec,
                                 (unsigned long long)stamp.changedSec, (unsigned long long)stamp.changedNsec})
        hash = (hash ^ v) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
    return hash;
}

}  // namespace

std::uint64_t QYXUKTMk7PatchLibrary::currentListStamps(std::size_t* lists) const
{
    std::uint64_t hash = mixStamp(0xcbf29ce484222325ULL, fileStampOf(groupListPath()));
    std::size_t count = 1;
    for (const auto& group : groups) {
        if (group->diskFolder.empty())
            continue;
        hash = mixStamp(hash, fileStampOf(group->diskFolder + separator + "catagoryList"));
        ++count;
        for (const auto& category : group->categories)
            if (!category->diskFolder.empty()) {
                hash = mixStamp(hash, fileStampOf(category->diskFolder + separator + "patchList"));
                ++count;
            }
    }
    if (lists)
        *lists = count;
    return hash;
}

bool QYXUKTMk7PatchLibrary::catchUpIfChangedOnDisk()
{
    std::lock_guard diskWork(diskWork_);
    if (catchUpIfChangedElsewhere())
        return true;
    // The clock first: most idle steps end here.
    const auto now = std::chrono::steady_clock::now();
    if (lastOutsideLook_ != std::chrono::steady_clock::time_point{} && now - lastOutsideLook_ < outsideCheckInterval)
        return false;
    if (openDialogs_.load() > 0 || unsavedTree_ || path.empty() || testDirty())
        return false;
    lastOutsideLook_ = now;

    const std::uint64_t lists = currentListStamps();
    bool changed = lists != listStamps_;
    std::uint64_t found = mixStamp(lists, {});
    // A share of the patch files, walked on from the last look. A file gone
    // for now is no change (a catch-up would keep the patch as it is).
    std::size_t total = 0;
    for (const auto& group : groups)
        for (const auto& category : group->categories)
            total += category->patches.size();
    if (total > 0) {
        const std::size_t first = patchLookCursor_ % total;
        const std::size_t count = std::min(total, std::max<std::size_t>(1, patchStampsPerLook));
        std::size_t index = 0;
        for (const auto& group : groups)
            for (const auto& category : group->categories)
                for (const auto& patch : category->patches) {
                    const std::size_t offset = (index++ + total - first) % total;
                    if (offset >= count || patch->diskFile.empty())
                        continue;
                    const FileStamp stamp = fileStampOf(patch->diskFile);
                    if (stamp.known() && stamp != patch->diskStamp) {
                        changed = true;
                        found = mixStamp(found ^ offset, stamp);
                    }
                }
        patchLookCursor_ = (first + count) % total;
    }
    if (!changed)
        return false;
    // What a catch-up could not take in (a file that cannot be read) is not
    // tried again every look: only once something else moved.
    if (found == lastOutsideAttempt_)
        return false;
    lastOutsideAttempt_ = found;
    LibraryFolderLock lock(path);
    return catchUpLocked(lock, true);
}

void QYXUKTMk7PatchLibrary::dialogOpened()
{
    // Under diskWork_: a catch-up that began before the dialog opened ends
    // before the dialog reads the tree.
    std::lock_guard diskWork(diskWork_);
    openDialogs_.fetch_add(1);
}

void QYXUKTMk7PatchLibrary::dialogClosed()
{
    openDialogs_.fetch_sub(1);
}

bool QYXUKTMk7PatchLibrary::syncLibrary()
{
    std::lock_guard diskWork(diskWork_);
    LibraryFolderLock lock(path);
    if (!catchUpLocked(lock))
        return false;
    return writeTreeLocked(lock);
}

namespace {

// Every folder and patch file the lists on disk name now.
bool listedOnDisk(const std::string& root, char separator, std::set<std::string>& listed)
{
    std::vector<std::string> groupList;
    if (!readDiskList(root + "groupList", groupList))
        return false;
    for (std::size_t g = 0; g < groupList.size(); ++g) {
        std::string groupFolder = root + std::to_string(g);
        listed.insert(groupFolder);
        std::vector<std::string> categoryList;
        if (!readDiskList(groupFolder + separator + "catagoryList", categoryList))
            return false;
        for (std::size_t c = 0; c < categoryList.size(); ++c) {
            std::string categoryFolder = groupFolder + separator + std::to_string(c);
            listed.insert(categoryFolder);
            std::vector<std::string> patchList;
            if (!readDiskList(categoryFolder + separator + "patchList", patchList))
                return false;
            for (std::size_t p = 0; p < patchList.size(); ++p)
                listed.insert(categoryFolder + separator + std::to_string(p) + ".qyx");
        }
    }
    return true;
}

// The writes of one sync, staged in four sets committed children first.
struct TreeWrite {
    StagedWrites patchFiles, patchLists, categoryLists, groupList;
    std::vector<std::string> madeFolders;
    std::set<std::string> listed;
    std::set<std::string> placed;  // the folders and patch files of the tree written

    ~TreeWrite()
    {
        patchFiles.discard();
        patchLists.discard();
        categoryLists.discard();
        groupList.discard();
        for (auto f = madeFolders.rbegin(); f != madeFolders.rend(); ++f)
            ::rmdir(f->c_str());
    }

    // A folder to write into: one the lists name, or a new one (whatever no
    // list names is moved aside first). `made` tells a new one: nothing of
    // what was read from that path is in it any more.
    bool prepareFolder(const std::string& folder, bool& made)
    {
        made = false;
        placed.insert(folder);
        if (listed.count(folder) && folderExists(folder))
            return true;
        if (pathExists(folder) && !moveAside(folder))
            return false;
        if (!makeFolder(folder))
            return false;
        madeFolders.push_back(folder);
        made = true;
        return true;
    }

    // A file to write: a listed one is replaced only when it can be read. A
    // folder or a file too large to read in its place fails the write before
    // anything is renamed: its own rename would fail after others of the sync
    // had gone through.
    bool prepareFile(const std::string& file)
    {
        if (!pathExists(file))
            return true;
        if (listed.count(file))
            return isReadableTextFile(file);
        return moveAside(file);
    }

    bool empty() const
    {
        return patchFiles.empty() && patchLists.empty() && categoryLists.empty() && groupList.empty();
    }

    // One commit for the four sets, children first: a rename that fails
    // anywhere puts back every file the others replaced, and the new folders
    // go again with the write.
    bool commit()
    {
        patchFiles.append(std::move(patchLists));
        patchFiles.append(std::move(categoryLists));
        patchFiles.append(std::move(groupList));
        if (!patchFiles.commit())
            return false;
        madeFolders.clear();
        return true;
    }

    // After the commit: what the lists named before and name no more (entries
    // removed) goes, or the next entry at that place would find it unlisted
    // and keep it aside, one more file for every removal. Only the files the
    // lists named are removed; a folder holding anything else stays.
    void removeDropped(char separator)
    {
        std::vector<std::string> folders;
        for (const std::string& path : listed) {
            if (placed.count(path))
                continue;
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".qyx") == 0)
                ::unlink(path.c_str());
            else
                folders.push_back(path);
        }
        // Categories before their groups.
        std::sort(folders.begin(), folders.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& folder : folders) {
            ::unlink((folder + separator + "patchList").c_str());
            ::unlink((folder + separator + "catagoryList").c_str());
            ::rmdir(folder.c_str());
        }
    }
};

}  // namespace

bool QYXUKTMk7PatchLibrary::writeTreeLocked(LibraryFolderLock& lock)
{
    if (path.empty())
        return refuse(LibraryWriteStatus::WriteFailed);
    if (listUnreadable_)
        return refuse(LibraryWriteStatus::Unreadable);
    TreeWrite write;
    if (!listedOnDisk(path, separator, write.listed))
        return refuse(LibraryWriteStatus::Unreadable);

    // Stage everything; any failure leaves the disk as it was.
    struct WrittenPatch {
        QYXUKTMk7Patch* patch;
        std::uint64_t textHash;
        std::uint64_t fingerprint;  // as written: the index plan may change the program after
    };
    std::vector<WrittenPatch> writtenPatches;
    bool staged = true;
    for (std::size_t g = 0; staged && g < groups.size(); ++g) {
        QYXUKTMk7Group& group = *groups[g];
        const std::string groupFolderPath = groupFolder(g);
        bool newGroupFolder = false;
        staged = write.prepareFolder(groupFolderPath, newGroupFolder);
        for (std::size_t c = 0; staged && c < group.categories.size(); ++c) {
            QYXUKTMk7Category& category = *group.categories[c];
            const std::string categoryFolder = groupFolderPath + separator + std::to_string(c);
            bool newFolder = false;
            staged = write.prepareFolder(categoryFolder, newFolder);
            for (std::size_t p = 0; staged && p < category.patches.size(); ++p) {
                QYXUKTMk7Patch& patch = *category.patches[p];
                const std::string file = categoryFolder + separator + std::to_string(p) + ".qyx";
                write.placed.insert(file);
                if (!patch.dirty && file == patch.diskFile && !newFolder)
                    continue;
                std::string text = patch.createPatchText();
                staged = write.prepareFile(file) && write.patchFiles.stage(file, text);
                writtenPatches.push_back({&patch, textHash(text), patch.textFingerprint()});
            }
            const std::string listText = category.patchListText();
            if (staged && (category.dirty || newFolder || categoryFolder != category.diskFolder ||
                           splitListNames(listText) != category.diskNames))
                staged = write.patchLists.stage(categoryFolder + separator + "patchList", listText);
        }
        const std::string listText = group.categoryListText();
        if (staged && (group.dirty || newGroupFolder || groupFolderPath != group.diskFolder ||
                       splitListNames(listText) != group.diskNames))
            staged = write.categoryLists.stage(groupFolderPath + separator + "catagoryList", listText);
    }
    const std::string listText = groupListText();
    if (staged && (dirty || splitListNames(listText) != diskNames))
        staged = write.groupList.stage(groupListPath(), listText);
    const bool nothingToWrite = write.empty();
    if (!staged || !write.commit()) {
        unsavedTree_ = true;
        return refuse(LibraryWriteStatus::WriteFailed);
    }
    write.removeDropped(separator);

    // What the write changes in the tree is worked out with the guard let go
    // (the tree changes only on this thread; the render thread only moves the
    // selection), so that holding it only stores the results. Values already
    // right are left alone; replaced strings are freed after the guard.
    struct Settled {
        std::vector<std::pair<std::string*, std::string>> strings;
        std::vector<std::pair<std::vector<std::string>*, std::vector<std::string>>> lists;
        std::vector<std::pair<QYXUKTMk7Group*, QYXUKTMk7Group::MidiIndexPlan>> indexes;

        void set(std::string& target, std::string value)
        {
            if (target != value)
                strings.emplace_back(&target, std::move(value));
        }
        void setList(std::vector<std::string>& target, std::vector<std::string> value)
        {
            if (target != value)
                lists.emplace_back(&target, std::move(value));
        }
    } settled;
    // The files written, named as the patches' new places name them.
    std::unordered_map<const QYXUKTMk7Patch*, std::size_t> writtenAt;
    for (std::size_t k = 0; k < writtenPatches.size(); ++k)
        writtenAt.emplace(writtenPatches[k].patch, k);
    std::vector<std::string> writtenFiles(writtenPatches.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        QYXUKTMk7Group& group = *groups[g];
        const std::string groupDirectory = std::to_string(g);
        const std::string groupFolderPath = group.path + groupDirectory;
        settled.set(group.directory, groupDirectory);
        settled.set(group.diskFolder, groupFolderPath);
        settled.setList(group.diskNames, splitListNames(group.categoryListText()));
        for (std::size_t c = 0; c < group.categories.size(); ++c) {
            QYXUKTMk7Category& category = *group.categories[c];
            const std::string categoryDirectory = std::to_string(c);
            const std::string categoryFolder = groupFolderPath + category.separator + categoryDirectory;
            settled.set(category.path, groupFolderPath);
            settled.set(category.directory, categoryDirectory);
            settled.set(category.diskFolder, categoryFolder);
            settled.setList(category.diskNames, splitListNames(category.patchListText()));
            for (std::size_t p = 0; p < category.patches.size(); ++p) {
                QYXUKTMk7Patch& patch = *category.patches[p];
                const std::string patchFilename = std::to_string(p);
                if (auto written = writtenAt.find(&patch); written != writtenAt.end())
                    writtenFiles[written->second] = categoryFolder + patch.separator + patchFilename + ".qyx";
                settled.set(patch.patchPath, categoryFolder);
                settled.set(patch.patchFilename, patchFilename);
            }
        }
        settled.indexes.emplace_back(&group, group.planMidiPatchIndex());
    }
    std::vector<std::string> groupListNames = splitListNames(listText);
    // Taken under the folder lock, which every writer holds: the files are
    // still the ones just written.
    std::vector<FileStamp> writtenStamps;
    writtenStamps.reserve(writtenFiles.size());
    for (const std::string& file : writtenFiles)
        writtenStamps.push_back(fileStampOf(file));

    {
        TreeGuardScope guard(treeGuard);
        for (auto& [target, value] : settled.strings)
            target->swap(value);
        for (auto& [target, value] : settled.lists)
            target->swap(value);
        for (auto& [group, index] : settled.indexes)
            group->applyMidiPatchIndex(index);
        for (std::size_t k = 0; k < writtenPatches.size(); ++k) {
            auto& [patch, hash, fingerprint] = writtenPatches[k];
            patch->diskFile.swap(writtenFiles[k]);
            patch->rememberWrittenText(hash, fingerprint);
            patch->diskStamp = writtenStamps[k];
        }
        diskNames.swap(groupListNames);
        setDirty(0);
    }
    // Others need to catch up only when something changed.
    if (!nothingToWrite)
        diskGeneration = lock.bumpGeneration();
    // Under the folder lock, just after the lists were replaced.
    listStamps_ = currentListStamps();
    unsavedTree_ = false;
    writeStatus_ = LibraryWriteStatus::Written;
    return true;
}
