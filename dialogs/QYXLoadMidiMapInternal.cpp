/*
 * Fills a menu with map names and keeps the index chosen there. OK closes the dialog first and
 * then tells the handler, which reads the index back from the dialog; Cancel closes without a
 * report.
 */
#include "dialogs/QYXLoadMidiMapInternal.h"

QYXLoadMidiMapInternal::QYXLoadMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                               CAUGuiCtrl* parent, QYXLoadMidiMapHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    addLabel("Load Midi Map:", 16, 120, 10, 250, 20);
    eRect menuRect(40, 50, 250, 20);
    menu_ = new QYXStringMenu(manager, &menuRect, {}, 0, this);
    addCtrl(menu_);
    addCancelOk(60, 120, cancelCloseLoadMidiMapWindow, 192, 120, okCloseLoadMidiMapWindow);
    shiftChildren(24, 33);
}

// Replaces the list and the choice together, so the object can be reused with other names; current
// is passed on unchecked.
int QYXLoadMidiMapInternal::processLoadDialog(int current, std::vector<std::string> names)
{
    names_ = std::move(names);
    chosen_ = current;
    menu_->setItems(names_, current);
    invalidate(*getBounds());
    return 1;
}

void QYXLoadMidiMapInternal::menuSelected(QYXStringMenu* menu)
{
    chosen_ = menu->getSelected();
}

void QYXLoadMidiMapInternal::select(int index)
{
    menu_->setItems(names_, index);
    chosen_ = index;
}

void QYXLoadMidiMapInternal::okCloseLoadMidiMapWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXLoadMidiMapInternal*>(data);
    // Read from the menu again, so the reported index is the one it holds at the moment of OK.
    self->chosen_ = self->menu_->getSelected();
    self->closeTopLevel();
    if (self->handler_)
        self->handler_->loadMidiMapDialogClosed(self);
}

void QYXLoadMidiMapInternal::cancelCloseLoadMidiMapWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXLoadMidiMapInternal*>(data)->closeTopLevel();
}
