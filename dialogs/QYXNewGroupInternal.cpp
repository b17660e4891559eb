/*
 * Builds a two-field name dialog and runs its OK and Cancel steps. processDialog fills the fields
 * for a new round; OK then calls the handler, which can read them with getText and call
 * refuseNames before returning. The dialog detaches from its parent unless that happened, and
 * Cancel detaches without calling the handler.
 */
#include "dialogs/QYXNewGroupInternal.h"

QYXNewGroupInternal::QYXNewGroupInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         QYXInternalPopup* parentDialog, QYXNewGroupHandler* handler)
    : QYXPanelDialog(manager, rect, background, parentDialog), handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    addLabel("Please Enter The New Group Name:", 12, 20, 10, 250, 20);
    groupEditor_ = addEditor(this, 20, 30, 250, 20);
    addLabel("Please Enter The New Category Name:", 12, 20, 65, 250, 20);
    categoryEditor_ = addEditor(this, 20, 85, 250, 20);
    addCancelOk(47, 125, cancelCloseNewGroupWindow, 193, 125, okCloseNewGroupWindow);
    // Comes last because the shift reaches just the children that exist by now; a control added
    // below this line would sit out of place.
    shiftChildren(44, 37);
}

int QYXNewGroupInternal::processDialog(std::string groupName)
{
    groupEditor_->setText(groupName.c_str());
    categoryEditor_->setText("");
    resetButtons();
    invalidate(*getBounds());
    return 1;
}

void QYXNewGroupInternal::getText(char* group, char* category, int length)
{
    groupEditor_->getText(group, length);
    categoryEditor_->getText(category, length);
}

void QYXNewGroupInternal::okCloseNewGroupWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXNewGroupInternal*>(data);
    // Cleared before the report, or a refusal from an earlier click would keep the dialog open
    // after good names.
    self->refused_ = false;
    if (self->handler_)
        self->handler_->newGroupDialogClosed(self);
    if (self->refused_) {
        self->resetButtons();
        return;
    }
    self->detachFromParent();
    self->invalidate(*self->getBounds());
}

void QYXNewGroupInternal::cancelCloseNewGroupWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXNewGroupInternal*>(data)->detachFromParent();
}
