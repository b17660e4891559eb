#pragma once

// A slider handle placed along a track by value: its centre sits on the
// track's bottom (vertical) or left (horizontal) edge at 0 and on the other
// end at 1. The handle fills the track's width (or height) keeping its
// proportions.

#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiHandleImage : public CAUGuiGraphic {
public:
    // vertical: 1 for a vertical track, any other value horizontal.
    CAUGuiHandleImage(const char* fileName, int offsetX, int offsetY, int vertical);

    void draw(CGContextRef ctx, unsigned int viewHeight, eRect* track, float fraction) override;
    // Where the handle is drawn for fraction (limited to 0..1); the track
    // itself without bitmap.
    virtual void getRenderBounds(eRect* out, eRect* track, float fraction);

private:
    int handleOffsetX_;
    int handleOffsetY_;
    int isVertical_;
};
