#pragma once

// What the files of the X11 view share (not for its users): the view's state,
// the client-side images windows are drawn from, text drawing, key
// translation and the nested event loop of menus and overlays.
//   X11HostView.cpp   connection, window, back buffer, redraw and idle, modal loop
//   X11ViewInput.cpp  X events to mouse and key calls
//   X11TextFields.cpp text field windows, their drawing, the clipboard
//   X11PopupMenu.cpp  popup menus
//   X11Dialogs.cpp    file panels, alerts and the in-view overlay

#include <X11/Xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cocoa/X11HostView.h"

namespace x11_view {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::milliseconds(100);
constexpr const char* kFont = "DejaVu Sans";
constexpr double kFieldFontSize = 12.0;
constexpr double kMenuFontSize = 13.0;
constexpr int kMenuRow = 20;
constexpr int kMenuSeparatorRow = 9;
constexpr int kMenuArrowRow = 16;
constexpr int kScrollBarWidth = 12;

struct XRect {
    int x, y, w, h;
};

// A client-side Cairo image and the XImage that hands its pixels to the X
// server (same memory). Drawing with Cairo's image back end keeps the
// pixels exactly as the headless view draws them, and leaves no per-display
// caches behind in Cairo when a connection closes.
struct WindowImage {
    cairo_surface_t* surface = nullptr;
    XImage* image = nullptr;

    bool create(Display* display, Visual* visual, int depth, int width, int height);
    void destroy();
    void put(Display* display, Drawable target, GC gc, int x, int y, int w, int h);
};

struct FieldWindow {
    Window window = 0;
    WindowImage pixels;
    cairo_surface_t* surface = nullptr;  // pixels.surface while the window exists
    int width = 0, height = 0;
    double scrollX = 0;  // single line
    double scrollY = 0;  // multi-line
    bool followCursor = true;  // false after the wheel scrolled away from it
};

// Carbon modifier flags of an X event's state.
UInt32 carbonModifiers(unsigned int state);
// An X key press as an edit key; false for keys that mean nothing to a field.
bool editKeyFromX(XKeyEvent& event, TextEditKey& key);

void setFont(cairo_t* cr, double size);
double textWidth(cairo_t* cr, const std::string& text, std::size_t from, std::size_t to);
// Lines of a multi-line field: byte ranges, wrapped at spaces to `width`
// (a word wider than the field is broken between characters).
std::vector<std::pair<std::size_t, std::size_t>> wrapLines(cairo_t* cr, const std::string& t, double width);
// Draws a field's text, selection and cursor into cr (field coordinates).
void paintField(cairo_t* cr, const NativeTextField& field, FieldWindow& fw, bool focused);
// The byte offset nearest to field point (x, y).
std::size_t offsetAtPoint(cairo_t* cr, const NativeTextField& field, const FieldWindow& fw, double x, double y);

// The window a popup menu or an overlay runs in, with the image it is drawn
// from; shown at once, destroyed (and the server caught up) with the object.
struct ModalWindow {
    Display* display;
    Window window = 0;
    WindowImage pixels;
    int width, height;

    ModalWindow(Display* display, Window parent, const XRect& frame, int depth, Visual* visual,
                unsigned long attributeMask, XSetWindowAttributes& attributes);
    ~ModalWindow();
    ModalWindow(const ModalWindow&) = delete;
    ModalWindow& operator=(const ModalWindow&) = delete;
    // Copies the whole image to the window.
    void put(GC gc);
};

enum class ModalWake {
    kEvent,     // an event for the modal window
    kWaited,    // no event came within the wait
    kHidden,    // the host hid the editor: nobody can answer any more
    kViewGone,  // the host destroyed the view's window
};

}  // namespace x11_view

struct X11HostView::Impl {
    using Clock = x11_view::Clock;

    Display* display = nullptr;
    Window parent = 0;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    x11_view::WindowImage buffer;              // the persistent back buffer
    cairo_surface_t* bufferSurface = nullptr;  // buffer.surface
    cairo_t* bufferCairo = nullptr;
    CGContextRef context = nullptr;
    bool destroyed = false;   // the host destroyed the window under us
    bool drawnOnce = false;
    Clock::time_point lastTick{};
    std::vector<x11_view::XRect> dirty;
    std::vector<x11_view::XRect> exposed;
    x11_view::FieldWindow fields[kNativeTextFieldSlots];
    int pressRootX = 0, pressRootY = 0;
    // A press in the panel whose release has not come, and where the panel
    // last saw the pointer (window pixels).
    bool buttonHeld = false;
    int pointerX = 0, pointerY = 0;
    bool inModal = false;

    // A menu, an overlay or a desktop dialog starts: its loop takes the
    // pointer, and the release of a press that opened it.
    void beginModal()
    {
        inModal = true;
        buttonHeld = false;
    }

    bool viewable();
    // While a menu, an overlay or a desktop dialog runs, the panel stays on
    // screen and its input waits: an Expose of the panel is copied from the
    // back buffer, its destruction noted. True when e was one of those.
    bool keepPanelOnScreen(const XEvent& e);
    // The pending events while a desktop dialog runs.
    void keepOnScreen();
};

namespace x11_view {

// The events of a menu or an overlay in window `modal` while its nested loop
// waits for input. Events of the panel keep it on screen (the rest of its
// input is dropped); an event of another of our windows that `adopt` takes
// (and may rewrite) counts as the modal's.
class ModalEvents {
public:
    ModalEvents(X11HostView::Impl& view, Window modal, std::function<bool(XEvent&)> adopt);
    // The next event, or after waiting up to waitMs without one: kWaited, or
    // kHidden when the editor is no longer viewable (asked every 250 ms).
    ModalWake next(XEvent& e, int waitMs);

private:
    X11HostView::Impl& view_;
    Window modal_;
    std::function<bool(XEvent&)> adopt_;
    Clock::time_point lastCheck_;
};

}  // namespace x11_view
