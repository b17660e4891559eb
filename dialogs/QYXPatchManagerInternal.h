#pragma once

// The patch manager: groups, categories and patches of the library in three
// lists, with Import, Export, Cut, Copy, Paste, Up, Down, Rename, Delete,
// Select, OK and Cancel. Edits change the tree in memory only; OK and Select
// write it with the library's sync (temporary files and renames), Cancel
// reads it back from disk, so the data folder is exactly as before.
//
// Items removed here stay alive until the dialog closes: the audio thread's
// MIDI program index may still reach them until it is rebuilt, and the patch
// remembered at opening is found again by identity, which a new item must
// never share. Every change of the tree or the selection is made under the
// library lock the audio thread also takes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"
#include "dialogs/QYXRenameInternal.h"
#include "patch_library/patch_library.h"
#include "widgets/QYXListHandler.h"
#include "widgets/QYXListSlider.h"
#include "widgets/QYXTextList.h"

class QYXPatchManagerInternal : public QYXPanelDialog, public QYXListHandler, public QYXRenameHandler {
public:
    static constexpr int kPathLength = 1000;

    QYXPatchManagerInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent);
    ~QYXPatchManagerInternal() override;

    int processDialog(QYXUKTMk7PatchLibrary* library);
    QYXUKTMk7PatchLibrary* library() const { return library_; }
    void listClickUpdate(QYXTextList* list, std::vector<int> selection) override;
    void renameDialogClosed(QYXRenameInternal* dialog) override;
    int keyDown(EventRef event) override;
    // The editor closing: Cancel without the question about changes a failed
    // OK left here, as nobody is left to press OK again.
    void closeDialog() override { discardAndClose(); }

    // Button procedures; user data is the dialog.
    static void cancelClosePatchWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void okClosePatchWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void selectProc(unsigned int, CAUGuiButton*, void* dialog);
    static void importProc(unsigned int, CAUGuiButton*, void* dialog);
    static void exportProc(unsigned int, CAUGuiButton*, void* dialog);
    static void upProc(unsigned int, CAUGuiButton*, void* dialog);
    static void downProc(unsigned int, CAUGuiButton*, void* dialog);
    static void cutProc(unsigned int, CAUGuiButton*, void* dialog);
    static void copyProc(unsigned int, CAUGuiButton*, void* dialog);
    static void pasteProc(unsigned int, CAUGuiButton*, void* dialog);
    static void renameProc(unsigned int, CAUGuiButton*, void* dialog);
    static void deleteProc(unsigned int, CAUGuiButton*, void* dialog);

    int findImportFile();
    int findExportPath();
    void importSelectedPath();
    void exportSelectedPath();

    // The editing commands.
    void upSelected();
    void downSelected();
    // False when nothing could be copied (the user was told). A cut marks the
    // clipboard as holding items that are removed at the next OK.
    bool copySelected(bool cut = false);
    void cutSelected();
    void pasteClip();
    void renameSelected();
    void deleteSelected();

    int getClipboardType() const { return clipboardType_; }
    QYXTextList* groupsList() const { return lists_[DUMP_LEVEL_GROUPS]; }
    QYXTextList* categoriesList() const { return lists_[DUMP_LEVEL_CATEGORIES]; }
    QYXTextList* patchesList() const { return lists_[DUMP_LEVEL_PATCHES]; }
    QYXRenameInternal* renameDialog() const { return renameDialog_; }
    enum Button { kOk, kCancel, kImport, kExport, kUp, kDown, kCut, kCopy, kPaste, kRename, kDelete, kSelect, kButtons };
    CAUGuiButton* button(Button which) const { return buttons_[which]; }
    // Removed items kept alive until the dialog closes.
    std::size_t removedItemCount() const { return removedGroups_.size() + removedCategories_.size() + removedPatches_.size(); }

