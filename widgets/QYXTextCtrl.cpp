/*
 * Draws one line of label text and hands mouse events to the parent. setText stores the text and
 * requests a redraw; draw measures it in the chosen size and condenses it when it exceeds the fit
 * width.
 */
#include "widgets/QYXTextCtrl.h"

#include <algorithm>

#include "widgets/QYXDrawing.h"

QYXTextCtrl::QYXTextCtrl(CAUGuiMan* manager, eRect* rect) : CAUGuiCtrl(manager, rect) {}

QYXTextCtrl::QYXTextCtrl(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic*)
    : QYXTextCtrl(manager, rect)
{
}

void QYXTextCtrl::setText(const char* text)
{
    text_ = text ? text : "";
    // Null is remembered apart from an empty string: getText returns an empty string for both, but
    // draw leaves at once after null.
    hasText_ = text != nullptr;
    invalidate();
}

void QYXTextCtrl::draw(CGContextRef ctx, unsigned int height)
{
    if (!hasText_)
        return;
    const CGRect b = getBounds()->toCG(height);
    CGContextSaveGState(ctx);
    CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
    CGContextSelectFont(ctx, "Geneva", size_, kCGEncodingMacRoman);
    CGContextSetShouldAntialias(ctx, true);
    CGContextSetShouldSmoothFonts(ctx, true);
    CGContextSetTextDrawingMode(ctx, kCGTextFill);
    CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
    if (fitWidth_ > 0) {
        const CGFloat width = measureText(ctx, text_);
        // With a fit width of 100, text 110 wide is scaled by about 0.91; text 200 wide stops at
        // 0.8 and takes 160.
        if (width > fitWidth_)
            CGContextSetTextMatrix(ctx, CGAffineTransformMakeScale(std::max(0.8, fitWidth_ / width), 1));
    }
    CGContextShowTextAtPoint(ctx, b.origin.x, b.origin.y, text_.data(), text_.size());
    // The text matrix is not part of the saved state.
    CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
    CGContextRestoreGState(ctx);
}

int QYXTextCtrl::mouseDown(Point* point, bool cmd, bool shift)
{
    // A press on a label acts on the dialog as a release (the about box closes).
    return getDaddy() ? getDaddy()->mouseUp(point, cmd, shift) : kCAUGuiNotHandled;
}

int QYXTextCtrl::mouseUp(Point* point, bool cmd, bool shift)
{
    return getDaddy() ? getDaddy()->mouseUp(point, cmd, shift) : kCAUGuiNotHandled;
}
