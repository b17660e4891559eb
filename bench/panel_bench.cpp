// The editor's cost: opening it (the open call and the first full redraw, in
// CPU time of the calling thread) the first time in the process, for a second
// instance and again after a close; a full redraw of the 1010 x 623 panel
// (what a host's expose costs) and one idle step while the level, load and
// MIDI meters move (what every 0.1 s tick costs with audio playing). A host
// may show several editors at once, so the idle step must stay well under
// a millisecond. Goals: a first open within 60 ms of CPU, a reopen within 15.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CAUGui/CAUGuiGraphic.h"
#include "VSTSpecific/Sorvelin_VSTEdit.h"
#include "VSTSpecific/Sorvelin_Window.h"
#include "VSTSpecific/Sorvelin_VSTView.h"
#include "platform/cocoa/HeadlessHostView.h"

namespace {

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The plug-in with a hand on its meter block, as the render loop writes it.
class MeteredPlugin : public Sorvelin_VSTEdit {
public:
    using Sorvelin_VSTEdit::Sorvelin_VSTEdit;
    void setMeter(int slot, float value) { internalParams.slot[slot] = value; }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU milliseconds of an editor open as a host sees it: the open call and
// the first full redraw the window system asks for.
double openCpuMs(AEffect* effect, Sorvelin_VSTEdit& plugin)
{
    const double t0 = threadCpuMs();
    effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0);
    auto* window = static_cast<Sorvelin_Window*>(plugin.getEditor());
    auto* view = dynamic_cast<HeadlessHostView*>(window->getView()->nativeView());
    view->drawRect(CGRectMake(0, 0, 1010, 623));
    const double spent = threadCpuMs() - t0;
    view->clearDamage();
    return spent;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const bool help = std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h";
        std::fputs("usage: panel_bench\n"
                   "Times opening the editor (CPU: first, again, in a second instance), a full\n"
                   "redraw of the front panel and an idle step with the meters moving (headless\n"
                   "view), in milliseconds; takes no options.\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    char pattern[] = "/tmp/sorvelin-panel-bench-XXXXXX";
    const std::string data = std::string(::mkdtemp(pattern)) + "/";
    ::setenv("SORVELIN_DATA_DIR", data.c_str(), 1);
    if (!::getenv("SORVELIN_RESOURCES_DIR"))
        ::setenv("SORVELIN_RESOURCES_DIR", SORVELIN_PANEL_RESOURCES, 1);
    std::FILE* silenced = std::freopen("/dev/null", "w", stdout);  // the editor's diagnostics
    (void)silenced;
    std::vector<double> redraw, idle, reopen;
    double firstOpen = 0, secondInstanceOpen = 0;
    unsigned long firstDecodes = 0, laterDecodes = 0;
    {
        MeteredPlugin first(quietHost), second(quietHost);
        firstOpen = openCpuMs(first.getAeffect(), first);
        firstDecodes = CAUGuiGraphic::decodeCount();
        secondInstanceOpen = openCpuMs(second.getAeffect(), second);
        second.getAeffect()->dispatcher(second.getAeffect(), effEditClose, 0, 0, nullptr, 0);
        for (int i = 0; i < 20; ++i) {
            first.getAeffect()->dispatcher(first.getAeffect(), effEditClose, 0, 0, nullptr, 0);
            reopen.push_back(openCpuMs(first.getAeffect(), first));
        }
        first.getAeffect()->dispatcher(first.getAeffect(), effEditClose, 0, 0, nullptr, 0);
        laterDecodes = CAUGuiGraphic::decodeCount() - firstDecodes;
    }
    {
        MeteredPlugin plugin(quietHost);
        AEffect* effect = plugin.getAeffect();
        effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0);
        auto* window = static_cast<Sorvelin_Window*>(plugin.getEditor());
        auto* view = dynamic_cast<HeadlessHostView*>(window->getView()->nativeView());
        using Clock = std::chrono::steady_clock;
        for (int i = 0; i < 60; ++i) {
            const auto t0 = Clock::now();
            view->drawRect(CGRectMake(0, 0, 1010, 623));
            redraw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            view->clearDamage();
        }
        // Meters moving as with audio playing: levels, render time and the MIDI light.
        for (int i = 0; i < 2000; ++i) {
            const float phase = float(i) * 0.37f;
            plugin.setMeter(0, 512.0f * (0.5f + 0.5f * std::sin(phase)) * 0.1f);
            plugin.setMeter(1, 512.0f * (0.5f + 0.5f * std::cos(phase)) * 0.1f);
            plugin.setMeter(2, 2000.0f + 1500.0f * std::sin(phase * 0.5f));
            plugin.setMeter(3, 512.0f);
            plugin.setMeter(4, float(i & 1));
            const auto t0 = Clock::now();
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            view->clearDamage();
        }
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    std::fprintf(stderr, "editor open, first in process: %.1f ms CPU (goal 60), %lu PNG files decoded\n", firstOpen,
                 firstDecodes);
    std::fprintf(stderr, "PNG files decoded by the second instance and 20 reopenings: %lu\n", laterDecodes);
    std::fprintf(stderr, "editor open, second instance:  %.1f ms CPU\n", secondInstanceOpen);
    std::fprintf(stderr, "editor reopen:               median %.1f ms CPU, worst %.1f ms (%zu runs; goal 15)\n",
                 median(reopen), *std::max_element(reopen.begin(), reopen.end()), reopen.size());
    std::fprintf(stderr, "full panel redraw:           median %.3f ms, worst %.3f ms (%zu runs)\n", median(redraw),
                 *std::max_element(redraw.begin(), redraw.end()), redraw.size());
    std::fprintf(stderr, "idle step, meters moving:    median %.3f ms, worst %.3f ms (%zu runs)\n", median(idle),
                 *std::max_element(idle.begin(), idle.end()), idle.size());
    std::fprintf(stderr, "panel_bench: first_open_cpu_ms=%.1f reopen_cpu_ms=%.1f redraw_ms=%.3f idle_ms=%.3f\n",
                 firstOpen, median(reopen), median(redraw), median(idle));
    return 0;
}
