#pragma once

// Drawing shared by the text widgets.

#include <functional>
#include <string>
#include <string_view>

#include "platform/coregraphics/CoreGraphics.h"

// The sunken bevel of text boxes, lists and scroll bars: one line inside each
// edge of r at alpha 0.6, left grey 0.6, top 0.7, right 0.3, bottom 0.2.
void drawSunkenBevel(CGContextRef ctx, const CGRect& r);

// The ellipsis in the toolkit's text encoding (Mac Roman).
inline constexpr char kMacRomanEllipsis = '\xC9';

// The advance of text drawn with the context's current font and text matrix;
// leaves the text drawing mode at fill.
CGFloat measureText(CGContextRef ctx, std::string_view text);

// text when it fits width; otherwise cut with an ellipsis. A name made unique
// by a number ("Rhythm and Effects 1") is cut in the middle so that its number
// stays visible ("Rhythm and Ef... 1"); any other text is cut at its end.
std::string fitTextToWidth(const std::string& text, double width,
                           const std::function<double(std::string_view)>& measure);
