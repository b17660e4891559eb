// Patches applied off the audio thread tell the host and the panel of their
// changes with the render lock let go. Hosts commonly hold a lock of their
// own around the render call and take it in their automate callback: told
// inside the render lock, the main thread would wait for the host's lock
// while the audio thread, holding it, waits for the render lock.

#include <string>
#include <thread>

#include "tests/panel/panel_fixture.h"

namespace {

class HostThreads : public PanelTest {};

struct LoadCase {
    const char* name;
    void (*load)(Sorvelin_VSTEdit& plugin, const std::string& state);
};

const LoadCase kLoads[] = {
    {"saved state restored", [](Sorvelin_VSTEdit& plugin, const std::string& state) {
         plugin.setChunk(const_cast<char*>(state.data()), VstInt32(state.size()), false);
     }},
    {"reset patch, host rendering nothing",
     [](Sorvelin_VSTEdit& plugin, const std::string&) { plugin.LoadPatch(kResetPatch, false); }},
    {"library patch, immediate", [](Sorvelin_VSTEdit& plugin, const std::string&) {
         plugin.LoadPatch(kCurrentPatch, true);
     }},
};

}  // namespace

TEST_F(HostThreads, APatchAppliedOffTheAudioThreadTellsTheHostWithTheRenderLockFree)
{
    openEditor();
    void* chunk = nullptr;
    const VstInt32 size = plugin->getChunk(&chunk, false);
    const std::string state(static_cast<const char*>(chunk), std::size_t(size));

    for (const LoadCase& c : kLoads) {
        SCOPED_TRACE(c.name);
        hostRecord().automated.clear();
        int told = 0, toldUnderLock = 0;
        hostRecord().onAutomate = [&](int) {
            ++told;
            // What the host's audio thread would find: the render lock free.
            bool free = false;
            std::thread audio([&] { free = plugin->tryLockRender().owns_lock(); });
            audio.join();
            toldUnderLock += free ? 0 : 1;
        };
        c.load(*plugin, state);
        hostRecord().onAutomate = nullptr;
        EXPECT_GT(told, 0);
        EXPECT_EQ(toldUnderLock, 0);
        // The host's last word on each id is the value the plug-in reports.
        for (int id = 2; id < Sorvelin_Window::kParameterCount; ++id) {
            if (hostRecord().automatedCount(id) == 0)
                continue;
            float last = 0;
            for (auto& [index, value] : hostRecord().automated)
                if (index == id)
                    last = value;
            EXPECT_EQ(last, plugin->getParameter(id)) << "id " << id;
        }
    }
}
