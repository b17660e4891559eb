// x11_view_bench: the X11 native view's cost per host idle call on the
// toolkit's demonstration panel under a private Xvfb, beside the headless
// view's: a full redraw brought on screen, an idle step with the two level
// meters moving (what a host pays per open editor, ten times a second) and
// one with the panel at rest.
//
// usage: x11_view_bench [--rounds N]
// Last line: x11_view_bench: full_ms=F idle_ms=I rest_ms=R headless_full_ms=HF headless_idle_ms=HI

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/cocoa/X11HostView.h"
#include "tests/toolkit/demo_panel.h"
#include "tests/toolkit/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Average ms of `rounds` calls of step, after a few unmeasured ones.
template <typename Step>
double average(int rounds, Step step)
{
    for (int i = 0; i < 3; ++i)
        step(i);
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        step(i);
    return msSince(start) / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (!help && std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        std::fputs("usage: x11_view_bench [--rounds N]\n"
                   "Times the X11 view's full redraw and idle step (meters moving, and at rest) on the toolkit's\n"
                   "demonstration panel under a private Xvfb (N rounds, default 200), beside the\n"
                   "headless view's, in milliseconds.\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }

    XvfbServer server;
    if (!server.running()) {
        std::fprintf(stderr, "x11_view_bench: %s\n", server.error().c_str());
        return 1;
    }
    Display* host = XOpenDisplay(nullptr);
    Window parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 1010, 623, 0, 0, 0);
    XMapWindow(host, parent);
    XSync(host, False);

    TestPanel panel;
    auto view = X11HostView::create(parent);
    if (!view) {
        std::fprintf(stderr, "x11_view_bench: no view\n");
        return 1;
    }
    panel.showIn(view.get());
    DemoPanel demo(panel);
    Display* own = static_cast<Display*>(view->display());
    // Moving meters: a new level every step, as the instrument's output does.
    const auto moveMeters = [&](int i) {
        const float level = 0.2f + 0.6f * float(i % 10) / 10.0f;
        for (int m = 0; m < 4; ++m)
            panel.link.meters[m] = level;
    };

    const double fullMs = average(rounds / 4 + 1, [&](int) {
        view->drawRect(CGRectMake(0, 0, 1010, 623));
        XSync(own, False);  // until the server has the pixels
    });
    const double idleMs = average(rounds, [&](int i) {
        moveMeters(i);
        view->timerTick();
        XSync(own, False);
    });

    // At rest: the meters hold their level, nothing is drawn or put.
    const double restMs = average(rounds, [&](int) {
        view->timerTick();
        XSync(own, False);
    });

    panel.showIn(nullptr);
    const double headlessFullMs = average(rounds / 4 + 1, [&](int) { panel.view.drawRect(CGRectMake(0, 0, 1010, 623)); });
    const double headlessIdleMs = average(rounds, [&](int i) {
        moveMeters(i);
        panel.view.timerTick();
    });

    std::printf("full redraw on screen:        %.3f ms (headless %.3f ms)\n", fullMs, headlessFullMs);
    std::printf("idle step, meters moving:     %.3f ms (headless %.3f ms)\n", idleMs, headlessIdleMs);
    std::printf("idle step, at rest:           %.3f ms\n", restMs);
    std::printf("x11_view_bench: full_ms=%.3f idle_ms=%.3f rest_ms=%.3f headless_full_ms=%.3f headless_idle_ms=%.3f\n",
                fullMs, idleMs, restMs, headlessFullMs, headlessIdleMs);
    view.reset();
    XDestroyWindow(host, parent);
    XCloseDisplay(host);
    return 0;
}
