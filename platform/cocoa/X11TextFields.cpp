// The X11 view's text fields: child windows drawn with Cairo (one line, or
// several with a scroll bar), and the clipboard's text for a paste.

#include <X11/Xlib.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cmath>

#include "platform/cocoa/X11ViewInternals.h"
#include "platform/corefoundation/MacRoman.h"

using namespace x11_view;

namespace x11_view {

// Text is measured and drawn with whatever font cr holds, so this has to run before textWidth,
// wrapLines or cairo_show_text.
void setFont(cairo_t* cr, double size)
{
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Gives the pen advance of bytes [from, to) in cr's current font. The advance counts trailing
// spaces, which the ink width would leave out, so a cursor after a space lands in the right place.
// Both offsets must lie on character boundaries, or Cairo is handed broken UTF-8.
double textWidth(cairo_t* cr, const std::string& text, std::size_t from, std::size_t to)
{
    if (to <= from)
        return 0;
    // Cairo reads up to a terminating NUL, so the range has to be copied out.
    const std::string part = text.substr(from, to - from);
    cairo_text_extents_t e;
    cairo_text_extents(cr, part.c_str(), &e);
    return e.x_advance;
}

// The outer loop takes one paragraph at a time, the inner one cuts it into rows. The result has at
// least one row: empty text gives (0, 0), and "ab" followed by one line break gives (0, 2) and (3,
// 3), so the cursor has a row to stand on after a final break.
std::vector<std::pair<std::size_t, std::size_t>> wrapLines(cairo_t* cr, const std::string& t, double width)
{
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = std::min(t.find_first_of(kLineBreaks, start), t.size());
        std::size_t lineStart = start;
        while (true) {
            // Longest prefix of [lineStart, nl) that fits, ending at a space when possible.
            std::size_t end = lineStart, lastSpace = std::string::npos;
            while (end < nl) {
                const std::size_t next = nextCharacter(t, end);
                // The first character of a row is accepted even if it is wider than the field;
                // without that test the row would stay empty and the inner loop would never
                // advance.
                if (textWidth(cr, t, lineStart, next) > width && end > lineStart)
                    break;
                if (t[end] == ' ')
                    lastSpace = next;
                end = next;
            }
            // Falls back to just after the last space, which stays at the end of its row. If "one
            // two" fits up to "one t", end is 5 and lastSpace is 4, so the rows are (0, 4) and (4,
            // 7).
            if (end < nl && lastSpace != std::string::npos && lastSpace > lineStart)
                end = lastSpace;
            lines.emplace_back(lineStart, end);
            if (end >= nl)
                break;
            lineStart = end;
        }
        if (nl >= t.size())
            break;
        // The break byte itself belongs to neither row.
        start = nl + 1;
    }
    return lines;
}

namespace {

constexpr double kFieldPad = 3;

// A field's text as it is drawn: the field's font (set on cr), its line
// height, and the lines (a multi-line field's wrapped beside the scroll bar).
struct FieldLines {
    cairo_font_extents_t font;
    double lineHeight;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
};

// Painting and hit testing both take their rows from here, so a click resolves against the same
// rows that were drawn. It also leaves the field font set on cr for the measuring that follows.
FieldLines layOutField(cairo_t* cr, const NativeTextField& field, const FieldWindow& fw)
{
    FieldLines l;
    setFont(cr, kFieldFontSize);
    cairo_font_extents(cr, &l.font);
    l.lineHeight = std::ceil(l.font.height);
    // A field 200 pixels wide wraps at 200 - 6 - 12 = 182.
    if (field.kind == NativeTextField::kMultiLine)
        l.lines = wrapLines(cr, field.text, fw.width - 2 * kFieldPad - kScrollBarWidth);
    else
        l.lines.emplace_back(0, field.text.size());
    return l;
}

}  // namespace

// Besides drawing, this settles fw's scroll offsets, which offsetAtPoint later uses to map a click
// back to the text. Scrolling is therefore decided before any row is drawn.
void paintField(cairo_t* cr, const NativeTextField& field, FieldWindow& fw, bool focused)
{
    const bool multi = field.kind == NativeTextField::kMultiLine;
    const double w = fw.width, h = fw.height;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const FieldLines layout = layOutField(cr, field, fw);
    const cairo_font_extents_t& fe = layout.font;
    const double lineHeight = layout.lineHeight;
    const auto& lines = layout.lines;
    const double pad = kFieldPad;
    const std::string& t = field.text;
    // The cursor may stand before or after the anchor, so the pair is put in order for the
    // highlight.
    const std::size_t selA = std::min(field.cursor, field.anchor), selB = std::max(field.cursor, field.anchor);

    std::size_t cursorLine = 0;
    // The search runs on after a match on purpose. Rows (0, 4) and (4, 7) both contain offset 4,
    // and the later one wins, which puts the cursor at the start of the wrapped row.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (field.cursor >= lines[i].first && field.cursor <= lines[i].second)
            cursorLine = i;
    const double cursorX = textWidth(cr, t, lines[cursorLine].first, field.cursor);
    if (multi) {
        const double top = cursorLine * lineHeight;
        // Keep the cursor in sight unless the wheel moved the text.
        if (fw.followCursor) {
        if (top < fw.scrollY)
            fw.scrollY = top;
        // Scrolls just far enough to show the cursor's whole row. With rows of 15 and a height of
        // 60, 54 pixels are visible; row 5 ends at 90, so scrollY becomes 36.
        if (top + lineHeight > fw.scrollY + h - 2 * pad)
            fw.scrollY = top + lineHeight - (h - 2 * pad);
        }
        // The wheel handler only stops scrollY at zero; its upper limit is applied here. A text
        // shorter than the field gives 0, which keeps the clamp's bounds in order.
        const double maxScroll = std::max(0.0, lines.size() * lineHeight - (h - 2 * pad));
        fw.scrollY = std::clamp(fw.scrollY, 0.0, maxScroll);
    } else {
        if (cursorX - fw.scrollX > w - 2 * pad)
            fw.scrollX = cursorX - (w - 2 * pad);
        if (cursorX < fw.scrollX)
            fw.scrollX = cursorX;
        fw.scrollX = std::max(0.0, fw.scrollX);
    }

    cairo_save(cr);
    // The clip keeps text off the border and the scroll bar. It is lifted by cairo_restore before
    // those two are drawn.
    cairo_rectangle(cr, 1, 1, (multi ? w - kScrollBarWidth : w) - 2, h - 2);
    cairo_clip(cr);
    // A single line is centred on a whole pixel: height 22 and line height 15 give floor(3.5) = 3.
    const double baseTop = multi ? pad - fw.scrollY : std::floor((h - lineHeight) / 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double y = baseTop + i * lineHeight;
        if (y + lineHeight < 0 || y > h)
            continue;
        const auto [a, b] = lines[i];
        const double x = pad - fw.scrollX;
        // The comparisons include the ends, so an empty row inside the selection passes too and
        // shows as a strip one pixel wide.
        if (focused && selB > selA && selB >= a && selA <= b) {
            const double sx = x + textWidth(cr, t, a, std::max(selA, a));
            const double ex = x + textWidth(cr, t, a, std::min(selB, b));
            cairo_set_source_rgb(cr, 0.70, 0.82, 1.0);
            cairo_rectangle(cr, sx, y, std::max(1.0, ex - sx), lineHeight);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        // Cairo places text by its baseline, hence the ascent added to the row's top.
        cairo_move_to(cr, x, y + fe.ascent);
        const std::string line = t.substr(a, b - a);
        cairo_show_text(cr, line.c_str());
        if (focused && i == cursorLine) {
            // A line one pixel wide fills exactly one pixel column only when its centre lies at a
            // half coordinate.
            const double cx = std::floor(x + cursorX) + 0.5;
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, cx, y + 1);
            cairo_line_to(cr, cx, y + lineHeight - 1);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);

    if (multi) {
        // Scroll bar: track and a thumb for the visible share.
        const double total = std::max(1.0, lines.size() * lineHeight);
        const double visible = h - 2 * pad;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_rectangle(cr, w - kScrollBarWidth, 0, kScrollBarWidth, h);
        cairo_fill(cr);
        if (total > visible) {
            // The thumb's length is the visible share of the text, but at least 12 pixels. With h
            // 100, visible 94 and total 188 it is 50 long, and at the largest scrollY, 94, thumbY
            // is 50, so it ends at the bottom of the track.
            const double thumbH = std::max(12.0, h * visible / total);
            const double thumbY = (h - thumbH) * fw.scrollY / (total - visible);
            cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
            cairo_rectangle(cr, w - kScrollBarWidth + 2, thumbY + 1, kScrollBarWidth - 4, thumbH - 2);
            cairo_fill(cr);
        }
    }
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

// The byte offset nearest to field point (x, y).
std::size_t offsetAtPoint(cairo_t* cr, const NativeTextField& field, const FieldWindow& fw, double x, double y)
{
    const bool multi = field.kind == NativeTextField::kMultiLine;
    const FieldLines layout = layOutField(cr, field, fw);
    const double lineHeight = layout.lineHeight;
    const auto& lines = layout.lines;
    const double pad = kFieldPad;
    const std::string& t = field.text;
    std::size_t line = 0;
    if (multi) {
        // Clicks above the first row or below the last go to the nearest row. The upper bound
        // relies on wrapLines returning at least one row.
        const double row = std::floor((y - pad + fw.scrollY) / lineHeight);
        line = std::size_t(std::clamp(row, 0.0, double(lines.size() - 1)));
    }
    const auto [a, b] = lines[line];
    // Reverses the x origin that paintField draws from, pad - scrollX.
    const double target = x - pad + fw.scrollX;
    std::size_t best = a;
    double bestDistance = std::abs(target);
    for (std::size_t i = a; i < b;) {
        i = nextCharacter(t, i);
        // Each prefix is measured from the row's start. With characters 8 wide and a target of 11
        // the distances are 11, 3 and 5, so the offset after the first character wins; a tie keeps
        // the earlier one.
        const double distance = std::abs(textWidth(cr, t, a, i) - target);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace x11_view

// Brings a slot's X window in line with its field: destroyed when not wanted, recreated when the
// size changes, otherwise moved and raised. pumpEvents also calls it after a click or drag has
// moved the cursor.
void X11HostView::textFieldChanged(int slot)
{
    Impl& d = *impl_;
    if (d.destroyed || slot < 0 || slot >= kNativeTextFieldSlots)
        return;
    const NativeTextField& field = textField(slot);
    FieldWindow& fw = d.fields[slot];
    const bool wanted = field.kind != NativeTextField::kEmpty && field.shown;
    if (!wanted) {
        if (fw.window) {
            fw.pixels.destroy();
            // surface is only an alias of pixels.surface and dies with it; redrawField takes null
            // to mean that there is nothing to draw.
            fw.surface = nullptr;
            XDestroyWindow(d.display, fw.window);
            fw.window = 0;
            // The keys go back to the host.
            if (isViewable())
                XSetInputFocus(d.display, d.parent, RevertToParent, CurrentTime);
            XFlush(d.display);
        }
        return;
    }
    // Frame in view coordinates (y up) to window pixels.
    const CGRect& f = field.frame;
    const int x = int(std::floor(f.origin.x));
    // In a view 300 high, a field at y 200 with height 20 starts 300 - 220 = 80 pixels from the
    // top.
    const int y = int(std::floor(height() - (f.origin.y + f.size.height)));
    // X refuses windows of zero width or height.
    const int w = std::max(1, int(std::ceil(f.size.width)));
    const int h = std::max(1, int(std::ceil(f.size.height)));
    // The image is allocated at the window's size, so a resize drops both and lets the code below
    // build them again.
    if (fw.window && (fw.width != w || fw.height != h)) {
        fw.pixels.destroy();
        fw.surface = nullptr;
        XDestroyWindow(d.display, fw.window);
        fw.window = 0;
    }
    if (!fw.window) {
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(d.display, DefaultScreen(d.display));
        // Button1MotionMask reports motion only while button 1 is down, so motion in a field is a
        // drag.
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask;
        a.cursor = None;
        fw.window = XCreateWindow(d.display, d.window, x, y, unsigned(w), unsigned(h), 0, d.depth, InputOutput,
                                  d.visual, CWBackPixel | CWEventMask, &a);
        fw.width = w;
        fw.height = h;
        fw.scrollX = fw.scrollY = 0;
        fw.pixels.create(d.display, d.visual, d.depth, w, h);
        fw.surface = fw.pixels.surface;
        XMapRaised(d.display, fw.window);
    } else {
        XMoveWindow(d.display, fw.window, x, y);
        XRaiseWindow(d.display, fw.window);
    }
    // X answers a focus request for a window that is not viewable with an error, hence the test.
    if (field.focused && isViewable())
        XSetInputFocus(d.display, fw.window, RevertToParent, CurrentTime);
    // The text or the cursor may have changed, so the view follows the cursor again after a wheel
    // scroll.
    fw.followCursor = true;
    redrawField(slot);
}

// The field is painted into its client-side image and then copied in one step, so no half-drawn
// state reaches the screen.
void X11HostView::redrawField(int slot)
{
    Impl& d = *impl_;
    FieldWindow& fw = d.fields[slot];
    if (!fw.surface)
        return;
    const NativeTextField& field = textField(slot);
    cairo_t* cr = cairo_create(fw.surface);
    paintField(cr, field, fw, field.focused);
    cairo_destroy(cr);
    fw.pixels.put(d.display, fw.window, d.gc, 0, 0, fw.width, fw.height);
    XFlush(d.display);
}
// Asks the clipboard's owner for UTF-8 text and waits up to half a second. The requestor must be a
// window of this connection, since the reply and the data are delivered to it. No owner, a
// refusal, a timeout or another format all give an empty string.
std::string X11HostView::clipboardText(unsigned long requestor)
{
    Impl& d = *impl_;
    const Atom clipboard = XInternAtom(d.display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d.display, "UTF8_STRING", False);
    const Atom property = XInternAtom(d.display, "SORVELIN_PASTE", False);
    if (XGetSelectionOwner(d.display, clipboard) == None)
        return {};
    XConvertSelection(d.display, clipboard, utf8, property, Window(requestor), CurrentTime);
    XFlush(d.display);
    // The owner answers at once or not at all: wait a moment only.
    XEvent e;
    bool answered = false;
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until) {
        // Takes only the reply to this request; other events stay queued for pumpEvents.
        if (XCheckTypedWindowEvent(d.display, Window(requestor), SelectionNotify, &e)) {
            answered = true;
            break;
        }
        // Sleeps until the connection has data or 20 ms pass, instead of spinning.
        pollfd p{ConnectionNumber(d.display), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    if (!answered || e.xselection.property == None)
        return {};
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units, so at most 256 KiB are read. Requiring the UTF-8 type also
    // turns away an owner that offers to send the text in increments.
    if (XGetWindowProperty(d.display, Window(requestor), property, 0, 64 * 1024, True, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 8 && type == utf8)
        text.assign(reinterpret_cast<const char*>(data), count);
    // The buffer is Xlib's and has to be freed even when its type was rejected.
    if (data)
        XFree(data);
    return isValidUtf8(text) ? text : std::string();
}
