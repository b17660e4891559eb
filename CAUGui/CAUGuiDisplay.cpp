/*
 * Shows a parameter's value as short text over one or two images. The text is made anew from the
 * control's real value at each draw, by the procedure when one is set and with two decimals
 * otherwise. Nothing is cached, so a new procedure takes effect through the redraw that invalidate
 * asks for.
 */
#include "CAUGui/CAUGuiDisplay.h"

#include <cstdio>
#include <cstring>

#include "CAUGui/CAUGuiTypes.h"

CAUGuiDisplay::CAUGuiDisplay(CAUGuiMan* man, CAAUParameter& param, eRect* rect, CAUGuiGraphic* background,
                             CAUGuiGraphic* overlay, CAUGuiDisplayProc procedure, void* userData)
    : CAUGuiCtrl(man, param, rect, 1),
      background_(background),
      overlay_(overlay),
      procedure_(procedure),
      userData_(userData)
{
    setType(kCAUGuiDisplayType);
}

void CAUGuiDisplay::setUserProcedure(CAUGuiDisplayProc procedure, void* userData)
{
    procedure_ = procedure;
    userData_ = userData;
    invalidate();
}

void CAUGuiDisplay::getDisplayText(char* text, int size)
{
    if (!text || size <= 0)
        return;
    char buffer[kTextSize] = {};
    if (procedure_)
        procedure_(getFloatValue(), buffer, userData_);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f", double(getFloatValue()));
    // Ends the text even when the procedure filled all 32 bytes without a terminator.
    buffer[kTextSize - 1] = 0;
    std::snprintf(text, size_t(size), "%s", buffer);
}

void CAUGuiDisplay::draw(CGContextRef ctx, unsigned int viewHeight)
{
    if (background_)
        background_->draw(ctx, viewHeight, getBounds(), 0);
    if (overlay_)
        overlay_->draw(ctx, viewHeight, getBounds(), 0);
    char text[kTextSize];
    getDisplayText(text, sizeof text);
    eRect* fore = getForeBounds();
    CGContextSelectFont(ctx, getFontName(), 10, kCGEncodingMacRoman);
    CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
    // The context's y axis points up, so the bottom edge is subtracted from the view height. A
    // foreground at y 100, 20 high, in a view of 400 puts the baseline at 400 - 120 + 3 = 283.
    CGContextShowTextAtPoint(ctx, fore->x + 2, float(viewHeight) - float(fore->y + fore->height) + 3, text,
                             std::strlen(text));
}

int CAUGuiDisplay::mouseDown(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}
