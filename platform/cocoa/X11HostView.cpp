#include "platform/cocoa/X11HostView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "platform/cocoa/DesktopDialogs.h"
#include "platform/corefoundation/MacRoman.h"
#include "platform/coregraphics/CoreGraphicsCairo.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::milliseconds(100);
constexpr const char* kFont = "DejaVu Sans";
constexpr double kFieldFontSize = 12.0;
constexpr double kMenuFontSize = 13.0;
constexpr int kMenuRow = 20;
constexpr int kMenuSeparatorRow = 9;
constexpr int kMenuArrowRow = 16;
constexpr int kScrollBarWidth = 12;

// X errors on our own connections (a window the host destroyed before
// closing the editor, for one) are logged and ignored; others go to whatever
// handler was there before, as the process-wide handler must.
std::mutex displaysMutex;
std::set<Display*> ourDisplays;
XErrorHandler previousHandler = nullptr;

int ignoreOwnErrors(Display* display, XErrorEvent* error)
{
    {
        std::lock_guard<std::mutex> lock(displaysMutex);
        if (ourDisplays.count(display)) {
            std::fprintf(stderr, "X11 view: X error %d (request %d) ignored\n", error->error_code,
                         error->request_code);
            return 0;
        }
    }
    return previousHandler ? previousHandler(display, error) : 0;
}

void registerDisplay(Display* display)
{
    std::lock_guard<std::mutex> lock(displaysMutex);
    if (ourDisplays.empty() && !previousHandler) {
        previousHandler = XSetErrorHandler(ignoreOwnErrors);
        if (previousHandler == ignoreOwnErrors)
            previousHandler = nullptr;
    }
    ourDisplays.insert(display);
}

void unregisterDisplay(Display* display)
{
    std::lock_guard<std::mutex> lock(displaysMutex);
    ourDisplays.erase(display);
}

struct XRect {
    int x, y, w, h;
};

XRect unionOf(const XRect& a, const XRect& b)
{
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return XRect{x0, y0, x1 - x0, y1 - y0};
}

UInt32 carbonModifiers(unsigned int state)
{
    UInt32 m = 0;
    if (state & ShiftMask)
        m |= shiftKey;
    if (state & ControlMask)
        m |= controlKey;
    if (state & Mod1Mask)
        m |= optionKey;
    // The Super key stands for Command; most window managers keep
    // Super-click (and Alt-click) for themselves, so Alt Gr (Mod5, the
    // third-level shift) does too.
    if (state & (Mod4Mask | Mod5Mask))
        m |= cmdKey;
    if (state & LockMask)
        m |= alphaLock;
    return m;
}

std::string utf8FromCodePoint(unsigned cp)
{
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// An X key press as an edit key; false for keys that mean nothing to a field.
bool editKeyFromX(XKeyEvent& event, TextEditKey& key)
{
    char buffer[16];
    KeySym sym = NoSymbol;
    XLookupString(&event, buffer, sizeof buffer, &sym, nullptr);
    key = TextEditKey{};
    key.shift = (event.state & ShiftMask) != 0;
    switch (sym) {
    case XK_BackSpace: key.special = TextEditKey::kBackspace; return true;
    case XK_Delete: case XK_KP_Delete: key.special = TextEditKey::kDelete; return true;
    case XK_Left: case XK_KP_Left: key.special = TextEditKey::kLeft; return true;
    case XK_Right: case XK_KP_Right: key.special = TextEditKey::kRight; return true;
    case XK_Up: case XK_KP_Up: key.special = TextEditKey::kUp; return true;
    case XK_Down: case XK_KP_Down: key.special = TextEditKey::kDown; return true;
    case XK_Home: case XK_KP_Home: key.special = TextEditKey::kHome; return true;
    case XK_End: case XK_KP_End: key.special = TextEditKey::kEnd; return true;
    case XK_Return: case XK_KP_Enter: key.special = TextEditKey::kReturn; return true;
    case XK_Tab: case XK_ISO_Left_Tab: key.special = TextEditKey::kTab; return true;
    case XK_Escape: key.special = TextEditKey::kEscape; return true;
    default: break;
    }
    if (event.state & ControlMask) {
        if (sym == XK_a || sym == XK_A) {
            key.special = TextEditKey::kSelectAll;
            return true;
        }
        return false;
    }
    unsigned cp = 0;
    if (sym >= 0x20 && sym <= 0xFF)
        cp = unsigned(sym);  // Latin-1 keysyms are their code points
    else if ((sym & 0xFF000000) == 0x01000000)
        cp = unsigned(sym & 0x00FFFFFF);
    else if (sym >= XK_KP_0 && sym <= XK_KP_9)
        cp = unsigned('0' + (sym - XK_KP_0));
    if (cp < 0x20 || cp == 0x7F)
        return false;
    key.text = utf8FromCodePoint(cp);
    return !key.text.empty();
}

void setFont(cairo_t* cr, double size)
{
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double textWidth(cairo_t* cr, const std::string& text, std::size_t from, std::size_t to)
{
    if (to <= from)
        return 0;
    const std::string part = text.substr(from, to - from);
    cairo_text_extents_t e;
    cairo_text_extents(cr, part.c_str(), &e);
    return e.x_advance;
}

// Lines of a multi-line field: byte ranges, wrapped at spaces to `width`
// (a word wider than the field is broken between characters).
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
                if (textWidth(cr, t, lineStart, next) > width && end > lineStart)
                    break;
                if (t[end] == ' ')
                    lastSpace = next;
                end = next;
            }
            if (end < nl && lastSpace != std::string::npos && lastSpace > lineStart)
                end = lastSpace;
            lines.emplace_back(lineStart, end);
            if (end >= nl)
                break;
            lineStart = end;
        }
        if (nl >= t.size())
            break;
        start = nl + 1;
    }
    return lines;
}

