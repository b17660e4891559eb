#pragma once

// The panel's rotary control, bound to one parameter. Above resolution 3 it
// turns: the value follows the pointer's angle about the knob's centre over
// a fixed 270 degree sweep (Shift: one step per horizontal pixel; Command-
// click: the default). At resolution 3 or less it is a multi-position switch
// drawn from a filmstrip whose value follows the pointer's height.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiKnob : public CAUGuiCtrl {
public:
    // style, startFraction and sweepFraction do not affect the knob (a needle
    // turns by its own spin image's angles).
    CAUGuiKnob(CAUGuiMan* man, CAAUParameter& param, eRect* rect, CAUGuiResolution resolution,
               CAUGuiGraphic* handleImage, CAUGuiGraphic* backgroundImage, int style,
               float startFraction, float sweepFraction);
    ~CAUGuiKnob() override;

    void draw(CGContextRef context, unsigned int viewHeight) override;
    int mouseDown(Point* point, bool command, bool shift) override;
    int mouseTrack(Point* point, bool command, bool shift) override;
    int mouseUp(Point* point, bool command, bool shift) override;
    // Turning centre relative to the bounds' top-left corner.
    virtual void setCenter(int x, int y);

    // The value fraction of a panel point: 0.5 straight up, 0 at the lower-left
    // diagonal, 1 at the lower-right one (outside 0..1 below the centre).
    float getValueFromPoint(Point* point);
    bool isTracking() const { return tracking_; }

private:
    CAUGuiGraphic* handleImage_;
    CAUGuiGraphic* backgroundImage_;
    int centerX_;
    int centerY_;
    bool fineMode_ = false;
    bool tracking_ = false;
    int lastX_ = 0;
};
