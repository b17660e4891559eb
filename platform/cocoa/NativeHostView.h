#pragma once

// The native view that hosts the panel, as the panel code sees it: it asks
// for redraws, keeps the panel's native text fields (40 slots) and popup
// menus (20 slots, 3 to 19 handed out on request), and turns window-system
// events into panel mouse calls and idle steps on its client.
//
// This class keeps the slots and does the conversions; a back end (the
// headless one here, a window-system one elsewhere) derives from it and
// supplies the drawing surface, the redraw requests and the modal menu.
// Text crosses the panel side as Mac Roman C strings and is kept as UTF-8.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/carbon/Carbon.h"
#include "platform/cocoa/TextFieldEditing.h"
#include "platform/coregraphics/CoreGraphics.h"

constexpr int kPanelViewWidth = 1010;
constexpr int kPanelViewHeight = 623;
constexpr int kNativeTextFieldSlots = 40;
constexpr int kNativeMenuSlots = 20;
constexpr int kFirstRequestedMenuSlot = 3;  // 0..2 belong to the patch menus

// Whoever shows a panel in the view: the editor, through its panel manager.
class NativeViewClient {
public:
    // Points in panel coordinates: v from the top of the view, h from its left.
    virtual void viewMouseDown(Point p, int command, int shift) = 0;
    virtual void viewMouseDragged(Point p, int command, int shift) = 0;
    virtual void viewMouseUp(Point p, int command, int shift) = 0;
    virtual void viewMouseMoved(Point p, int command, int shift) = 0;
    // The periodic step: poll, and draw what is invalid into `context`.
    virtual void viewIdle(CGContextRef context) = 0;
    // The window system wants `dirty` (view coordinates, y up) drawn again.
    virtual void viewDirty(CGRect dirty) = 0;

protected:
    ~NativeViewClient() = default;
};

// A control that pops up a native menu and is told of the chosen item.
class NativeMenuTarget {
public:
    virtual void itemSelected(int index) = 0;

protected:
    ~NativeMenuTarget() = default;
};

struct NativeTextField {
    enum Kind { kEmpty = 0, kSingleLine = 1, kMultiLine = 2 };
    int kind = kEmpty;
    std::string text;  // UTF-8
    CGRect frame{};    // view coordinates
    bool shown = false;
    bool focused = false;
    std::size_t cursor = 0;  // byte offsets into text
    std::size_t anchor = 0;
};

struct NativeMenu {
    bool used = false;
    std::vector<std::string> titles;  // UTF-8; separators keep their "---" text
    std::vector<bool> separator;
    std::vector<bool> checked;
};

class NativeHostView {
public:
    explicit NativeHostView(int width = kPanelViewWidth, int height = kPanelViewHeight);
    virtual ~NativeHostView();
    NativeHostView(const NativeHostView&) = delete;
    NativeHostView& operator=(const NativeHostView&) = delete;

    // The handle the panel keeps as its native view (CAUGuiMan::setCocoaWindow).
    void* handle() { return static_cast<NativeHostView*>(this); }
    static NativeHostView* fromHandle(void* handle) { return static_cast<NativeHostView*>(handle); }

    void setClient(NativeViewClient* client) { client_ = client; }
    NativeViewClient* client() const { return client_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Bridge operations (see CocoaBridge.h for their contracts).
    void invalidateRect(const CGRect& r);
    int buildTextField(int slot, const char* macRomanText, CGRect frame);
    void showTextField(bool show, int slot, CGRect frame);
    // exact, when given: false when a character had no Mac Roman form.
    bool readTextField(int slot, std::string& macRomanOut, bool* exact = nullptr) const;
    int buildPopupMenu(int slot, const std::vector<std::string>& macRomanItems);
    void showPopupMenu(NativeMenuTarget* target, int slot);
    void setPopupMenuItemState(int slot, int item, bool on);

    // Window-system input, in view coordinates (y up from the bottom edge);
    // modifiers are Carbon bits (cmdKey, shiftKey, controlKey, optionKey).
    void mouseDown(double x, double y, UInt32 modifiers);
    void mouseDragged(double x, double y, UInt32 modifiers);
    void mouseUp(double x, double y, UInt32 modifiers);
    void mouseMoved(double x, double y, UInt32 modifiers);
    // The repeating 0.1 s timer.
    void timerTick();
    // The window system's redraw of `dirty`: the client marks it, then draws.
    void drawRect(CGRect dirty);

    // The host's idle call (effEditIdle), on the editor's thread. A back end
    // with a window system pumps its events and runs the timer when due; by
    // default every call is one timer tick.
    virtual void hostIdle() { timerTick(); }
    // A key the host forwards (effEditKeyDown: character, VST virtual key,
    // VST modifier bits). True when the focused text field used it.
    bool hostKeyDown(int character, unsigned char virtualKey, unsigned char modifiers);
    // An editing key for the focused text field; true when used.
    bool keyIntoFocusedField(const TextEditKey& key);

    // The user typing into a text field (UTF-8).
    void typeIntoTextField(int slot, std::string_view utf8);

    // File panels and alerts (the bridge's getSaveFilename and friends). The
    // path is raw bytes; the result is 1 for OK. Back ends override these to
    // keep their window alive while the panel is up; by default the desktop
    // dialog runs without pumping.
    virtual int runFilePanel(bool save, std::string& path);
    virtual bool runAlert(bool withCancel, const std::string& messageUtf8, const std::string& detailUtf8);

    // The view the user last pressed in: the bridge's file panels and alerts,
    // which are given no view, are shown over it. Null when no view exists.
    static NativeHostView* modalOwner();

    const NativeTextField& textField(int slot) const;  // slot 0..39
    const NativeMenu& menu(int slot) const;            // slot 0..19
    int focusedTextField() const;                      // -1 when none

    // Panel point of a view location: h = x, v = height - y, truncated to 16 bits.
    Point panelPoint(double x, double y) const;

protected:
    virtual CGContextRef drawingContext() = 0;
    // Ask the window system to redraw r (view coordinates).
    virtual void requestRedraw(const CGRect& r) = 0;
    // Run slot's menu modally; the chosen item's index, or -1 when closed.
    virtual int runPopupMenu(int slot) = 0;
    // A field was made, filled, shown, hidden or edited.
    virtual void textFieldChanged(int /*slot*/) {}
    // After the panel drew (timer tick or drawRect): bring the drawing on screen.
    virtual void afterDrawing() {}
    NativeTextField& mutableTextField(int slot) { return textFields_[slot]; }

private:
    void deliverMouse(int kind, double x, double y, UInt32 modifiers);

    int width_;
    int height_;
    NativeViewClient* client_ = nullptr;
    bool drawing_ = false;
    std::array<NativeTextField, kNativeTextFieldSlots> textFields_{};
    std::array<NativeMenu, kNativeMenuSlots> menus_{};
};
