#pragma once

#include "category.h"
#include "group.h"
#include "patch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Which patch the instrument applied last.
enum loaded_patch_kind : std::int32_t {
    LOADED_CURRENT_PATCH = 0,
    LOADED_RESET_PATCH = 1,
    LOADED_SESSION_PATCH = 2,
    // The sound playing belongs to no library patch any more (its patch was
    // removed): Save must ask for a place instead of writing in place.
    LOADED_NO_LIBRARY_PATCH = 3,
    // A factory preset of the host plays (named by loadedPresetName); no
    // library patch, so Save asks for a place.
    LOADED_FACTORY_PRESET = 4,
};

// Levels of the library's tree (groups, categories, patches): of a clipboard
// dump, and of the patch manager's lists.
enum dump_level : int {
    DUMP_LEVEL_NONE = -1,
    DUMP_LEVEL_GROUPS = 0,
    DUMP_LEVEL_CATEGORIES = 1,
    DUMP_LEVEL_PATCHES = 2,
};

// How the last write of the library ended.
enum class LibraryWriteStatus {
    Written,
    // A file could not be written (disk full, no permission): nothing on disk
    // changed, the changes are still in memory.
    WriteFailed,
    // Another instance changed on disk what this one changed in memory: nothing
    // was written; the caller tells the user and reads the library again.
    ChangedElsewhere,
    // A list file is there but cannot be read: nothing is written over it.
    Unreadable,
};

// What the user is told about a write that did not happen.
std::string libraryWriteProblemText(LibraryWriteStatus status);

// Serialises changes of the tree in memory with readers on other threads (the
// instrument's render lock). Taken only around changes in memory, never while
// files are read or written or the folder lock is awaited.
class LibraryTreeGuard {
public:
    virtual void lockTree() = 0;
    virtual void unlockTree() = 0;

protected:
    ~LibraryTreeGuard() = default;
};

// The patch library: groups of categories of patches kept under one root
// folder (ending in the separator), plus the reset and session patches.
// Folders and files are named by position only; list files hold the names.
class QYXUKTMk7PatchLibrary {
public:
    QYXUKTMk7PatchLibrary(std::string root, char separator);
    ~QYXUKTMk7PatchLibrary();

    // Tree on disk (folder tree). Every write runs under the data folder's
    // lock and starts from what is on disk then: entries other instances
    // added are taken in first, and a change that meets theirs is refused
    // (ChangedElsewhere). A write is all or nothing: every changed file goes
    // to a new file first, and the files replace the old ones, lists last,
    // only when all of them were written.
    void buildGroupList();
    // Writes every unsaved change; false with lastWriteStatus() telling why.
    bool syncLibrary();
    void reloadLibrary();
    int testDirty() const;
    void setDirty(int flag);
    // Takes in what other instances wrote since this one last read or wrote
    // (reading levels they reshaped again where nothing here is unsaved).
    // False when an unsaved change here meets theirs.
    bool catchUpWithDisk();
    // Whether another instance wrote the tree since this one last read or
    // wrote it; cheap enough for an editor to ask at every idle step.
    bool diskChangedElsewhere() const;
    // catchUpWithDisk when another instance wrote meanwhile and nothing here
    // is unsaved (an edit in progress is left to its own write); true when
    // the tree was read anew. Any thread but the audio thread (a patch load
    // catches up too), while no dialog holds its own view of the tree.
    bool catchUpIfChangedElsewhere();
    // catchUpIfChangedElsewhere, and at most once per outsideCheckInterval
    // also what other programs changed (a patch copied in with a file
    // manager, a list or patch file edited by hand): seen by the stamps of
    // every list file and of a share of the patch files (all of them within
    // a few looks), against what this instance last read or wrote. For an
    // open editor's idle step.
    bool catchUpIfChangedOnDisk();
    std::chrono::steady_clock::duration outsideCheckInterval = std::chrono::seconds(1);
    // Patch files whose stamps one look compares (the next look goes on
    // from where this one stopped).
    std::size_t patchStampsPerLook = 1000;
    // An editor's open dialog keeps pointers into the tree (the patch
    // manager's and Save As's patch, list rows): while any is open,
    // catchUpIfChangedElsewhere leaves the tree alone, whichever thread asks.
    // Opening waits for a catch-up already under way. Editor thread.
    void dialogOpened();
    void dialogClosed();
    // 1 added and written, 2 the name is taken (that group or category is
    // then selected), 0 refused or not written (see lastWriteStatus()).
    int addEmptyGroup(const std::string& groupName, const std::string& categoryName);
    int addEmptyCategory(int groupPosition, const std::string& name);
    // Adds the patch at the end of the category, on disk at once (an empty
    // patch file and the list); none when refused or not written.
    QYXUKTMk7Patch* addEmptyPatch(int groupPosition, int categoryPosition, const std::string& name,
                                  const std::string& author, const std::string& date,
                                  const std::string& notes, int showNotes, int midiProgram);
    QYXUKTMk7Patch* createEmptyPatch(const std::string& name, const std::string& author,
                                     const std::string& date, const std::string& notes,
                                     int showNotes, int midiProgram);
    int testGroupName(const std::string& name) const;
    LibraryWriteStatus lastWriteStatus() const { return writeStatus_; }
    // A write failed and its changes are still only in memory: the next
    // syncLibrary (patch manager OK, the panel's Save) writes them.
    bool hasUnsavedTree() const { return unsavedTree_; }