// A client-side Cairo image and the XImage that hands its pixels to the X
// server (same memory). Drawing with Cairo's image back end keeps the
// pixels exactly as the headless view draws them, and leaves no per-display
// caches behind in Cairo when a connection closes.
struct WindowImage {
    cairo_surface_t* surface = nullptr;
    XImage* image = nullptr;

    bool create(Display* display, Visual* visual, int depth, int width, int height)
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            return false;
        image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                             reinterpret_cast<char*>(cairo_image_surface_get_data(surface)), unsigned(width),
                             unsigned(height), 32, cairo_image_surface_get_stride(surface));
        if (!image)
            return false;
        // Cairo's pixels are native-endian 32-bit words; Xlib converts for the server.
        image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
        return true;
    }
    void destroy()
    {
        if (image) {
            image->data = nullptr;  // Cairo owns the pixels
            XDestroyImage(image);
            image = nullptr;
        }
        if (surface)
            cairo_surface_destroy(surface);
        surface = nullptr;
    }
    void put(Display* display, Drawable target, GC gc, int x, int y, int w, int h)
    {
        if (!image)
            return;
        cairo_surface_flush(surface);
        XPutImage(display, target, gc, image, x, y, x, y, unsigned(w), unsigned(h));
    }
};

// Only 24-bit true-colour visuals with the usual masks take Cairo's pixels as they are.
bool usableVisual(Visual* visual, int depth)
{
    return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
           visual->blue_mask == 0xFF;
}

struct FieldWindow {
    Window window = 0;
    WindowImage pixels;
    cairo_surface_t* surface = nullptr;  // pixels.surface while the window exists
    int width = 0, height = 0;
    double scrollX = 0;  // single line
    double scrollY = 0;  // multi-line
    bool followCursor = true;  // false after the wheel scrolled away from it
};

}  // namespace

struct X11HostView::Impl {
    Display* display = nullptr;
    Window parent = 0;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    WindowImage buffer;                        // the persistent back buffer
    cairo_surface_t* bufferSurface = nullptr;  // buffer.surface
    cairo_t* bufferCairo = nullptr;
    CGContextRef context = nullptr;
    bool destroyed = false;   // the host destroyed the window under us
    bool drawnOnce = false;
    Clock::time_point lastTick{};
    std::vector<XRect> dirty;
    std::vector<XRect> exposed;
    FieldWindow fields[kNativeTextFieldSlots];
    int pressRootX = 0, pressRootY = 0;
    bool inModal = false;

    // While a desktop dialog runs: the panel stays on screen (exposed areas
    // are copied from the back buffer); its input waits until the dialog closes.
    void keepOnScreen()
    {
        while (!destroyed && XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == Expose && e.xany.window == window)
                buffer.put(display, window, gc, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
            else if (e.type == DestroyNotify && e.xdestroywindow.window == window)
                destroyed = true;
        }
        XFlush(display);
    }
};

X11HostView::X11HostView() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<X11HostView> X11HostView::create(unsigned long parent, std::string* error)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (error)
            *error = "cannot open the X display";
        return nullptr;
    }
    registerDisplay(display);
    XWindowAttributes parentAttributes;
    if (parent == 0 || !XGetWindowAttributes(display, Window(parent), &parentAttributes)) {
        XSync(display, False);
        unregisterDisplay(display);
        XCloseDisplay(display);
        if (error)
            *error = "the host's window is not a window";
        return nullptr;
    }
    std::unique_ptr<X11HostView> view(new X11HostView);
    Impl& d = *view->impl_;
    d.display = display;
    d.parent = Window(parent);
    const int screen = DefaultScreen(display);
    d.visual = DefaultVisual(display, screen);
    d.depth = DefaultDepth(display, screen);
    const int w = view->width(), h = view->height();
    if (!usableVisual(d.visual, d.depth) || !d.buffer.create(display, d.visual, d.depth, w, h)) {
        d.buffer.destroy();
        d.display = nullptr;
        unregisterDisplay(display);
        XCloseDisplay(display);
        if (error)
            *error = "the display has no 24-bit true-colour visual";
        return nullptr;
    }

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;  // the copy paints every pixel; no flash of background
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(display, screen);
    // No KeyPressMask: keys pressed over the panel belong to the host (its
    // shortcuts); only a shown text field takes the keyboard focus.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            StructureNotifyMask;
    d.window = XCreateWindow(display, d.parent, 0, 0, unsigned(w), unsigned(h), 0, d.depth, InputOutput,
                             d.visual, CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask,
                             &attributes);
    d.gc = XCreateGC(display, d.window, 0, nullptr);
    d.bufferSurface = d.buffer.surface;
    d.bufferCairo = cairo_create(d.bufferSurface);
    cairo_set_source_rgb(d.bufferCairo, 0.5, 0.5, 0.5);
    cairo_paint(d.bufferCairo);
    d.context = CGContextCreateWithCairo(d.bufferCairo, h);
    XMapWindow(display, d.window);
    XSync(display, False);
    d.lastTick = Clock::now();
    return view;
}

