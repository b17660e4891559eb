/*
 * Draws an image as a bar whose visible part follows a fraction from 0 to 1. Each mode works with
 * the missing part f = 1 - fraction, so a full bar is drawn unchanged in rect. Slide moves the
 * image inside a fixed clip, stretch changes the target rectangle, and clip cuts the image with
 * the rectangle from clipRectFor.
 */
#include "CAUGui/CAUGuiCroppingImage.h"

#include <algorithm>

#include "CAUGui/CAUGuiMath.h"

CAUGuiCroppingImage::CAUGuiCroppingImage(const char* fileName, int marginX, int marginY,
                                         unsigned int directionFlags, unsigned int cropMode)
    : CAUGuiGraphic(fileName),
      marginX_(marginX),
      marginY_(marginY),
      directionFlags_(directionFlags ? directionFlags : 2),
      cropMode_(cropMode)
{
}

// Gives the longest crop on each axis: half the image plus the margin, scaled from image to rect
// size. An image 100 wide with margin 10 in a rect 200 wide gives mx = (50 + 10) * 200 / 100 =
// 120. The divisions need a loaded image, so both callers test getImage first.
void CAUGuiCroppingImage::extents(const eRect& r, float& mx, float& my) const
{
    const int w = int(getWidth());
    const int h = int(getHeight());
    mx = float(w / 2 + marginX_) * float(r.width) / float(w);
    my = float(h / 2 + marginY_) * float(r.height) / float(h);
}

eRect CAUGuiCroppingImage::clipRectFor(const eRect& rect, float fraction) const
{
    eRect crop = rect;
    if (!getImage())
        return crop;
    float mx, my;
    extents(rect, mx, my);
    const float f = 1.0f - caugui_clamp01(fraction);
    if ((directionFlags_ & 1) && mx > 0) {
        // With mx 120, width 200 and fraction 0.25, f is 0.75 and 90 units go from the left,
        // leaving 110. The limit to the width keeps x from passing the right edge.
        const int d = std::min(caugui_trunc(mx * f), crop.width);
        crop.x += d;
        crop.width -= d;
    }
    if ((directionFlags_ & 2) && my > 0) {
        const int d = std::min(caugui_trunc(my * f), crop.height);
        crop.y += d;
        crop.height -= d;
    }
    // Works on the width left over by the left crop. With margin 0 and both bits set, each side
    // takes half at fraction 0, so the bar closes on its centre; the total may exceed the width,
    // hence the floor at 0 below.
    if ((directionFlags_ & 4) && mx > 0)
        crop.width -= caugui_trunc(mx * f);
    // The bottom crops like the top, from the other side.
    if ((directionFlags_ & 8) && my > 0)
        crop.height -= caugui_trunc(my * f);
    crop.width = std::max(crop.width, 0);
    crop.height = std::max(crop.height, 0);
    return crop;
}

void CAUGuiCroppingImage::draw(CGContextRef ctx, unsigned int viewHeight, eRect* rect, float fraction)
{
    if (!getImage())
        return;
    const eRect r = *rect;
    const float f = 1.0f - caugui_clamp01(fraction);
    if (cropMode_ == kSlide) {
        int dx = 0, dy = 0;
        // Exactly one bit of a pair moves the image; with both or neither set that axis stays
        // still. Right alone, width 200 and fraction 0.25 shift it by 150 to the right.
        if ((directionFlags_ & 5) == 4)
            dx = caugui_trunc(f * r.width);
        else if ((directionFlags_ & 5) == 1)
            dx = -caugui_trunc(f * r.width);
        if ((directionFlags_ & 10) == 8)
            dy = -caugui_trunc(f * r.height);
        else if ((directionFlags_ & 10) == 2)
            dy = caugui_trunc(f * r.height);
        eRect moved = r;
        moved.offset(dx, dy);
        CGContextSaveGState(ctx);
        // The clip stays at the unmoved rectangle, so the part that has slid out is not painted
        // over the neighbours.
        CGContextClipToRect(ctx, r.toCG(viewHeight));
        CGContextDrawImage(ctx, moved.toCG(viewHeight), getImage());
        CGContextRestoreGState(ctx);
    } else if (cropMode_ == kStretch) {
        float mx, my;
        extents(r, mx, my);
        eRect s = r;
        // For left and top the whole image is squeezed into what remains, where clip mode would
        // keep its scale and cut it.
        if ((directionFlags_ & 1) && mx > 0) {
            const int d = std::min(caugui_trunc(mx * f), s.width);
            s.x += d;
            s.width -= d;
        }
        if ((directionFlags_ & 2) && my > 0) {
            const int d = std::min(caugui_trunc(my * f), s.height);
            s.y += d;
            s.height -= d;
        }
        if ((directionFlags_ & 4) && float(s.width) > mx)
            s.width += -caugui_trunc((mx - float(s.width)) * f);
        if ((directionFlags_ & 8) && float(s.height) > my)
            s.height += -caugui_trunc((my - float(s.height)) * f);
        s.width = std::max(s.width, 0);
        s.height = std::max(s.height, 0);
        CGContextSaveGState(ctx);
        CGContextDrawImage(ctx, s.toCG(viewHeight), getImage());
        CGContextRestoreGState(ctx);
    } else {
        CGContextSaveGState(ctx);
        CGContextClipToRect(ctx, clipRectFor(r, fraction).toCG(viewHeight));
        CGContextDrawImage(ctx, r.toCG(viewHeight), getImage());
        CGContextRestoreGState(ctx);
    }
}
