/*
 * Runs a dialog laid over the panel. Mouse input goes to the nested dialog while there is one;
 * otherwise mouseDown records the pointer and mouseTrack moves the dialog by the distance from the
 * last recorded point. Movement reaches the screen through invalidate, which passes the dirty
 * rectangle on to the parent and the nested dialog, and draw then repaints the controls marked
 * invalid.
 */
#include "widgets/QYXInternalPopup.h"

#include <algorithm>

#include "CAUGui/CAUGuiMan.h"

QYXInternalPopup::QYXInternalPopup(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                   CAUGuiCtrl* parent)
    : CAUGuiCtrl(manager, rect), parentCtrl_(parent), background_(background)
{
    setType(kCAUGuiPopupType);
}

QYXInternalPopup::~QYXInternalPopup()
{
    nested_ = nullptr;
    parentCtrl_ = nullptr;
    background_ = nullptr;
}

void QYXInternalPopup::draw(CGContextRef ctx, unsigned int height)
{
    if (background_ && background_->getImage())
        CGContextDrawImage(ctx, getBounds()->toCG(height), background_->getImage());
    for (CAUGuiCtrl* c = getFirstChild(); c; c = c->getNextSibling()) {
        if (c->isInvalid()) {
            c->draw(ctx, height);
            c->validate();
        }
    }
    // Drawn after the dialog's own controls so that it lies on top of them.
    if (nested_ && nested_->isInvalid()) {
        nested_->draw(ctx, height);
        nested_->validate();
    }
}

int QYXInternalPopup::mouseDown(Point* point, bool cmd, bool shift)
{
    if (nested_)
        nested_->mouseDown(point, cmd, shift);
    else
        last_ = *point;
    return kCAUGuiHandled;
}

eRect QYXInternalPopup::panelArea()
{
    if (CAUGuiCtrl* top = getCAUGuiMan()->getTopPane())
        return *top->getBounds();
    return eRect(0, 0, kCAUGuiPanelWidth, int(kCAUGuiViewHeight));
}

int QYXInternalPopup::mouseTrack(Point* point, bool cmd, bool shift)
{
    if (nested_) {
        nested_->mouseTrack(point, cmd, shift);
        return kCAUGuiHandled;
    }
    // Copied before the move, so the parent can repaint the area the dialog uncovers.
    const eRect before = *getBounds();
    parentCtrl_->invalidate(before);

    const eRect panel = panelArea();
    // A dialog smaller than the minimum is kept on the panel whole.
    const int keepX = std::min(kMinimumOnPanel, before.width);
    const int keepY = std::min(kMinimumOnPanel, before.height);
    const auto limit = [](int v, int low, int high) { return std::max(low, std::min(v, high)); };
    // For a panel at x 0, 800 wide, and a dialog 200 wide, x stays between 24 - 200 = -176 and 800
    // - 24 = 776.
    const int newX = limit(before.x + (point->h - last_.h), panel.x + keepX - before.width,
                           panel.x + panel.width - keepX);
    const int newY = limit(before.y + (point->v - last_.v), panel.y + keepY - before.height,
                           panel.y + panel.height - keepY);
    setOffset(newX - before.x, newY - before.y);
    // Updated even when the move was limited, so dragging back from the edge moves the dialog at
    // once.
    last_ = *point;

    const eRect after = *getBounds();
    parentCtrl_->invalidate(after);
    invalidate(after);
    // draw skips valid controls, so they must be marked or the background would cover them.
    for (CAUGuiCtrl* c = getFirstChild(); c; c = c->getNextSibling())
        c->invalidate(after);
    return kCAUGuiHandled;
}

int QYXInternalPopup::mouseUp(Point* point, bool cmd, bool shift)
{
    if (nested_)
        nested_->mouseUp(point, cmd, shift);
    return kCAUGuiNotHandled;
}

bool QYXInternalPopup::idle()
{
    return CAUGuiCtrl::idle();
}

void QYXInternalPopup::invalidate(eRect r)
{
    // Stops the recursion if a call made below leads back here.
    if (invalidating_)
        return;
    invalidating_ = true;
    eRectList* own = getInvalidRectList();
    if (own->getRectCount() == 0 || !own->isRectInList(r))
        CAUGuiCtrl::invalidate(r);
    eRectList* parents = parentCtrl_->getInvalidRectList();
    if (parents->getRectCount() == 0 || !parents->isRectInList(r))
        parentCtrl_->invalidate(r);
    // The base version is called directly because the nested dialog's own override would pass the
    // rectangle back to its parent.
    if (nested_ && !nested_->getInvalidRectList()->isRectInList(r))
        nested_->CAUGuiCtrl::invalidate(r);
    invalidating_ = false;
}

eRectList* QYXInternalPopup::getInvalidRectList()
{
    return CAUGuiCtrl::getInvalidRectList();
}

CAUGuiCtrl* QYXInternalPopup::findCtrl(Point* point)
{
    if (nested_)
        return nested_->findCtrl(point);
    return CAUGuiCtrl::findCtrl(point);
}

void QYXInternalPopup::setPopupChild(CAUGuiCtrl* child)
{
    nested_ = child;
    // Closing the nested dialog, with a null child, returns the focus to this one.
    getCAUGuiMan()->setFocus(child ? child : this);
}

CAUGuiCtrl* QYXInternalPopup::getPopupChild()
{
    return nested_;
}
