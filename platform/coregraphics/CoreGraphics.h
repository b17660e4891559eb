#pragma once

// The part of CoreGraphics the panel draws with, over Cairo. Contexts use
// CoreGraphics' coordinates: y grows upwards from the bottom edge of the view
// (a panel y measured from the top becomes height - y - h). Colours, global
// alpha, antialiasing, the font and the text mode belong to the graphics
// state that Save/RestoreGState keep, together with the clip and the
// transform. Text is Mac Roman on this interface; "Geneva" and "Helvetica"
// draw with DejaVu Sans, "Monaco" with DejaVu Sans Mono.
//
// Non-finite or degenerate arguments (NaN, infinite, zero-size scales) are
// ignored instead of poisoning the context.

#include <cstddef>
#include <cstdint>

#include "platform/corefoundation/CoreFoundation.h"

using CGFloat = double;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};

struct CGSize {
    CGFloat width;
    CGFloat height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect{{x, y}, {width, height}};
}

inline CGPoint CGPointMake(CGFloat x, CGFloat y)
{
    return CGPoint{x, y};
}

struct CGAffineTransform {
    CGFloat a, b, c, d, tx, ty;
};
extern const CGAffineTransform CGAffineTransformIdentity;

inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    return CGAffineTransform{sx, 0, 0, sy, 0, 0};
}

struct CGContext;
using CGContextRef = CGContext*;
struct CGImage;
using CGImageRef = CGImage*;
struct CGDataProvider;
using CGDataProviderRef = CGDataProvider*;

enum CGTextDrawingMode {
    kCGTextFill,
    kCGTextStroke,
    kCGTextFillStroke,
    kCGTextInvisible,
};

enum CGTextEncoding {
    kCGEncodingFontSpecific,
    kCGEncodingMacRoman,
};

enum CGColorRenderingIntent {
    kCGRenderingIntentDefault,
};

enum CGLineCap {
    kCGLineCapButt,
    kCGLineCapRound,
    kCGLineCapSquare,
};

enum CGInterpolationQuality {
    kCGInterpolationDefault,
    kCGInterpolationNone,
    kCGInterpolationLow,
    kCGInterpolationHigh,
};

// Graphics state.
void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);  // an unmatched restore is ignored
void CGContextClipToRect(CGContextRef c, CGRect rect);
void CGContextClipToRects(CGContextRef c, const CGRect rects[], size_t count);  // their union
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextRotateCTM(CGContextRef c, CGFloat angle);  // positive turns counterclockwise
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha);
void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                CGFloat alpha);
void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat alpha);
void CGContextSetGrayStrokeColor(CGContextRef c, CGFloat gray, CGFloat alpha);
void CGContextSetAlpha(CGContextRef c, CGFloat alpha);
void CGContextSetShouldAntialias(CGContextRef c, bool shouldAntialias);
void CGContextSetShouldSmoothFonts(CGContextRef c, bool shouldSmoothFonts);
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetLineCap(CGContextRef c, CGLineCap cap);
void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);

// Shapes.
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextStrokeRect(CGContextRef c, CGRect rect);
void CGContextStrokeRectWithWidth(CGContextRef c, CGRect rect, CGFloat width);
void CGContextBeginPath(CGContextRef c);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextClosePath(CGContextRef c);
// Adds closed rectangles to the current path (a path may hold many).
void CGContextAddRect(CGContextRef c, CGRect rect);
void CGContextAddRects(CGContextRef c, const CGRect rects[], size_t count);
// Paint the current path (overlapping parts once, non-zero winding) and clear it.
void CGContextStrokePath(CGContextRef c);
void CGContextFillPath(CGContextRef c);
// Pairs of points, each pair one line.
void CGContextStrokeLineSegments(CGContextRef c, const CGPoint points[], size_t count);

// Images: the whole image scaled into rect, upright. Images made without
// interpolation are scaled by nearest neighbour.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);

// Text.
void CGContextSelectFont(CGContextRef c, const char* name, CGFloat size, CGTextEncoding encoding);
void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode);
// The glyphs are drawn through the matrix's linear part (a horizontal scale
// condenses text); its translation is ignored: the text position places text.
// As on the Mac, the text matrix is not part of the saved graphics state.
void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t);
void CGContextSetTextPosition(CGContextRef c, CGFloat x, CGFloat y);
CGPoint CGContextGetTextPosition(CGContextRef c);
// Draws `length` Mac Roman bytes with the baseline starting at the text
// position, then advances the text position by the text's width. In the
// invisible mode only the position advances.
void CGContextShowText(CGContextRef c, const char* text, size_t length);
void CGContextShowTextAtPoint(CGContextRef c, CGFloat x, CGFloat y, const char* text,
                              size_t length);

// Images from PNG data.
CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url);  // null when unreadable
CGDataProviderRef CGDataProviderCreateWithFilename(const char* path);
void CGDataProviderRelease(CGDataProviderRef provider);
// Null when the data is not a PNG image.
CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const CGFloat decode[],
                                            bool shouldInterpolate,
                                            CGColorRenderingIntent intent);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);

// Offscreen bitmap contexts: 32-bit pixels, premultiplied alpha, each pixel a
// native-endian 0xAARRGGBB word; rows top first. Start fully transparent.
CGContextRef CGBitmapContextCreateARGB(size_t width, size_t height);
void CGContextRelease(CGContextRef c);
const std::uint32_t* CGBitmapContextGetData(CGContextRef c);  // null for non-bitmap contexts
size_t CGBitmapContextGetWidth(CGContextRef c);
size_t CGBitmapContextGetHeight(CGContextRef c);
size_t CGBitmapContextGetBytesPerRow(CGContextRef c);
CGImageRef CGBitmapContextCreateImage(CGContextRef c);  // a copy of the pixels, interpolated
bool CGBitmapContextWritePNG(CGContextRef c, const char* path);

// The DejaVu family a font name is drawn with.
const char* CGFontFamilyForName(const char* name);
