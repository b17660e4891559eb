// The X11 view's file panels and alerts: the desktop's (zenity, kdialog),
// waited for while the panel stays on screen, or else an overlay in the view.

#include <X11/Xlib.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/cocoa/DesktopDialogs.h"
#include "platform/cocoa/X11ViewInternals.h"

using namespace x11_view;

// Returns 1 with path set, or 0. The overlay is the fallback when desktop dialogs are turned off,
// no tool is found, or the tool failed.
int X11HostView::runFilePanel(bool save, std::string& path)
{
    Impl& d = *impl_;
    if (d.destroyed)
        return 0;
    if (useDesktopDialogs_ && findDesktopDialogTool() != DesktopDialogTool::kNone) {
        d.beginModal();
        bool failed = false;
        // The callback lets the view keep itself on screen while the tool is waited for.
        const int r = runDesktopFilePanel(save ? FilePanelKind::kSave : FilePanelKind::kOpen, path,
                                          [this] { impl_->keepOnScreen(); }, &failed);
        d.inModal = false;
        // A tool that could not run (or died) gave no answer: the view asks itself.
        if (!failed || d.destroyed)
            return r;
    }
    // Collected apart from path, so cancelling or accepting an empty name leaves the caller's path
    // as it was.
    std::string chosen;
    if (runOverlay(save ? "Save as:" : "Open file:", "Type the full path of the file.", true, &chosen) != 1 ||
        chosen.empty())
        return 0;
    path = chosen;
    return 1;
}

// True means OK. With the window already destroyed, an alert that has only an OK button counts as
// accepted and one with Cancel as refused.
bool X11HostView::runAlert(bool withCancel, const std::string& message, const std::string& detail)
{
    Impl& d = *impl_;
    if (d.destroyed)
        return !withCancel;
    if (useDesktopDialogs_ && findDesktopDialogTool() != DesktopDialogTool::kNone) {
        d.beginModal();
        bool failed = false;
        const bool r = runDesktopAlert(withCancel, message, detail, [this] { impl_->keepOnScreen(); }, &failed);
        d.inModal = false;
        if (!failed || d.destroyed)
            return r;
    }
    return runOverlay(message, detail, withCancel, nullptr) == 1;
}

