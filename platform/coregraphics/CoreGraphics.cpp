/*
 * Draws CoreGraphics-style calls through Cairo. Colours, alpha, line and font settings are only
 * stored in the context's state, and the paint calls hand them to Cairo just before drawing. The
 * clip and the transform go straight to Cairo, so save and restore must move Cairo's stack and the
 * stored state together. Cairo has one current path, shared by path building, rectangles, images
 * and text; inPath records whether a caller's path is still open in it. PNG bytes pass from a
 * provider into a reference-counted image, which a context can then draw.
 */
#include "platform/coregraphics/CoreGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/coregraphics/CoreGraphicsCairo.h"
#include "platform/corefoundation/MacRoman.h"

const CGAffineTransform CGAffineTransformIdentity = {1, 0, 0, 1, 0, 0};

namespace {

// Copied whole by CGContextSaveGState, so a setting added here is saved and restored without
// further code.
struct GraphicsState {
    double fill[4] = {0, 0, 0, 1};
    double stroke[4] = {0, 0, 0, 1};
    double alpha = 1.0;
    bool antialias = true;
    bool smoothFonts = true;
    std::string fontFamily = "DejaVu Sans";
    double fontSize = 12.0;
    CGTextDrawingMode textMode = kCGTextFill;
    double lineWidth = 1.0;
    CGLineCap lineCap = kCGLineCapButt;
    bool interpolate = true;
};

// Guards values bound for Cairo: a NaN or infinite matrix entry would put the cairo_t into a
// lasting error state, and nothing more would be drawn.
bool finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

double clamp01(double v)
{
    // std::clamp would let NaN through, hence the test. Infinity also gives 0, not 1, while 1.7
    // gives 1 and -0.2 gives 0.
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// A rectangle with non-negative size; false when it is not finite.
bool standardize(CGRect& r)
{
    if (!finite({r.origin.x, r.origin.y, r.size.width, r.size.height}))
        return false;
    // The origin moves before the sign changes: x 10 with width -4 becomes x 6 with width 4.
    // Standardized rectangles wind the same way; opposite windings would cancel under the non-zero
    // rule and leave a hole where two overlap.
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return true;
}

}  // namespace

struct CGContext {
    // The context holds one reference, dropped in CGContextRelease.
    cairo_t* cr = nullptr;
    cairo_surface_t* bitmap = nullptr;  // owned, for bitmap contexts
    double viewHeight = 0;
    GraphicsState state;
    // One entry for each cairo_save still open through this context.
    std::vector<GraphicsState> saved;
    // Outside GraphicsState, so a restore leaves the position where the last text ended.
    CGPoint textPosition{0, 0};
    CGAffineTransform textMatrix = CGAffineTransformIdentity;
    // Set while a caller builds a path. Rectangle, image and text calls work on the same Cairo
    // path and clear the flag, after which added lines are ignored until a path is opened again.
    bool inPath = false;
};

struct CGImage {
    cairo_surface_t* surface = nullptr;
    bool interpolate = true;
    std::atomic<int> references{1};  // images are shared by editors on different threads
};

// Holds the complete file. Decoding finishes while the image is being made, so the provider may be
// released right afterwards.
struct CGDataProvider {
    std::vector<unsigned char> bytes;
};

namespace {

// Takes over one reference to cr. Cairo applies the latest transform first, so y is negated and
// then shifted: with height 100, view y 0 lands on 100 in cr's former coordinates and y 100 on 0.
// The flip is made on cr itself and stays there after the context is released.
CGContext* makeContext(cairo_t* cr, double height)
{
    auto* c = new CGContext;
    c->cr = cr;
    c->viewHeight = height;
    // Flip once so that every call below works in y-up view coordinates.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    return c;
}

// Governs glyph edges too, since text is painted as a path.
void useAntialias(CGContext* c)
{
    cairo_set_antialias(c->cr, c->state.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// The global alpha multiplies the colour's own: 0.5 and 0.5 paint at 0.25. Both are clamped when
// set, so the product stays within 0 to 1.
void useFill(CGContext* c)
{
    const auto& f = c->state.fill;
    cairo_set_source_rgba(c->cr, f[0], f[1], f[2], f[3] * c->state.alpha);
}

// Cairo measures the line width in the transform in force at the stroke, so a scale set after the
// path was built still changes the thickness.
void useStroke(CGContext* c)
{
    const auto& s = c->state.stroke;
    cairo_set_source_rgba(c->cr, s[0], s[1], s[2], s[3] * c->state.alpha);
    cairo_set_line_width(c->cr, c->state.lineWidth);
    cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
    if (c->state.lineCap == kCGLineCapRound)
        cap = CAIRO_LINE_CAP_ROUND;
    else if (c->state.lineCap == kCGLineCapSquare)
        cap = CAIRO_LINE_CAP_SQUARE;
    cairo_set_line_cap(c->cr, cap);
}

void setColour(double (&target)[4], double r, double g, double b, double a)
{
    target[0] = clamp01(r);
    target[1] = clamp01(g);
    target[2] = clamp01(b);
    target[3] = clamp01(a);
}

// Alters Cairo's own font state, so CGContextShowText calls it between cairo_save and
// cairo_restore.
void useFont(CGContext* c)
{
    cairo_select_font_face(c->cr, c->state.fontFamily.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c->cr, c->state.fontSize);
    cairo_font_options_t* options = cairo_font_options_create();
    // Font smoothing has no separate meaning on an offscreen surface.
    cairo_font_options_set_antialias(options, c->state.antialias ? CAIRO_ANTIALIAS_GRAY
                                                                 : CAIRO_ANTIALIAS_NONE);
    // Rounds font metrics to whole device pixels, which also affects the advance that moves the
    // text position.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(c->cr, options);
    cairo_font_options_destroy(options);
}

// Cairo's PNG reader calls this repeatedly; the closure pairs the provider with the offset reached
// so far. A request must be met in full or refused: with 100 bytes held and 96 read, asking for 8
// fails, so a truncated file gives no image.
cairo_status_t readProviderBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* cursor = static_cast<std::pair<const CGDataProvider*, size_t>*>(closure);
    const auto& bytes = cursor->first->bytes;
    if (cursor->second + length > bytes.size())
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, bytes.data() + cursor->second, length);
    cursor->second += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void CGContextSaveGState(CGContextRef c)
{
    if (!c)
        return;
    cairo_save(c->cr);
    c->saved.push_back(c->state);
}

void CGContextRestoreGState(CGContextRef c)
{
    // An unmatched cairo_restore would put the cairo_t into an error state, or undo a save made by
    // the owner of a borrowed one.
    if (!c || c->saved.empty())
        return;
    cairo_restore(c->cr);
    c->state = c->saved.back();
    c->saved.pop_back();
}

void CGContextClipToRect(CGContextRef c, CGRect rect)
{
    CGContextClipToRects(c, &rect, 1);
}

// Intersects the union of the rectangles with the present clip, so the clip can only shrink until
// a restore. Non-finite rectangles are left out of the union. Cairo's path is used up here, which
// ends any path being built.
void CGContextClipToRects(CGContextRef c, const CGRect rects[], size_t count)
{
    if (!c)
        return;
    cairo_new_path(c->cr);
    for (size_t i = 0; i < count; ++i) {
        CGRect r = rects[i];
        if (standardize(r))
            cairo_rectangle(c->cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    }
    // No rectangle clips everything away, as an empty union should.
    cairo_set_fill_rule(c->cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(c->cr);
    c->inPath = false;
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty)
{
    if (c && finite({tx, ty}))
        cairo_translate(c->cr, tx, ty);
}

void CGContextRotateCTM(CGContextRef c, CGFloat angle)
{
    if (c && finite({angle}))
        cairo_rotate(c->cr, angle);
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy)
{
    // A zero scale cannot be inverted, and Cairo answers such a matrix with a lasting error.
    if (c && finite({sx, sy}) && sx != 0 && sy != 0)
        cairo_scale(c->cr, sx, sy);
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha)
{
    if (c)
        setColour(c->state.fill, red, green, blue, alpha);
}

void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                CGFloat alpha)
{
    if (c)
        setColour(c->state.stroke, red, green, blue, alpha);
}

void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat alpha)
{
    CGContextSetRGBFillColor(c, gray, gray, gray, alpha);
}

void CGContextSetGrayStrokeColor(CGContextRef c, CGFloat gray, CGFloat alpha)
{
    CGContextSetRGBStrokeColor(c, gray, gray, gray, alpha);
}

void CGContextSetAlpha(CGContextRef c, CGFloat alpha)
{
    if (c)
        c->state.alpha = clamp01(alpha);
}

void CGContextSetShouldAntialias(CGContextRef c, bool shouldAntialias)
{
    if (c)
        c->state.antialias = shouldAntialias;
}

void CGContextSetShouldSmoothFonts(CGContextRef c, bool shouldSmoothFonts)
{
    if (c)
        c->state.smoothFonts = shouldSmoothFonts;
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    // A rejected width leaves the former one in force; CGContextStrokeRectWithWidth then strokes
    // with that.
    if (c && finite({width}) && width >= 0)
        c->state.lineWidth = width;
}

void CGContextSetLineCap(CGContextRef c, CGLineCap cap)
{
    if (c && (cap == kCGLineCapButt || cap == kCGLineCapRound || cap == kCGLineCapSquare))
        c->state.lineCap = cap;
}

void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality)
{
    if (c)
        c->state.interpolate = quality != kCGInterpolationNone;
}

namespace {

enum class Paint { Fill, Stroke };

// Shared by the fill and stroke calls. It replaces Cairo's current path, so a path the caller had
// begun is lost, and inPath is cleared to match.
void paintRect(CGContextRef c, CGRect rect, Paint paint)
{
    if (!c || !standardize(rect))
        return;
    cairo_new_path(c->cr);
    cairo_rectangle(c->cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    useAntialias(c);
    if (paint == Paint::Fill) {
        useFill(c);
        cairo_fill(c->cr);
    } else {
        useStroke(c);
        cairo_stroke(c->cr);
    }
    c->inPath = false;
}

}  // namespace

void CGContextFillRect(CGContextRef c, CGRect rect)
{
    paintRect(c, rect, Paint::Fill);
}

void CGContextStrokeRect(CGContextRef c, CGRect rect)
{
    paintRect(c, rect, Paint::Stroke);
}

void CGContextStrokeRectWithWidth(CGContextRef c, CGRect rect, CGFloat width)
{
    if (!c)
        return;
    // Only the width is put back, which is cheaper than a full save and restore and leaves the
    // saved stack alone.
    const double previous = c->state.lineWidth;
    CGContextSetLineWidth(c, width);
    CGContextStrokeRect(c, rect);
    c->state.lineWidth = previous;
}

void CGContextBeginPath(CGContextRef c)
{
    if (!c)
        return;
    cairo_new_path(c->cr);
    // Set before there is any point: a line added next acts as a move, because Cairo's line_to
    // without a current point starts there.
    c->inPath = true;
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (c && finite({x, y})) {
        cairo_move_to(c->cr, x, y);
        c->inPath = true;
    }
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    // Without an open path the line is dropped, so it cannot join onto leftovers of earlier
    // drawing.
    if (c && finite({x, y}) && c->inPath)
        cairo_line_to(c->cr, x, y);
}

void CGContextClosePath(CGContextRef c)
{
    if (c && c->inPath)
        cairo_close_path(c->cr);
}

void CGContextAddRect(CGContextRef c, CGRect rect)
{
    if (!c || !standardize(rect))
        return;
    // Cairo may still hold points although the flag is clear, as after invisible text, so they are
    // dropped before the first rectangle. Later rectangles join the open path.
    if (!c->inPath) {
        cairo_new_path(c->cr);
        c->inPath = true;
    }
    cairo_rectangle(c->cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

void CGContextAddRects(CGContextRef c, const CGRect rects[], size_t count)
{
    if (!rects)
        return;
    for (size_t i = 0; i < count; ++i)
        CGContextAddRect(c, rects[i]);
}

void CGContextFillPath(CGContextRef c)
{
    if (!c)
        return;
    if (c->inPath) {
        useAntialias(c);
        useFill(c);
        // Set explicitly because a borrowed cairo_t may arrive with the even-odd rule, which would
        // leave overlaps unpainted.
        cairo_set_fill_rule(c->cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(c->cr);
    }
    cairo_new_path(c->cr);
    c->inPath = false;
}

// Does not test inPath, because CGContextStrokeLineSegments builds its path directly in Cairo
// without setting the flag and then comes here. An empty path strokes nothing.
void CGContextStrokePath(CGContextRef c)
{
    if (!c)
        return;
    useAntialias(c);
    useStroke(c);
    cairo_stroke(c->cr);
    c->inPath = false;
}

void CGContextStrokeLineSegments(CGContextRef c, const CGPoint points[], size_t count)
{
    if (!c || !points)
        return;
    cairo_new_path(c->cr);
    // Writing i + 1 < count avoids the wraparound that count - 1 would have at zero. An odd last
    // point is ignored: five points give two lines.
    for (size_t i = 0; i + 1 < count; i += 2) {
        if (!finite({points[i].x, points[i].y, points[i + 1].x, points[i + 1].y}))
            continue;
        cairo_move_to(c->cr, points[i].x, points[i].y);
        cairo_line_to(c->cr, points[i + 1].x, points[i + 1].y);
    }
    CGContextStrokePath(c);
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image)
{
    // A zero width or height would make the scale below impossible to invert.
    if (!c || !image || !standardize(rect) || rect.size.width == 0 || rect.size.height == 0)
        return;
    const int w = cairo_image_surface_get_width(image->surface);
    const int h = cairo_image_surface_get_height(image->surface);
    if (w <= 0 || h <= 0)
        return;
    cairo_t* cr = c->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    // Row 0 of the image is its top: flip it back into the y-up space.
    cairo_translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
    // A 100 by 50 image in a 200 by 100 rectangle at (10, 20) gets its origin at (10, 120) and a
    // scale of (2, -2), so row 0 lies at y 120 and the bottom edge at y 20.
    cairo_scale(cr, rect.size.width / w, -rect.size.height / h);
    cairo_set_source_surface(cr, image->surface, 0, 0);
    // A turned image (a knob's needle) is always filtered: nearest-neighbour
    // sampling would draw its edges as stairs.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Plain scales and flips leave both off-diagonal entries zero. The tolerance absorbs rounding
    // left by rotations that cancel out.
    const bool turned = std::fabs(m.xy) > 1e-9 || std::fabs(m.yx) > 1e-9;
    const bool smooth = turned || (image->interpolate && c->state.interpolate);
    // Filter and extend belong to the pattern that cairo_set_source_surface has just made, so they
    // must be set after it.
    cairo_pattern_set_filter(cairo_get_source(cr), smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    // Repeats the edge pixels outwards, so filtering does not fade the border into transparency.
    // The clip above keeps the paint inside the rectangle.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, c->state.alpha);
    cairo_restore(cr);
    c->inPath = false;
}

// The match is exact and case-sensitive, and null gets the sans family. The result is a string
// literal that the caller must not free.
const char* CGFontFamilyForName(const char* name)
{
    if (name && std::strcmp(name, "Monaco") == 0)
        return "DejaVu Sans Mono";
    return "DejaVu Sans";  // Geneva, Helvetica and anything else
}

void CGContextSelectFont(CGContextRef c, const char* name, CGFloat size, CGTextEncoding)
{
    if (!c)
        return;
    c->state.fontFamily = CGFontFamilyForName(name);
    // The family has already changed at this point; a bad size just keeps the former size.
    if (finite({size}) && size > 0)
        c->state.fontSize = size;
}

void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode)
{
    if (c)
        c->state.textMode = mode;
}

void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t)
{
    // tx and ty go unchecked because CGContextShowText never reads them.
    if (c && finite({t.a, t.b, t.c, t.d}))
        c->textMatrix = t;
}

void CGContextSetTextPosition(CGContextRef c, CGFloat x, CGFloat y)
{
    if (c && finite({x, y}))
        c->textPosition = CGPoint{x, y};
}

CGPoint CGContextGetTextPosition(CGContextRef c)
{
    return c ? c->textPosition : CGPoint{0, 0};
}

// Measures the text first, then draws it as a path, then advances the position. Transform, font
// and source changes are confined by cairo_save and cairo_restore, but Cairo's path is not part of
// that saved state, so inPath is cleared at the end.
void CGContextShowText(CGContextRef c, const char* text, size_t length)
{
    if (!c || !text)
        return;
    const std::string utf8 = macRomanToUtf8(std::string_view(text, length));
    cairo_t* cr = c->cr;
    cairo_save(cr);
    useFont(c);
    cairo_text_extents_t extents;
    // Measured before the text matrix is applied; the matrix is accounted for when the position
    // advances.
    cairo_text_extents(cr, utf8.c_str(), &extents);
    const CGTextDrawingMode mode = c->state.textMode;
    if (mode != kCGTextInvisible) {
        // Glyphs are drawn in a locally unflipped space so they stand upright.
        cairo_translate(cr, c->textPosition.x, c->textPosition.y);
        const CGAffineTransform& t = c->textMatrix;
        cairo_matrix_t linear;
        cairo_matrix_init(&linear, t.a, t.b, t.c, t.d, 0, 0);
        // The inversion is only a test, and it overwrites the matrix with its inverse on success,
        // so the matrix is built again. A singular one would put the cairo_t into an error state;
        // it is skipped and the glyphs are drawn without it.
        if (cairo_matrix_invert(&linear) == CAIRO_STATUS_SUCCESS) {
            cairo_matrix_init(&linear, t.a, t.b, t.c, t.d, 0, 0);
            cairo_transform(cr, &linear);
        }
        cairo_scale(cr, 1, -1);
        cairo_new_path(cr);
        cairo_move_to(cr, 0, 0);
        cairo_text_path(cr, utf8.c_str());
        useAntialias(c);
        if (mode == kCGTextFill || mode == kCGTextFillStroke) {
            useFill(c);
            // The stroke below needs the same outline, so the fill must not consume it.
            if (mode == kCGTextFillStroke)
                cairo_fill_preserve(cr);
            else
                cairo_fill(cr);
        }
        if (mode == kCGTextStroke || mode == kCGTextFillStroke) {
            // The text matrix is still in force, so a horizontal scale of 0.5 also halves the
            // pen's width in that direction.
            useStroke(c);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
    // Moves by the image of (x_advance, 0) under the text matrix: an advance of 50 with a
    // horizontal scale of 0.8 moves x by 40. A matrix with a nonzero b moves y too.
    c->textPosition.x += c->textMatrix.a * extents.x_advance;
    c->textPosition.y += c->textMatrix.b * extents.x_advance;
    c->inPath = false;
}

// The position stays advanced afterwards, so a following CGContextShowText continues the line.
void CGContextShowTextAtPoint(CGContextRef c, CGFloat x, CGFloat y, const char* text,
                              size_t length)
{
    CGContextSetTextPosition(c, x, y);
    CGContextShowText(c, text, length);
}

// Reads the file into memory at once. An empty file still yields a provider; making an image from
// it fails later.
CGDataProviderRef CGDataProviderCreateWithFilename(const char* path)
{
    if (!path)
        return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    auto* provider = new CGDataProvider;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        provider->bytes.insert(provider->bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so the two are told apart here, before
    // fclose ends the use of the stream.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        delete provider;
        return nullptr;
    }
    return provider;
}

CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url)
{
    return url ? CGDataProviderCreateWithFilename(url->path.c_str()) : nullptr;
}

// Providers are not reference-counted: release each one once. Null is harmless.
void CGDataProviderRelease(CGDataProviderRef provider)
{
    delete provider;
}

// The decode array and the rendering intent are ignored. The caller owns the single reference the
// new image starts with. The cursor can live on the stack because Cairo finishes reading before it
// returns.
CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const CGFloat[], bool
                                            shouldInterpolate, CGColorRenderingIntent)
{
    if (!source)
        return nullptr;
    std::pair<const CGDataProvider*, size_t> cursor{source, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readProviderBytes, &cursor);
    // Cairo reports failure through a surface in an error state, not a null pointer, and that
    // surface may be destroyed like any other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(surface) <= 0 || cairo_image_surface_get_height(surface) <= 0) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* image = new CGImage;
    image->surface = surface;
    image->interpolate = shouldInterpolate;
    return image;
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image)
        ++image->references;
    return image;
}

void CGImageRelease(CGImageRef image)
{
    // The decrement and its result are one atomic step, so when two threads drop the last two
    // references, only one of them sees zero and frees the image.
    if (!image || --image->references > 0)
        return;
    cairo_surface_destroy(image->surface);
    delete image;
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image ? size_t(cairo_image_surface_get_width(image->surface)) : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image ? size_t(cairo_image_surface_get_height(image->surface)) : 0;
}

CGContextRef CGBitmapContextCreateARGB(size_t width, size_t height)
{
    // Checked before the casts to int, which could otherwise turn a huge size into a small or
    // negative one.
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    CGContext* c = makeContext(cairo_create(surface), double(height));
    // cairo_create took its own reference to the surface; this one is the context's, so
    // CGContextRelease drops both.
    c->bitmap = surface;
    return c;
}

CGContextRef CGContextCreateWithCairo(cairo_t* cr, CGFloat viewHeight)
{
    if (!cr)
        return nullptr;
    // The extra reference keeps cr alive for the context and is all that release gives back.
    return makeContext(cairo_reference(cr), viewHeight);
}

void CGContextRelease(CGContextRef c)
{
    if (!c)
        return;
    cairo_destroy(c->cr);
    if (c->bitmap)
        cairo_surface_destroy(c->bitmap);
    delete c;
}

const std::uint32_t* CGBitmapContextGetData(CGContextRef c)
{
    if (!c || !c->bitmap)
        return nullptr;
    // Finishes pending drawing before the pixels are read directly. The pointer belongs to the
    // surface and lasts no longer than the context; step between rows by
    // CGBitmapContextGetBytesPerRow.
    cairo_surface_flush(c->bitmap);
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(c->bitmap));
}

size_t CGBitmapContextGetWidth(CGContextRef c)
{
    return c && c->bitmap ? size_t(cairo_image_surface_get_width(c->bitmap)) : 0;
}

size_t CGBitmapContextGetHeight(CGContextRef c)
{
    return c && c->bitmap ? size_t(cairo_image_surface_get_height(c->bitmap)) : 0;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef c)
{
    return c && c->bitmap ? size_t(cairo_image_surface_get_stride(c->bitmap)) : 0;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef c)
{
    if (!c || !c->bitmap)
        return nullptr;
    cairo_surface_flush(c->bitmap);
    const int w = cairo_image_surface_get_width(c->bitmap);
    const int h = cairo_image_surface_get_height(c->bitmap);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // A fresh cairo_t without the y flip, so row 0 is copied to row 0.
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, c->bitmap, 0, 0);
    // Copies colour and alpha as they are instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto* image = new CGImage;
    image->surface = copy;
    return image;
}

bool CGBitmapContextWritePNG(CGContextRef c, const char* path)
{
    if (!c || !c->bitmap || !path)
        return false;
    cairo_surface_flush(c->bitmap);
    return cairo_surface_write_to_png(c->bitmap, path) == CAIRO_STATUS_SUCCESS;
}
