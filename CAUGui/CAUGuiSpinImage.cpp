/*
 * Draws a bitmap rotated about a pivot by an angle taken from a fraction. Both draw overloads
 * reduce their pivot to an offset from the rectangle's centre and leave the transforms to
 * drawTurned.
 */
#include "CAUGui/CAUGuiSpinImage.h"

#include <cmath>
#include <numbers>

CAUGuiSpinImage::CAUGuiSpinImage(const char* fileName, float startFraction, float sweepFraction,
                                 int pivotOffsetX, int pivotOffsetY, bool keepUpright)
    : CAUGuiGraphic(fileName), keepUpright_(keepUpright)
{
    // Start 0.25 and sweep 0.75 give startAngle_ = -pi/2 and endAngle_ = pi, so angleFor runs from
    // pi/2 at 0 to 3pi/2 at 1.
    const double turn = 2.0 * std::numbers::pi;
    const double start = -turn * startFraction;
    startAngle_ = float(start);
    endAngle_ = float(start + turn * sweepFraction);
    // Without a bitmap the pivot stays centred (it is never drawn).
    pivotX_ = getWidth() ? float(pivotOffsetX) / float(getWidth()) + 0.5f : 0.5f;
    pivotY_ = getImage() ? float(pivotOffsetY) / float(getHeight()) + 0.5f : 0.5f;
    setType(kCAUGuiSpinImageType);
}

void CAUGuiSpinImage::draw(CGContextRef ctx, unsigned int viewHeight, eRect* rect, float fraction)
{
    // The pivot is kept as a share of the image size: 10 pixels right in a 40 pixel image is 0.75,
    // which becomes 20 in a rectangle 80 wide.
    drawTurned(ctx, viewHeight, *rect, fraction, (pivotX_ - 0.5) * rect->width,
               (pivotY_ - 0.5) * rect->height);
}

void CAUGuiSpinImage::draw(CGContextRef ctx, unsigned int viewHeight, eRect* rect, float fraction,
                           int offsetX, int offsetY)
{
    drawTurned(ctx, viewHeight, *rect, fraction, offsetX, offsetY);
}

void CAUGuiSpinImage::drawTurned(CGContextRef ctx, unsigned int viewHeight, const eRect& rect,
                                 float fraction, double offsetX, double offsetY)
{
    CGContextSaveGState(ctx);
    const CGRect c = rect.toCG(viewHeight);
    const float theta = angleFor(fraction);
    CGContextTranslateCTM(ctx, c.origin.x + c.size.width / 2 + offsetX,
                          c.origin.y + c.size.height / 2 - offsetY);
    // Quartz turns counterclockwise for positive angles with y up, hence the minus sign.
    CGContextRotateCTM(ctx, -theta);
    CGContextTranslateCTM(ctx, -offsetX, offsetY);
    // The origin is now the image's centre, so turning back here lets the image circle the pivot
    // while staying level.
    if (keepUpright_)
        CGContextRotateCTM(ctx, theta);
    if (getImage())
        CGContextDrawImage(ctx,
                           CGRectMake(-c.size.width / 2, -c.size.height / 2, c.size.width,
                                      c.size.height),
                           getImage());
    CGContextRestoreGState(ctx);
}
