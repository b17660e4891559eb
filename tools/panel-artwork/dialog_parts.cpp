#include "tools/panel-artwork/dialog_parts.h"

#include <cmath>
#include <functional>
#include <map>

namespace artwork {

namespace {

const Colour kPrint = rgb(0xeee9dc);
const Colour kAccent = rgb(0xd9792b);

// A dialog button with a caption: frame 0 pressed, frame 1 resting (the
// frame a momentary button shows at rest).
void captionButton(Canvas& c, const char* caption, double size)
{
    const int w = c.width(), h = c.height() / 2;
    for (int frame = 0; frame < 2; ++frame) {
        const int y = frame * h;
        const bool pressed = frame == 0;
        c.fillRoundRect(0, y, w, h, 3, rgb(0x050506));
        c.verticalGradient(1, y + 1, w - 2, h - 2, pressed ? rgb(0x1c1d20) : rgb(0x4f525a),
                           pressed ? rgb(0x2d2f34) : rgb(0x1f2024));
        c.strokeRect(0, y, w, h, rgb(0x050506));
        c.hLine(2, w - 2, y + 1, pressed ? rgb(0x141416) : rgb(0x6a6d74));
        c.text(caption, w / 2.0, y + h / 2.0 + size * 0.36 + (pressed ? 1 : 0), size, pressed ? kAccent : kPrint,
               Align::Centre);
    }
}

// A 24 x 24 curve button: frame 0 unlit, frame 1 lit (a radio button shows
// frame 1 while it is the chosen one). shape maps 0..1 to 0..1.
void curveButton(Canvas& c, const std::function<double(double)>& shape)
{
    const int s = c.width();
    for (int frame = 0; frame < 2; ++frame) {
        const int y = frame * s;
        const bool lit = frame == 1;
        c.fillRoundRect(0, y, s, s, 3, rgb(0x050506));
        c.verticalGradient(1, y + 1, s - 2, s - 2, lit ? rgb(0x4a3421) : rgb(0x3a3c42), lit ? rgb(0x2a1c10) : rgb(0x1f2024));
        cairo_t* cr = c.cr();
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        const Colour ink = lit ? kAccent : rgb(0x9c978a);
        cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, ink.a);
        for (int i = 0; i <= 16; ++i) {
            const double t = i / 16.0;
            const double px = 5 + t * (s - 10);
            const double py = y + s - 5 - shape(t) * (s - 10);
            if (i == 0)
                cairo_move_to(cr, px, py);
            else
                cairo_line_to(cr, px, py);
        }
        cairo_stroke(cr);
    }
}

// A 20 x 20 range cap pointing into the range (left cap points right).
void rangeCap(Canvas& c, bool left)
{
    cairo_t* cr = c.cr();
    c.fillRoundRect(1, 1, 18, 18, 3, rgb(0x0a0a0b));
    c.verticalGradient(2, 2, 16, 16, rgb(0xe6e7ea), rgb(0x8d9097));
    cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
    if (left) {
        cairo_move_to(cr, 6, 5);
        cairo_line_to(cr, 15, 10);
        cairo_line_to(cr, 6, 15);
    } else {
        cairo_move_to(cr, 14, 5);
        cairo_line_to(cr, 5, 10);
        cairo_line_to(cr, 14, 15);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The popup-menu plate, in three pieces drawn side by side.
void menuPlate(Canvas& c, int piece)
{
    const int w = c.width(), h = c.height();
    c.verticalGradient(0, 0, w, h, rgb(0x3b3e45), rgb(0x1c1d20));
    c.hLine(0, w, 0, rgb(0x050506));
    c.hLine(0, w, h - 1, rgb(0x050506));
    c.hLine(0, w, 1, rgb(0x6a6d74));
    if (piece == 0)
        c.vLine(0, 0, h, rgb(0x050506));
    if (piece == 2) {
        c.vLine(w - 1, 0, h, rgb(0x050506));
        c.vLine(0, 2, h - 2, rgb(0x26282d));
        cairo_t* cr = c.cr();
        cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
        cairo_move_to(cr, 5, h / 2.0 - 2);
        cairo_line_to(cr, 13, h / 2.0 - 2);
        cairo_line_to(cr, 9, h / 2.0 + 3);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

using Painter = std::function<void(Canvas&)>;

const std::map<std::string, Painter>& painters()
{
    static const std::map<std::string, Painter> table = {
        {"import.png", [](Canvas& c) { captionButton(c, "IMPORT", 10); }},
        {"export.png", [](Canvas& c) { captionButton(c, "EXPORT", 10); }},
        {"up.png", [](Canvas& c) { captionButton(c, "UP", 10); }},
        {"down.png", [](Canvas& c) { captionButton(c, "DOWN", 10); }},
        {"cut.png", [](Canvas& c) { captionButton(c, "CUT", 10); }},
        {"copy.png", [](Canvas& c) { captionButton(c, "COPY", 10); }},
        {"paste.png", [](Canvas& c) { captionButton(c, "PASTE", 10); }},
        {"rename.png", [](Canvas& c) { captionButton(c, "RENAME", 10); }},
        {"delete.png", [](Canvas& c) { captionButton(c, "DELETE", 10); }},
        {"select.png", [](Canvas& c) { captionButton(c, "SELECT", 10); }},
        {"linear.png", [](Canvas& c) { curveButton(c, [](double t) { return t; }); }},
        // The controller map editor's middle button ("log.png") selects curve 1,
        // which the instrument applies as its exponential curve, and the right
        // one ("exp.png") curve 2, the logarithmic one: each shows what it does.
        {"log.png", [](Canvas& c) { curveButton(c, [](double t) { return (std::pow(10.0, t) - 1) / 9; }); }},
        {"exp.png", [](Canvas& c) { curveButton(c, [](double t) { return std::log10(1 + 9 * t); }); }},
        {"leftrangecap.png", [](Canvas& c) { rangeCap(c, true); }},
        {"rightrangecap.png", [](Canvas& c) { rangeCap(c, false); }},
        {"menu_left.png", [](Canvas& c) { menuPlate(c, 0); }},
        {"menu_center.png", [](Canvas& c) { menuPlate(c, 1); }},
        {"menu_right.png", [](Canvas& c) { menuPlate(c, 2); }},
    };
    return table;
}

}  // namespace

bool drawDialogPart(const std::string& name, Canvas& c)
{
    auto it = painters().find(name);
    if (it == painters().end())
        return false;
    it->second(c);
    return true;
}

}  // namespace artwork
