#pragma once

// The vertical scroll bar of a text list: dragging its thumb sets the list's
// scroll position.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXScrollThumb.h"
#include "widgets/QYXTextList.h"

class QYXListSlider : public CAUGuiCtrl {
public:
    QYXListSlider(CAUGuiMan* manager, eRect* rect, QYXTextList* list);
    // The form with an image: the bar draws no image, it is accepted for callers.
    QYXListSlider(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* image, QYXTextList* list);

    // The thumb's hit area now.
    QYXThumbGeometry thumb();
    bool isDragging() const { return thumb_.isDragging(); }

    void draw(CGContextRef ctx, unsigned int height) override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;

private:
    QYXTextList* list_;
    QYXScrollThumb thumb_;
};
