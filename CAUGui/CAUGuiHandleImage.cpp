/*
 * Places a single image along a track according to a fraction and draws it there. getRenderBounds
 * does all the geometry and draw only paints the result, so a change to the placement belongs in
 * the former.
 */
#include "CAUGui/CAUGuiHandleImage.h"

#include "CAUGui/CAUGuiMath.h"

CAUGuiHandleImage::CAUGuiHandleImage(const char* fileName, int offsetX, int offsetY, int vertical)
    : CAUGuiGraphic(fileName), handleOffsetX_(offsetX), handleOffsetY_(offsetY), isVertical_(vertical)
{
}

void CAUGuiHandleImage::getRenderBounds(eRect* out, eRect* track, float fraction)
{
    *out = *track;
    // Also protects the divisions below, since a graphic with zero width has no image.
    if (!getImage())
        return;
    fraction = caugui_clamp01(fraction);
    const float sx = float(track->width) / float(getWidth());
    const float sy = float(track->height) / float(getHeight());
    if (isVertical_ == 1) {
        // The image is scaled to the track's width. A 40 x 60 image on a track 20 wide and 200
        // high becomes 30 high; at 0.25 its centre is at 150 and its top at 135, before the handle
        // offset.
        const int hh = caugui_trunc(float(getHeight()) * sx);
        const int p = caugui_trunc(float(track->height) * (1.0f - fraction));
        out->offset(-handleOffsetX_, p - hh / 2 - handleOffsetY_);
        out->height = hh;
    } else {
        const int hw = caugui_trunc(float(getWidth()) * sy);
        const int p = caugui_trunc(float(track->width) * fraction);
        out->offset(p - hw / 2 + handleOffsetX_, -handleOffsetY_);
        out->width = hw;
    }
}

void CAUGuiHandleImage::draw(CGContextRef ctx, unsigned int viewHeight, eRect* track, float fraction)
{
    if (!getImage())
        return;
    eRect where;
    getRenderBounds(&where, track, fraction);
    CGContextSaveGState(ctx);
    CGContextDrawImage(ctx, where.toCG(viewHeight), getImage());
    CGContextRestoreGState(ctx);
}
