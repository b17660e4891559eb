/*
 * Fills a menu plate black and writes green text over it. drawMenuPlateText selects the font
 * before it measures, because both the shortening and the centring depend on widths in that font.
 */
#include "panel/MenuPlate.h"

#include "widgets/QYXDrawing.h"

void drawMenuPlate(CGContextRef context, const eRect& foreBounds, unsigned int height)
{
    CGContextSetRGBFillColor(context, 0, 0, 0, 1);
    CGContextFillRect(context, foreBounds.toCG(height));
}

void setMenuPlateTextColor(CGContextRef context)
{
    CGContextSetRGBFillColor(context, 0.4, 1, 0.4, 1);
    CGContextSetRGBStrokeColor(context, 0.4, 1, 0.4, 1);
}

void drawMenuPlateText(CGContextRef context, const eRect& foreBounds, int plateHeight,
                       unsigned int height, const std::string& text, bool smooth)
{
    // A plate 2 pixels high or less would ask for a font of size 0 or below.
    if (text.empty() || plateHeight - 2 <= 0)
        return;
    CGContextSelectFont(context, "Geneva", plateHeight - 2, kCGEncodingMacRoman);
    setMenuPlateTextColor(context);
    CGContextSetShouldAntialias(context, smooth);
    CGContextSetShouldSmoothFonts(context, smooth);
    // A name too long for the plate shows that it is cut, and keeps a number
    // that tells it from its twins ("Rhythm and Ef... 1").
    CGContextSetTextMatrix(context, CGAffineTransformIdentity);
    const std::string shown = fitTextToWidth(text, foreBounds.width, [context](std::string_view t) {
        return measureText(context, t);
    });
    // On a plate 98 wide, text 60 wide starts 19 in; a negative offset, from text still too wide,
    // becomes 0 below.
    const double offset = (foreBounds.width - measureText(context, shown)) / 2;
    const CGRect plate = foreBounds.toCG(height);
    const double x = plate.origin.x + (offset > 0 ? offset : 0);
    CGContextSetTextMatrix(context, CGAffineTransformIdentity);
    CGContextShowTextAtPoint(context, x, plate.origin.y + 2, shown.data(), shown.size());
}
