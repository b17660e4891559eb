#pragma once

#include "category.h"
#include "group.h"
#include "patch.h"

#include <cstdint>
#include <memory>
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
};

// Levels of a clipboard dump.
enum dump_level : int {
    DUMP_LEVEL_NONE = -1,
    DUMP_LEVEL_GROUPS = 0,
    DUMP_LEVEL_CATEGORIES = 1,
    DUMP_LEVEL_PATCHES = 2,
};

// The patch library: groups of categories of patches kept under one root
// folder (ending in the separator), plus the reset and session patches.
// Folders and files are named by position only; list files hold the names.
class QYXUKTMk7PatchLibrary {
public:
    QYXUKTMk7PatchLibrary(std::string root, char separator);
    ~QYXUKTMk7PatchLibrary();

    // Tree on disk (folder tree).
    void buildGroupList();
    bool syncLibrary();
    void reloadLibrary();
    int testDirty() const;
    void setDirty(int flag);
    int addEmptyGroup(const std::string& groupName, const std::string& categoryName);
    QYXUKTMk7Patch* createEmptyPatch(const std::string& name, const std::string& author,
                                     const std::string& date, const std::string& notes,
                                     int showNotes, int midiProgram);
    int testGroupName(const std::string& name) const;

    // Selection and MIDI program index.
    int getCurrentGroup() const;
    int getCurrentCategory() const;
    int getCurrentPatchIndex() const;
    QYXUKTMk7Patch* getCurrentPatch() const;
    int setCurrentGroup(int index);
    int setCurrentCategory(int index);
    int setCurrentPatchIndex(int index);
    int setCurrentPatch(const QYXUKTMk7Patch* patch);
    std::vector<std::string> getCurrentGroupNames() const;
    std::vector<std::string> getCurrentCategoryNames() const;
    std::vector<std::string> getCurrentPatchNames();
    QYXUKTMk7Patch* getMidiPatch(int program) const;
    int changeMidiPatch(int program);

    // Dumps: export, import, paste. Positions out of range are passed over.
    std::string exportText(const std::vector<int>& groupSelection,
                           const std::vector<int>& categorySelection,
                           const std::vector<int>& patchSelection);
    bool exportSelectedItems(const std::string& path, const std::vector<int>& groupSelection,
                             const std::vector<int>& categorySelection,
                             const std::vector<int>& patchSelection, int toClipboard);
    // Each returns the number of groups, categories or patches added.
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
    int dirty = 0;
    std::string path;
    char separator;
    int currentGroup = 0;
    std::vector<std::string> groupNames;
    std::vector<std::unique_ptr<QYXUKTMk7Group>> groups;

private:
    QYXUKTMk7Group* currentGroupObject() const;
    QYXUKTMk7Category* currentCategoryObject() const;
    std::string groupListText() const;
    void recoverGroupsWithoutList();
    void rebuildCurrentMidiIndex();
    std::string uniqueGroupName(const std::string& name) const;
};
