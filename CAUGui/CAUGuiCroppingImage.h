#pragma once

// A bar uncovered, slid in or stretched in proportion to a value (the level
// meters). Direction bits: 1 left, 2 top, 4 right, 8 bottom; modes: 1 slide,
// 2 stretch, anything else clip.

#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiCroppingImage : public CAUGuiGraphic {
public:
    enum Mode { kClip = 0, kSlide = 1, kStretch = 2 };

    // A directionFlags of 0 is stored as 2.
    CAUGuiCroppingImage(const char* fileName, int marginX, int marginY, unsigned int directionFlags,
                        unsigned int cropMode);

    // fraction is limited to 0..1; cropped sizes never go below 0.
    void draw(CGContextRef ctx, unsigned int viewHeight, eRect* rect, float fraction) override;

    // The clip rectangle of the clip mode for rect and fraction.
    eRect clipRectFor(const eRect& rect, float fraction) const;

private:
    void extents(const eRect& r, float& mx, float& my) const;

    int marginX_;
    int marginY_;
    unsigned int directionFlags_;
    unsigned int cropMode_;
};
