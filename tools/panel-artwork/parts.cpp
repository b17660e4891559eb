/*
 * Paints the small images of the panel and its dialogs, each chosen by file name. drawPart looks
 * the name up in a table of painter functions and runs the one it finds on the canvas; a name not
 * in the table goes on to drawDialogPart, whose answer becomes the result. Painters call shared
 * helpers for caps, buttons, knobs and backgrounds, or draw in place through the canvas's cairo
 * context. Images with several states are vertical strips of equal frames, frame 0 on top. Many
 * positions are fixed pixels, so the canvas must have the size they were laid out for.
 */
#include "tools/panel-artwork/parts.h"

#include "tools/panel-artwork/dialog_parts.h"

#include <cmath>
#include <functional>
#include <map>

namespace artwork {

namespace {

// Shared by the resting button captions and the wordmark, so a change here recolours both.
const Colour kPrint = rgb(0xeee9dc);

// A black plastic fader cap with a white index line, within the box.
void faderCap(Canvas& c, int x, int y, int w, int h, bool lineAcross)
{
    // The dark body goes down first and the gradient is inset by one pixel on each side, which
    // leaves the body showing as an outline.
    c.fillRoundRect(x, y, w, h, 2, rgb(0x020203));
    c.verticalGradient(x + 1, y + 1, w - 2, h - 2, rgb(0x4a4c52), rgb(0x17181b));
    if (lineAcross) {
        // Horizontal index across a vertical fader's cap.
        const int mid = y + h / 2;
        // The white index sits between a lighter line two rows above and a darker one two rows
        // below, which makes the middle look raised. For vert_knob.png (y = 1, h = 12) mid is 7,
        // so the lines fall on rows 5, 7 and 9.
        c.hLine(x + 1, x + w - 1, mid, rgb(0xffffff));
        c.hLine(x + 1, x + w - 1, mid - 2, rgb(0x5e6066));
        c.hLine(x + 1, x + w - 1, mid + 2, rgb(0x0a0a0b));
    } else {
        // The same three lines turned upright: horz_knob.png (x = 1, w = 12) gets them in columns
        // 5, 7 and 9.
        const int mid = x + w / 2;
        c.vLine(mid, y + 1, y + h - 1, rgb(0xffffff));
        c.vLine(mid - 2, y + 1, y + h - 1, rgb(0x5e6066));
        c.vLine(mid + 2, y + 1, y + h - 1, rgb(0x0a0a0b));
    }
}

// A chrome toggle bat within the box.
void toggleBat(Canvas& c, int x, int y, int w, int h)
{
    c.fillRoundRect(x, y, w, h, 2, rgb(0x1a1a1c));
    // Start and end share y = 0, so the colour changes only from left to right. The brightest stop
    // at 0.45 puts the highlight just left of the middle, as on a round bar.
    cairo_pattern_t* p = cairo_pattern_create_linear(x, 0, x + w, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.55, 0.56, 0.58);
    cairo_pattern_add_color_stop_rgb(p, 0.45, 0.97, 0.97, 0.98);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.45, 0.46, 0.48);
    c.roundRect(x + 1, y + 1, w - 2, h - 2, 1.5);
    cairo_set_source(c.cr(), p);
    cairo_fill(c.cr());
    // cairo_set_source took its own reference, so this gives up only the one held here; leaving it
    // out would leak a pattern per bat.
    cairo_pattern_destroy(p);
}

// A momentary panel button with a caption; frame 0 pressed, frame 1 resting.
void captionButton(Canvas& c, const char* caption, int w, int h, double size, const Colour& face)
{
    // w and h are the size of one frame, so the canvas has to be 2 * h tall. Frame 0 fills rows 0
    // to h - 1 and frame 1 the rows below it.
    for (int frame = 0; frame < 2; ++frame) {
        const int y = frame * h;
        const bool pressed = frame == 0;
        c.fillRoundRect(0, y, w, h, 3, rgb(0x050506));
        c.verticalGradient(1, y + 1, w - 2, h - 2, pressed ? rgb(0x1c1d20) : face,
                           pressed ? rgb(0x2d2f34) : rgb(0x1f2024));
        c.strokeRect(0, y, w, h, rgb(0x050506));
        c.hLine(2, w - 2, y + 1, pressed ? rgb(0x141416) : rgb(0x6a6d74));
        // The caption moves one pixel down while pressed, so it seems to sink with the face. For a
        // height of 24 and size 10 the text's y is 12 + 3.6 + 1 = 16.6 in frame 0 and 24 + 12 +
        // 3.6 = 39.6 in frame 1.
        c.text(caption, w / 2.0, y + h / 2.0 + size * 0.36 + (pressed ? 1 : 0), size,
               pressed ? rgb(0xd9792b) : kPrint, Align::Centre);
    }
}

// A curve choice (radio): frame 0 not chosen, frame 1 chosen. 0 linear, 1
// exponential, 2 logarithmic.
void curveButton(Canvas& c, int curve)
{
    for (int frame = 0; frame < 2; ++frame) {
        const int y = frame * 24;
        c.fillRoundRect(0, y, 24, 24, 3, rgb(0x050506));
        c.fillRoundRect(1, y + 1, 22, 22, 3, frame ? rgb(0x5a3a1c) : rgb(0x2a2c31));
        cairo_t* cr = c.cr();
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        const Colour ink = frame ? rgb(0xffb060) : rgb(0xcfc9b8);
        cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, 1);
        // Sixteen short segments approximate the curve. The path is opened at i = 0 and stroked
        // once after the loop, so the joints do not show as separate strokes.
        for (int i = 0; i <= 16; ++i) {
            const double t = i / 16.0;
            // All three formulas run from 0 at t = 0 to 1 at t = 1, so the icons share their end
            // points and differ only in the bend: at t = 0.5 they give 0.5, about 0.24 and about
            // 0.74. A curve value other than 0 or 1 is drawn as logarithmic.
            const double v = curve == 0 ? t : curve == 1 ? (std::pow(10.0, t) - 1) / 9 : std::log10(1 + 9 * t);
            // The plot is a 14-pixel square inside the 24-pixel frame. y grows downwards in cairo,
            // hence the minus: v = 0 lands on y + 19 and v = 1 on y + 5.
            const double px = 5 + 14 * t, py = y + 19 - 14 * v;
            if (i == 0)
                cairo_move_to(cr, px, py);
            else
                cairo_line_to(cr, px, py);
        }
        cairo_stroke(cr);
    }
}