    // Selection and MIDI program index.
    int getCurrentGroup() const;
    int getCurrentCategory() const;
    int getCurrentPatchIndex() const;
    QYXUKTMk7Patch* getCurrentPatch() const;
    int setCurrentGroup(int index);
    int setCurrentCategory(int index);
    int setCurrentPatchIndex(int index);
    int setCurrentPatch(const QYXUKTMk7Patch* patch);
    // Whether `patch` is one of the tree's patches (compared by address only:
    // a patch freed since is never read).
    bool holdsPatch(const QYXUKTMk7Patch* patch) const;
    std::vector<std::string> getCurrentGroupNames() const;
    std::vector<std::string> getCurrentCategoryNames() const;
    std::vector<std::string> getCurrentPatchNames();
    // The name the patch menu lists at `index` of the current group's category
    // `category` (one the group does not have: the current category), as
    // getCurrentPatchNames lists it; copies nothing and moves no selection.
    bool patchMenuName(int category, int index, std::string_view& name) const;
    QYXUKTMk7Patch* getMidiPatch(int program) const;
    // Rebuilds every group's program index from the tree as it stands: worked
    // out with the tree guard let go (only the thread that edits the tree may
    // call it), stored under it.
    void rebuildMidiIndexes();
    int changeMidiPatch(int program);

    // Dumps: export, import, paste. Positions out of range are passed over.
    // Export changes nothing in the tree: the thread that edits the tree may
    // run it without the tree guard (the render thread only moves the
    // selection, which a dump does not read).
    std::string exportText(const std::vector<int>& groupSelection,
                           const std::vector<int>& categorySelection,
                           const std::vector<int>& patchSelection) const;
    bool exportSelectedItems(const std::string& path, const std::vector<int>& groupSelection,
                             const std::vector<int>& categorySelection,
                             const std::vector<int>& patchSelection, int toClipboard);
    // Each returns the number of groups, categories or patches added. The
    // text is read with the tree guard let go, into nodes of their own; only
    // moving them into the tree takes it (the render thread must not wait
    // for a parse).
    int importFromFile(const std::string& path, int firstRun);
    int importFromText(std::string_view text);
    int pasteFromFile(const std::string& path, int level, int groupPosition, int categoryPosition);
    int pasteFromText(std::string_view text, int level, int groupPosition, int categoryPosition);
    // Reads one group dump from text[position...] and appends it; returns the
    // position after it, or `position` when there is none.
    std::size_t parseGroup(std::string_view text, std::size_t position);

    std::string groupFolder(std::size_t position) const;
    std::string groupListPath() const { return path + "groupList"; }

