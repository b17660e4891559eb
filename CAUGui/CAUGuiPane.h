#pragma once

// A container with a background image: the panel's root pane, parent of
// every control and of the in-panel dialogs. It draws its background and
// then each of its invalid children.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiPane : public CAUGuiCtrl {
public:
    CAUGuiPane(CAUGuiMan* man, eRect* rect, CAUGuiGraphic* background);

    // Leaves antialiasing off for the rest of the pass (the manager restores it).
    void draw(CGContextRef context, unsigned int viewHeight) override;
    int mouseDown(Point* point, bool command, bool shift) override;
    int mouseTrack(Point* point, bool command, bool shift) override;
    int mouseUp(Point* point, bool command, bool shift) override;

private:
    CAUGuiGraphic* paneBackground_;
};
