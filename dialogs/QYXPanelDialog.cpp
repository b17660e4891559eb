/*
 * Supplies the building and closing steps that concrete dialogs call. A constructor loads its
 * images, adds controls at unshifted positions and then shifts them together. Closing clears the
 * popup slot that holds the dialog, in the manager or in a parent control, and has the parent
 * redraw the area. Two free functions at the end clean and check typed names.
 */
#include "dialogs/QYXPanelDialog.h"

#include <algorithm>

#include "CAUGui/CAUGuiMan.h"

QYXPanelDialog::QYXPanelDialog(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent)
    : QYXInternalPopup(manager, rect, background, parent)
{
}

bool QYXPanelDialog::isOpen() const
{
    auto* self = const_cast<QYXPanelDialog*>(this);
    CAUGuiMan* man = self->getCAUGuiMan();
    // A dialog counts as open in either of two places: as the manager's popup or as its parent's
    // popup child.
    if (man->getPopupCtrl() == self)
        return true;
    CAUGuiCtrl* parent = getParentCtrl();
    return parent && parent->getPopupChild() == self;
}

CAUGuiGraphic* QYXPanelDialog::loadImage(const char* name, unsigned int frames)
{
    auto* image = frames > 1 ? new CAUGuiGraphic(name, frames) : new CAUGuiGraphic(name);
    getCAUGuiMan()->addImage(image);
    return image;
}

QYXTextCtrl* QYXPanelDialog::addLabel(const char* text, int size, int x, int y, int w, int h)
{
    eRect r(x, y, w, h);
    auto* label = new QYXTextCtrl(getCAUGuiMan(), &r);
    label->setSize(size);
    label->setText(text);
    addCtrl(label);
    return label;
}

QYXTextCtrl* QYXPanelDialog::addFieldLabel(const char* text, int size, int x, int y, int w, int h, int fieldX)
{
    constexpr int kGapToField = 4;
    QYXTextCtrl* label = addLabel(text, size, x, y, w, h);
    // The label may grow up to 4 pixels short of the field: x 20 and fieldX 100 allow 76. The
    // minimum of 1 covers a field at or left of the label.
    label->setFitWidth(std::max(1, fieldX - x - kGapToField));
    return label;
}

QYXTextEditor* QYXPanelDialog::addEditor(QYXTextEditHandler* handler, int x, int y, int w, int h)
{
    eRect r(x, y, w, h);
    auto* editor = new QYXTextEditor(getCAUGuiMan(), &r, handler);
    addCtrl(editor);
    return editor;
}

CAUGuiButton* QYXPanelDialog::addButton(CAUGuiGraphic* image, int x, int y, int w, int h, int mode,
                                        CAUGuiButtonProc proc, unsigned int maximum)
{
    eRect r(x, y, w, h);
    auto* button = new CAUGuiButton(getCAUGuiMan(), maximum, &r, image, nullptr, mode);
    if (proc)
        button->setUserProcedure(proc, this);
    addCtrl(button);
    button->setCtrlValue(0);
    return button;
}

// Uses okImage_ and cancelImage_ as they stand, so the dialog must load both before this call.
void QYXPanelDialog::addCancelOk(int cancelX, int cancelY, CAUGuiButtonProc cancel, int okX, int okY,
                                 CAUGuiButtonProc ok)
{
    cancel_ = addButton(cancelImage_, cancelX, cancelY, 80, 24, kMomentaryButton, cancel);
    ok_ = addButton(okImage_, okX, okY, 80, 24, kMomentaryButton, ok);
}

void QYXPanelDialog::shiftChildren(int dx, int dy)
{
    for (CAUGuiCtrl* c = getFirstChild(); c; c = c->getNextSibling())
        c->setOffset(dx, dy);
}

void QYXPanelDialog::closeTopLevel()
{
    CAUGuiMan* man = getCAUGuiMan();
    // The slot is cleared when it holds this dialog, so another dialog that has taken its place
    // stays open.
    if (man->getPopupCtrl() == this)
        man->removePopupCtrl();
    else if (man->getTopPane() && man->getTopPane()->getPopupChild() == this)
        man->getTopPane()->setPopupChild(nullptr);
    if (getParentCtrl())
        getParentCtrl()->invalidate(*getBounds());
}

void QYXPanelDialog::detachFromParent()
{
    if (CAUGuiCtrl* parent = getParentCtrl()) {
        if (parent->getPopupChild() == this)
            parent->setPopupChild(nullptr);
        parent->invalidate(*getBounds());
    }
}

// Puts both buttons back to value 0 so that the dialog can be shown or clicked again; either may
// be null if addCancelOk was not called.
void QYXPanelDialog::resetButtons()
{
    if (ok_)
        ok_->setCtrlValue(0);
    if (cancel_)
        cancel_->setCtrlValue(0);
}

// Moves two indexes inwards past the blanks and keeps inner ones: "  Pad A " gives "Pad A". Text
// of blanks alone makes them meet and gives an empty string.
std::string trimmedName(const std::string& text)
{
    const auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && blank(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

// Expects text already trimmed: a lone space is not empty and is no control character, so it would
// pass.
bool isStorableName(const std::string& trimmed)
{
    if (trimmed.empty())
        return false;
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, are accepted; as negative
    // chars they would fall below 0x20 and be refused.
    for (unsigned char c : trimmed)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}