    std::unique_ptr<QYXUKTMk7Patch> resetPatch;
    std::unique_ptr<QYXUKTMk7Patch> sessionPatch;
    std::int32_t loadedPatchKind = LOADED_CURRENT_PATCH;
    // Counts the instrument's patch loads (with loadedPatchKind, under its
    // render lock): an open editor redraws what names the patch when it moves,
    // also for a load that leaves the selection as it was (a restored state).
    std::uint32_t patchLoads = 0;
    // The library patch that load applied (none for the reset or session
    // patch). For identity only: the patch may be gone since.
    const QYXUKTMk7Patch* loadedPatch = nullptr;
    // The factory preset's name while loadedPatchKind says one plays.
    std::string loadedPresetName;
    int dirty = 0;
    std::string path;
    char separator;
    int currentGroup = 0;
    std::vector<std::string> groupNames;
    std::vector<std::unique_ptr<QYXUKTMk7Group>> groups;

    // The names "groupList" held when this instance last read or wrote it,
    // and the folder's generation then.
    std::vector<std::string> diskNames;
    std::uint64_t diskGeneration = 0;
    LibraryTreeGuard* treeGuard = nullptr;

private:
    struct CatchUp;
    struct ParsedDump;
    struct Landing;
    Landing landingFor(int level, int groupPosition, int categoryPosition) const;
    ParsedDump readImport(std::string_view text, const Landing& landing) const;
    ParsedDump readPaste(std::string_view text, int level, const Landing& landing) const;
    int spliceGroups(ParsedDump& parsed);
    int splicePaste(ParsedDump& parsed, int groupPosition, int categoryPosition);
    bool planCatchUp(CatchUp& plan);
    void applyCatchUp(CatchUp& plan);
    void planIndexes(CatchUp& plan);
    // beforeWrite: the disk is read even when no instance wrote since, for
    // what other programs (file managers, editors, sync tools) changed.
    bool catchUpLocked(class LibraryFolderLock& lock, bool beforeWrite = true);
    bool writeTreeLocked(class LibraryFolderLock& lock);
    void readTreeLocked(class LibraryFolderLock& lock);
    // `planned`: program indexes worked out beforehand, stored instead of
    // rebuilt (the others are rebuilt).
    void clampSelection(
        std::vector<std::pair<QYXUKTMk7Group*, QYXUKTMk7Group::MidiIndexPlan>>* planned = nullptr);
    bool refuse(LibraryWriteStatus status);
    LibraryWriteStatus writeStatus_ = LibraryWriteStatus::Written;
    bool unsavedTree_ = false;
    bool listUnreadable_ = false;
    // One thread at a time catches up with the disk, writes the tree or
    // changes its shape: a patch load on a host thread catches up while the
    // editor's thread may catch up, save or edit. The folder lock is not
    // enough: the checks made before it (generation, dirty flags) read what
    // another thread's catch-up swaps. Never taken on the audio thread; taken
    // before the folder lock and the tree guard.
    std::recursive_mutex diskWork_;
    std::atomic<int> openDialogs_{0};
    // The list files' stamps (hashed) as this instance last read, wrote or
    // caught up with them; the time of the last look for other programs'
    // changes, where the patch files' share starts next, and what that look
    // found when it tried to catch up (no retry until something else moves).
    std::uint64_t listStamps_ = 0;
    std::chrono::steady_clock::time_point lastOutsideLook_{};
    std::size_t patchLookCursor_ = 0;
    std::uint64_t lastOutsideAttempt_ = 0;
    std::uint64_t currentListStamps(std::size_t* lists = nullptr) const;

    QYXUKTMk7Group* currentGroupObject() const;
    QYXUKTMk7Category* currentCategoryObject() const;
    std::string groupListText() const;
    void recoverGroupsWithoutList();
    bool groupFoldersHoldCategories() const;
    void rebuildCurrentMidiIndex();
    std::string uniqueGroupName(const std::string& name) const;
};

// One patch dump: the patch text between its "Start Patch: " and "End Patch: "
// lines, its notes carried so that reading the dump gives them back exactly.
std::string patchDumpText(const QYXUKTMk7Patch& patch);
