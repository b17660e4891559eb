/*
 * Computes where a thumb sits and turns pointer movement into a scroll position.
 */
#include "widgets/QYXScrollThumb.h"

#include "CAUGui/CAUGuiMath.h"

QYXThumbGeometry scrollThumbGeometry(const eRect& b, float p, float s)
{
    // With y 0, height 103, s 0.25 and p 0.5: t = 25, travel = 76 and top = 39.
    const int t = caugui_trunc(float(b.height - 3) * caugui_clamp01(s));
    const int travel = b.height - 2 - t;
    const int top = caugui_trunc(float(b.y + 1) + caugui_clamp01(p) * float(travel));
    return QYXThumbGeometry{eRect(b.x + 1, top, b.width - 3, t), travel};
}

bool QYXScrollThumb::press(const Point& point, const QYXThumbGeometry& geometry, float position)
{
    if (!geometry.thumb.isPointInRect(&point))
        return false;
    dragging_ = true;
    pressV_ = point.v;
    pressPosition_ = caugui_clamp01(position);
    return true;
}

bool QYXScrollThumb::drag(const Point& point, const QYXThumbGeometry& geometry, float& position) const
{
    if (!dragging_ || geometry.travel <= 0)
        return false;
    // Moving 19 pixels over a travel of 76 adds 0.25; the clamp holds the end when the pointer
    // runs past it.
    position = caugui_clamp01(pressPosition_ + float(point.v - pressV_) / float(geometry.travel));
    return true;
}
