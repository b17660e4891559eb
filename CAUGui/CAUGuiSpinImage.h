#pragma once

// A needle that turns about a pivot by value (the knob's pointer). Angles are
// in radians; a fraction f turns the image by f x endAngle - startAngle,
// clockwise on screen for positive angles.

#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiSpinImage : public CAUGuiGraphic {
public:
    // Fractions of a turn; pivot offsets in image pixels (x right, y down) from
    // the image's centre.
    CAUGuiSpinImage(const char* fileName, float startFraction, float sweepFraction,
                    int pivotOffsetX, int pivotOffsetY, bool keepUpright);

    // Turns about the constructor's pivot, scaled to rect.
    void draw(CGContextRef ctx, unsigned int viewHeight, eRect* rect, float fraction) override;
    // Turns about a point offsetX right of and offsetY below rect's centre.
    virtual void draw(CGContextRef ctx, unsigned int viewHeight, eRect* rect, float fraction,
                      int offsetX, int offsetY);

    float getStartAngle() const { return startAngle_; }
    float getEndAngle() const { return endAngle_; }
    // The turn drawn for a fraction (radians, clockwise on screen).
    float angleFor(float fraction) const { return fraction * endAngle_ - startAngle_; }

private:
    void drawTurned(CGContextRef ctx, unsigned int viewHeight, const eRect& rect, float fraction,
                    double offsetX, double offsetY);

    float startAngle_;
    float endAngle_;
    float pivotX_;
    float pivotY_;
    bool keepUpright_;
};
