/*
 * Turns a drag of the thumb into a scroll position for the list. The press records the pointer and
 * the position, tracking derives a new position from them, and the release ends the drag; the
 * thumb is recomputed from the list each time.
 */
#include "widgets/QYXListSlider.h"

#include "widgets/QYXDrawing.h"

QYXListSlider::QYXListSlider(CAUGuiMan* manager, eRect* rect, QYXTextList* list)
    : CAUGuiCtrl(manager, rect), list_(list)
{
}

QYXListSlider::QYXListSlider(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic*, QYXTextList* list)
    : QYXListSlider(manager, rect, list)
{
}

QYXThumbGeometry QYXListSlider::thumb()
{
    return scrollThumbGeometry(*getBounds(), list_->getListScrollPosition(), list_->getScrollKnobSize());
}

int QYXListSlider::mouseDown(Point* point, bool, bool)
{
    thumb_.press(*point, thumb(), list_->getListScrollPosition());
    return kCAUGuiHandled;
}

int QYXListSlider::mouseTrack(Point* point, bool, bool)
{
    float position;
    // position is written only when drag returns true, so the early return also keeps an unset
    // value from reaching the list.
    if (list_->getScrollKnobSize() >= 1.0f || !thumb_.drag(*point, thumb(), position))
        return kCAUGuiHandled;
    list_->setListScrollPosition(position);
    invalidate();
    list_->invalidate();
    return kCAUGuiHandled;
}

int QYXListSlider::mouseUp(Point*, bool, bool)
{
    thumb_.release();
    return kCAUGuiHandled;
}

void QYXListSlider::draw(CGContextRef ctx, unsigned int height)
{
    drawSunkenBevel(ctx, getBounds()->toCG(height));
    CGContextSetGrayFillColor(ctx, 0.7, 0.6);
    CGContextFillRect(ctx, thumb().thumb.toCG(height));
}
