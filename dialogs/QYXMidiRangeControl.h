#pragma once

// The two-ended horizontal range selector of the controller map editor: the
// low and high ends of a MIDI source's range as fractions 0..1 of the mapped
// parameter's span, set by dragging either cap or the bar between them
// (Shift: fine, by the mapped control's resolution; Command-click on the bar
// centres it). The ends are shown as the mapped control shows its values.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class QYXMidiRangeControl : public CAUGuiCtrl {
public:
    static constexpr int kCapSize = 20;

    QYXMidiRangeControl(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiGraphic* leftCap,
                        CAUGuiGraphic* rightCap);

    // Both ends, clamped so that 0 <= low <= high <= 1 (NaN counts as 0).
    void setRange(float low, float high);
    void getRange(float* low, float* high) const;
    void setManagedControl(CAUGuiCtrl* control) { managed_ = control; }

    // The caps' rectangles for the present ends (panel coordinates).
    eRect leftCapRect();
    eRect rightCapRect();

    void draw(CGContextRef ctx, unsigned int height) override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;

private:
    float track();

    CAUGuiGraphic* background_;
    CAUGuiGraphic* leftCap_;
    CAUGuiGraphic* rightCap_;
    CAUGuiCtrl* managed_ = nullptr;
    eRect leftRect_;
    eRect rightRect_;
    float low_ = 0;
    float high_ = 1;
    float anchor_ = 0;
    Point last_{0, 0};
    int target_ = -1;  // 0 none, 1 left cap, 2 right cap, 3 bar
};
