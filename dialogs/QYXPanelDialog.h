#pragma once

// The frame every in-panel dialog shares: its own images in the manager's
// list, a title, labels, text editors and buttons placed relative to the
// dialog's corner, the final child shift, and the two ways of closing (a
// top-level dialog leaves the manager; a nested one detaches from its parent
// dialog). Cancel never reports; OK closes first and then reports, so that a
// result handler may open another dialog or an alert. Dialogs asking for a
// name report while still open instead, so that a refused name stays typed.

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXInternalPopup.h"
#include "widgets/QYXTextCtrl.h"
#include "widgets/QYXTextEditHandler.h"
#include "widgets/QYXTextEditor.h"

class QYXPanelDialog : public QYXInternalPopup {
public:
    QYXPanelDialog(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent);

    // What the dialog's Cancel does; closes the dialog without a report.
    virtual void closeDialog() = 0;

    CAUGuiButton* okButton() const { return ok_; }
    CAUGuiButton* cancelButton() const { return cancel_; }
    bool isOpen() const;

protected:
    // An image of the dialog's own, handed to the manager's list (which owns it).
    CAUGuiGraphic* loadImage(const char* name, unsigned int frames = 1);
    // Controls at rectangles relative to the dialog's corner.
    QYXTextCtrl* addLabel(const char* text, int size, int x, int y, int w, int h);
    // A label with a field at fieldX on its line: it keeps clear of the field.
    QYXTextCtrl* addFieldLabel(const char* text, int size, int x, int y, int w, int h, int fieldX);
    QYXTextEditor* addEditor(QYXTextEditHandler* handler, int x, int y, int w, int h);
    CAUGuiButton* addButton(CAUGuiGraphic* image, int x, int y, int w, int h, int mode, CAUGuiButtonProc proc,
                            unsigned int maximum = 2);
    // The Cancel and OK buttons of the frame, 80 x 24, momentary, value 0.
    void addCancelOk(int cancelX, int cancelY, CAUGuiButtonProc cancel, int okX, int okY, CAUGuiButtonProc ok);
    // Moves every child once more (the dialog's child shift).
    void shiftChildren(int dx, int dy);
    // Top-level close: no open dialog, the area beneath redrawn by the parent.
    void closeTopLevel();
    // Nested close: the parent dialog has no nested dialog and the focus again.
    void detachFromParent();
    void resetButtons();

    CAUGuiGraphic* okImage_ = nullptr;
    CAUGuiGraphic* cancelImage_ = nullptr;
    CAUGuiButton* ok_ = nullptr;
    CAUGuiButton* cancel_ = nullptr;
};

// Names typed by the user: surrounding blanks (blank, tab, line ends, vertical
// tab, form feed) removed.
std::string trimmedName(const std::string& text);
// A name the library's line-per-name list files can hold: not blank after
// trimming and free of control characters.
bool isStorableName(const std::string& trimmed);