// Shows a modal child window and runs its own event loop until there is an answer: 1 for OK, 0 for
// Cancel. A non-null path adds a text field, whose content is stored there only on OK.
int X11HostView::runOverlay(const std::string& message, const std::string& detail, bool withCancel,
                            std::string* path)
{
    Impl& d = *impl_;
    const int w = 460;
    // The message and the detail wrap to the overlay's width (up to six and
    // ten lines are shown): a question on one line ran past the overlay's edge.
    std::vector<std::string> messageLines, detailLines;
    {
        // The overlay's height depends on the wrapped lines, so they are measured on a throwaway
        // surface before the window exists. Each font is set before its text is wrapped, at the
        // size used later for drawing.
        cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        cairo_t* mcr = cairo_create(measure);
        setFont(mcr, 13);
        for (const auto& [a, b] : wrapLines(mcr, message, w - 24))
            if (messageLines.size() < 6)
                messageLines.push_back(message.substr(a, b - a));
        setFont(mcr, 11);
        for (const auto& [a, b] : wrapLines(mcr, detail, w - 24))
            if (detailLines.size() < 10)
                detailLines.push_back(detail.substr(a, b - a));
        cairo_destroy(mcr);
        cairo_surface_destroy(measure);
    }
    // The base heights already include the first message line. A two-line message with three
    // detail lines adds 17 + 45, so an alert is 104 + 62 = 166 high, unless the view is lower.
    const int messageBelow = 17 * (std::max(1, int(messageLines.size())) - 1);  // below the first line
    const int detailHeight = 15 * int(detailLines.size());
    const int h = std::min(height(), (path ? 134 : 104) + messageBelow + detailHeight);
    const int x = (width() - w) / 2, y = (height() - h) / 2;
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;
    ModalWindow shown(d.display, d.window, XRect{x, y, w, h}, d.depth, d.visual, CWEventMask, a);
    const Window win = shown.window;
    cairo_surface_t* surface = shown.pixels.surface;
    // X answers XSetInputFocus with a BadMatch error when the window is not viewable.
    if (isViewable())
        XSetInputFocus(d.display, win, RevertToParent, CurrentTime);

    // Drawing and the hit test below share these numbers: with w = 460, OK starts at 368 and
    // Cancel at 278.
    const int buttonW = 80, buttonH = 24, buttonY = h - buttonH - 12;
    const int okX = w - buttonW - 12, cancelX = okX - buttonW - 10;
    NativeTextField field;
    field.kind = NativeTextField::kSingleLine;
    field.focused = true;
    FieldWindow fieldLayout;
    fieldLayout.width = w - 24;
    fieldLayout.height = 22;
    // One detail line's height is reserved even when there is none, so the field starts at 63 or
    // lower.
    const int fieldY = 36 + messageBelow + std::max(15, detailHeight) + 12;

    const auto draw = [&]() {
        cairo_t* cr = cairo_create(surface);
        // Everything is composed in a group and painted in one go at the end, so the surface never
        // holds a half-drawn overlay.
        cairo_push_group(cr);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
        setFont(cr, 13);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (std::size_t i = 0; i < messageLines.size(); ++i) {
            cairo_move_to(cr, 12, 24 + 17 * double(i));
            cairo_show_text(cr, messageLines[i].c_str());
        }
        setFont(cr, 11);
        for (std::size_t i = 0; i < detailLines.size(); ++i) {
            cairo_move_to(cr, 12, 46 + messageBelow + 15 * double(i));
            cairo_show_text(cr, detailLines[i].c_str());
        }
        if (path) {
            cairo_save(cr);
            // The field is painted from its own origin, and the clip keeps a long path inside its
            // box.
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
        shown.put(d.gc);
    };

    d.beginModal();
    draw();
    if (onModalShown)
        onModalShown(win);
    // Negative means undecided and keeps the loop running.
    int result = -1;
    // Keys that went to another of our windows are meant for the overlay.
    ModalEvents events(d, win, [&](XEvent& e) {
        if (e.type != KeyPress)
            return false;
        e.xany.window = win;
        return true;
    });
    while (result < 0 && !d.destroyed) {
        XEvent e;
        const ModalWake wake = events.next(e, 100);
        // The host hid the editor: nobody can answer; that counts as Cancel.
        if (wake == ModalWake::kHidden)
            result = withCancel ? 0 : 1;
        // A hidden view also passes here; the result set above then ends the loop.
        if (wake != ModalWake::kEvent)
            continue;
        switch (e.type) {
        case Expose:
            // X sends exposures in a series and count tells how many still follow, so only the
            // last one redraws.
            if (e.xexpose.count == 0)
                draw();
            break;
        case ButtonRelease: {
            const int bx = e.xbutton.x, by = e.xbutton.y;
            if (by >= buttonY && by < buttonY + buttonH) {
                // Cancel's area is tested only when that button was drawn.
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
            // Return and Escape answer the overlay before the field can see them; without a Cancel
            // button, Escape counts as OK.
            if (key.special == TextEditKey::kReturn) {
                result = 1;
            } else if (key.special == TextEditKey::kEscape) {
                result = withCancel ? 0 : 1;
            } else if (path) {
                TextEditState s{field.text, field.cursor, field.anchor};
                // Keys a single-line field leaves alone, such as Tab or Up, return false and cause
                // no redraw.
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
    d.inModal = false;
    if (result == 1 && path)
        *path = field.text;
    // Still negative only when the view was destroyed while waiting, which is reported as 0 with
    // path untouched.
    return result < 0 ? 0 : result;
}
