/*
 * Runs a one-field dialog that asks for a name and hands it to an owner who can turn it down. The
 * constructor builds the controls once, and processDialog resets them and fills the field for each
 * opening. OK reports to the handler first and closes afterwards, so the owner reads the text back
 * from a dialog that is still open.
 */
#include "dialogs/QYXSaveMidiMapInternal.h"

QYXSaveMidiMapInternal::QYXSaveMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                               CAUGuiCtrl* parent, QYXSaveMidiMapHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    addLabel("Save Midi Map:", 16, 80, 10, 250, 20);
    editor_ = addEditor(this, 40, 50, 200, 20);
    addCancelOk(30, 110, cancelCloseSaveMidiMapWindow, 172, 110, okCloseSaveMidiMapWindow);
    shiftChildren(44, 37);
}

int QYXSaveMidiMapInternal::processDialog(const char* name)
{
    resetButtons();
    editor_->setText(name ? name : "");
    invalidate(*getBounds());
    return 1;
}

void QYXSaveMidiMapInternal::getInfo(char* buffer, int length)
{
    editor_->getText(buffer, length);
}

std::string QYXSaveMidiMapInternal::text()
{
    return editor_->getText();
}

void QYXSaveMidiMapInternal::okCloseSaveMidiMapWindow(unsigned int, CAUGuiButton*, void* data)
{
    // Cleared before each report, so an earlier refusal cannot keep the dialog open. The handler
    // may set it again through refuseName during the call below.
    auto* self = static_cast<QYXSaveMidiMapInternal*>(data);
    self->refused_ = false;
    if (self->handler_)
        self->handler_->saveMidiMapDialogClosed(self);
    if (self->refused_)
        return;
    self->closeTopLevel();
}

void QYXSaveMidiMapInternal::cancelCloseSaveMidiMapWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXSaveMidiMapInternal*>(data)->closeTopLevel();
}
