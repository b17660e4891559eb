#pragma once

// Connects a native view to a panel manager: mouse events, the timer's idle
// step and the window system's redraw requests reach the manager.

#include "CAUGui/CAUGuiMan.h"
#include "platform/cocoa/NativeHostView.h"

class CAUGuiViewClient final : public NativeViewClient {
public:
    explicit CAUGuiViewClient(CAUGuiMan* manager) : manager_(manager) {}

    void viewMouseDown(Point p, int command, int shift) override;
    void viewMouseDragged(Point p, int command, int shift) override;
    void viewMouseUp(Point p, int command, int shift) override;
    void viewMouseMoved(Point p, int command, int shift) override;
    void viewIdle(CGContextRef context) override;
    // The dirty area (view coordinates, y up) becomes the panel rectangle it
    // covers, grown by one pixel on every side, so all of it is drawn again.
    void viewDirty(CGRect dirty) override;

    // The panel rectangle viewDirty invalidates for a view rectangle.
    static eRect panelRectForDirty(CGRect dirty, unsigned int viewHeight);

private:
    CAUGuiMan* manager_;
};