private:
    // The lists, one a level of the library's tree, indexed by dump_level.
    static constexpr int kLevels = 3;
    struct Target {
        dump_level level = DUMP_LEVEL_NONE;  // the list the rows are in; none: nothing to act on
        int group = -1;
        int category = -1;
        std::vector<int> rows;  // ascending, inside the level's list
    };
    Target currentTarget();
    int itemCount(const Target& t) const;
    // The group a category or patch target is in, and the category of a patch target.
    QYXUKTMk7Group& targetGroup(const Target& t) const;
    QYXUKTMk7Category& targetCategory(const Target& t) const;
    // Calls action(owner, items, names) with the list the target's rows index:
    // the library's groups, a group's categories or a category's patches.
    template <typename Action>
    void actOnTargetList(const Target& t, Action&& action);
    // Under the library lock: the names the list of `level` shows, and its
    // current item made `row`.
    std::vector<std::string> listNames(dump_level level);
    void setCurrentRow(dump_level level, int row);
    void keepRemoved(std::unique_ptr<QYXUKTMk7Group> group) { removedGroups_.push_back(std::move(group)); }
    void keepRemoved(std::unique_ptr<QYXUKTMk7Category> category) { removedCategories_.push_back(std::move(category)); }
    void keepRemoved(std::unique_ptr<QYXUKTMk7Patch> patch) { removedPatches_.push_back(std::move(patch)); }
    void moveItem(const Target& t, int from, int to);
    void moveSelected(bool up);
    void removeSelection(const Target& t);
    void refillLists(bool groups, bool categories, bool patches);
    void closeAndRedraw();
    // Cancel's work: the library read back from disk, the selection and the
    // clipboard's cut settled, the dialog closed.
    void discardAndClose();
    // After the tree was written or read back: indices rebuilt, removed items freed.
    void releaseRemovedItems();
    // Writes the library; false when a write failed and the changes stay in
    // the open dialog (the user was told).
    bool syncAndReport();
    // After a write: a rename of the patch playing renames the sound.
    void nameSoundAfterRenamedPatch();
    // After the library was read back: Save writes in place only while the
    // selection is still the file the sound playing came from.
    void forgetPlayingPatchUnlessSelected();
    // Under the library lock: a patch the instrument loaded while the dialog
    // was open (a MIDI program change) is the patch playing from then on.
    void followPatchLoadedMeanwhile();
    void markParentDirty(const Target& t);
    void showMovedRows(const Target& t, int first, int n);

    QYXUKTMk7PatchLibrary* library_ = nullptr;
    QYXTextList* lists_[kLevels] = {};
    QYXListSlider* sliders_[kLevels] = {};
    CAUGuiButton* buttons_[kButtons] = {};
    char exportPath_[kPathLength] = {};
    char importPath_[kPathLength] = {};
    int clipboardType_ = DUMP_LEVEL_NONE;  // the level of the clipboard's dump
    int savedGroup_ = 0;
    int savedCategory_ = 0;
    int savedPatchIndex_ = -1;
    const QYXUKTMk7Patch* savedPatch_ = nullptr;
    std::string savedPatchFile_;        // savedPatch_'s file and the hash of
    std::uint64_t savedPatchHash_ = 0;  // its text, for after a read-back
    std::uint32_t seenPatchLoads_ = 0;  // the instrument's load count savedPatch_ belongs to
    // Patches renamed since the dialog opened (identity only): the sound of
    // one that plays takes its new name once written.
    std::vector<const QYXUKTMk7Patch*> renamedPatches_;
    QYXRenameInternal* renameDialog_ = nullptr;
    Target renameTarget_;
    std::string cutId_;                      // the clipboard's cut made here, not yet written
    std::vector<std::string> pastedCutIds_;  // cuts pasted here, settled when written
    std::vector<std::unique_ptr<QYXUKTMk7Group>> removedGroups_;
    std::vector<std::unique_ptr<QYXUKTMk7Category>> removedCategories_;
    std::vector<std::unique_ptr<QYXUKTMk7Patch>> removedPatches_;
};