X11HostView::~X11HostView()
{
    Impl& d = *impl_;
    if (!d.display)
        return;
    // The host may have destroyed its window (and ours with it) already.
    XSync(d.display, False);
    while (XPending(d.display)) {
        XEvent e;
        XNextEvent(d.display, &e);
        if (e.type == DestroyNotify && e.xdestroywindow.window == d.window)
            d.destroyed = true;
    }
    for (FieldWindow& f : d.fields)
        f.pixels.destroy();
    CGContextRelease(d.context);
    cairo_destroy(d.bufferCairo);
    d.buffer.destroy();
    XFreeGC(d.display, d.gc);
    // Should the window go between the check and here, the error is ours and ignored.
    if (!d.destroyed)
        XDestroyWindow(d.display, d.window);
    XSync(d.display, False);
    unregisterDisplay(d.display);
    XCloseDisplay(d.display);
}

void* X11HostView::display() const
{
    return impl_->display;
}

unsigned long X11HostView::window() const
{
    return impl_->window;
}

bool X11HostView::isViewable()
{
    Impl& d = *impl_;
    if (d.destroyed)
        return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d.display, d.window, &a))
        return false;
    return a.map_state == IsViewable;
}

CGContextRef X11HostView::drawingContext()
{
    return impl_->context;
}

void X11HostView::requestRedraw(const CGRect& r)
{
    // View rectangle (y up) to whole window pixels (y down) inside the view.
    const double x0 = std::floor(std::min(r.origin.x, r.origin.x + r.size.width));
    const double x1 = std::ceil(std::max(r.origin.x, r.origin.x + r.size.width));
    const double y0 = std::floor(height() - std::max(r.origin.y, r.origin.y + r.size.height));
    const double y1 = std::ceil(height() - std::min(r.origin.y, r.origin.y + r.size.height));
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
        return;
    const int left = int(std::clamp(x0, 0.0, double(width())));
    const int right = int(std::clamp(x1, 0.0, double(width())));
    const int top = int(std::clamp(y0, 0.0, double(height())));
    const int bottom = int(std::clamp(y1, 0.0, double(height())));
    if (right <= left || bottom <= top)
        return;
    XRect add{left, top, right - left, bottom - top};
    auto& dirty = impl_->dirty;
    for (XRect& existing : dirty) {
        const XRect u = unionOf(existing, add);
        if (long(u.w) * u.h <= long(existing.w) * existing.h + long(add.w) * add.h) {
            existing = u;  // overlapping or touching: one rectangle
            return;
        }
    }
    if (dirty.size() >= 32) {
        XRect all = add;
        for (const XRect& e : dirty)
            all = unionOf(all, e);
        dirty.assign(1, all);
        return;
    }
    dirty.push_back(add);
}

void X11HostView::present()
{
    Impl& d = *impl_;
    if (d.dirty.empty())
        return;
    if (!isViewable()) {
        d.dirty.clear();  // the Expose when it is shown again copies the buffer
        return;
    }
    for (const XRect& r : d.dirty)
        d.buffer.put(d.display, d.window, d.gc, r.x, r.y, r.w, r.h);
    d.dirty.clear();
    XFlush(d.display);
}

std::uint32_t X11HostView::backBufferPixel(int h, int v)
{
    Impl& d = *impl_;
    if (h < 0 || v < 0 || h >= width() || v >= height())
        return 0;
    cairo_surface_flush(d.bufferSurface);
    const unsigned char* data = cairo_image_surface_get_data(d.bufferSurface);
    const int stride = cairo_image_surface_get_stride(d.bufferSurface);
    return reinterpret_cast<const std::uint32_t*>(data + v * stride)[h] & 0xFFFFFF;
}

void X11HostView::hostIdle()
{
    Impl& d = *impl_;
    if (d.destroyed || d.inModal)
        return;
    const bool input = pumpEvents();
    if (d.destroyed)
        return;
    const auto now = Clock::now();
    if (!d.drawnOnce && client()) {
        d.drawnOnce = true;
        d.lastTick = now;
        // Areas marked from inside drawRect ask for no copy; the whole view goes.
        requestRedraw(CGRectMake(0, 0, width(), height()));
        drawRect(CGRectMake(0, 0, width(), height()));
    } else if (input || now - d.lastTick >= kTickPeriod) {
        if (now - d.lastTick >= kTickPeriod)
            d.lastTick = now;
        timerTick();
    }
}

