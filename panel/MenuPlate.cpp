#include "panel/MenuPlate.h"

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
    if (text.empty() || plateHeight - 2 <= 0)
        return;
    CGContextSelectFont(context, "Geneva", plateHeight - 2, kCGEncodingMacRoman);
    setMenuPlateTextColor(context);
    CGContextSetShouldAntialias(context, smooth);
    CGContextSetShouldSmoothFonts(context, smooth);
    CGContextSetTextDrawingMode(context, kCGTextInvisible);
    CGContextShowTextAtPoint(context, 0, 0, text.data(), text.size());
    const double textWidth = CGContextGetTextPosition(context).x;
    const double offset = (foreBounds.width - textWidth) / 2;
    const CGRect plate = foreBounds.toCG(height);
    const double x = plate.origin.x + (offset > 0 ? offset : 0);
    CGContextSetTextDrawingMode(context, kCGTextFill);
    CGContextSetTextMatrix(context, CGAffineTransformIdentity);
    CGContextShowTextAtPoint(context, x, plate.origin.y + 2, text.data(), text.size());
}
