// The X11 view's popup menus: override-redirect windows drawn with Cairo,
// run in a nested event loop with the pointer grabbed.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/cocoa/X11ViewInternals.h"

using namespace x11_view;

namespace {

// The menu's measured geometry, worked out once before the window exists. The tops are content
// coordinates: drawing subtracts the scroll offset and adds the start of the visible part, and hit
// testing does the reverse.
struct MenuLayout {
    std::vector<int> top;  // each item's top, unscrolled
    int contentHeight = 0;
    int width = 0;
};

// Stacks the rows from 3 pixels down and leaves 3 pixels below the last, so a menu of two plain
// items is 2 * kMenuRow + 6 high. The title, separator and checked lists are read with one shared
// index and must be equally long.
MenuLayout layoutMenu(cairo_t* cr, const NativeMenu& menu)
{
    MenuLayout l;
    setFont(cr, kMenuFontSize);
    // Short titles still give a menu 124 pixels wide, 80 plus the 44 added at the end. Of those
    // 44, 24 lie left of the text, where the check mark is drawn.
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

// Returns the index of the chosen title, or -1 when nothing was chosen, which covers Escape, a
// click outside, an empty menu, a refused pointer grab and a view hidden or destroyed meanwhile.
// It blocks until then, running its own event loop through ModalEvents. Leaving by any path
// destroys the popup window through ModalWindow's destructor.
int X11HostView::runPopupMenu(int slot)
{
    Impl& d = *impl_;
    const NativeMenu& menu = this->menu(slot);
    if (d.destroyed || menu.titles.empty())
        return -1;
    const int screen = DefaultScreen(d.display);
    const int screenW = DisplayWidth(d.display, screen), screenH = DisplayHeight(d.display, screen);

    // Measuring text needs a Cairo context but no pixels, so one pixel is enough. The window's own
    // surface cannot serve, since its size depends on the result.
    cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* mcr = cairo_create(measure);
    const MenuLayout layout = layoutMenu(mcr, menu);
    cairo_destroy(mcr);
    cairo_surface_destroy(measure);

    const bool scrolling = layout.contentHeight > screenH;
    const int menuH = scrolling ? screenH : layout.contentHeight;
    const int menuW = std::min(layout.width, screenW);
    const int x = std::clamp(d.pressRootX, 0, std::max(0, screenW - menuW));
    // The menu opens at the press and is pushed back so that it fits. On a screen 800 high, a 300
    // high menu asked for at 700 opens at 500 and so lies under the pointer. The inner max keeps
    // the upper bound from falling below zero.
    const int y = std::clamp(d.pressRootY, 0, std::max(0, screenH - menuH));
    const int viewTop = scrolling ? kMenuArrowRow : 0;
    const int viewHeight = scrolling ? menuH - 2 * kMenuArrowRow : menuH;
    // How far the content can move. With content 1000 high, a screen of 800 and arrow rows of 15,
    // the visible part is 770 and the limit 230. A menu that fits gets 0, so every clamp against
    // it leaves the scroll at 0.
    const int maxScroll = std::max(0, layout.contentHeight - viewHeight);

    XSetWindowAttributes a{};
    // Keeps the window manager from placing, framing or delaying the window, so it is mapped where
    // it was asked for. The pointer grab below needs a viewable window.
    a.override_redirect = True;
    a.save_under = True;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    ModalWindow shown(d.display, RootWindow(d.display, screen), XRect{x, y, menuW, menuH}, d.depth, d.visual,
                      CWOverrideRedirect | CWSaveUnder | CWEventMask, a);
    const Window win = shown.window;
    cairo_surface_t* surface = shown.pixels.surface;
    // Without the pointer a click outside could never close the menu: when
    // another client keeps its grab, the menu is not shown at all.
    bool pointerGrabbed = false;
    // Tries for about 200 ms in all, 20 attempts 10 ms apart, as another client may be just about
    // to release its grab.
    for (int attempt = 0; attempt < 20 && !pointerGrabbed; ++attempt) {
        // With owner events on (the True), pointer events over another window of this connection
        // are reported relative to that window, which is why the event loop has to translate them.
        pointerGrabbed = XGrabPointer(d.display, win, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                      GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        if (!pointerGrabbed)
            ::poll(nullptr, 0, 10);
    }
    if (!pointerGrabbed) {
        std::fprintf(stderr, "X11 view: the pointer is grabbed elsewhere; menu not shown\n");
        return -1;
    }
    XGrabKeyboard(d.display, win, True, GrabModeAsync, GrabModeAsync, CurrentTime);

    int highlighted = -1;
    int scroll = 0;
    int arrowDirection = 0;  // while the pointer rests on a scroll arrow
    // Gives the item under a height in the window, or -1 over an arrow row, the padding or a
    // separator, so none of these can be highlighted or chosen.
    const auto itemAt = [&](int py) -> int {
        if (py < viewTop || py >= viewTop + viewHeight)
            return -1;
        const int cy = py - viewTop + scroll;
        for (std::size_t i = 0; i < layout.top.size(); ++i) {
            // An item reaches down to the next one's top; the last ends where the 3 pixels of
            // bottom padding begin.
            const int bottom = i + 1 < layout.top.size() ? layout.top[i + 1] : layout.contentHeight - 3;
            if (cy >= layout.top[i] && cy < bottom)
                return menu.separator[i] ? -1 : int(i);
        }
        return -1;
    };
    const auto draw = [&]() {
        cairo_t* cr = cairo_create(surface);
        // Everything is painted into a group and reaches the window's image in one step at the
        // end.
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
                // The half pixel centres the one-pixel line on a pixel row; on a whole coordinate
                // it would blur over two.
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
            // Centres the font's ascent and descent in the row. With a row of 20, ascent 12 and
            // descent 4, the baseline is 14 below the top and the text spans 2 to 18.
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
                // An arrow is grey once its end of the content is reached.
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
        shown.put(d.gc);
    };
    const auto moveHighlight = [&](int step) {
        const int n = int(menu.titles.size());
        int i = highlighted;
        // Steps over separators and wraps at both ends: from item 0 of 5, a step of -1 gives (0 -
        // 1 + 5) % 5 = 4. With no highlight it starts at the first or last item. Bounding the
        // tries ends the search in a menu of separators only.
        for (int tries = 0; tries < n; ++tries) {
            i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
            if (!menu.separator[i]) {
                highlighted = i;
                const int top = layout.top[i];
                // Scrolls just far enough to bring the whole row into the visible part.
                if (top - scroll < 0)
                    scroll = top;
                if (top + kMenuRow - scroll > viewHeight)
                    scroll = top + kMenuRow - viewHeight;
                scroll = std::clamp(scroll, 0, maxScroll);
                return;
            }
        }
    };

    d.beginModal();
    draw();
    if (onModalShown)
        onModalShown(win);
    int choice = -1;
    bool done = false;
    // The release of the press that opened the menu chooses only after the
    // pointer moved: a menu pushed up at the screen's edge may open under it.
    bool firstRelease = true;
    bool moved = false;
    // Pointer events are grabbed to the menu; translate those reported to
    // another of our windows.
    ModalEvents events(d, win, [&](XEvent& e) {
        // Returning false makes next() drop the event and read on.
        if (e.type != ButtonPress && e.type != ButtonRelease)
            return false;
        Window child;
        int mx, my;
        // A click elsewhere becomes menu coordinates outside the menu's bounds. With the menu at
        // 300 across the screen, a click at 250 turns into -50 and closes it.
        XTranslateCoordinates(d.display, e.xany.window, win, e.xbutton.x, e.xbutton.y, &mx, &my, &child);
        e.xbutton.x = mx;
        e.xbutton.y = my;
        return true;
    });
    while (!done && !d.destroyed) {
        XEvent e;
        // The 40 ms wait also paces the arrows: each wake without an event scrolls by one row
        // while the pointer rests on one.
        const ModalWake wake = events.next(e, 40);
        // The host hid the editor (or destroyed it): nobody can answer the menu any more.
        if (wake == ModalWake::kHidden || wake == ModalWake::kViewGone)
            break;
        if (wake == ModalWake::kWaited) {
            if (arrowDirection != 0) {
                scroll = std::clamp(scroll + arrowDirection * kMenuRow, 0, maxScroll);
                draw();
            }
            continue;
        }
        const bool inside = [&](int px, int py) { return px >= 0 && py >= 0 && px < menuW && py < menuH; }(
            e.type == MotionNotify ? e.xmotion.x : e.xbutton.x, e.type == MotionNotify ? e.xmotion.y : e.xbutton.y);
        switch (e.type) {
        case Expose:
            // Exposes come in series, and one full redraw at the last is enough.
            if (e.xexpose.count == 0)
                draw();
            break;
        case MotionNotify: {
            const int py = e.xmotion.y;
            moved = true;
            // Cleared at each motion, so scrolling stops as soon as the pointer moves off the
            // arrow.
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
            // The wheel arrives as buttons 4 and 5. It is tested before the outside check, so
            // turning it beside the menu scrolls rather than closes.
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                scroll = std::clamp(scroll + (e.xbutton.button == Button4 ? -kMenuRow : kMenuRow), 0, maxScroll);
                draw();
            } else if (!inside) {
                done = true;
            }
            break;
        case ButtonRelease:
            // Wheel releases stop here and so do not use up firstRelease.
            if (e.xbutton.button != Button1 && e.xbutton.button != Button3)
                break;
            // A plain click leaves the menu open, as its release finds moved false and
            // firstRelease true; a second click then chooses. Press, drag and release chooses at
            // once. A release on a separator keeps the menu open.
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
    // hostIdle() returns at once while this is set, so the panel's ticks resume only from here.
    d.inModal = false;
    return choice;
}