namespace {

// Draws a field's text, selection and cursor into cr (field coordinates).
void paintField(cairo_t* cr, const NativeTextField& field, FieldWindow& fw, bool focused)
{
    const bool multi = field.kind == NativeTextField::kMultiLine;
    const double w = fw.width, h = fw.height;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    setFont(cr, kFieldFontSize);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double lineHeight = std::ceil(fe.height);
    const double pad = 3;
    const std::string& t = field.text;
    const std::size_t selA = std::min(field.cursor, field.anchor), selB = std::max(field.cursor, field.anchor);

    std::vector<std::pair<std::size_t, std::size_t>> lines;
    const double textWidthAvailable = multi ? w - 2 * pad - kScrollBarWidth : 1e9;
    if (multi)
        lines = wrapLines(cr, t, textWidthAvailable);
    else
        lines.emplace_back(0, t.size());

    std::size_t cursorLine = 0;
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
        if (top + lineHeight > fw.scrollY + h - 2 * pad)
            fw.scrollY = top + lineHeight - (h - 2 * pad);
        }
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
    cairo_rectangle(cr, 1, 1, (multi ? w - kScrollBarWidth : w) - 2, h - 2);
    cairo_clip(cr);
    const double baseTop = multi ? pad - fw.scrollY : std::floor((h - lineHeight) / 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double y = baseTop + i * lineHeight;
        if (y + lineHeight < 0 || y > h)
            continue;
        const auto [a, b] = lines[i];
        const double x = pad - fw.scrollX;
        if (focused && selB > selA && selB >= a && selA <= b) {
            const double sx = x + textWidth(cr, t, a, std::max(selA, a));
            const double ex = x + textWidth(cr, t, a, std::min(selB, b));
            cairo_set_source_rgb(cr, 0.70, 0.82, 1.0);
            cairo_rectangle(cr, sx, y, std::max(1.0, ex - sx), lineHeight);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, y + fe.ascent);
        const std::string line = t.substr(a, b - a);
        cairo_show_text(cr, line.c_str());
        if (focused && i == cursorLine) {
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
    setFont(cr, kFieldFontSize);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double lineHeight = std::ceil(fe.height);
    const double pad = 3;
    const std::string& t = field.text;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    if (multi)
        lines = wrapLines(cr, t, fw.width - 2 * pad - kScrollBarWidth);
    else
        lines.emplace_back(0, t.size());
    std::size_t line = 0;
    if (multi) {
        const double row = std::floor((y - pad + fw.scrollY) / lineHeight);
        line = std::size_t(std::clamp(row, 0.0, double(lines.size() - 1)));
    }
    const auto [a, b] = lines[line];
    const double target = x - pad + fw.scrollX;
    std::size_t best = a;
    double bestDistance = std::abs(target);
    for (std::size_t i = a; i < b;) {
        i = nextCharacter(t, i);
        const double distance = std::abs(textWidth(cr, t, a, i) - target);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace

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
    const int y = int(std::floor(height() - (f.origin.y + f.size.height)));
    const int w = std::max(1, int(std::ceil(f.size.width)));
    const int h = std::max(1, int(std::ceil(f.size.height)));
    if (fw.window && (fw.width != w || fw.height != h)) {
        fw.pixels.destroy();
        fw.surface = nullptr;
        XDestroyWindow(d.display, fw.window);
        fw.window = 0;
    }
    if (!fw.window) {
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(d.display, DefaultScreen(d.display));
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
    if (field.focused && isViewable())
        XSetInputFocus(d.display, fw.window, RevertToParent, CurrentTime);
    fw.followCursor = true;
    redrawField(slot);
}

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

bool X11HostView::pumpEvents()
{
    Impl& d = *impl_;
    bool input = false;
    while (!d.destroyed && XPending(d.display)) {
        XEvent e;
        XNextEvent(d.display, &e);
        if (e.xany.window == d.window) {
            switch (e.type) {
            case Expose: {
                // Only a copy: the back buffer already holds the panel.
                const XRect r{e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height};
                d.exposed.push_back(r);
                if (e.xexpose.count == 0) {
                    for (const XRect& x : d.exposed)
                        d.buffer.put(d.display, d.window, d.gc, x.x, x.y, x.w, x.h);
                    d.exposed.clear();
                    XFlush(d.display);
                }
                break;
            }
            case ButtonPress:
                if (e.xbutton.button == Button1) {
                    d.pressRootX = e.xbutton.x_root;
                    d.pressRootY = e.xbutton.y_root;
                    mouseDown(e.xbutton.x, height() - e.xbutton.y, carbonModifiers(e.xbutton.state));
                    input = true;
                }
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1) {
                    mouseUp(e.xbutton.x, height() - e.xbutton.y, carbonModifiers(e.xbutton.state));
                    input = true;
                }
                break;
            case MotionNotify: {
                // Only the latest position of a run of motion counts.
                while (XCheckTypedWindowEvent(d.display, d.window, MotionNotify, &e)) {
                }
                const UInt32 m = carbonModifiers(e.xmotion.state);
                if (e.xmotion.state & Button1Mask)
                    mouseDragged(e.xmotion.x, height() - e.xmotion.y, m);
                else
                    mouseMoved(e.xmotion.x, height() - e.xmotion.y, m);
                input = true;
                break;
            }
            case KeyPress: {
                TextEditKey key;
                if (editKeyFromX(e.xkey, key))
                    keyIntoFocusedField(key);
                input = true;
                break;
            }
            case DestroyNotify:
                if (e.xdestroywindow.window == d.window)
                    d.destroyed = true;
                break;
            default:
                break;
            }
            continue;
        }
        // A text field's window.
        for (int slot = 0; slot < kNativeTextFieldSlots; ++slot) {
            FieldWindow& fw = d.fields[slot];
            if (!fw.window || e.xany.window != fw.window)
                continue;
            NativeTextField& field = mutableTextField(slot);
            switch (e.type) {
            case Expose:
                if (e.xexpose.count == 0)
                    redrawField(slot);
                break;
            case ButtonPress:
                if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                    fw.scrollY += e.xbutton.button == Button4 ? -3 * kFieldFontSize : 3 * kFieldFontSize;
                    fw.scrollY = std::max(0.0, fw.scrollY);
                    // Scrolling moves the text, not the cursor.
                    fw.followCursor = false;
                    redrawField(slot);
                } else if (e.xbutton.button == Button1) {
                    cairo_t* cr = cairo_create(fw.surface);
                    const std::size_t at = offsetAtPoint(cr, field, fw, e.xbutton.x, e.xbutton.y);
                    cairo_destroy(cr);
                    field.cursor = at;
                    if (!(e.xbutton.state & ShiftMask))
                        field.anchor = at;
                    if (!field.focused) {
                        for (int other = 0; other < kNativeTextFieldSlots; ++other)
                            mutableTextField(other).focused = false;
                        field.focused = true;
                    }
                    // Back from the host (or another application): the keys follow the click.
                    textFieldChanged(slot);
                }
                input = true;
                break;
            case MotionNotify: {
                while (XCheckTypedWindowEvent(d.display, fw.window, MotionNotify, &e)) {
                }
                cairo_t* cr = cairo_create(fw.surface);
                field.cursor = offsetAtPoint(cr, field, fw, e.xmotion.x, e.xmotion.y);
                cairo_destroy(cr);
                textFieldChanged(slot);
                input = true;
                break;
            }
            case KeyPress: {
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                TextEditKey key;
                if (((e.xkey.state & ControlMask) && sym == XK_v) || ((e.xkey.state & ShiftMask) && sym == XK_Insert)) {
                    key.text = clipboardText(fw.window);
                    if (!key.text.empty())
                        keyIntoFocusedField(key);
                } else if (editKeyFromX(e.xkey, key)) {
                    keyIntoFocusedField(key);
                }
                input = true;
                break;
            }
            default:
                break;
            }
            break;
        }
    }
    return input;
}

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
        if (XCheckTypedWindowEvent(d.display, Window(requestor), SelectionNotify, &e)) {
            answered = true;
            break;
        }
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
    if (XGetWindowProperty(d.display, Window(requestor), property, 0, 64 * 1024, True, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 8 && type == utf8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return isValidUtf8(text) ? text : std::string();
}

namespace {

struct MenuLayout {
    std::vector<int> top;  // each item's top, unscrolled
    int contentHeight = 0;
    int width = 0;
};

MenuLayout layoutMenu(cairo_t* cr, const NativeMenu& menu)
{
    MenuLayout l;
    setFont(cr, kMenuFontSize);
    double widest = 80;
    int y = 3;
    for (std::size_t i = 0; i < menu.titles.size(); ++i) {
        l.top.push_back(y);
        if (menu.separator[i]) {
            y += kMenuSeparatorRow;
        } else {
            cairo_text_extents_t e;
            cairo_text_extents(cr, menu.titles[i].c_str(), &e);
            widest = std::max(widest, e.x_advance);
            y += kMenuRow;
        }
    }
    l.contentHeight = y + 3;
    l.width = int(std::ceil(widest)) + 44;
    return l;
}

}  // namespace

int X11HostView::runPopupMenu(int slot)
{
    Impl& d = *impl_;
    const NativeMenu& menu = this->menu(slot);
    if (d.destroyed || menu.titles.empty())
        return -1;
    const int screen = DefaultScreen(d.display);
    const int screenW = DisplayWidth(d.display, screen), screenH = DisplayHeight(d.display, screen);

    cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* mcr = cairo_create(measure);
    const MenuLayout layout = layoutMenu(mcr, menu);
    cairo_destroy(mcr);
    cairo_surface_destroy(measure);

    const bool scrolling = layout.contentHeight > screenH;
    const int menuH = scrolling ? screenH : layout.contentHeight;
    const int menuW = std::min(layout.width, screenW);
    const int x = std::clamp(d.pressRootX, 0, std::max(0, screenW - menuW));
    const int y = std::clamp(d.pressRootY, 0, std::max(0, screenH - menuH));
    const int viewTop = scrolling ? kMenuArrowRow : 0;
    const int viewHeight = scrolling ? menuH - 2 * kMenuArrowRow : menuH;
    const int maxScroll = std::max(0, layout.contentHeight - viewHeight);

    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.save_under = True;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    Window win = XCreateWindow(d.display, RootWindow(d.display, screen), x, y, unsigned(menuW), unsigned(menuH),
                               0, d.depth, InputOutput, d.visual, CWOverrideRedirect | CWSaveUnder | CWEventMask, &a);
    WindowImage pixels;
    pixels.create(d.display, d.visual, d.depth, menuW, menuH);
    cairo_surface_t* surface = pixels.surface;
    XMapRaised(d.display, win);
    XSync(d.display, False);
    // Without the pointer a click outside could never close the menu: when
    // another client keeps its grab, the menu is not shown at all.
    bool pointerGrabbed = false;
    for (int attempt = 0; attempt < 20 && !pointerGrabbed; ++attempt) {
        pointerGrabbed = XGrabPointer(d.display, win, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                      GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        if (!pointerGrabbed)
            ::poll(nullptr, 0, 10);
    }
    if (!pointerGrabbed) {
        std::fprintf(stderr, "X11 view: the pointer is grabbed elsewhere; menu not shown\n");
        pixels.destroy();
        XDestroyWindow(d.display, win);
        XSync(d.display, False);
        return -1;
    }
    XGrabKeyboard(d.display, win, True, GrabModeAsync, GrabModeAsync, CurrentTime);

    int highlighted = -1;
    int scroll = 0;
    int arrowDirection = 0;  // while the pointer rests on a scroll arrow
    const auto itemAt = [&](int py) -> int {
        if (py < viewTop || py >= viewTop + viewHeight)
            return -1;
        const int cy = py - viewTop + scroll;
        for (std::size_t i = 0; i < layout.top.size(); ++i) {
            const int bottom = i + 1 < layout.top.size() ? layout.top[i + 1] : layout.contentHeight - 3;
            if (cy >= layout.top[i] && cy < bottom)
                return menu.separator[i] ? -1 : int(i);
        }
        return -1;
    };
    const auto draw = [&]() {
        cairo_t* cr = cairo_create(surface);
        cairo_push_group(cr);
        cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
        cairo_paint(cr);
        cairo_save(cr);
        cairo_rectangle(cr, 0, viewTop, menuW, viewHeight);
        cairo_clip(cr);
        setFont(cr, kMenuFontSize);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        for (std::size_t i = 0; i < menu.titles.size(); ++i) {
            const double top = viewTop + layout.top[i] - scroll;
            if (menu.separator[i]) {
                cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
                cairo_set_line_width(cr, 1);
                cairo_move_to(cr, 6, std::floor(top + kMenuSeparatorRow / 2) + 0.5);
                cairo_line_to(cr, menuW - 6, std::floor(top + kMenuSeparatorRow / 2) + 0.5);
                cairo_stroke(cr);
                continue;
            }
            if (int(i) == highlighted) {
                cairo_set_source_rgb(cr, 0.22, 0.45, 0.85);
                cairo_rectangle(cr, 2, top, menuW - 4, kMenuRow);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 1, 1, 1);
            } else {
                cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
            }
            const double baseline = std::round(top + (kMenuRow + fe.ascent - fe.descent) / 2);
            if (menu.checked[i]) {
                cairo_set_line_width(cr, 1.6);
                cairo_move_to(cr, 8, baseline - 5);
                cairo_line_to(cr, 12, baseline - 1);
                cairo_line_to(cr, 18, baseline - 10);
                cairo_stroke(cr);
            }
            cairo_move_to(cr, 24, baseline);
            cairo_show_text(cr, menu.titles[i].c_str());
        }
        cairo_restore(cr);
        if (scrolling) {
            for (int which = 0; which < 2; ++which) {
                const double top = which == 0 ? 0 : menuH - kMenuArrowRow;
                const bool live = which == 0 ? scroll > 0 : scroll < maxScroll;
                cairo_set_source_rgb(cr, live ? 0.2 : 0.75, live ? 0.2 : 0.75, live ? 0.2 : 0.75);
                const double cx = menuW / 2.0, cy = top + kMenuArrowRow / 2.0;
                const double dir = which == 0 ? -1 : 1;
                cairo_move_to(cr, cx - 5, cy - 2.5 * dir);
                cairo_line_to(cr, cx + 5, cy - 2.5 * dir);
                cairo_line_to(cr, cx, cy + 2.5 * dir);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
        }
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, menuW - 1, menuH - 1);
        cairo_stroke(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_destroy(cr);
        pixels.put(d.display, win, d.gc, 0, 0, menuW, menuH);
        XFlush(d.display);
    };
    const auto moveHighlight = [&](int step) {
        const int n = int(menu.titles.size());
        int i = highlighted;
        for (int tries = 0; tries < n; ++tries) {
            i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
            if (!menu.separator[i]) {
                highlighted = i;
                const int top = layout.top[i];
                if (top - scroll < 0)
                    scroll = top;
                if (top + kMenuRow - scroll > viewHeight)
                    scroll = top + kMenuRow - viewHeight;
                scroll = std::clamp(scroll, 0, maxScroll);
                return;
            }
        }
    };

    d.inModal = true;
    draw();
    if (onModalShown)
        onModalShown(win);
    int choice = -1;
    bool done = false;
    // The release of the press that opened the menu chooses only after the
    // pointer moved: a menu pushed up at the screen's edge may open under it.
    bool firstRelease = true;
    bool moved = false;
    const int fd = ConnectionNumber(d.display);
    auto lastCheck = Clock::now();
    while (!done && !d.destroyed) {
        if (!XPending(d.display)) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 40);
            // The host hid the editor: nobody can answer the menu any more.
            if (Clock::now() - lastCheck > std::chrono::milliseconds(250)) {
                lastCheck = Clock::now();
                if (!isViewable())
                    break;
            }
            if (arrowDirection != 0) {
                scroll = std::clamp(scroll + arrowDirection * kMenuRow, 0, maxScroll);
                draw();
            }
            continue;
        }
        XEvent e;
        XNextEvent(d.display, &e);
        if (e.xany.window != win) {
            // The panel stays on screen meanwhile; its input waits.
            if (e.type == Expose && e.xany.window == d.window) {
                d.buffer.put(d.display, d.window, d.gc, e.xexpose.x, e.xexpose.y, e.xexpose.width,
                                        e.xexpose.height);
            } else if (e.type == DestroyNotify && e.xdestroywindow.window == d.window) {
                d.destroyed = true;
            }
            if (e.type != ButtonPress && e.type != ButtonRelease)
                continue;
            // Pointer events are grabbed to the menu; translate in case they
            // were reported to another of our windows.
            Window child;
            int mx, my;
            XTranslateCoordinates(d.display, e.xany.window, win, e.xbutton.x, e.xbutton.y, &mx, &my, &child);
            e.xbutton.x = mx;
            e.xbutton.y = my;
        }
        const bool inside = [&](int px, int py) { return px >= 0 && py >= 0 && px < menuW && py < menuH; }(
            e.type == MotionNotify ? e.xmotion.x : e.xbutton.x, e.type == MotionNotify ? e.xmotion.y : e.xbutton.y);
        switch (e.type) {
        case Expose:
            if (e.xexpose.count == 0)
                draw();
            break;
        case MotionNotify: {
            const int py = e.xmotion.y;
            moved = true;
            arrowDirection = 0;
            if (scrolling && inside && py < viewTop)
                arrowDirection = -1;
            else if (scrolling && inside && py >= viewTop + viewHeight)
                arrowDirection = 1;
            const int now = inside ? itemAt(py) : -1;
            if (now != highlighted) {
                highlighted = now;
                draw();
            }
            break;
        }
        case ButtonPress:
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                scroll = std::clamp(scroll + (e.xbutton.button == Button4 ? -kMenuRow : kMenuRow), 0, maxScroll);
                draw();
            } else if (!inside) {
                done = true;
            }
            break;
        case ButtonRelease:
            if (e.xbutton.button != Button1 && e.xbutton.button != Button3)
                break;
            if (inside && (moved || !firstRelease)) {
                const int item = itemAt(e.xbutton.y);
                if (item >= 0) {
                    choice = item;
                    done = true;
                }
            } else if (!firstRelease) {
                done = true;
            }
            firstRelease = false;
            break;
        case KeyPress: {
            const KeySym sym = XLookupKeysym(&e.xkey, 0);
            if (sym == XK_Escape) {
                done = true;
            } else if (sym == XK_Up || sym == XK_Down) {
                moveHighlight(sym == XK_Up ? -1 : 1);
                draw();
            } else if ((sym == XK_Return || sym == XK_KP_Enter) && highlighted >= 0) {
                choice = highlighted;
                done = true;
            }
            break;
        }
        default:
            break;
        }
    }
    if (pointerGrabbed)
        XUngrabPointer(d.display, CurrentTime);
    XUngrabKeyboard(d.display, CurrentTime);
    pixels.destroy();
    XDestroyWindow(d.display, win);
    XSync(d.display, False);
    d.inModal = false;
    return choice;
}

int X11HostView::runFilePanel(bool save, std::string& path)
{
    Impl& d = *impl_;
    if (d.destroyed)
        return 0;
    if (useDesktopDialogs_ && findDesktopDialogTool() != DesktopDialogTool::kNone) {
        d.inModal = true;
        const int r = runDesktopFilePanel(save ? FilePanelKind::kSave : FilePanelKind::kOpen, path,
                                          [this] { impl_->keepOnScreen(); });
        d.inModal = false;
        return r;
    }
    std::string chosen;
    if (runOverlay(save ? "Save as:" : "Open file:", "Type the full path of the file.", true, &chosen) != 1 ||
        chosen.empty())
        return 0;
    path = chosen;
    return 1;
}

bool X11HostView::runAlert(bool withCancel, const std::string& message, const std::string& detail)
{
    Impl& d = *impl_;
    if (d.destroyed)
        return !withCancel;
    if (useDesktopDialogs_ && findDesktopDialogTool() != DesktopDialogTool::kNone) {
        d.inModal = true;
        const bool r = runDesktopAlert(withCancel, message, detail, [this] { impl_->keepOnScreen(); });
        d.inModal = false;
        return r;
    }
    return runOverlay(message, detail, withCancel, nullptr) == 1;
}

int X11HostView::runOverlay(const std::string& message, const std::string& detail, bool withCancel,
                            std::string* path)
{
    Impl& d = *impl_;
    const int w = 460;
    // The detail wraps to the overlay's width (up to ten lines are shown).
    std::vector<std::string> detailLines;
    {
        cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        cairo_t* mcr = cairo_create(measure);
        setFont(mcr, 11);
        for (const auto& [a, b] : wrapLines(mcr, detail, w - 24))
            if (detailLines.size() < 10)
                detailLines.push_back(detail.substr(a, b - a));
        cairo_destroy(mcr);
        cairo_surface_destroy(measure);
    }
    const int detailHeight = 15 * int(detailLines.size());
    const int h = std::min(height(), (path ? 134 : 104) + detailHeight);
    const int x = (width() - w) / 2, y = (height() - h) / 2;
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;
    Window win = XCreateWindow(d.display, d.window, x, y, unsigned(w), unsigned(h), 0, d.depth, InputOutput,
                               d.visual, CWEventMask, &a);
    WindowImage pixels;
    pixels.create(d.display, d.visual, d.depth, w, h);
    cairo_surface_t* surface = pixels.surface;
    XMapRaised(d.display, win);
    XSync(d.display, False);
    if (isViewable())
        XSetInputFocus(d.display, win, RevertToParent, CurrentTime);

    const int buttonW = 80, buttonH = 24, buttonY = h - buttonH - 12;
    const int okX = w - buttonW - 12, cancelX = okX - buttonW - 10;
    NativeTextField field;
    field.kind = NativeTextField::kSingleLine;
    field.focused = true;
    FieldWindow fieldLayout;
    fieldLayout.width = w - 24;
    fieldLayout.height = 22;
    const int fieldY = 36 + std::max(15, detailHeight) + 12;

    const auto draw = [&]() {
        cairo_t* cr = cairo_create(surface);
        cairo_push_group(cr);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
        setFont(cr, 13);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 12, 24);
        cairo_show_text(cr, message.c_str());
        setFont(cr, 11);
        for (std::size_t i = 0; i < detailLines.size(); ++i) {
            cairo_move_to(cr, 12, 46 + 15 * double(i));
            cairo_show_text(cr, detailLines[i].c_str());
        }
        if (path) {
            cairo_save(cr);
            cairo_translate(cr, 12, fieldY);
            cairo_rectangle(cr, 0, 0, fieldLayout.width, fieldLayout.height);
            cairo_clip(cr);
            paintField(cr, field, fieldLayout, true);
            cairo_restore(cr);
        }
        const auto button = [&](int bx, const char* label) {
            cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
            cairo_rectangle(cr, bx + 0.5, buttonY + 0.5, buttonW - 1, buttonH - 1);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
            cairo_stroke(cr);
            setFont(cr, 12);
            cairo_text_extents_t e;
            cairo_text_extents(cr, label, &e);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, std::round(bx + (buttonW - e.x_advance) / 2), buttonY + 16);
            cairo_show_text(cr, label);
        };
        button(okX, "OK");
        if (withCancel)
            button(cancelX, "Cancel");
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_destroy(cr);
        pixels.put(d.display, win, d.gc, 0, 0, w, h);
        XFlush(d.display);
    };

    d.inModal = true;
    draw();
    if (onModalShown)
        onModalShown(win);
    int result = -1;
    const int fd = ConnectionNumber(d.display);
    auto lastCheck = Clock::now();
    while (result < 0 && !d.destroyed) {
        if (!XPending(d.display)) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            // The host hid the editor: nobody can answer; that counts as Cancel.
            if (Clock::now() - lastCheck > std::chrono::milliseconds(250)) {
                lastCheck = Clock::now();
                if (!isViewable())
                    result = withCancel ? 0 : 1;
            }
            continue;
        }
        XEvent e;
        XNextEvent(d.display, &e);
        if (e.xany.window != win) {
            if (e.type == Expose && e.xany.window == d.window) {
                d.buffer.put(d.display, d.window, d.gc, e.xexpose.x, e.xexpose.y, e.xexpose.width,
                                        e.xexpose.height);
            } else if (e.type == DestroyNotify && e.xdestroywindow.window == d.window) {
                d.destroyed = true;
            } else if (e.type == KeyPress) {
                e.xany.window = win;  // keys meant for the overlay
            } else {
                continue;
            }
            if (e.type != KeyPress)
                continue;
        }
        switch (e.type) {
        case Expose:
            if (e.xexpose.count == 0)
                draw();
            break;
        case ButtonRelease: {
            const int bx = e.xbutton.x, by = e.xbutton.y;
            if (by >= buttonY && by < buttonY + buttonH) {
                if (bx >= okX && bx < okX + buttonW)
                    result = 1;
                else if (withCancel && bx >= cancelX && bx < cancelX + buttonW)
                    result = 0;
            }
            break;
        }
        case KeyPress: {
            TextEditKey key;
            if (!editKeyFromX(e.xkey, key))
                break;
            if (key.special == TextEditKey::kReturn) {
                result = 1;
            } else if (key.special == TextEditKey::kEscape) {
                result = withCancel ? 0 : 1;
            } else if (path) {
                TextEditState s{field.text, field.cursor, field.anchor};
                if (applyTextEditKey(s, key, false, 4095)) {
                    field.text = s.text;
                    field.cursor = s.cursor;
                    field.anchor = s.anchor;
                    draw();
                }
            }
            break;
        }
        default:
            break;
        }
    }
    pixels.destroy();
    XDestroyWindow(d.display, win);
    XSync(d.display, False);
    d.inModal = false;
    if (result == 1 && path)
        *path = field.text;
    return result < 0 ? 0 : result;
}
