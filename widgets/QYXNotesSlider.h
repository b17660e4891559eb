#pragma once

// The thin scroll bar beside the panel's notes area: its thumb is drawn only
// while the notes do not fit, and dragging it scrolls the notes. The notes
// area (a panel control) implements QYXScrollable.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXScrollThumb.h"
#include "widgets/QYXScrollable.h"

class QYXNotesSlider : public CAUGuiCtrl {
public:
    // area may be null until setControlled.
    QYXNotesSlider(CAUGuiMan* manager, eRect* rect, QYXScrollable* area = nullptr);
    // The form with an image: the bar draws no image, it is accepted for callers.
    QYXNotesSlider(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* image);

    void setControlled(QYXScrollable* area) { area_ = area; }
    QYXThumbGeometry thumb();
    // The drawn thumb (the full bar width, height h x knob size).
    eRect drawnThumb();
    bool isDragging() const { return thumb_.isDragging(); }

    void draw(CGContextRef ctx, unsigned int height) override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;

private:
    QYXScrollable* area_;
    QYXScrollThumb thumb_;
};
