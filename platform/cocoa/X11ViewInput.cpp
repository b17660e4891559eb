// The X11 view's input: X events to the panel's mouse calls and the text
// fields' edit keys.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The technical and publishing keysyms too (dashes, quotes, math signs).
#define XK_TECHNICAL
#define XK_PUBLISHING
#include <X11/keysym.h>

#include <algorithm>

#include "platform/cocoa/X11ViewInternals.h"
#include "platform/corefoundation/MacRoman.h"

using namespace x11_view;

namespace x11_view {

// Each X mask bit is mapped on its own, so combinations add up: Shift with Super gives shiftKey |
// cmdKey.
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

namespace {

// Keysyms from before Unicode keysyms whose character has a Mac Roman form;
// keyboard layouts still send them (the euro sign on Alt Gr+E, for one).
struct LegacyKeysym {
    KeySym sym;
    char32_t codePoint;
};
// These keysyms lie above the Latin-1 range and lack the Unicode keysym prefix, so editKeyFromX
// can't compute their code points and looks them up here.
constexpr LegacyKeysym kLegacyKeysyms[] = {
    {XK_breve, 0x02D8}, {XK_ogonek, 0x02DB}, {XK_caron, 0x02C7},
    {XK_doubleacute, 0x02DD}, {XK_abovedot, 0x02D9}, {XK_idotless, 0x0131},
    {XK_Greek_OMEGA, 0x03A9}, {XK_Greek_pi, 0x03C0}, {XK_lessthanequal, 0x2264},
    {XK_notequal, 0x2260}, {XK_greaterthanequal, 0x2265}, {XK_integral, 0x222B},
    {XK_infinity, 0x221E}, {XK_radical, 0x221A}, {XK_partialderivative, 0x2202},
    {XK_function, 0x0192}, {XK_emdash, 0x2014}, {XK_endash, 0x2013},
    {XK_ellipsis, 0x2026}, {XK_trademark, 0x2122}, {XK_leftsinglequotemark, 0x2018},
    {XK_rightsinglequotemark, 0x2019}, {XK_leftdoublequotemark, 0x201C}, {XK_rightdoublequotemark, 0x201D},
    {XK_permille, 0x2030}, {XK_enfilledcircbullet, 0x2022}, {XK_dagger, 0x2020},
    {XK_doubledagger, 0x2021}, {XK_singlelowquotemark, 0x201A}, {XK_doublelowquotemark, 0x201E},
    {XK_OE, 0x0152}, {XK_oe, 0x0153}, {XK_Ydiaeresis, 0x0178},
    {XK_EuroSign, 0x20AC},
};

// Only the latest position of a run of motion counts; the run ends at any
// other event, so motion queued after a release or a press (a host that idles
// rarely hands over several gestures at once) waits for its turn.
void takeLatestMotion(Display* display, XEvent& e)
{
    XEvent next;
    // QueuedAfterReading collects what has already arrived without waiting. The count must be
    // above zero before the peek, because XPeekEvent blocks on an empty queue.
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XPeekEvent(display, &next);
        // Peeking first leaves a foreign event in the queue. With motions at x 10, 14 and 19
        // followed by a release, e ends up at 19 and the release is still to come.
        if (next.type != MotionNotify || next.xany.window != e.xany.window)
            break;
        XNextEvent(display, &e);
    }
}

}  // namespace

// Tries named keys first, then Control combinations, then characters. True means that key holds
// either a special code or UTF-8 text; on false the callers drop the key press.
bool editKeyFromX(XKeyEvent& event, TextEditKey& key)
{
    char buffer[16];
    KeySym sym = NoSymbol;
    // The lookup applies Shift and the locks, so sym is already the shifted character. Only sym is
    // used, because the buffer's text can't carry characters outside Latin-1.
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
    // Layouts commonly send ISO_Left_Tab for Shift+Tab. Both become kTab, and key.shift tells them
    // apart.
    case XK_Tab: case XK_ISO_Left_Tab: key.special = TextEditKey::kTab; return true;
    case XK_Escape: key.special = TextEditKey::kEscape; return true;
    default: break;
    }
    // Control+A is the only combination accepted here. Refusing the rest keeps Control with a
    // letter from typing that letter; paste is caught in pumpEvents before this is called.
    if (event.state & ControlMask) {
        if (sym == XK_a || sym == XK_A) {
            key.special = TextEditKey::kSelectAll;
            return true;
        }
        return false;
    }
    unsigned cp = 0;
    // Works from direct mappings to the table: Unicode keysyms carry the code point in their low
    // 24 bits (0x010020AC gives 0x20AC), keypad digits count up from '0', and the remainder is
    // searched in kLegacyKeysyms. A key with no character, such as Shift alone, leaves cp at 0.
    if (sym >= 0x20 && sym <= 0xFF)
        cp = unsigned(sym);  // Latin-1 keysyms are their code points
    else if ((sym & 0xFF000000) == 0x01000000)
        cp = unsigned(sym & 0x00FFFFFF);
    else if (sym >= XK_KP_0 && sym <= XK_KP_9)
        cp = unsigned('0' + (sym - XK_KP_0));
    else
        for (const LegacyKeysym& legacy : kLegacyKeysyms)
            if (legacy.sym == sym)
                cp = unsigned(legacy.codePoint);
    // Catches the 0 of an unmatched key along with control characters, DEL and values past the end
    // of Unicode.
    if (cp < 0x20 || cp == 0x7F || cp > 0x10FFFF)
        return false;
    appendUtf8(key.text, cp);
    return true;
}

}  // namespace x11_view

