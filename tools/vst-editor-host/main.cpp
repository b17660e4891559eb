// vst-editor-host: opens a VST 2.4 plug-in's editor in a top-level X11
// window as a Linux host does (effEditOpen with our window id, and our
// display pointer as the value argument), runs the idle loop, writes PNG
// screenshots of the window, replays scripted pointer actions through XTest,
// reads parameters back and reopens the editor.
//
// Usage and the script format: kUsage below and kScriptHelp
// (tools/editor-driver/editor_driver.h), both printed by --help.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/editor-driver/editor_driver.h"
#include "tools/vsthost/event_list.h"
#include "tools/vsthost/plugin_instance.h"
#include "tools/vsthost/plugin_library.h"

namespace {

// A VST 2.4 plug-in's editor: effEditOpen with our window id (and our display
// pointer as the value argument), effEditIdle, effEditClose.
class VstEditorTarget final : public EditorTarget {
public:
    // Keeps a borrowed pointer, so the plug-in must outlive this target.
    explicit VstEditorTarget(vsthost::PluginInstance* plugin) : plugin_(plugin) {}

    bool openEditor(Display* display, Window window) override
    {
        // The window id itself travels in the pointer argument, not the address of a variable that
        // holds it. A zero answer means that the editor did not open.
        return plugin_->dispatch(effEditOpen, 0, reinterpret_cast<VstIntPtr>(display),
                                 reinterpret_cast<void*>(window)) != 0;
    }
    void closeEditor() override { plugin_->dispatch(effEditClose); }
    void editorIdle() override { plugin_->dispatch(effEditIdle); }
    bool editorSize(int& width, int& height) override
    {
        // The plug-in hands back the address of its own rectangle; rect still being null is what
        // tells that no size was given.
        ERect* rect = nullptr;
        plugin_->dispatch(effEditGetRect, 0, 0, &rect);
        if (!rect)
            return false;
        // width and height are written only for a positive size, so after false the caller's
        // values are as before. Edges 10 and 410 give a width of 400.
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
    bool saveState(std::string& state) override
    {
        // The state is raw bytes and may hold zeros, hence the copy by range instead of as a C
        // string. An empty chunk counts as a failed save.
        const std::vector<std::uint8_t> chunk = plugin_->getChunk();
        state.assign(chunk.begin(), chunk.end());
        return !chunk.empty();
    }
    // A VST plug-in need not answer whether it took the state: the script
    // checks what the plug-in shows and saves afterwards.
    bool restoreState(const std::string& state) override
    {
        plugin_->setChunk(state.data(), state.size());
        return true;
    }

    bool sendMidi(unsigned char status, unsigned char data1, unsigned char data2) override
    {
        // Only the audio thread empties the queue, so without it a message would wait forever;
        // refusing tells the caller.
        if (!playing_)
            return false;
        std::lock_guard lock(midiLock_);
        midi_.push_back({status, data1, data2});
        return true;
    }

    // A host that plays while its editor runs: an audio thread renders a
    // block at the pace of the sample rate, with the script's MIDI.
    void startPlaying(double sampleRate, int blockSize)
    {
        // Set before the thread starts: the loop tests it first and would otherwise end without
        // rendering a block.
        playing_ = true;
        audio_ = std::thread([this, sampleRate, blockSize] {
            std::vector<float> in(std::size_t(blockSize), 0.0f), left(in.size()), right(in.size());
            float* ins[2] = {in.data(), in.data()};
            float* outs[2] = {left.data(), right.data()};
            vsthost::EventList events;
            std::vector<Message> taken;
            // One block lasts blockSize / sampleRate seconds: 512 frames at 44100 Hz take about
            // 11.6 ms.
            const auto period = std::chrono::duration<double>(blockSize / sampleRate);
            auto next = std::chrono::steady_clock::now();
            while (playing_) {
                {
                    // The swap keeps the lock short: the plug-in runs outside it, so sendMidi does
                    // not wait for a render. taken is empty at this point, which leaves midi_
                    // empty.
                    std::lock_guard lock(midiLock_);
                    taken.swap(midi_);
                }
                events.clear();
                for (const Message& m : taken)
                    events.addMidi(0, m.status, m.data1, m.data2);
                // Must happen before the next swap, or these messages would return to midi_ and be
                // sent again.
                taken.clear();
                plugin_->sendEvents(events);
                plugin_->processReplacing(ins, outs, blockSize);
                ++blocks_;
                for (int i = 0; i < blockSize; ++i)
                    peak_ = std::max(peak_, std::max(std::abs(left[std::size_t(i)]), std::abs(right[std::size_t(i)])));
                // The deadline moves on from the previous deadline, not from the present time, so
                // sleep errors do not add up. After a late block sleep_until returns at once until
                // the loop has caught up.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stopPlaying()
    {
        // Nothing to join when playing was never started or has already been stopped, so main can
        // call this with or without --play.
        if (!audio_.joinable())
            return;
        // The flag has to fall before the join, which would otherwise never return. The thread
        // sees it after its current block and sleep.
        playing_ = false;
        audio_.join();
        // blocks_ and peak_ are written by the audio thread without a lock, so they may be read
        // only after the join.
        std::printf("played %ld blocks, peak %.3f\n", blocks_, double(peak_));
    }

private:
    struct Message {
        unsigned char status, data1, data2;
    };
    vsthost::PluginInstance* plugin_;
    // Atomic because the audio loop polls it while another thread clears it.
    std::atomic<bool> playing_{false};
    std::thread audio_;
    std::mutex midiLock_;
    std::vector<Message> midi_;
    long blocks_ = 0;
    float peak_ = 0.0f;
};

const char* const kUsage =
    "usage: vst-editor-host PLUGIN.so [--screenshot FILE.png] [--script FILE] [--reopen N]\n"
    "                       [--idle-ms MS] [--settle N] [--expect-nonblank] [--play]\n"
    "Opens any VST 2.4 plug-in's editor in an X11 window (needs a display; Xvfb does).\n"
    "  --screenshot FILE   write a PNG of the window once it has settled\n"
    "  --script FILE       replay the script's lines (below)\n"
    "  --reopen N          close and reopen the editor N times\n"
    "  --idle-ms MS        milliseconds between idle calls (default 20)\n"
    "  --settle N          idle calls before the screenshot (default 25)\n"
    "  --expect-nonblank   fail when the window shows a single colour\n"
    "  --play              meanwhile an audio thread renders in real time and takes\n"
    "                      the script's midi lines\n"
    "Exit status: 0 all passed; 1 a failed expectation or error; 2 usage error;\n"
    "3 the plug-in has no editor (or its editor does not open).\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "vst-editor-host: %s\n(vst-editor-host --help lists the options)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pluginPath;
    bool play = false;
    EditorRunOptions options;
    EditorHost h;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kUsage, kScriptHelp);
            return 0;
        }
        if (a == "--expect-nonblank") {
            options.expectNonBlank = true;
            continue;
        }
        if (a == "--play") {
            play = true;
            continue;
        }
        // rfind from position 0 matches only at the start, so my-synth.so is a path while a
        // leading dash marks an option.
        if (a.rfind("-", 0) != 0) {
            if (!pluginPath.empty())
                return usageError("one plug-in at a time (" + pluginPath + " and " + a + ")");
            pluginPath = a;
            continue;
        }
        if (a != "--screenshot" && a != "--script" && a != "--reopen" && a != "--idle-ms" && a != "--settle")
            return usageError("unknown option " + a);
        if (i + 1 >= argc)
            return usageError("missing value for " + a);
        const std::string value = argv[++i];
        char* end = nullptr;
        // Parsed for each option that takes a value but required only of the numeric ones. 12x
        // leaves end at the x and fails; an empty value needs its own test, because end then
        // already points at the terminator.
        const long number = std::strtol(value.c_str(), &end, 10);
        const bool whole = !value.empty() && *end == 0 && number >= 0 && number <= 100000;
        // The file options come before the whole-number test, as their values are free text.
        // --idle-ms 0 passes the test and is raised to 1.
        if (a == "--screenshot")
            options.screenshotPath = value;
        else if (a == "--script")
            options.scriptPath = value;
        else if (!whole)
            return usageError(a + " takes a whole number from 0 to 100000");
        else if (a == "--reopen")
            options.reopen = int(number);
        else if (a == "--idle-ms")
            h.idleMs = std::max(1, int(number));
        else
            options.settle = int(number);
    }
    if (pluginPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::string error;
    // Kept mapped after close so that leak reports can name the plug-in.
    auto library = vsthost::PluginLibrary::open(pluginPath, error, true);
    if (!library) {
        std::fprintf(stderr, "vst-editor-host: %s\n", error.c_str());
        return 1;
    }
    auto plugin = vsthost::PluginInstance::create(library, error);
    if (!plugin) {
        std::fprintf(stderr, "vst-editor-host: cannot create the plug-in: %s\n", error.c_str());
        return 1;
    }
    // The same rate and block size as startPlaying gets below, so the audio thread renders blocks
    // of the announced size.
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
    // Playing begins before the editor host runs, so that the script's first midi line already
    // finds the queue open.
    if (play)
        target.startPlaying(44100.0, 512);
    const int status = runEditorHost(h, options);
    // Must come before close(): the audio thread calls through the effect record, which close()
    // gives up.
    target.stopPlaying();
    plugin->close();
    plugin.reset();
    // Status 3 stands for an editor that is absent or does not open, so neither verdict is
    // printed.
    if (status != 3)
        std::printf("%s\n", status == 0 ? "editor host: all passed" : "editor host: FAILED");
    return status;
}
