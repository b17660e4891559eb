#pragma once

// Drawing shared by the menu plates along the top of the panel: a black
// plate and green Geneva text centred in it (from the left edge when wider),
// the baseline 2 pixels above the bottom edge.

#include <string>

#include "CAUGui/eRect.h"

void drawMenuPlate(CGContextRef context, const eRect& foreBounds, unsigned int height);
void setMenuPlateTextColor(CGContextRef context);
// Font size: the plate's height - 2. Antialiasing and font smoothing as asked.
void drawMenuPlateText(CGContextRef context, const eRect& foreBounds, int plateHeight,
                       unsigned int height, const std::string& text, bool smooth);
