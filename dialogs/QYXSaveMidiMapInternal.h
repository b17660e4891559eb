#pragma once

// Asks for the name to save the controller map under; reports it as typed.
// OK reports while the dialog is still open: a name the owner refuses (it
// tells the user why) stays in the field, as Save As keeps its fields.

#include <string>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"

class QYXSaveMidiMapInternal : public QYXPanelDialog, private QYXTextEditHandler {
public:
    static constexpr int kNameLength = 100;

    QYXSaveMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                           QYXSaveMidiMapHandler* handler);
    int processDialog(const char* name);
    // The typed name, at most length - 1 characters, terminated.
    void getInfo(char* buffer, int length);
    QYXTextEditor* nameEditor() const { return editor_; }
    // The field's text now; setText puts text in the field as if typed.
    std::string text();
    void setText(const std::string& text) { editor_->setText(text.c_str()); }
    void accept() { okCloseSaveMidiMapWindow(0, nullptr, this); }
    void closeDialog() override { cancelCloseSaveMidiMapWindow(0, nullptr, this); }
    // Called by the owner during the report: the dialog stays open.
    void refuseName() { refused_ = true; }

    static void okCloseSaveMidiMapWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void cancelCloseSaveMidiMapWindow(unsigned int, CAUGuiButton*, void* dialog);

private:
    QYXSaveMidiMapHandler* handler_;
    QYXTextEditor* editor_ = nullptr;
    bool refused_ = false;
};
