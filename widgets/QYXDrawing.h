#pragma once

// Drawing shared by the text widgets.

#include "platform/coregraphics/CoreGraphics.h"

// The sunken bevel of text boxes, lists and scroll bars: one line inside each
// edge of r at alpha 0.6, left grey 0.6, top 0.7, right 0.3, bottom 0.2.
void drawSunkenBevel(CGContextRef ctx, const CGRect& r);
