/*
 * Keeps the panel's text fields and popup menus in fixed slot arrays and turns native mouse, key,
 * timer and draw events into calls on the client. Field text is held as UTF-8 and converted where
 * the panel hands it in or reads it back as Mac Roman. A change to a field ends in
 * textFieldChanged; showing a menu, asking for a redraw and getting the drawing context go through
 * virtual functions that a subclass overrides. One pointer shared by the views names the one that
 * file panels and alerts belong to.
 */
#include "platform/cocoa/NativeHostView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/cocoa/DesktopDialogs.h"
#include "platform/corefoundation/MacRoman.h"

namespace {

enum MouseKind { kDown, kDragged, kUp, kMoved };

short toShort(double v)
{
    // NaN and infinity have no short value and become 0; finite values lose their fraction and are
    // limited before the cast, since casting a double outside the range of short is undefined.
    // 40000.7 gives 32767 and -0.5 gives 0.
    if (!std::isfinite(v))
        return 0;
    return short(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

// Returned by reference for slots out of range, so textField() and menu() have something to refer
// to that outlives the call.
const NativeTextField kNoTextField{};
const NativeMenu kNoMenu{};

// The view last pressed in (see modalOwner()).
std::atomic<NativeHostView*> lastPressedView{nullptr};

}  // namespace

NativeHostView::NativeHostView(int width, int height) : width_(width), height_(height)
{
    NativeHostView* none = nullptr;
    // Only the first view takes the empty place; one built later does not displace it until it is
    // pressed in.
    lastPressedView.compare_exchange_strong(none, this);
}

NativeHostView::~NativeHostView()
{
    NativeHostView* self = this;
    // Clears the pointer only if it still names this view, so that closing one view leaves
    // another's claim alone and no pointer to a destroyed view stays behind.
    lastPressedView.compare_exchange_strong(self, nullptr);
}

NativeHostView* NativeHostView::modalOwner()
{
    return lastPressedView.load();
}

void NativeHostView::invalidateRect(const CGRect& r)
{
    // drawing_ is set only while drawRect runs viewDirty, so requests the client makes from there
    // are dropped instead of asking for yet another redraw.
    if (!drawing_)
        requestRedraw(r);
}

int NativeHostView::buildTextField(int slot, const char* macRomanText, CGRect frame)
{
    if (slot == -1) {
        for (int i = 0; i < kNativeTextFieldSlots; ++i) {
            if (textFields_[i].kind == NativeTextField::kEmpty) {
                slot = i;
                break;
            }
        }
        if (slot == -1)
            return -1;
        NativeTextField& field = textFields_[slot];
        // Setting the kind is what marks the slot as taken. A height of exactly 50 still gives a
        // single line.
        field.kind = frame.size.height > 50 ? NativeTextField::kMultiLine : NativeTextField::kSingleLine;
        field.frame = frame;
        field.shown = false;
        field.focused = false;
    } else if (slot < 0 || slot >= kNativeTextFieldSlots) {
        return slot;
    } else if (textFields_[slot].kind == NativeTextField::kEmpty) {
        return slot;
    }
    textFields_[slot].text = macRomanToUtf8(macRomanText ? macRomanText : "");
    // Cursor and anchor are byte offsets into the UTF-8 text; the old ones could lie beyond the
    // end of the new text, so both move to its end, with nothing selected.
    textFields_[slot].cursor = textFields_[slot].anchor = textFields_[slot].text.size();
    textFieldChanged(slot);
    return slot;
}

void NativeHostView::showTextField(bool show, int slot, CGRect frame)
{
    if (slot < 0 || slot >= kNativeTextFieldSlots || textFields_[slot].kind == NativeTextField::kEmpty)
        return;
    NativeTextField& field = textFields_[slot];
    if (show) {
        // Focus is taken from all fields first, so at most one has it and focusedTextField() has a
        // single answer.
        for (auto& other : textFields_)
            other.focused = false;
        field.frame = frame;
        field.shown = true;
        field.focused = true;
        field.cursor = field.anchor = field.text.size();
    } else {
        // The text stays in the slot, so a hidden field can still be read.
        field.focused = false;
        field.shown = false;
    }
    textFieldChanged(slot);
}

bool NativeHostView::readTextField(int slot, std::string& macRomanOut, bool* exact) const
{
    if (slot < 0 || slot >= kNativeTextFieldSlots || textFields_[slot].kind == NativeTextField::kEmpty)
        return false;
    const bool whole = utf8ToMacRoman(textFields_[slot].text, macRomanOut);
    if (exact)
        *exact = whole;
    return true;
}

int NativeHostView::buildPopupMenu(int slot, const std::vector<std::string>& macRomanItems)
{
    if (slot == -1) {
        // The search starts above the lowest slots, which a caller gets only by naming them.
        for (int i = kFirstRequestedMenuSlot; i < kNativeMenuSlots; ++i) {
            if (!menus_[i].used) {
                slot = i;
                break;
            }
        }
        if (slot == -1)
            return -1;
    } else if (slot < 0 || slot >= kNativeMenuSlots) {
        return -1;
    }
    // The menu is built afresh and then replaces the slot's old one, check marks included. The
    // three lists grow together, so one index serves them all; in "A", "---", "B" the last item is
    // number 2.
    NativeMenu menu;
    menu.used = true;
    for (const std::string& item : macRomanItems) {
        menu.titles.push_back(macRomanToUtf8(item));
        menu.separator.push_back(item.rfind("---", 0) == 0);
        menu.checked.push_back(false);
    }
    menus_[slot] = std::move(menu);
    return slot;
}

void NativeHostView::showPopupMenu(NativeMenuTarget* target, int slot)
{
    if (!target || slot < 0 || slot >= kNativeMenuSlots || !menus_[slot].used)
        return;
    const int choice = runPopupMenu(slot);
    // The menu may be rebuilt or replaced by the choice's handler, so look at
    // it only before calling out.
    const NativeMenu& menu = menus_[slot];
    // Covers a menu closed without a choice (-1), an index beyond the items and a separator; none
    // of them reaches the target.
    if (choice < 0 || choice >= int(menu.titles.size()) || menu.separator[choice])
        return;
    target->itemSelected(choice);
}

void NativeHostView::setPopupMenuItemState(int slot, int item, bool on)
{
    if (slot < 0 || slot >= kNativeMenuSlots)
        return;
    NativeMenu& menu = menus_[slot];
    if (item >= 0 && item < int(menu.checked.size()))
        menu.checked[item] = on;
}

Point NativeHostView::panelPoint(double x, double y) const
{
    // Native y grows upwards and panel v downwards: in a view 623 high, x 10.9 and y 600.5 become
    // h 10 and v 22.
    return Point{toShort(height_ - y), toShort(x)};
}

void NativeHostView::deliverMouse(int kind, double x, double y, UInt32 modifiers)
{
    // Stored before the client is called, so a handler that asks for the current modifiers sees
    // those of this event. It happens without a client as well.
    SetCurrentEventKeyModifiers(modifiers);
    if (!client_)
        return;
    const Point p = panelPoint(x, y);
    const int command = (modifiers & cmdKey) ? 1 : 0;
    const int shift = (modifiers & shiftKey) ? 1 : 0;
    switch (kind) {
    case kDown:
        client_->viewMouseDown(p, command, shift);
        break;
    case kDragged:
        client_->viewMouseDragged(p, command, shift);
        break;
    case kUp:
        client_->viewMouseUp(p, command, shift);
        break;
    default:
        client_->viewMouseMoved(p, command, shift);
        break;
    }
}

void NativeHostView::mouseDown(double x, double y, UInt32 modifiers)
{
    // Set before delivery, because the press handler itself may open a file panel or an alert,
    // which must find this view as its owner.
    lastPressedView.store(this);
    deliverMouse(kDown, x, y, modifiers);
}

void NativeHostView::mouseDragged(double x, double y, UInt32 modifiers)
{
    deliverMouse(kDragged, x, y, modifiers);
}

void NativeHostView::mouseUp(double x, double y, UInt32 modifiers)
{
    deliverMouse(kUp, x, y, modifiers);
}

void NativeHostView::mouseMoved(double x, double y, UInt32 modifiers)
{
    deliverMouse(kMoved, x, y, modifiers);
}

void NativeHostView::timerTick()
{
    if (client_)
        client_->viewIdle(drawingContext());
    // Runs on each tick, with or without a client.
    afterDrawing();
}

void NativeHostView::drawRect(CGRect dirty)
{
    if (!client_)
        return;
    drawing_ = true;
    client_->viewDirty(dirty);
    drawing_ = false;
    // drawing_ is already off here, so redraw requests made from viewIdle do get through.
    client_->viewIdle(drawingContext());
    afterDrawing();
}

void NativeHostView::typeIntoTextField(int slot, std::string_view utf8)
{
    if (slot < 0 || slot >= kNativeTextFieldSlots || textFields_[slot].kind == NativeTextField::kEmpty)
        return;
    NativeTextField& field = textFields_[slot];
    // Bytes that are not valid UTF-8 empty the field, which keeps the stored text valid.
    // Characters without a Mac Roman form are kept here, unlike in keyIntoFocusedField;
    // readTextField then reports them through exact.
    field.text = isValidUtf8(utf8) ? std::string(utf8) : std::string();
    field.cursor = field.anchor = field.text.size();
    textFieldChanged(slot);
}

bool NativeHostView::keyIntoFocusedField(const TextEditKey& key)
{
    const int slot = focusedTextField();
    if (slot < 0)
        return false;
    NativeTextField& field = textFields_[slot];
    // The key is applied to a copy, and the field takes over text, cursor and anchor together only
    // when the key was accepted.
    TextEditState state{field.text, field.cursor, field.anchor};
    // The panel reads the text as Mac Roman: a character without a Mac Roman
    // form would come back as '?', so it is not taken in the first place.
    TextEditKey accepted = key;
    if (key.special == TextEditKey::kNone) {
        accepted.text.clear();
        for (std::size_t i = 0; i < key.text.size();) {
            const std::size_t next = nextCharacter(key.text, i);
            const std::string_view ch(key.text.data() + i, next - i);
            std::string roman;
            if (utf8ToMacRoman(ch, roman))
                accepted.text.append(ch);
            // next is the byte offset after the whole character, so a two-byte "é" is tested and
            // kept or dropped as one.
            i = next;
        }
    }
    if (!applyTextEditKey(state, accepted, field.kind == NativeTextField::kMultiLine))
        return false;
    field.text = std::move(state.text);
    field.cursor = state.cursor;
    field.anchor = state.anchor;
    textFieldChanged(slot);
    return true;
}

bool NativeHostView::hostKeyDown(int character, unsigned char virtualKey, unsigned char modifiers)
{
    TextEditKey key;
    // False tells the caller that the key was not used: no field has focus, or the key has no
    // meaning for text editing.
    if (focusedTextField() < 0 || !textEditKeyFromVst(character, virtualKey, modifiers, key))
        return false;
    return keyIntoFocusedField(key);
}

int NativeHostView::runFilePanel(bool save, std::string& path)
{
    // The empty pump means nothing of the view is called while this thread waits for the dialog to
    // end.
    return runDesktopFilePanel(save ? FilePanelKind::kSave : FilePanelKind::kOpen, path, {});
}

bool NativeHostView::runAlert(bool withCancel, const std::string& message, const std::string& detail)
{
    return runDesktopAlert(withCancel, message, detail, {});
}

const NativeTextField& NativeHostView::textField(int slot) const
{
    return slot >= 0 && slot < kNativeTextFieldSlots ? textFields_[slot] : kNoTextField;
}

const NativeMenu& NativeHostView::menu(int slot) const
{
    return slot >= 0 && slot < kNativeMenuSlots ? menus_[slot] : kNoMenu;
}

int NativeHostView::focusedTextField() const
{
    for (int i = 0; i < kNativeTextFieldSlots; ++i)
        if (textFields_[i].focused)
            return i;
    return -1;
}
