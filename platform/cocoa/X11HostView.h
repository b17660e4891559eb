#pragma once

// The native view inside a Linux host: a 1010 x 623 child window of the
// host's X11 window, on a display connection of its own (the host's
// connection is not ours to use), with a persistent back buffer (a Cairo
// image the panel draws into, put to the window with XPutImage: the pixels
// are exactly those of the headless view, and Cairo keeps no per-connection
// caches that would outlive an editor).
//
// Everything runs from the host's idle call on the editor's thread:
// hostIdle() pumps the pending X events (mouse to the panel in panel
// coordinates, keys to the focused text field, Expose copied from the back
// buffer), runs the panel's 0.1 s tick when due (at once after input, so a
// drag follows the pointer) and copies the areas the panel invalidated to the
// window. The tick goes on while the window is unmapped; only the copy is
// skipped then (the Expose at the next map brings the buffer on screen).
//
// Popup menus are override-redirect windows drawn with Cairo and run in a
// nested event loop with the pointer grabbed. Text fields are child windows
// drawn with Cairo (a single-line field, or a multi-line editor with a
// scroll bar) and take the keyboard focus when shown. File panels and alerts
// are the desktop's (zenity, kdialog), waited for while the window keeps
// being redrawn; without either, an overlay in the view asks instead.

#include <functional>
#include <memory>
#include <string>

#include "platform/cocoa/NativeHostView.h"

class X11HostView : public NativeHostView {
public:
    // A view in the host's window `parent` (an X11 window id), on a new
    // connection to $DISPLAY. Null, with the reason in error, when the
    // display cannot be opened or parent is not a window.
    static std::unique_ptr<X11HostView> create(unsigned long parent, std::string* error = nullptr);
    ~X11HostView() override;

    void hostIdle() override;
    // Handles the pending X events; true when mouse or key input came.
    bool pumpEvents();
    // Copies the areas drawn since the last copy to the window (when it can
    // be seen); the timer tick and drawRect call it after drawing.
    void present();

    void* display() const;         // Display*
    unsigned long window() const;  // the view's window id
    bool isViewable();
    // The back buffer's pixel at panel (h, v) as 0x00RRGGBB.
    std::uint32_t backBufferPixel(int h, int v);
    // For tests: called with the window id each time a menu or an overlay
    // has been shown and its loop waits for input.
    std::function<void(unsigned long window)> onModalShown;
    // Which overlay answers file panels and alerts: the desktop's tool when
    // installed (the default) or always the view's own overlay.
    void setUseDesktopDialogs(bool use) { useDesktopDialogs_ = use; }

    int runFilePanel(bool save, std::string& path) override;
    bool runAlert(bool withCancel, const std::string& message, const std::string& detail) override;

    struct Impl;

protected:
    CGContextRef drawingContext() override;
    void requestRedraw(const CGRect& r) override;
    int runPopupMenu(int slot) override;
    void textFieldChanged(int slot) override;
    void afterDrawing() override { present(); }

private:
    X11HostView();
    void redrawField(int slot);
    // A press whose release went to another window (the editor was hidden
    // under it) ends where the panel last saw the pointer; true when it did.
    bool endLostPress();
    // The clipboard's text (UTF-8), asked for through window `requestor`;
    // empty when there is none or its owner does not answer.
    std::string clipboardText(unsigned long requestor);
    // The in-view overlay: a message, an optional path field, OK (and Cancel).
    int runOverlay(const std::string& message, const std::string& detail, bool withCancel,
                   std::string* path);

    std::unique_ptr<Impl> impl_;
    bool useDesktopDialogs_ = true;
};
