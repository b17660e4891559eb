/*
 * Paints the popup-menu plate images: a file name picks one of three pieces, which share a shaded
 * body and differ only in their end details.
 */
#include "tools/panel-artwork/dialog_parts.h"

namespace artwork {

namespace {

const Colour kAccent = rgb(0xd9792b);

// The popup-menu plate, in three pieces drawn side by side.
void menuPlate(Canvas& c, int piece)
{
    // Shading and edge rows depend on the height alone, so pieces of equal height join without a
    // step.
    const int w = c.width(), h = c.height();
    c.verticalGradient(0, 0, w, h, rgb(0x3b3e45), rgb(0x1c1d20));
    c.hLine(0, w, 0, rgb(0x050506));
    c.hLine(0, w, h - 1, rgb(0x050506));
    c.hLine(0, w, 1, rgb(0x6a6d74));
    if (piece == 0)
        c.vLine(0, 0, h, rgb(0x050506));
    if (piece == 2) {
        c.vLine(w - 1, 0, h, rgb(0x050506));
        // Covers rows 2 to h - 3, leaving the border and highlight rows unbroken.
        c.vLine(0, 2, h - 2, rgb(0x26282d));
        cairo_t* cr = c.cr();
        cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
        // Downward arrow around mid-height: with h = 20 it runs from y 8 to its tip at 13.
        cairo_move_to(cr, 5, h / 2.0 - 2);
        cairo_line_to(cr, 13, h / 2.0 - 2);
        cairo_line_to(cr, 9, h / 2.0 + 3);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

}  // namespace

// Names must match exactly, extension included; any other returns false with the canvas untouched.
bool drawDialogPart(const std::string& name, Canvas& c)
{
    if (name == "menu_left.png")
        menuPlate(c, 0);
    else if (name == "menu_center.png")
        menuPlate(c, 1);
    else if (name == "menu_right.png")
        menuPlate(c, 2);
    else
        return false;
    return true;
}

}  // namespace artwork