// An end cap of the range control: a grip pointing inwards.
void rangeCap(Canvas& c, bool left)
{
    c.fillRoundRect(1, 1, 18, 18, 3, rgb(0x050506));
    c.verticalGradient(2, 2, 16, 16, rgb(0xe9e9ec), rgb(0x8e9097));
    cairo_t* cr = c.cr();
    cairo_set_source_rgb(cr, 0.85, 0.47, 0.17);
    if (left) {
        cairo_move_to(cr, 7, 5);
        cairo_line_to(cr, 14, 10);
        cairo_line_to(cr, 7, 15);
    } else {
        // The left triangle mirrored about x = 10, the middle of the cap: 7 becomes 13 and the tip
        // moves from 14 to 6.
        cairo_move_to(cr, 13, 5);
        cairo_line_to(cr, 6, 10);
        cairo_line_to(cr, 13, 15);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Draws a lamp of radius r in a dark rim that reaches 1.2 pixels further, so the caller must leave
// room for r + 1.2. The lit lens blends white with `lit` and the unlit one grey with `dark`, so
// both keep a glint.
void led(Canvas& c, double cx, double cy, double r, bool on, const Colour& lit, const Colour& dark)
{
    c.fillCircle(cx, cy, r + 1.2, rgb(0x0a0a0b));
    if (on) {
        c.radialDisc(cx, cy, r, rgb(0xffffff), lit, -0.3, -0.35);
    } else {
        c.radialDisc(cx, cy, r, rgb(0x6a6a6a), dark, -0.3, -0.35);
    }
}

// Built from the back forwards, and the order matters because each layer covers part of the one
// before: a translucent shadow shifted down and to the right, the black body, its rim, then a
// metal top of 0.62 r. With r = 14.5 the top has a radius of about 9.
void knobBody(Canvas& c, double cx, double cy, double r)
{
    c.fillCircle(cx + 0.6, cy + 1.2, r + 0.5, Colour{0, 0, 0, 0.6});
    c.radialDisc(cx, cy, r, rgb(0x55585f), rgb(0x0c0c0e), -0.35, -0.45);
    c.strokeCircle(cx, cy, r - 0.5, 1.0, rgb(0x020203));
    c.radialDisc(cx, cy, r * 0.62, rgb(0xe6e7ea), rgb(0x6d7077), -0.3, -0.4);
}

// Fills the whole canvas whatever its size, with a fixed title bar of 34 rows starting at row 2
// and an orange line on row 36 right below it. Callers that add content must paint it afterwards,
// since the first fill covers everything.
void dialogBackground(Canvas& c, const char* title)
{
    const int w = c.width(), h = c.height();
    c.fill(rgb(0x1b1c1f));
    c.verticalGradient(0, 0, w, h, rgb(0x2c2e33), rgb(0x1a1b1e));
    c.strokeRect(0, 0, w, h, rgb(0x050506));
    c.strokeRect(1, 1, w - 2, h - 2, rgb(0x62666e));
    c.verticalGradient(2, 2, w - 4, 34, rgb(0x3b3e45), rgb(0x26282d));
    c.hLine(2, w - 2, 36, rgb(0xd9792b));
    // The pointer is tested before its first character, so a null title is accepted as well as an
    // empty one; both leave the bar bare.
    if (title && *title)
        c.text(title, 12, 24, 9, rgb(0x9c978a), Align::Left);
    // Corner screws.
    for (auto [x, y] : {std::pair{8, 8}, {w - 9, 8}, {8, h - 9}, {w - 9, h - 9}}) {
        // The half pixel moves the centre to the middle of pixel (x, y). Positions 8 and w - 9
        // both leave eight pixels to their edge, so the screws sit symmetrically.
        c.radialDisc(x + 0.5, y + 0.5, 3.5, rgb(0xd0d0d0), rgb(0x55575c), -0.4, -0.4);
        c.hLine(x - 2, x + 3, y, rgb(0x2a2b2e));
    }
}

void logo(Canvas& c, int w, int h, double scale)
{
    // A wordmark with a waveform that turns from sine into square across it.
    cairo_t* cr = c.cr();
    // Saved so that the scale, line width and round cap set below end with the restore and do not
    // reach what the caller draws next.
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    // The size in scaled units, so that the frame still fits w by h pixels: 394 x 126 at scale 2
    // becomes 197 x 63, and the line widths double on the canvas.
    const double W = w / scale, H = h / scale;
    c.fillRoundRect(1, 1, W - 2, H - 2, 6, rgb(0x0e0f11));
    c.roundRect(1.5, 1.5, W - 3, H - 3, 6);
    cairo_set_source_rgb(cr, 0.85, 0.47, 0.17);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 0.85, 0.47, 0.17);
    const double y0 = H * 0.30, amp = H * 0.12;
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 200.0;
        const double x = 12 + t * (W - 24);
        // Six pi across the width makes three full cycles.
        const double phase = t * 6 * M_PI;
        const double s = std::sin(phase);
        // The gain 1 + 12 t grows from 1 to 13 and tanh flattens the sine more and more. Dividing
        // by tanh of the gain keeps the crests at 1, so the height stays even. A sine value of 0.5
        // becomes about 0.61 at the left end and almost 1 at the right.
        const double squareish = std::tanh(s * (1 + 12 * t)) / std::tanh(1 + 12 * t);
        const double y = y0 - amp * squareish;
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
    // The lettering below multiplies its positions and sizes by scale itself, so the context must
    // be back in plain canvas pixels first.
    cairo_restore(cr);
    c.text("SORVELIN", w / 2.0 - 12 * scale, h * 0.80, 24 * scale, kPrint, Align::Centre, true, false);
    // The word is centred 12 units left of the middle, so its right edge is at w / 2 + half its
    // width - 12 * scale; starting the badge at - 8 leaves a gap of 4 units. The size and the two
    // flags must match those of the text call above, or the gap changes.
    const double mx = w / 2.0 + c.textWidth("SORVELIN", 24 * scale, true, false) / 2 - 8 * scale;
    c.fillRoundRect(mx, h * 0.80 - 15 * scale, 26 * scale, 15 * scale, 3 * scale, rgb(0xd9792b));
    c.text("Mk7", mx + 13 * scale, h * 0.80 - 3.5 * scale, 10 * scale, rgb(0x111214), Align::Centre);
}

using Painter = std::function<void(Canvas&)>;

// Built once, on the first call, and handed out by reference afterwards. The lookup is exact, so a
// key must match the requested file name in case and extension.
const std::map<std::string, Painter>& painters()
{
    static const std::map<std::string, Painter> table = {
        // Caps leave the top rows of their track free for the printed legend.
        {"horz_knob.png", [](Canvas& c) { faderCap(c, 1, 7, 12, 13, false); }},
        {"vert_knob.png", [](Canvas& c) { faderCap(c, 4, 1, 16, 12, true); }},
        {"smallslider.png", [](Canvas& c) { faderCap(c, 1, 4, 8, 10, false); }},
        {"smallslider1.png", [](Canvas& c) { faderCap(c, 1, 2, 8, 13, false); }},
        {"small_back1.png",
         [](Canvas& c) {
             c.fillRect(7, 7, c.width() - 14, 4, rgb(0x050506));
             // Eleven ticks from x = 10 to x = width - 11, which leaves ten pixels free on both
             // sides. k % 5 is zero for k = 0, 5 and 10, so the ends and the middle get the longer
             // ticks.
             for (int k = 0; k <= 10; ++k)
                 c.vLine(int(std::lround(10 + (c.width() - 21) * k / 10.0)), 13, k % 5 ? 15 : 17, rgb(0xa9a392));
         }},
        {"vert_switch.png", [](Canvas& c) { toggleBat(c, 1, 1, 7, 12); }},
        {"horz_switch.png", [](Canvas& c) { toggleBat(c, 1, 1, 12, 7); }},
        {"needle.png",
         [](Canvas& c) {
             // Pivot at (21, 21): where the knob turns it (one pixel right of
             // and below the middle of its 40-pixel box).
             cairo_t* cr = c.cr();
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             // A wide dark stroke first, then a narrower orange one that stops a pixel short at
             // either end, so the dark one remains visible as an outline. Swapping the two would
             // hide the orange.
             cairo_set_line_width(cr, 2.4);
             cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
             cairo_move_to(cr, 21, 17);
             cairo_line_to(cr, 21, 7.5);
             cairo_stroke(cr);
             cairo_set_line_width(cr, 1.4);
             cairo_set_source_rgb(cr, 0.85, 0.47, 0.17);
             cairo_move_to(cr, 21, 16);
             cairo_line_to(cr, 21, 8.5);
             cairo_stroke(cr);
         }},
        {"dial.png",
         [](Canvas& c) {
             const double cx = 21, cy = 21;
             cairo_t* cr = c.cr();
             cairo_set_source_rgba(cr, 0.81, 0.79, 0.72, 1);
             cairo_set_line_width(cr, 1.0);
             for (int k = 0; k <= 10; ++k) {
                 // Angles count clockwise from straight up, since x uses sin and y uses minus cos.
                 // Steps of 27 degrees take the ticks from -135 (k = 0, lower left) through 0 (k =
                 // 5, top) to 135 (k = 10, lower right).
                 const double a = (-135 + 27.0 * k) * M_PI / 180.0;
                 // The ends and the middle start further in and look longer. Even 16.5 stays
                 // outside the knob body of radius 14.5 drawn below.
                 const double r0 = (k % 5 == 0) ? 16.5 : 18.0, r1 = 20.5;
                 cairo_move_to(cr, cx + r0 * std::sin(a), cy - r0 * std::cos(a));
                 cairo_line_to(cr, cx + r1 * std::sin(a), cy - r1 * std::cos(a));
             }
             // The loop only gathers separate line pieces in one path; this single stroke draws
             // all eleven.
             cairo_stroke(cr);
             knobBody(c, cx, cy, 14.5);
         }},
        {"cableend.png",
         [](Canvas& c) {
             c.radialDisc(7, 7, 6.8, rgb(0xffe28a), rgb(0x8c6414), -0.35, -0.4);
             c.strokeCircle(7, 7, 6.3, 1.0, rgb(0x3d2c08));
             c.radialDisc(7, 7, 3.6, rgb(0x3a3a3c), rgb(0x050505), -0.3, -0.3);
         }},
        {"goldplug.png",
         [](Canvas& c) {
             c.radialDisc(7, 7, 6.5, rgb(0xfff0b0), rgb(0xa07a1e), -0.4, -0.45);
             c.strokeCircle(7, 7, 6.0, 1.0, rgb(0x4a3609));
             c.fillCircle(7, 7, 2.6, rgb(0x1a1405));
         }},
        {"transpose.png",
         [](Canvas& c) {
             for (int frame = 0; frame < 3; ++frame) {
                 const double cx = 14.5, cy = frame * 38 + 20.5;
                 knobBody(c, cx, cy, 12);
                 // Frames 0, 1 and 2 turn the pointer to -45, 0 and 45 degrees: up left, straight
                 // up and up right. It runs from radius 3 to 11, inside the body of radius 12.
                 const double a = (-45 + 45.0 * frame) * M_PI / 180.0;
                 cairo_t* cr = c.cr();
                 cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                 cairo_set_line_width(cr, 1.6);
                 cairo_set_source_rgb(cr, 0.85, 0.47, 0.17);
                 cairo_move_to(cr, cx + 3 * std::sin(a), cy - 3 * std::cos(a));
                 cairo_line_to(cr, cx + 11 * std::sin(a), cy - 11 * std::cos(a));
                 cairo_stroke(cr);
             }
         }},
        {"tpos_switch.png",
         [](Canvas& c) {
             // Three-position slide: frame 0 down, 1 middle, 2 up.
             for (int frame = 0; frame < 3; ++frame) {
                 const int y = frame * 24;
                 c.fillRoundRect(0.5, y + 0.5, 8, 23, 2, rgb(0x0c0c0e));
                 const int top = y + 15 - frame * 7;
                 toggleBat(c, 1, top - 3, 7, 8);
             }
         }},
        {"powerlight.png",
         [](Canvas& c) {
             for (int frame = 0; frame < 2; ++frame) {
                 const double cy = frame * 34 + 17;
                 c.radialDisc(17, cy, 16, rgb(0xcfd0d3), rgb(0x45474c), -0.4, -0.4);
                 c.fillCircle(17, cy, 11.5, rgb(0x080808));
                 if (frame == 1) {
                     // Goes from near white through red to dark red between radius 2 and 11. The
                     // disc filled with it ends at 10.5, inside the last stop, and the black ring
                     // of 11.5 remains as its border.
                     cairo_pattern_t* glow = cairo_pattern_create_radial(17, cy, 2, 17, cy, 11);
                     cairo_pattern_add_color_stop_rgba(glow, 0, 1, 0.85, 0.7, 1);
                     cairo_pattern_add_color_stop_rgba(glow, 0.5, 1, 0.15, 0.05, 1);
                     cairo_pattern_add_color_stop_rgba(glow, 1, 0.55, 0.02, 0.0, 1);
                     cairo_set_source(c.cr(), glow);
                     cairo_arc(c.cr(), 17, cy, 10.5, 0, 2 * M_PI);
                     cairo_fill(c.cr());
                     cairo_pattern_destroy(glow);
                 } else {
                     c.radialDisc(17, cy, 10.5, rgb(0x6a1a14), rgb(0x2a0604), -0.35, -0.4);
                 }
             }
         }},
        {"ptchmgr.png", [](Canvas& c) { captionButton(c, "PATCH MANAGER", 98, 17, 8, rgb(0x45484f)); }},
        {"save.png", [](Canvas& c) { captionButton(c, "SAVE", 44, 17, 8, rgb(0x45484f)); }},
        {"saveas.png", [](Canvas& c) { captionButton(c, "SAVE AS", 44, 17, 8, rgb(0x45484f)); }},
        {"ok.png", [](Canvas& c) { captionButton(c, "OK", 80, 24, 10, rgb(0x4f525a)); }},
        {"cancel.png", [](Canvas& c) { captionButton(c, "CANCEL", 80, 24, 10, rgb(0x4f525a)); }},
        {"newgroup.png", [](Canvas& c) { captionButton(c, "NEW GROUP", 80, 24, 9, rgb(0x4f525a)); }},
        {"newcat.png", [](Canvas& c) { captionButton(c, "NEW CATEGORY", 80, 24, 8.5, rgb(0x4f525a)); }},
        {"import.png", [](Canvas& c) { captionButton(c, "IMPORT", 80, 24, 10, rgb(0x4f525a)); }},
        {"export.png", [](Canvas& c) { captionButton(c, "EXPORT", 80, 24, 10, rgb(0x4f525a)); }},
        {"up.png", [](Canvas& c) { captionButton(c, "MOVE UP", 80, 24, 10, rgb(0x4f525a)); }},
        {"down.png", [](Canvas& c) { captionButton(c, "MOVE DOWN", 80, 24, 9.5, rgb(0x4f525a)); }},
        {"cut.png", [](Canvas& c) { captionButton(c, "CUT", 80, 24, 10, rgb(0x4f525a)); }},
        {"copy.png", [](Canvas& c) { captionButton(c, "COPY", 80, 24, 10, rgb(0x4f525a)); }},
        {"paste.png", [](Canvas& c) { captionButton(c, "PASTE", 80, 24, 10, rgb(0x4f525a)); }},
        {"rename.png", [](Canvas& c) { captionButton(c, "RENAME", 80, 24, 10, rgb(0x4f525a)); }},
        {"delete.png", [](Canvas& c) { captionButton(c, "DELETE", 80, 24, 10, rgb(0x4f525a)); }},
        {"select.png", [](Canvas& c) { captionButton(c, "SELECT", 80, 24, 10, rgb(0x4f525a)); }},
        {"linear.png", [](Canvas& c) { curveButton(c, 0); }},
        {"exp.png", [](Canvas& c) { curveButton(c, 1); }},
        {"log.png", [](Canvas& c) { curveButton(c, 2); }},
        {"leftrangecap.png", [](Canvas& c) { rangeCap(c, true); }},
        {"rightrangecap.png", [](Canvas& c) { rangeCap(c, false); }},
        {"reset.png",
         [](Canvas& c) {
             for (int frame = 0; frame < 2; ++frame) {
                 const double cy = frame * 23 + 11.5;
                 const bool pressed = frame == 0;
                 c.fillCircle(11.5, cy, 11, rgb(0x050506));
                 c.radialDisc(11.5, cy, 10, pressed ? rgb(0x5a3a20) : rgb(0xf09a50),
                              pressed ? rgb(0x3a2210) : rgb(0x9c4a12), -0.3, -0.4);
                 cairo_t* cr = c.cr();
                 cairo_set_line_width(cr, 1.6);
                 cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                 cairo_set_source_rgb(cr, 0.1, 0.06, 0.03);
                 // cairo_arc joins a current point to the start of the arc with a straight line,
                 // so any leftover path has to be dropped first.
                 cairo_new_path(cr);
                 // From -63 to 261 degrees, clockwise on the canvas, which leaves a gap of 36
                 // degrees at the top.
                 cairo_arc(cr, 11.5, cy, 5, -M_PI * 0.35, M_PI * 1.45);
                 cairo_stroke(cr);
                 // The arrowhead's corner lies on the start of the arc, at about (13.8, cy - 4.5);
                 // one short stroke leaves it to the right and one downwards. The angle is
                 // repeated from the arc above, so both must change together.
                 cairo_move_to(cr, 11.5 + 5 * std::cos(-M_PI * 0.35) + 2.5, cy + 5 * std::sin(-M_PI * 0.35) - 1);
                 cairo_line_to(cr, 11.5 + 5 * std::cos(-M_PI * 0.35), cy + 5 * std::sin(-M_PI * 0.35));
                 cairo_line_to(cr, 11.5 + 5 * std::cos(-M_PI * 0.35) + 0.5, cy + 5 * std::sin(-M_PI * 0.35) + 3);
                 cairo_stroke(cr);
             }
         }},
        {"lock.png",
         [](Canvas& c) {
             // Frame 0 open padlock, frame 1 closed.
             for (int frame = 0; frame < 2; ++frame) {
                 const int y = frame * 17;
                 c.fillRoundRect(0, y, 17, 17, 3, rgb(0x0b0b0c));
                 const Colour body = frame ? rgb(0xd9792b) : rgb(0x8a8d94);
                 cairo_t* cr = c.cr();
                 cairo_set_line_width(cr, 1.6);
                 cairo_set_source_rgba(cr, body.r, body.g, body.b, 1);
                 cairo_new_path(cr);
                 // The open shackle is raised by 2.5 pixels. Its right leg then ends at y + 6,
                 // clear of the body that starts at y + 8, while the left leg still comes down to
                 // y + 7.5 and looks like the hinge.
                 const double lift = frame ? 0 : -2.5;
                 // cairo_arc runs towards growing angles, so pi to 0 is taken as pi to 2 pi, the
                 // upper half of the circle. It ends at x = 11.7, where the right leg carries on.
                 cairo_arc(cr, 8.5, y + 7 + lift, 3.2, M_PI, 0);
                 cairo_line_to(cr, 11.7, y + 8.5 + lift);
                 cairo_move_to(cr, 5.3, y + 7 + lift);
                 cairo_line_to(cr, 5.3, y + 8.5 + (frame ? 0 : -1));
                 cairo_stroke(cr);
                 // Painted after the shackle so that it covers the ends of the closed legs, which
                 // reach y + 8.5.
                 c.fillRect(4, y + 8, 9, 7, body);
                 c.fillRect(8, y + 10, 1, 3, rgb(0x0b0b0c));
             }
         }},
        {"midi.png",
         [](Canvas& c) {
             // Two frames of 19 rows: the lamp is dark in the upper one and lit in the lower one.
             led(c, 9.5, 9.5, 6, false, rgb(0x2cff6a), rgb(0x0b2a14));
             led(c, 9.5, 28.5, 6, true, rgb(0x2cff6a), rgb(0x0b2a14));
         }},
        {"envbutton.png",
         [](Canvas& c) {
             for (int frame = 0; frame < 2; ++frame) {
                 const double cy = frame * 11 + 5.5;
                 c.fillCircle(6, cy, 5.5, rgb(0x050506));
                 c.radialDisc(6, cy, 4.5, frame ? rgb(0xf2f2f2) : rgb(0x8a8a8a), frame ? rgb(0x8f9096) : rgb(0x4a4a4e),
                              -0.3, -0.4);
             }
         }},
        {"checkbox.png",
         [](Canvas& c) {
             for (int frame = 0; frame < 2; ++frame) {
                 // Includes the top margin of 2, so the box begins on row 3 of its 22-row frame
                 // and the tick's points below are measured from the same y.
                 const int y = frame * 22 + 2;
                 c.fillRect(2, y + 1, 16, 16, rgb(0x0a0a0b));
                 c.strokeRect(2, y + 1, 16, 16, rgb(0x8a8d94));
                 if (frame) {
                     cairo_t* cr = c.cr();
                     cairo_set_line_width(cr, 2.2);
                     cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                     cairo_set_source_rgb(cr, 0.85, 0.47, 0.17);
                     cairo_move_to(cr, 5.5, y + 9.5);
                     cairo_line_to(cr, 9, y + 13);
                     cairo_line_to(cr, 15, y + 5);
                     cairo_stroke(cr);
                 }
             }
         }},
        {"led_back_qz.png",
         [](Canvas& c) {
             c.fill(rgb(0x050506));
             for (int col = 0; col < c.width(); ++col) {
                 const int segment = col / 4;
                 // Every fourth column stays background, so a segment is three coloured columns
                 // and a gap.
                 if (col % 4 == 3)
                     continue;
                 // Green covers segments 0 to 12, yellow 13 to 16 (from column 52) and red 17
                 // upwards (from column 68). led_front.png uses the same limits; they must stay
                 // equal or the lit colours no longer match the dark ones.
                 const Colour dark = segment >= 17 ? rgb(0x3a0f0c) : segment >= 13 ? rgb(0x3a320c) : rgb(0x0e3018);
                 c.vLine(col, 0, c.height(), dark);
             }
         }},
        {"led_front.png",
         [](Canvas& c) {
             // Drawn for the 80 meter columns it is sampled into: source
             // column j shows meter column j x 80 / 328.
             c.fill(rgb(0x050506));
             for (int j = 0; j < c.width(); ++j) {
                 // The half takes the middle of the source column. At a width of 328 a meter
                 // column is 4.1 source columns wide: j = 11 gives column 2, which is lit, j = 12
                 // gives column 3, a gap, and j = 327 gives column 79.
                 const int col = int((j + 0.5) * 80.0 / c.width());
                 if (col % 4 == 3)
                     continue;
                 const int segment = col / 4;
                 const Colour lit = segment >= 17 ? rgb(0xff3b2a) : segment >= 13 ? rgb(0xffd23a) : rgb(0x39ff74);
                 c.vLine(j, 0, c.height(), lit);
             }
         }},
        {"Sorvelinlogo.png", [](Canvas& c) { logo(c, c.width(), c.height(), 1.0); }},
        {"Notes_Box.png",
         [](Canvas& c) {
             const int w = c.width(), h = c.height();
             // Three nested boxes, each inset one pixel more, leave a black and a grey outline
             // around the dark green field.
             c.fillRoundRect(0, 0, w, h, 4, rgb(0x060607));
             c.fillRoundRect(1, 1, w - 2, h - 2, 4, rgb(0x5a5e66));
             c.fillRoundRect(2, 2, w - 4, h - 4, 3, rgb(0x0f1712));
             c.verticalGradient(3, 3, w - 6, 12, Colour{1, 1, 1, 0.06}, Colour{1, 1, 1, 0});
         }},
        {"aboutBack.png",
         [](Canvas& c) {
             dialogBackground(c, "ABOUT");
             // logo() lays itself out from the origin, so it is painted on a canvas of its own and
             // then copied to its place.
             Canvas logoCanvas(394, 126);
             logo(logoCanvas, 394, 126, 2.0);
             // This is a borrowed reference and must not be destroyed here; logoCanvas has to stay
             // alive until it is copied.
             cairo_surface_t* s = cairo_get_target(logoCanvas.cr());
             // Integer division keeps the offset on whole pixels, so the copy is not blurred. The
             // logo covers rows 70 to 195, above the orange line at 232.
             cairo_set_source_surface(c.cr(), s, (c.width() - 394) / 2, 70);
             cairo_paint(c.cr());
             c.hLine(100, 500, 232, rgb(0xd9792b));
         }},
        {"midimap.png", [](Canvas& c) { dialogBackground(c, "MIDI CONTROLLER MAP"); }},
        {"patch.png", [](Canvas& c) { dialogBackground(c, "PATCH MANAGER"); }},
        {"saveasback.png", [](Canvas& c) { dialogBackground(c, "SAVE PATCH"); }},
        {"midibeat.png", [](Canvas& c) { dialogBackground(c, "MIDI BEAT CLOCK"); }},
        {"microselect.png", [](Canvas& c) { dialogBackground(c, ""); }},
    };
    return table;
}

}  // namespace

bool drawPart(const std::string& name, Canvas& c)
{
    auto it = painters().find(name);
    // Both calls return the same static table, so the iterator and end() belong together.
    if (it == painters().end())
        return drawDialogPart(name, c);
    it->second(c);
    return true;
}

}  // namespace artwork
