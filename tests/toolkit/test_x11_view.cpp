// The X11 back end of the native view under a private Xvfb: the demonstration
// panel inside a "host" window made on another connection, as a Linux host
// makes it; pointer and keys come through XTest.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/cocoa/CocoaBridge.h"
#include "platform/cocoa/NativeViewFactory.h"
#include "platform/cocoa/X11HostView.h"
#include "tests/toolkit/demo_panel.h"
#include "tests/toolkit/xvfb_server.h"

namespace {

std::string outputPath(const char* name)
{
    const char* dir = std::getenv("SORVELIN_DEMO_DIR");
    return std::string(dir && *dir ? dir : ".") + "/" + name;
}

// Another application holding text on the clipboard and answering requests
// for it as UTF-8, on a thread and connection of its own.
class ClipboardOwner {
public:
    explicit ClipboardOwner(std::string text) : text_(std::move(text))
    {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner()
    {
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

private:
    void serve()
    {
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        while (!stop_) {
            if (!XPending(display_)) {
                pollfd p{ConnectionNumber(display_), POLLIN, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type != SelectionRequest)
                continue;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = e.xselectionrequest.requestor;
            reply.selection = e.xselectionrequest.selection;
            reply.target = e.xselectionrequest.target;
            reply.time = e.xselectionrequest.time;
            reply.property = None;
            if (e.xselectionrequest.target == utf8) {
                XChangeProperty(display_, reply.requestor, e.xselectionrequest.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
                reply.property = e.xselectionrequest.property;
            }
            XSendEvent(display_, reply.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(display_);
        }
    }

    std::string text_;
    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class X11View : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.running())
            GTEST_SKIP() << server.error();
        host = XOpenDisplay(nullptr);
        ASSERT_NE(host, nullptr);
        hostWindow = XCreateSimpleWindow(host, DefaultRootWindow(host), 20, 30, 1010, 623, 0, 0, 0);
        XSelectInput(host, hostWindow, StructureNotifyMask);
        XMapWindow(host, hostWindow);
        for (XEvent e;;) {
            XNextEvent(host, &e);
            if (e.type == MapNotify)
                break;
        }
        std::string error;
        view = X11HostView::create(hostWindow, &error);
        ASSERT_TRUE(view) << error;
        view->setUseDesktopDialogs(false);
        panel = std::make_unique<TestPanel>();
        panel->showIn(view.get());  // before the controls make their menus and fields
        demo = std::make_unique<DemoPanel>(*panel);
        settle();
    }

    void TearDown() override
    {
        if (panel)
            panel->showIn(nullptr);
        demo.reset();
        panel.reset();
        view.reset();
        if (host) {
            XDestroyWindow(host, hostWindow);
            XCloseDisplay(host);
        }
    }

    // Every request of both connections has reached the server and every
    // event it made is in the view's queue; then one idle call.
    void settle()
    {
        XSync(host, False);
        XSync(static_cast<Display*>(view->display()), False);
        view->hostIdle();
        XSync(static_cast<Display*>(view->display()), False);
    }

    // Pointer at window point (x, y) of the host window.
    void pointerTo(int x, int y)
    {
        XTestFakeMotionEvent(host, DefaultScreen(host), 20 + x, 30 + y, CurrentTime);
        XSync(host, False);
    }
    void button(bool down, unsigned which = 1)
    {
        XTestFakeButtonEvent(host, which, down, CurrentTime);
        XSync(host, False);
    }
    void key(KeySym sym, bool shift = false)
    {
        const KeyCode shiftCode = XKeysymToKeycode(host, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(host, shiftCode, True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(host, sym);
        XTestFakeKeyEvent(host, code, True, CurrentTime);
        XTestFakeKeyEvent(host, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(host, shiftCode, False, CurrentTime);
        XSync(host, False);
    }

    // The host window's pixel as 0xRRGGBB (what the user sees).
    std::uint32_t screenPixel(int x, int y)
    {
        XImage* image = XGetImage(host, hostWindow, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xDEADBEEF;
        const std::uint32_t p = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // Samples (every third pixel both ways) of the window that differ from
    // the headless drawing of the same panel.
    int differencesFromHeadless(std::uint32_t* worst = nullptr)
    {
        TestPanel reference;
        DemoPanel referenceDemo(reference);
        reference.redrawAll();
        reference.view.timerTick();
        XImage* image = XGetImage(host, hostWindow, 0, 0, 1010, 623, AllPlanes, ZPixmap);
        if (!image)
            return -1;
        int differing = 0;
        for (int y = 0; y < 623; y += 3)
            for (int x = 0; x < 1010; x += 3) {
                const std::uint32_t seen = std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
                const std::uint32_t drawn = reference.view.pixel(x, y) & 0xFFFFFF;
                if (seen != drawn) {
                    ++differing;
                    if (worst)
                        *worst = seen;
                }
            }
        XDestroyImage(image);
        return differing;
    }

    // What the screen shows over the host window (menus included).
    bool writeScreenshot(const std::string& path)
    {
        XSync(static_cast<Display*>(view->display()), False);
        XImage* image = XGetImage(host, DefaultRootWindow(host), 20, 30, 1010, 623, AllPlanes, ZPixmap);
        if (!image)
            return false;
        CGContextRef bitmap = CGBitmapContextCreateARGB(1010, 623);
        auto* data = const_cast<std::uint32_t*>(CGBitmapContextGetData(bitmap));
        const size_t stride = CGBitmapContextGetBytesPerRow(bitmap) / 4;
        for (int y = 0; y < 623; ++y)
            for (int x = 0; x < 1010; ++x)
                data[y * stride + x] = 0xFF000000 | (std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        const bool ok = CGBitmapContextWritePNG(bitmap, path.c_str());
        CGContextRelease(bitmap);
        return ok;
    }

    XvfbServer server;
    Display* host = nullptr;
    Window hostWindow = 0;
    std::unique_ptr<X11HostView> view;
    std::unique_ptr<TestPanel> panel;
    std::unique_ptr<DemoPanel> demo;
};

}  // namespace

TEST_F(X11View, ThePanelReachesTheHostWindowAndExposeOnlyCopies)
{
    std::uint32_t worst = 0;
    EXPECT_EQ(differencesFromHeadless(&worst), 0) << std::hex << worst;
    EXPECT_TRUE(writeScreenshot(outputPath("x11-demo-panel.png")));

    // Hidden and shown again: the Expose copies the back buffer, nothing is drawn.
    XUnmapWindow(host, hostWindow);
    settle();
    XMapWindow(host, hostWindow);
    XSync(host, False);
    XSync(static_cast<Display*>(view->display()), False);
    int draws = 0;
    struct CountingClient final : NativeViewClient {
        NativeViewClient* inner;
        int* draws;
        void viewMouseDown(Point p, int c, int s) override { inner->viewMouseDown(p, c, s); }
        void viewMouseDragged(Point p, int c, int s) override { inner->viewMouseDragged(p, c, s); }
        void viewMouseUp(Point p, int c, int s) override { inner->viewMouseUp(p, c, s); }
        void viewMouseMoved(Point p, int c, int s) override { inner->viewMouseMoved(p, c, s); }
        void viewIdle(CGContextRef ctx) override { ++*draws, inner->viewIdle(ctx); }
        void viewDirty(CGRect r) override { ++*draws, inner->viewDirty(r); }
    } counting;
    counting.inner = panel->client;
    counting.draws = &draws;
    view->setClient(&counting);
    view->pumpEvents();
    EXPECT_EQ(draws, 0);
    XSync(host, False);
    EXPECT_EQ(differencesFromHeadless(), 0);
    view->setClient(panel->client);
}

TEST_F(X11View, TheTimerTicksWhileUnmappedAndTheCopyFollowsOnShow)
{
    const eRect* meter = demo->leftMeter->getBounds();
    const int mx = meter->x + meter->width - 10, my = meter->y + meter->height / 2;
    const std::uint32_t before = view->backBufferPixel(mx, my);
    XUnmapWindow(host, hostWindow);
    XSync(host, False);
    EXPECT_FALSE(view->isViewable());
    panel->link.meters[0] = panel->link.meters[1] = 1.0f;
    panel->link.meters[2] = panel->link.meters[3] = 1.0f;
    for (int i = 0; i < 3; ++i)
        view->timerTick();
    // The panel followed the meters into the buffer though nothing is shown.
    EXPECT_NE(view->backBufferPixel(mx, my), before);
    XMapWindow(host, hostWindow);
    settle();
    EXPECT_EQ(screenPixel(mx, my), view->backBufferPixel(mx, my));
}

TEST_F(X11View, PointerDragsMoveTheControlInPanelCoordinates)
{
    const eRect* b = demo->level->getBounds();
    const int x = b->x + b->width / 2;
    const float start = demo->level->getFloatValue();
    // The handle of a value-0.7 slider sits near the top of its travel.
    const int y = b->y + 10 + int((1.0f - start) * (b->height - 20));
    const auto column = [&] {
        std::vector<std::uint32_t> c;
        for (int row = b->y; row < b->y + b->height; ++row)
            c.push_back(screenPixel(x, row));
        return c;
    };
    const std::vector<std::uint32_t> before = column();
    panel->link.sent.clear();
    pointerTo(x, y);
    button(true);
    settle();
    for (int step = 1; step <= 4; ++step) {
        pointerTo(x, y + 10 * step);
        settle();
    }
    button(false);
    settle();
    ASSERT_FALSE(panel->link.sent.empty());
    for (const auto& [id, value] : panel->link.sent)
        EXPECT_EQ(id, 2);
    EXPECT_LT(demo->level->getFloatValue(), start);
    // What the user sees moved with it.
    EXPECT_NE(column(), before);
}

namespace {

// What the panel hears of the pointer: presses, drags, releases and (with
// `moves`) moves as letters, where the drags went and where the last release was.
struct PointerRecording final : NativeViewClient {
    std::string calls;
    std::vector<Point> drags;
    Point up{};
    bool moves = true;
    void viewMouseDown(Point, int, int) override { calls += 'D'; }
    void viewMouseDragged(Point p, int, int) override { calls += 'd', drags.push_back(p); }
    void viewMouseUp(Point p, int, int) override { calls += 'U', up = p; }
    void viewMouseMoved(Point, int, int) override
    {
        if (moves)
            calls += 'm';
    }
    void viewIdle(CGContextRef) override {}
    void viewDirty(CGRect) override {}
};

}  // namespace

// A host that idles rarely hands over several gestures in one idle call. A
// run of motion was merged with the last motion anywhere in the queue, past
// the presses and releases between: the move before the first press became a
// drag to where the second gesture ended, and both gestures' drags were lost.
TEST_F(X11View, GesturesQueuedBetweenIdleCallsArriveInTheirOrder)
{
    PointerRecording recording;
    view->setClient(&recording);
    pointerTo(100, 100);
    button(true);
    pointerTo(100, 110);
    pointerTo(100, 120);
    button(false);
    pointerTo(300, 300);
    button(true);
    pointerTo(320, 300);
    button(false);
    settle();
    view->setClient(panel->client);
    EXPECT_EQ(recording.calls, "mDdUmDdU");
    ASSERT_EQ(recording.drags.size(), 2u);
    EXPECT_EQ(recording.drags[0].v, 120);  // the latest of the first run
    EXPECT_EQ(recording.drags[1].h, 320);
}

// The host hid the editor while the button was down (a shortcut, the window
// manager): the server ends the press's grab and the release goes to another
// window. The panel never heard of it, so a key or an envelope button held on
// the panel stayed held until the editor closed.
TEST_F(X11View, APressWhoseReleaseWentElsewhereEndsAtTheNextIdle)
{
    PointerRecording recording;
    recording.moves = false;
    view->setClient(&recording);
    pointerTo(100, 100);
    button(true);
    pointerTo(100, 120);
    settle();
    XUnmapWindow(host, hostWindow);
    XSync(host, False);
    button(false);
    settle();
    EXPECT_EQ(recording.calls, "DdU");  // let go while hidden
    EXPECT_EQ(recording.up.v, 120);     // where the panel last saw the pointer
    XMapWindow(host, hostWindow);
    settle();
    pointerTo(200, 200);
    settle();
    EXPECT_EQ(recording.calls, "DdU");  // later moves drag nothing

    // A press that is still down is left alone, hidden or not.
    pointerTo(100, 100);
    button(true);
    settle();
    XUnmapWindow(host, hostWindow);
    XSync(host, False);
    settle();
    settle();
    EXPECT_EQ(recording.calls, "DdUD");
    XMapWindow(host, hostWindow);
    XSync(host, False);
    button(false);
    settle();
    EXPECT_EQ(recording.calls, "DdUDU");
    view->setClient(panel->client);
}

TEST_F(X11View, PressesArriveInPanelCoordinatesWithTheirModifiers)
{
    struct Recording final : NativeViewClient {
        struct Press {
            Point p;
            int command, shift;
            UInt32 modifiers;
        };
        std::vector<Press> presses;
        void viewMouseDown(Point p, int c, int s) override
        {
            presses.push_back({p, c, s, GetCurrentEventKeyModifiers()});
        }
        void viewMouseDragged(Point, int, int) override {}
        void viewMouseUp(Point, int, int) override {}
        void viewMouseMoved(Point, int, int) override {}
        void viewIdle(CGContextRef) override {}
        void viewDirty(CGRect) override {}
    } recording;
    view->setClient(&recording);
    const auto pressWith = [&](int x, int y, KeySym modifier) {
        pointerTo(x, y);
        if (modifier)
            XTestFakeKeyEvent(host, XKeysymToKeycode(host, modifier), True, CurrentTime);
        button(true);
        button(false);
        if (modifier)
            XTestFakeKeyEvent(host, XKeysymToKeycode(host, modifier), False, CurrentTime);
        settle();
    };
    pressWith(0, 0, 0);
    pressWith(1009, 622, XK_Shift_L);
    pressWith(500, 300, XK_Super_L);
    pressWith(10, 20, XK_Control_L);
    view->setClient(panel->client);
    ASSERT_EQ(recording.presses.size(), 4u);
    EXPECT_EQ(recording.presses[0].p.h, 0);
    EXPECT_EQ(recording.presses[0].p.v, 0);
    EXPECT_EQ(recording.presses[1].p.h, 1009);
    EXPECT_EQ(recording.presses[1].p.v, 622);
    EXPECT_EQ(recording.presses[1].shift, 1);
    EXPECT_EQ(recording.presses[1].command, 0);
    EXPECT_EQ(recording.presses[2].command, 1);  // Super stands for Command
    EXPECT_EQ(recording.presses[2].p.v, 300);
    // Control is not a flag of the call; the toolkit reads it itself.
    EXPECT_EQ(recording.presses[3].command + recording.presses[3].shift, 0);
    EXPECT_TRUE(recording.presses[3].modifiers & controlKey);
}

TEST_F(X11View, PopupMenusChooseByPointerOrKeysAndCancelWithEscape)
{
    const eRect* b = demo->menu->getBounds();
    int modalCalls = 0;
    // Choose "Studio" (index 2) with the pointer.
    view->onModalShown = [&](unsigned long menuWindow) {
        ++modalCalls;
        XWindowAttributes a;
        XGetWindowAttributes(host, Window(menuWindow), &a);
        Window child;
        int rx, ry;
        XTranslateCoordinates(host, Window(menuWindow), DefaultRootWindow(host), 0, 0, &rx, &ry, &child);
        button(false);  // the release of the opening press keeps the menu open
        XTestFakeMotionEvent(host, DefaultScreen(host), rx + 30, ry + 3 + 2 * 20 + 10, CurrentTime);
        XSync(host, False);
        writeScreenshot(outputPath("x11-menu.png"));
        button(true);
        button(false);
    };
    pointerTo(b->x + 10, b->y + 10);
    button(true);
    settle();
    EXPECT_EQ(modalCalls, 1);
    EXPECT_EQ(demo->menu->getSelected(), 2);

    // Keys: Down twice from nothing highlighted lands on index 1, Return takes it.
    view->onModalShown = [&](unsigned long) {
        button(false);
        key(XK_Down);
        key(XK_Down);
        key(XK_Return);
    };
    pointerTo(b->x + 10, b->y + 10);
    button(true);
    settle();
    EXPECT_EQ(demo->menu->getSelected(), 1);

    // Escape: no choice.
    view->onModalShown = [&](unsigned long) {
        button(false);
        key(XK_Escape);
    };
    pointerTo(b->x + 10, b->y + 10);
    button(true);
    settle();
    EXPECT_EQ(demo->menu->getSelected(), 1);
    EXPECT_EQ(modalCalls, 1 + 0);  // the later menus used their own observers
}

TEST_F(X11View, AMenuTallerThanTheScreenScrolls)
{
    struct Target : NativeMenuTarget {
        void itemSelected(int index) override { chosen = index; }
        int chosen = -1;
    } target;
    std::vector<std::string> items;
    for (int i = 0; i < 120; ++i)
        items.push_back(i % 10 == 9 ? "---" : "Item " + std::to_string(i));
    void* v = view->handle();
    const int slot = buildPopupMenu(v, -1, items);
    ASSERT_GE(slot, 3);
    int menuHeight = 0, screenHeight = DisplayHeight(host, DefaultScreen(host));
    view->onModalShown = [&](unsigned long menuWindow) {
        XWindowAttributes a;
        XGetWindowAttributes(host, Window(menuWindow), &a);
        menuHeight = a.height;
        // Far down with the keys: Up from nothing wraps to the last item.
        key(XK_Up);
        key(XK_Return);
    };
    pointerTo(500, 300);
    button(true);
    button(false);
    settle();
    showPopupMenu(&target, v, slot, Point{0, 0});
    EXPECT_EQ(menuHeight, screenHeight);
    EXPECT_EQ(target.chosen, 118);  // 119 is a separator
}

TEST_F(X11View, TextFieldsTakeTheFocusAndTheTyping)
{
    const eRect* b = demo->editor->getBounds();
    pointerTo(b->x + 5, b->y + 5);
    button(true);
    button(false);
    settle();
    const int slot = demo->editor->getFieldSlot();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(view->focusedTextField(), slot);
    // Typed in X: select all, then a new name with a Latin-1 character.
    XTestFakeKeyEvent(host, XKeysymToKeycode(host, XK_Control_L), True, CurrentTime);
    key(XK_a);
    XTestFakeKeyEvent(host, XKeysymToKeycode(host, XK_Control_L), False, CurrentTime);
    key(XK_B, true);
    key(XK_o);
    key(XK_w);
    settle();
    // And a key the host forwards instead (effEditKeyDown).
    EXPECT_TRUE(view->hostKeyDown(0xE9, 0, 0));
    EXPECT_STREQ(getTextNSTextField(view->handle(), slot), "Bow\x8E");

    // Pasted from another application: what has no Mac Roman form stays out.
    {
        ClipboardOwner owner("-Lead \xE6\x97\xA5\xE2\x80\xA2");
        XTestFakeKeyEvent(host, XKeysymToKeycode(host, XK_Control_L), True, CurrentTime);
        key(XK_v);
        XTestFakeKeyEvent(host, XKeysymToKeycode(host, XK_Control_L), False, CurrentTime);
        settle();
    }
    EXPECT_STREQ(getTextNSTextField(view->handle(), slot), "Bow\x8E-Lead \xA5");
    writeScreenshot(outputPath("x11-text-field.png"));

    // A multi-line field wraps and takes Return as a line break.
    const CGRect tall = CGRectMake(600, 100, 200, 140);
    std::string longText = "Line one";
    for (int i = 0; i < 12; ++i)
        longText += " and a few more words to wrap";
    const int notes = buildNSTextField(view->handle(), -1, longText.c_str(), tall);
    showNSTextField(true, view->handle(), notes, tall);
    settle();
    key(XK_Return);
    key(XK_x);
    settle();
    EXPECT_EQ(std::string(getTextNSTextField(view->handle(), notes)), longText + "\nx");
    writeScreenshot(outputPath("x11-notes-field.png"));
    showNSTextField(false, view->handle(), notes, tall);
    settle();
}

// Keyboard layouts send some characters as keysyms from before Unicode
// keysyms (the euro sign on Alt Gr+E of a German keyboard, the French œ, the
// dashes and quotes of typographic layouts); a field took none of them.
TEST_F(X11View, LegacyKeysymsTypeTheirMacRomanCharacters)
{
    // A key of the server's map that sends nothing yet, given each keysym in turn.
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(host, &first, &last);
    KeySym* map = XGetKeyboardMapping(host, KeyCode(first), last - first + 1, &perCode);
    KeyCode spare = 0;
    for (int code = last; code >= first && !spare; --code)
        if (map[(code - first) * perCode] == NoSymbol)
            spare = KeyCode(code);
    XFree(map);
    ASSERT_NE(spare, 0);

    const eRect* b = demo->editor->getBounds();
    pointerTo(b->x + 5, b->y + 5);
    button(true);
    button(false);
    settle();
    const int slot = demo->editor->getFieldSlot();
    ASSERT_EQ(view->focusedTextField(), slot);
    XTestFakeKeyEvent(host, XKeysymToKeycode(host, XK_Control_L), True, CurrentTime);
    key(XK_a);
    XTestFakeKeyEvent(host, XKeysymToKeycode(host, XK_Control_L), False, CurrentTime);
    key(XK_x);
    struct Case {
        KeySym sym;
        const char* macRoman;  // what the field adds
    };
    const Case cases[] = {
        {0x20ac, "\xDB"},  // EuroSign
        {0x13bd, "\xCF"},  // oe
        {0x0aaa, "\xD0"},  // endash
        {0x0aae, "\xC9"},  // ellipsis
        {0x0ad2, "\xD2"},  // leftdoublequotemark
        {0x0ac9, "\xAA"},  // trademark
        {0x08bd, "\xAD"},  // notequal
        {0x07e1, ""},      // Greek_alpha: no Mac Roman form
    };
    std::string expected = "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sym);
        KeySym sym = c.sym;
        XChangeKeyboardMapping(host, spare, 1, &sym, 1);
        XSync(host, False);
        settle();
        XTestFakeKeyEvent(host, spare, True, CurrentTime);
        XTestFakeKeyEvent(host, spare, False, CurrentTime);
        XSync(host, False);
        settle();
        expected += c.macRoman;
        EXPECT_EQ(std::string(getTextNSTextField(view->handle(), slot)), expected);
    }
}

TEST_F(X11View, WithoutADesktopToolTheViewAsksItself)
{
    view->onModalShown = [&](unsigned long) {
        writeScreenshot(outputPath("x11-alert-overlay.png"));
        key(XK_Return);
    };
    EXPECT_TRUE(getOKCancelForMessage("Replace the patch?",
                                      "The patch of that name in this group is replaced by the one on the panel; "
                                      "the old one cannot be brought back."));
    view->onModalShown = [&](unsigned long) { key(XK_Escape); };
    EXPECT_FALSE(getOKCancelForMessage("Replace the patch?", ""));

    // The path field: typed, then OK.
    view->onModalShown = [&](unsigned long) {
        writeScreenshot(outputPath("x11-path-overlay.png"));
        key(XK_slash);
        key(XK_t);
        key(XK_m);
        key(XK_p);
        key(XK_Return);
    };
    char path[6];
    std::memset(path, '#', sizeof path);
    EXPECT_EQ(getSaveFilename(path, sizeof path), 1);
    EXPECT_STREQ(path, "/tmp");
    // Cancelled: untouched.
    std::memset(path, '#', sizeof path);
    view->onModalShown = [&](unsigned long) { key(XK_Escape); };
    EXPECT_EQ(getImportFilename(path, sizeof path), 0);
    EXPECT_EQ(path[0], '#');
}

// A desktop tool that could not be run, or that died before answering, read
// as Cancel: Export or Import did nothing at all, and a notice such as "could
// not be written" was never seen. The view then asks with its own overlay.
TEST_F(X11View, ABrokenDesktopToolLeavesTheAskingToTheView)
{
    const struct {
        const char* what;
        const char* script;
        bool overlay;  // whether the view asks (and is answered OK / "/t")
    } cases[] = {
        {"dies", "#!/bin/sh\nkill -SEGV $$\n", true},
        {"cannot run", "#!/no/such/interpreter\n", true},
        {"cancelled by the user", "#!/bin/sh\nexit 1\n", false},
    };
    view->setUseDesktopDialogs(true);
    char pattern[] = "/tmp/sorvelin-broken-tool-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const char* oldPathVariable = std::getenv("PATH");
    const std::string oldPath = oldPathVariable ? oldPathVariable : "";
    ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    ::unsetenv("SORVELIN_DIALOG_TOOL");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir + "/zenity") << c.script;
        ::chmod((dir + "/zenity").c_str(), 0755);
        int overlays = 0;
        view->onModalShown = [&](unsigned long) {
            ++overlays;
            key(XK_Return);
        };
        EXPECT_EQ(getOKCancelForMessage("Replace the patch?", ""), c.overlay);
        view->onModalShown = [&](unsigned long) {
            ++overlays;
            key(XK_slash);
            key(XK_t);
            key(XK_Return);
        };
        char path[8] = "#######";
        EXPECT_EQ(getImportFilename(path, sizeof path), c.overlay ? 1 : 0);
        EXPECT_STREQ(path, c.overlay ? "/t" : "#######");
        EXPECT_EQ(overlays, c.overlay ? 2 : 0);
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(dir);
}

// The overlay drew its message on one line: a question longer than the
// overlay's width ran past its edge and could not be read to its end.
TEST_F(X11View, TheOverlayWrapsALongMessage)
{
    int darkInSecondLine = -1;
    view->onModalShown = [&](unsigned long window) {
        XSync(static_cast<Display*>(view->display()), False);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(host, window, &a));
        // The band of a second message line (baseline 41); empty when there is none.
        XImage* image = XGetImage(host, window, 0, 29, unsigned(a.width), 16, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        darkInSecondLine = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 2; x < a.width - 2; ++x)  // inside the border
                if ((XGetPixel(image, x, y) & 0xFF) < 0x80)
                    ++darkInSecondLine;
        XDestroyImage(image);
        key(XK_Escape);
    };
    EXPECT_FALSE(getOKCancelForMessage("Are you sure you want to delete 2 Patches from Category Evening Pads of "
                                       "Group Studio Favourites? Patch 'Warm Strings' is locked.",
                                       ""));
    EXPECT_GT(darkInSecondLine, 0);
}

TEST_F(X11View, HidingTheEditorEndsAnOpenMenuOrOverlay)
{
    // Nobody can answer a menu or an overlay the host hid: the menu chooses
    // nothing, the overlay counts as Cancel.
    const auto hideEditor = [&] {
        XUnmapWindow(host, hostWindow);
        XSync(host, False);
    };
    const eRect* b = demo->menu->getBounds();
    const int selected = demo->menu->getSelected();
    int menus = 0;
    view->onModalShown = [&](unsigned long) {
        ++menus;
        button(false);
        hideEditor();
    };
    pointerTo(b->x + 10, b->y + 10);
    button(true);
    settle();
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(demo->menu->getSelected(), selected);

    XMapWindow(host, hostWindow);
    settle();
    view->onModalShown = [&](unsigned long) { hideEditor(); };
    EXPECT_FALSE(getOKCancelForMessage("Replace the patch?", ""));
    char path[6] = "#####";
    EXPECT_EQ(getSaveFilename(path, sizeof path), 0);
    EXPECT_STREQ(path, "#####");
}

namespace {

// The host's window for an editor, of the panel's size, mapped.
Window mapHostWindow(Display* host)
{
    const Window parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 1010, 623, 0, 0, 0);
    XMapWindow(host, parent);
    XSync(host, False);
    return parent;
}

}  // namespace

TEST(X11ViewLifetime, ReopensAndSurvivesAHostThatDestroyedItsWindowFirst)
{
    XvfbServer server;
    if (!server.running())
        GTEST_SKIP() << server.error();
    Display* host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    const Window parent = mapHostWindow(host);
    TestPanel panel;
    DemoPanel demo(panel);
    for (int i = 0; i < 20; ++i) {
        auto view = X11HostView::create(parent);
        ASSERT_TRUE(view);
        panel.showIn(view.get());
        view->hostIdle();
        view->hostIdle();
        panel.showIn(nullptr);
    }
    // No window to live in: refused.
    std::string error;
    EXPECT_FALSE(X11HostView::create(0, &error));
    EXPECT_FALSE(error.empty());
    // The editor's factory: the host's handle is the X window id.
    auto made = makeNativeHostView(reinterpret_cast<void*>(std::uintptr_t(parent)));
    ASSERT_NE(dynamic_cast<X11HostView*>(made.get()), nullptr);
    made.reset();
    EXPECT_NE(dynamic_cast<HeadlessHostView*>(makeNativeHostView(nullptr).get()), nullptr);
    error.clear();
    EXPECT_EQ(makeNativeHostView(reinterpret_cast<void*>(std::uintptr_t(0x7FFFFFF)), &error), nullptr);
    EXPECT_FALSE(error.empty());

    auto view = X11HostView::create(parent);
    ASSERT_TRUE(view);
    panel.showIn(view.get());
    view->hostIdle();
    XDestroyWindow(host, parent);  // the host's window goes first
    XSync(host, False);
    view->hostIdle();
    view->timerTick();
    panel.showIn(nullptr);
    view.reset();
    XCloseDisplay(host);
}

namespace {

int hostErrors = 0;
int hostErrorHandler(Display*, XErrorEvent*)
{
    ++hostErrors;
    return 0;
}

}  // namespace

TEST(X11ViewLifetime, TheHostGetsItsErrorHandlerBackWhenTheLastViewCloses)
{
    // The handler is process-wide; one left pointing into this library
    // would be called in unloaded code once the host removed the plug-in.
    XvfbServer server;
    if (!server.running())
        GTEST_SKIP() << server.error();
    Display* host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    const Window parent = mapHostWindow(host);
    const XErrorHandler before = XSetErrorHandler(hostErrorHandler);
    const auto hostError = [&] {
        XUnmapWindow(host, Window(0x7FFFFFF));  // no such window
        XSync(host, False);
    };
    for (int round = 0; round < 2; ++round) {
        hostErrors = 0;
        {
            // Two editors at once; the first to close leaves the other's
            // errors handled, and the host's errors always reach the host.
            auto first = X11HostView::create(parent);
            auto second = X11HostView::create(parent);
            ASSERT_TRUE(first && second);
            hostError();
            EXPECT_EQ(hostErrors, 1);
            first.reset();
            XUnmapWindow(static_cast<Display*>(second->display()), Window(0x7FFFFFF));
            XSync(static_cast<Display*>(second->display()), False);  // ignored, not the host's
            EXPECT_EQ(hostErrors, 1);
        }
        const XErrorHandler now = XSetErrorHandler(hostErrorHandler);
        EXPECT_EQ(now, &hostErrorHandler) << "round " << round;
        hostError();
        EXPECT_EQ(hostErrors, 2);
    }
    XSetErrorHandler(before);
    XDestroyWindow(host, parent);
    XCloseDisplay(host);
}
