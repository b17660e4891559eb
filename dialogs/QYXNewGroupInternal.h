#pragma once

// Nested dialog asking for the name of a new group and of its first
// category; reports both, as typed, to its parent dialog on OK, while still
// open: names the parent refuses stay in the fields to be corrected.

#include <string>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"

class QYXNewGroupInternal : public QYXPanelDialog, private QYXTextEditHandler {
public:
    QYXNewGroupInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, QYXInternalPopup* parentDialog,
                        QYXNewGroupHandler* handler);

    int processDialog(std::string groupName);
    // What was typed in each field, at most length - 1 characters each, terminated.
    void getText(char* group, char* category, int length);
    QYXTextEditor* groupEditor() const { return groupEditor_; }
    QYXTextEditor* categoryEditor() const { return categoryEditor_; }
    void closeDialog() override { cancelCloseNewGroupWindow(0, nullptr, this); }
    // Called by the handler during the report: the dialog stays open.
    void refuseNames() { refused_ = true; }

    static void okCloseNewGroupWindow(unsigned int value, CAUGuiButton* button, void* dialog);
    static void cancelCloseNewGroupWindow(unsigned int value, CAUGuiButton* button, void* dialog);

private:
    QYXNewGroupHandler* handler_;
    QYXTextEditor* groupEditor_ = nullptr;
    QYXTextEditor* categoryEditor_ = nullptr;
    bool refused_ = false;
};
