/*
 * Scrolls an attached area by dragging a thumb, and paints nothing while no area is attached or
 * its content fits. The press stores the starting position, tracking turns pointer movement into a
 * new position for the area, and the release ends the drag. thumb() is the rectangle that is
 * hit-tested and measured, drawnThumb() the one painted.
 */
#include "widgets/QYXNotesSlider.h"

#include "CAUGui/CAUGuiMath.h"

QYXNotesSlider::QYXNotesSlider(CAUGuiMan* manager, eRect* rect, QYXScrollable* area)
    : CAUGuiCtrl(manager, rect), area_(area)
{
}

// The cast picks the constructor taking an area; a bare nullptr would fit both two-pointer forms.
QYXNotesSlider::QYXNotesSlider(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic*)
    : QYXNotesSlider(manager, rect, static_cast<QYXScrollable*>(nullptr))
{
}

QYXThumbGeometry QYXNotesSlider::thumb()
{
    if (!area_)
        return QYXThumbGeometry{eRect(), 0};
    return scrollThumbGeometry(*getBounds(), area_->getListScrollPosition(), area_->getScrollKnobSize());
}

eRect QYXNotesSlider::drawnThumb()
{
    if (!area_)
        return eRect();
    const eRect& b = *getBounds();
    const float p = caugui_clamp01(area_->getListScrollPosition());
    // A bar at y 10 with height 102, knob size 0.5 and position 1 gives t = 51 and top = 59, so
    // the thumb ends 2 pixels above the bar's end.
    const int t = caugui_trunc(float(b.height) * caugui_clamp01(area_->getScrollKnobSize()));
    const int top = caugui_trunc(float(b.y) + p * float(b.height - 2 - t));
    return eRect(b.x, top, b.width, t);
}

int QYXNotesSlider::mouseDown(Point* point, bool, bool)
{
    if (area_ && area_->getScrollKnobSize() < 1.0f)
        thumb_.press(*point, thumb(), area_->getListScrollPosition());
    return kCAUGuiHandled;
}

int QYXNotesSlider::mouseTrack(Point* point, bool, bool)
{
    float position;
    if (!area_ || area_->getScrollKnobSize() >= 1.0f || !thumb_.drag(*point, thumb(), position))
        return kCAUGuiHandled;
    area_->setListScrollPosition(position);
    invalidate();
    // QYXScrollable has no invalidate, so the cast looks for a control behind it; other areas are
    // scrolled without a redraw request.
    if (auto* areaCtrl = dynamic_cast<CAUGuiCtrl*>(area_))
        areaCtrl->invalidate();
    return kCAUGuiHandled;
}

int QYXNotesSlider::mouseUp(Point*, bool, bool)
{
    thumb_.release();
    return kCAUGuiHandled;
}

void QYXNotesSlider::draw(CGContextRef ctx, unsigned int height)
{
    if (!area_ || area_->getScrollKnobSize() >= 1.0f)
        return;
    // The track the knob runs in: a dark groove with a lighter edge.
    const eRect& b = *getBounds();
    CGContextSetGrayFillColor(ctx, 0.08, 1.0);
    CGContextFillRect(ctx, b.toCG(height));
    CGContextSetGrayStrokeColor(ctx, 0.45, 1.0);
    CGContextSetLineWidth(ctx, 1.0);
    CGContextStrokeRect(ctx, eRect(b.x, b.y, b.width, b.height).toCG(height));
    CGContextSetGrayFillColor(ctx, 0.7, 0.6);
    CGContextFillRect(ctx, drawnThumb().toCG(height));
}
