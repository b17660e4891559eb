// vst-editor-host: opens a VST 2.4 plug-in's editor in a top-level X11
// window as a Linux host does (effEditOpen with our window id, and our
// display pointer as the value argument), runs the idle loop, writes PNG
// screenshots of the window, replays scripted pointer actions through XTest,
// reads parameters back and reopens the editor.
//
//   vst-editor-host PLUGIN.so [--screenshot FILE.png] [--script FILE]
//                   [--reopen N] [--idle-ms MS] [--settle N] [--expect-nonblank]
//
// Script lines (window coordinates, '#' starts a comment):
//   idle N                    N idle calls
//   move X Y | press | release | click X Y
//   drag X1 Y1 X2 Y2 [STEPS]  press, move in steps, release
//   screenshot FILE.png
//   param I                   print parameter I (an index or a parameter name)
//   set-param I VALUE         setParameter from the host
//   remember I                keep parameter I's value for expect-changed
//   expect-changed I          fail unless parameter I differs from the remembered value
//   hold KEYSYM | let-go KEYSYM  a key (a modifier) held down over what follows
//   expect-param I LOW HIGH   fail unless LOW <= parameter I <= HIGH
//   reopen N                  close and open the editor N times
//
// Exit status: 0 success, 1 a failed expectation or error, 3 the plug-in has
// no editor (or its editor does not open).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/editor-driver/editor_driver.h"
#include "tools/vsthost/plugin_instance.h"
#include "tools/vsthost/plugin_library.h"

namespace {

// A VST 2.4 plug-in's editor: effEditOpen with our window id (and our display
// pointer as the value argument), effEditIdle, effEditClose.
class VstEditorTarget final : public EditorTarget {
public:
    explicit VstEditorTarget(vsthost::PluginInstance* plugin) : plugin_(plugin) {}

    bool openEditor(Display* display, Window window) override
    {
        return plugin_->dispatch(effEditOpen, 0, reinterpret_cast<VstIntPtr>(display),
                                 reinterpret_cast<void*>(window)) != 0;
    }
    void closeEditor() override { plugin_->dispatch(effEditClose); }
    void editorIdle() override { plugin_->dispatch(effEditIdle); }
    bool editorSize(int& width, int& height) override
    {
        ERect* rect = nullptr;
        plugin_->dispatch(effEditGetRect, 0, 0, &rect);
        if (!rect)
            return false;
        const int w = rect->right - rect->left, h = rect->bottom - rect->top;
        if (w <= 0 || h <= 0)
            return false;
        width = w;
        height = h;
        return true;
    }
    int numParams() override { return plugin_->numParams(); }
    int findParameter(const std::string& name) override { return plugin_->findParameter(name); }
    std::string parameterName(int index) override { return plugin_->parameterName(index); }
    float getParameter(int index) override { return plugin_->getParameter(index); }
    void setParameter(int index, float value) override { plugin_->setParameter(index, value); }

private:
    vsthost::PluginInstance* plugin_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s PLUGIN.so [--screenshot FILE.png] [--script FILE] [--reopen N] [--idle-ms MS]\n"
                     "       [--settle N] [--expect-nonblank]\n",
                     argv[0]);
        return 1;
    }
    std::string pluginPath = argv[1];
    EditorRunOptions options;
    EditorHost h;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(1);
            }
            return argv[++i];
        };
        if (a == "--screenshot")
            options.screenshotPath = next();
        else if (a == "--script")
            options.scriptPath = next();
        else if (a == "--reopen")
            options.reopen = std::atoi(next().c_str());
        else if (a == "--idle-ms")
            h.idleMs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--settle")
            options.settle = std::max(0, std::atoi(next().c_str()));
        else if (a == "--expect-nonblank")
            options.expectNonBlank = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 1;
        }
    }

    std::string error;
    // Kept mapped after close so that leak reports can name the plug-in.
    auto library = vsthost::PluginLibrary::open(pluginPath, error, true);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", pluginPath.c_str(), error.c_str());
        return 1;
    }
    auto plugin = vsthost::PluginInstance::create(library, error);
    if (!plugin) {
        std::fprintf(stderr, "cannot create the plug-in: %s\n", error.c_str());
        return 1;
    }
    plugin->startUp(44100.0, 512);
    if (!plugin->hasFlag(effFlagsHasEditor)) {
        std::printf("%s has no editor\n", pluginPath.c_str());
        plugin->close();
        return 3;
    }
    VstEditorTarget target(plugin.get());
    h.target = &target;
    options.title = "vst-editor-host: " + plugin->effectName();
    std::printf("editor of %s\n", plugin->effectName().c_str());
    const int status = runEditorHost(h, options);
    plugin->close();
    plugin.reset();
    if (status != 3)
        std::printf("%s\n", status == 0 ? "editor host: all passed" : "editor host: FAILED");
    return status;
}
