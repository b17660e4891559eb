/*
 * Runs a one-field name prompt as a child popup of the dialog that owns it. The owner attaches it
 * and calls processDialog to load the field and the prompt; OK then hands the whole dialog to the
 * handler, which reads the field itself and may call refuseName before returning. Cancel detaches
 * it with no report.
 */
#include "dialogs/QYXRenameInternal.h"

QYXRenameInternal::QYXRenameInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                     QYXInternalPopup* parentDialog, QYXRenameHandler* handler)
    : QYXPanelDialog(manager, rect, background, parentDialog), handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    prompt_ = addLabel("Please Enter The New Name:", 12, 20, 19, 250, 20);
    editor_ = addEditor(this, 20, 60, 250, 20);
    addCancelOk(47, 125, cancelCloseRenameWindow, 193, 125, okCloseRenameWindow);
    shiftChildren(44, 37);
}

int QYXRenameInternal::processDialog(std::string name, int kind)
{
    kind_ = kind;
    editor_->setText(name.c_str());
    prompt_->setText(kind == 0   ? "Please Enter The New Group Name:"
                     : kind == 1 ? "Please Enter The New Category Name:"
                                 : "Please Enter The New Patch Name:");
    resetButtons();
    invalidate(*getBounds());
    return 1;
}

void QYXRenameInternal::getText(char* buffer, int length)
{
    editor_->getText(buffer, length);
}

void QYXRenameInternal::okCloseRenameWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXRenameInternal*>(data);
    // Cleared before each report: a refusal left from an earlier try would keep the dialog open
    // after a good name. With no handler it stays false and OK just closes.
    self->refused_ = false;
    if (self->handler_)
        self->handler_->renameDialogClosed(self);
    if (self->refused_) {
        self->resetButtons();
        return;
    }
    self->detachFromParent();
}

void QYXRenameInternal::cancelCloseRenameWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXRenameInternal*>(data)->detachFromParent();
}