// Drains the X queue and dispatches each event by its window: the panel's become mouse and key
// calls, a field's edit that field. The result tells whether any user input was among them;
// exposures alone don't count.
bool X11HostView::pumpEvents()
{
    Impl& d = *impl_;
    bool input = false;
    // Checked on every pass, so that nothing more is handled once the panel's window is gone.
    while (!d.destroyed && XPending(d.display)) {
        XEvent e;
        XNextEvent(d.display, &e);
        if (e.xany.window == d.window) {
            switch (e.type) {
            case Expose: {
                // Only a copy: the back buffer already holds the panel.
                const XRect r{e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height};
                d.exposed.push_back(r);
                // count is the number of Expose events still to follow in the same series. The
                // rectangles are collected until it reaches 0, then copied and flushed together.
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
                    // Set before mouseDown, because a menu opened by the press clears it through
                    // beginModal. Set afterwards, it would stay true although the menu's loop
                    // takes the release.
                    d.buttonHeld = true;
                    d.pointerX = e.xbutton.x;
                    d.pointerY = e.xbutton.y;
                    // X counts y downwards and the panel upwards: in a view 300 high, window y 40
                    // becomes 260.
                    mouseDown(e.xbutton.x, height() - e.xbutton.y, carbonModifiers(e.xbutton.state));
                    input = true;
                }
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1) {
                    d.buttonHeld = false;
                    mouseUp(e.xbutton.x, height() - e.xbutton.y, carbonModifiers(e.xbutton.state));
                    input = true;
                }
                break;
            case MotionNotify: {
                // This may replace e with a later motion, so position and modifiers are read only
                // after it.
                takeLatestMotion(d.display, e);
                d.pointerX = e.xmotion.x;
                d.pointerY = e.xmotion.y;
                const UInt32 m = carbonModifiers(e.xmotion.state);
                // The event's own state decides between drag and move, so it holds for the moment
                // of the motion.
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
                // A parent can also be told of the destruction of its children, so the destroyed
                // window itself is compared, not just the window that got the event.
                if (e.xdestroywindow.window == d.window)
                    d.destroyed = true;
                break;
            default:
                break;
            }
            // Panel events are finished here and skip the search through the field slots.
            continue;
        }
        // A text field's window.
        for (int slot = 0; slot < kNativeTextFieldSlots; ++slot) {
            FieldWindow& fw = d.fields[slot];
            // Events still queued for a field window that was destroyed match no slot and are
            // dropped.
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
                    // Buttons 4 and 5 are the wheel turning up and down. One notch moves 3 * 12 =
                    // 36 pixels; only the top is limited here, the bottom by paintField during the
                    // redraw.
                    fw.scrollY += e.xbutton.button == Button4 ? -3 * kFieldFontSize : 3 * kFieldFontSize;
                    fw.scrollY = std::max(0.0, fw.scrollY);
                    // Scrolling moves the text, not the cursor.
                    fw.followCursor = false;
                    redrawField(slot);
                } else if (e.xbutton.button == Button1) {
                    cairo_t* cr = cairo_create(fw.surface);
                    // Uses the scroll offsets left by the last paint, so the click is matched to
                    // what is on screen.
                    const std::size_t at = offsetAtPoint(cr, field, fw, e.xbutton.x, e.xbutton.y);
                    cairo_destroy(cr);
                    field.cursor = at;
                    // A Shift-click leaves the anchor alone and so extends the selection; a plain
                    // click collapses it to the cursor.
                    if (!(e.xbutton.state & ShiftMask))
                        field.anchor = at;
                    // Every slot is cleared before this one is set, which keeps at most one field
                    // focused.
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
                takeLatestMotion(d.display, e);
                cairo_t* cr = cairo_create(fw.surface);
                // Only the cursor moves; the anchor stays where the press put it, and the span
                // between them is the selection.
                field.cursor = offsetAtPoint(cr, field, fw, e.xmotion.x, e.xmotion.y);
                cairo_destroy(cr);
                // This also turns followCursor back on, so a drag past the edge scrolls the text
                // along.
                textFieldChanged(slot);
                input = true;
                break;
            }
            case KeyPress: {
                // Index 0 gives the keysym without Shift or Caps Lock, so Control+V still matches
                // XK_v when either is on.
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                TextEditKey key;
                if (((e.xkey.state & ControlMask) && sym == XK_v) || ((e.xkey.state & ShiftMask) && sym == XK_Insert)) {
                    // Pasted text takes the same path as a typed character, only longer. An empty
                    // result is ignored, so a failed paste doesn't replace the selection.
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
            // A window belongs to one slot, so the search ends here.
            break;
        }
    }
    return input;
}
