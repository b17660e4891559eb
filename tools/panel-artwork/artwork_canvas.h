#pragma once

// Small drawing helpers over Cairo for the panel artwork: pixel-aligned
// lines and boxes, hinted text, metal and plastic shading.

#include <cairo.h>

#include <string>

namespace artwork {

struct Colour {
    double r, g, b, a = 1.0;
};

constexpr Colour rgb(int hex, double a = 1.0)
{
    return Colour{((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, a};
}

enum class Align { Left, Centre, Right };

class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void fill(const Colour& c);
    // Whole-pixel rectangle x, y, w, h.
    void fillRect(int x, int y, int w, int h, const Colour& c);
    // A 1-pixel outline lying on the pixels of the rectangle's edge.
    void strokeRect(int x, int y, int w, int h, const Colour& c);
    void hLine(int x0, int x1, int y, const Colour& c);  // pixels x0..x1-1 of row y
    void vLine(int x, int y0, int y1, const Colour& c);  // pixels y0..y1-1 of column x
    void roundRect(double x, double y, double w, double h, double radius);  // path only
    void fillRoundRect(double x, double y, double w, double h, double radius, const Colour& c);
    void verticalGradient(double x, double y, double w, double h, const Colour& top, const Colour& bottom);
    void fillCircle(double cx, double cy, double r, const Colour& c);
    void strokeCircle(double cx, double cy, double r, double width, const Colour& c);
    void radialDisc(double cx, double cy, double r, const Colour& inner, const Colour& outer, double lightX,
                    double lightY);

    // Hinted text with its baseline at y (rounded to whole pixels).
    double text(const std::string& s, double x, double y, double size, const Colour& c,
                Align align = Align::Left, bool bold = true, bool condensed = true);
    double textWidth(const std::string& s, double size, bool bold = true, bool condensed = true);

    bool writePNG(const std::string& path);

private:
    void selectFont(double size, bool bold, bool condensed);

    int width_;
    int height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace artwork
