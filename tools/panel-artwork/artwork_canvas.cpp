/*
 * Draws the shapes and text of panel artwork on an in-memory ARGB image through cairo and saves it
 * as a PNG. The methods share one cairo context, whose source colour, line width, font and current
 * path persist between calls, so each method sets what it needs before drawing. Integer rectangles
 * and lines align to whole pixels, while curved shapes take fractional coordinates and are
 * antialiased.
 */
#include "tools/panel-artwork/artwork_canvas.h"

#include <cmath>

namespace artwork {

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_))
{
    // Full hinting with whole-pixel metrics and grey antialiasing keeps small text crisp and free
    // of coloured fringes. The context copies the options, so they can be destroyed here.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
}

Canvas::~Canvas()
{
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

static void source(cairo_t* cr, const Colour& c)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void Canvas::fill(const Colour& c)
{
    // The SOURCE operator replaces pixels, alpha included, so a transparent colour clears the
    // canvas instead of leaving it unchanged. Save and restore keep that operator from later
    // drawing, which blends.
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    source(cr_, c);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas::fillRect(int x, int y, int w, int h, const Colour& c)
{
    if (w <= 0 || h <= 0)
        return;
    source(cr_, c);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
}

void Canvas::strokeRect(int x, int y, int w, int h, const Colour& c)
{
    if (w <= 0 || h <= 0)
        return;
    source(cr_, c);
    cairo_set_line_width(cr_, 1.0);
    // A one-pixel line is centred on its path, so the half-pixel inset makes it fill whole pixels
    // within the rectangle: x = 10 and w = 5 run from 10.5 to 14.5 and cover columns 10 to 14.
    cairo_rectangle(cr_, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr_);
}

// The end x1 is exclusive: 2 to 6 covers columns 2 to 5, and an end at or before x0 draws nothing.
void Canvas::hLine(int x0, int x1, int y, const Colour& c)
{
    fillRect(x0, y, x1 - x0, 1, c);
}

void Canvas::vLine(int x, int y0, int y1, const Colour& c)
{
    fillRect(x, y0, 1, y1 - y0, c);
}

// Leaves a closed path for the caller to fill. The corners run clockwise from the top right, since
// y points down, and cairo joins successive arcs with the straight edges. The radius should not
// exceed half the shorter side.
void Canvas::roundRect(double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr_, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
}

void Canvas::fillRoundRect(double x, double y, double w, double h, double radius, const Colour& c)
{
    roundRect(x, y, w, h, radius);
    source(cr_, c);
    cairo_fill(cr_);
}

void Canvas::verticalGradient(double x, double y, double w, double h, const Colour& top, const Colour& bottom)
{
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_set_source(cr_, p);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
    cairo_pattern_destroy(p);
}

void Canvas::fillCircle(double cx, double cy, double r, const Colour& c)
{
    source(cr_, c);
    // cairo_arc draws a line from any current point to its start, so the path is emptied first.
    cairo_new_path(cr_);
    cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr_);
}

void Canvas::strokeCircle(double cx, double cy, double r, double width, const Colour& c)
{
    source(cr_, c);
    cairo_set_line_width(cr_, width);
    cairo_new_path(cr_);
    cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr_);
}

void Canvas::radialDisc(double cx, double cy, double r, const Colour& inner, const Colour& outer, double lightX,
                        double lightY)
{
    // The light offsets are fractions of the radius: with r = 20 and lightX = -0.3 the inner
    // colour is centred 6 pixels left of the middle, in a circle of radius 1.
    cairo_pattern_t* p = cairo_pattern_create_radial(cx + lightX * r, cy + lightY * r, r * 0.05, cx, cy, r);
    cairo_pattern_add_color_stop_rgba(p, 0, inner.r, inner.g, inner.b, inner.a);
    cairo_pattern_add_color_stop_rgba(p, 1, outer.r, outer.g, outer.b, outer.a);
    cairo_set_source(cr_, p);
    cairo_new_path(cr_);
    cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr_);
    cairo_pattern_destroy(p);
}

void Canvas::selectFont(double size, bool bold, bool condensed)
{
    cairo_select_font_face(cr_, condensed ? "DejaVu Sans Condensed" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
}

double Canvas::textWidth(const std::string& s, double size, bool bold, bool condensed)
{
    selectFont(size, bold, condensed);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    // The advance includes side bearings and trailing spaces, so it can differ from the width of
    // the visible ink.
    return e.x_advance;
}

double Canvas::text(const std::string& s, double x, double y, double size, const Colour& c, Align align, bool bold,
                    bool condensed)
{
    // Measuring also selects the font that cairo_show_text uses below.
    const double w = textWidth(s, size, bold, condensed);
    if (align == Align::Centre)
        x -= w / 2;
    else if (align == Align::Right)
        x -= w;
    source(cr_, c);
    // y is the baseline. Rounding comes after alignment, so glyphs start on whole pixels: a width
    // of 31 centred on 100 starts at 84.5 and is drawn from 85.
    cairo_move_to(cr_, std::round(x), std::round(y));
    cairo_show_text(cr_, s.c_str());
    // Showing text leaves a current point after the last glyph; clearing it keeps later paths from
    // joining to it.
    cairo_new_path(cr_);
    return w;
}

bool Canvas::writePNG(const std::string& path)
{
    cairo_surface_flush(surface_);
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace artwork
