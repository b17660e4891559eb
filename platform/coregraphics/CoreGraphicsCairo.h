#pragma once

// For native back ends that own a Cairo surface: a CoreGraphics context on it.

#include <cairo.h>

#include "platform/coregraphics/CoreGraphics.h"

// Draws through `cr` (not owned) with y up over a view `viewHeight` high.
// Release with CGContextRelease.
CGContextRef CGContextCreateWithCairo(cairo_t* cr, CGFloat viewHeight);
