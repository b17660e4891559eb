#pragma once

// Nested dialog asking for one name; its prompt says whether a group (kind
// 0), a category (1) or a patch (any other kind) is named. Reports the name
// as typed to its parent dialog on OK, while still open: a name the parent
// refuses (it tells the user why) stays in the field to be corrected.

#include <string>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"

class QYXRenameInternal : public QYXPanelDialog, private QYXTextEditHandler {
public:
    QYXRenameInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, QYXInternalPopup* parentDialog,
                      QYXRenameHandler* handler);

    int processDialog(std::string name, int kind);
    void getText(char* buffer, int length);
    int getType() const { return kind_; }
    QYXTextEditor* nameEditor() const { return editor_; }
    const std::string& prompt() const { return prompt_->getText(); }
    void closeDialog() override { cancelCloseRenameWindow(0, nullptr, this); }
    // Called by the handler during the report: the dialog stays open.
    void refuseName() { refused_ = true; }

    static void okCloseRenameWindow(unsigned int value, CAUGuiButton* button, void* dialog);
    static void cancelCloseRenameWindow(unsigned int value, CAUGuiButton* button, void* dialog);

private:
    QYXRenameHandler* handler_;
    QYXTextCtrl* prompt_ = nullptr;
    QYXTextEditor* editor_ = nullptr;
    int kind_ = 0;
    bool refused_ = false;
};
