#include "platform/cocoa/X11HostView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/cocoa/X11ViewInternals.h"
#include "platform/coregraphics/CoreGraphicsCairo.h"

using namespace x11_view;

namespace {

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
    if (!ourDisplays.empty() || !previousHandler)
        return;
    // The last view is gone: the host gets its handler back, since the host
    // may unload this library and a handler left here would be called in
    // freed code at its next X error. Someone who installed a handler over
    // ours keeps theirs.
    const XErrorHandler current = XSetErrorHandler(previousHandler);
    if (current != ignoreOwnErrors)
        XSetErrorHandler(current);
    else
        previousHandler = nullptr;
}

XRect unionOf(const XRect& a, const XRect& b)
{
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return XRect{x0, y0, x1 - x0, y1 - y0};
}

// Only 24-bit true-colour visuals with the usual masks take Cairo's pixels as they are.
bool usableVisual(Visual* visual, int depth)
{
    return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
           visual->blue_mask == 0xFF;
}

}  // namespace

namespace x11_view {

bool WindowImage::create(Display* display, Visual* visual, int depth, int width, int height)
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

void WindowImage::destroy()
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

void WindowImage::put(Display* display, Drawable target, GC gc, int x, int y, int w, int h)
{
    if (!image)
        return;
    cairo_surface_flush(surface);
    XPutImage(display, target, gc, image, x, y, x, y, unsigned(w), unsigned(h));
}

ModalWindow::ModalWindow(Display* d, Window parent, const XRect& frame, int depth, Visual* visual,
                         unsigned long attributeMask, XSetWindowAttributes& attributes)
    : display(d), width(frame.w), height(frame.h)
{
    window = XCreateWindow(display, parent, frame.x, frame.y, unsigned(frame.w), unsigned(frame.h), 0, depth,
                           InputOutput, visual, attributeMask, &attributes);
    pixels.create(display, visual, depth, frame.w, frame.h);
    XMapRaised(display, window);
    XSync(display, False);
}

ModalWindow::~ModalWindow()
{
    pixels.destroy();
    XDestroyWindow(display, window);
    XSync(display, False);
}

void ModalWindow::put(GC gc)
{
    pixels.put(display, window, gc, 0, 0, width, height);
    XFlush(display);
}

ModalEvents::ModalEvents(X11HostView::Impl& view, Window modal, std::function<bool(XEvent&)> adopt)
    : view_(view), modal_(modal), adopt_(std::move(adopt)), lastCheck_(Clock::now())
{
}

ModalWake ModalEvents::next(XEvent& e, int waitMs)
{
    while (!view_.destroyed) {
        if (!XPending(view_.display)) {
            pollfd p{ConnectionNumber(view_.display), POLLIN, 0};
            ::poll(&p, 1, waitMs);
            if (Clock::now() - lastCheck_ > std::chrono::milliseconds(250)) {
                lastCheck_ = Clock::now();
                if (!view_.viewable())
                    return ModalWake::kHidden;
            }
            return ModalWake::kWaited;
        }
        XNextEvent(view_.display, &e);
        if (e.xany.window == modal_)
            return ModalWake::kEvent;
        if (!view_.keepPanelOnScreen(e) && adopt_(e))
            return ModalWake::kEvent;
    }
    return ModalWake::kViewGone;
}

}  // namespace x11_view

bool X11HostView::Impl::viewable()
{
    if (destroyed)
        return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a))
        return false;
    return a.map_state == IsViewable;
}

bool X11HostView::Impl::keepPanelOnScreen(const XEvent& e)
{
    if (e.type == Expose && e.xany.window == window) {
        buffer.put(display, window, gc, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
        return true;
    }
    if (e.type == DestroyNotify && e.xdestroywindow.window == window) {
        destroyed = true;
        return true;
    }
    return false;
}

void X11HostView::Impl::keepOnScreen()
{
    while (!destroyed && XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        keepPanelOnScreen(e);
    }
    XFlush(display);
}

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
    return impl_->viewable();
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
    bool input = pumpEvents();
    if (d.destroyed)
        return;
    if (d.buttonHeld && !d.inModal)
        input |= endLostPress();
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

bool X11HostView::endLostPress()
{
    // The server ends a press's grab when the window is hidden under it, and
    // the release goes to another window: asked, the server says the button
    // is up. A release of ours was queued before that answer.
    Impl& d = *impl_;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(d.display, d.window, &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (mask & Button1Mask)
        return false;
    pumpEvents();
    if (!d.buttonHeld || d.destroyed || d.inModal)
        return true;
    d.buttonHeld = false;
    mouseUp(d.pointerX, height() - d.pointerY, carbonModifiers(mask));
    return true;
}
