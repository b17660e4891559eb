#pragma once

// Save As: stores the instrument's current sound as a patch of the library,
// either over the library patch it was opened on or as a new patch in the
// group and category chosen in its menus, with name, author, date, notes,
// notes-visible flag and MIDI program number (shown 1..128). New groups and
// categories are made through its nested dialogs. It saves by itself; its
// result handler is never called.
//
// Nothing the user made is lost: a locked patch is never overwritten, an
// overwrite is confirmed first, a sound that is not the opened library patch
// (reset or session sound) is never written over a library patch, and every
// refusal or failure is shown in an alert with the dialog left open.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXNewGroupInternal.h"
#include "dialogs/QYXPanelDialog.h"
#include "dialogs/QYXRenameInternal.h"
#include "widgets/QYXStringMenu.h"

class QYXUKTMk7PatchLibrary;
class QYXUKTMk7Patch;
class QYXUKTMk7Category;

class QYXSaveAsInternal : public QYXPanelDialog,
                          private QYXTextEditHandler,
                          private QYXStringMenuHandler,
                          public QYXRenameHandler,
                          public QYXNewGroupHandler {
public:
    static constexpr std::size_t kFieldLength = 1000;
    static constexpr int kNameLength = 100;
    // Notes as long as a patch load keeps whole.
    static constexpr std::size_t kNotesLength = 65536;

    QYXSaveAsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                      QYXUKTMk7PatchLibrary* library, QYXSaveAsHandler* handler);
    ~QYXSaveAsInternal() override;

    int processDialog(QYXUKTMk7PatchLibrary* library);
    void menuSelected(QYXStringMenu* menu) override;
    void newGroupDialogClosed(QYXNewGroupInternal* dialog) override;
    void renameDialogClosed(QYXRenameInternal* dialog) override;
    // True when the patch was stored (the dialog may close).
    bool okPressed();
    void cancelPressed();
    void closeDialog() override { cancelCloseSaveAsWindow(0, nullptr, this); }

    static void okCloseSaveAsWindow(unsigned int value, CAUGuiButton* button, void* dialog);
    static void cancelCloseSaveAsWindow(unsigned int value, CAUGuiButton* button, void* dialog);
    static void newGroupButton(unsigned int value, CAUGuiButton* button, void* dialog);
    static void newCatButton(unsigned int value, CAUGuiButton* button, void* dialog);

    int timesPrepared() const { return prepared_; }
    QYXUKTMk7Patch* getOpenedPatch() const { return openedPatch_; }
    QYXTextEditor* nameEditor() const { return nameEditor_; }
    QYXTextEditor* authorEditor() const { return authorEditor_; }
    QYXTextEditor* dateEditor() const { return dateEditor_; }
    QYXTextEditor* midiEditor() const { return midiEditor_; }
    QYXTextEditor* notesEditor() const { return notesEditor_; }
    CAUGuiButton* notesBox() const { return notesBox_; }
    CAUGuiButton* newGroupButtonCtrl() const { return newGroup_; }
    CAUGuiButton* newCategoryButtonCtrl() const { return newCategory_; }
    QYXStringMenu* groupMenu() const { return groupMenu_; }
    QYXStringMenu* categoryMenu() const { return categoryMenu_; }
    QYXNewGroupInternal* newGroupDialog() const { return newGroupDialog_; }
    QYXRenameInternal* newCategoryDialog() const { return renameDialog_; }

private:
    void refillMenus();
    // Takes patch out of the current category (kept in discarded_); the
    // category whose list must be written again, or null.
    QYXUKTMk7Category* removeFromCurrentCategory(QYXUKTMk7Patch* patch);

    CAUGuiCtrl* parent_;
    QYXUKTMk7PatchLibrary* library_;
    QYXSaveAsHandler* handler_;
    QYXUKTMk7Patch* openedPatch_ = nullptr;
    bool openedIsLibraryPatch_ = false;
    int savedGroup_ = 0;
    int savedCategory_ = 0;
    int savedPatchIndex_ = -1;
    std::uint32_t openedLoads_ = 0;  // the instrument's patch loads when the dialog opened
    int prepared_ = 0;
    QYXRenameInternal* renameDialog_ = nullptr;
    QYXNewGroupInternal* newGroupDialog_ = nullptr;
    QYXTextEditor* nameEditor_ = nullptr;
    QYXTextEditor* authorEditor_ = nullptr;
    QYXTextEditor* dateEditor_ = nullptr;
    QYXTextEditor* midiEditor_ = nullptr;
    QYXTextEditor* notesEditor_ = nullptr;
    CAUGuiButton* notesBox_ = nullptr;
    CAUGuiButton* newGroup_ = nullptr;
    CAUGuiButton* newCategory_ = nullptr;
    QYXStringMenu* groupMenu_ = nullptr;
    QYXStringMenu* categoryMenu_ = nullptr;
    std::vector<std::unique_ptr<QYXUKTMk7Patch>> discarded_;
    // Name, author, date and notes as the last opening showed them.
    std::string shownText_[4];
};
