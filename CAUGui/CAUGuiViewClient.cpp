/*
 * Passes a native view's events straight to the panel manager, which does the work. Only redraw
 * requests are converted on the way, from view coordinates with y up to panel pixels with y down.
 */
#include "CAUGui/CAUGuiViewClient.h"

#include <cmath>

#include "CAUGui/CAUGuiMath.h"

void CAUGuiViewClient::viewMouseDown(Point p, int command, int shift)
{
    manager_->setMouseDown(p, command, shift);
}

void CAUGuiViewClient::viewMouseDragged(Point p, int command, int shift)
{
    manager_->setMouseDragged(p, command, shift);
}

void CAUGuiViewClient::viewMouseUp(Point p, int command, int shift)
{
    manager_->setMouseUp(p, command, shift);
}

void CAUGuiViewClient::viewMouseMoved(Point p, int command, int shift)
{
    manager_->setMouseMoved(p, command, shift);
}

void CAUGuiViewClient::viewIdle(CGContextRef context)
{
    manager_->idle(context);
}

eRect CAUGuiViewClient::panelRectForDirty(CGRect dirty, unsigned int viewHeight)
{
    // Whole pixels covering the area, flipped to y from the top.
    const double left = std::floor(dirty.origin.x);
    // The far edges are rounded rather than the size, so partly covered pixels count. With height
    // 623, origin (10.4, 20.6) and size 5.2 x 4.1 give (10, 598, 6, 5), and (9, 597, 8, 7) once
    // grown.
    const double right = std::ceil(dirty.origin.x + dirty.size.width);
    const double bottom = std::floor(dirty.origin.y);
    const double top = std::ceil(dirty.origin.y + dirty.size.height);
    eRect r(caugui_trunc(left), caugui_trunc(double(viewHeight) - top), caugui_trunc(right - left),
            caugui_trunc(top - bottom));
    r.grow(1, 1, 1, 1);
    return r;
}

void CAUGuiViewClient::viewDirty(CGRect dirty)
{
    manager_->invalidate(panelRectForDirty(dirty, kCAUGuiViewHeight));
}
