// Many instances in one process, most of them silent. Prints, through the VST
// plug-in at 48 kHz:
//   manyinst_bench settle: seconds after key-up until the output is exact 0
//   manyinst_bench block=N: CPU ns a frame of an instance that played and fell
//     silent, of one never played and of one holding a four-note chord
//     (medians of interleaved rounds; the thread's CPU time)
//   manyinst_bench startup: 16 instances made, started and rendered once in
//     turn on the data folder given (or a fresh one): ms each and heap each
// usage: manyinst_bench [--plugin PATH] [--data DIR] [--rounds R]

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/vsthost/event_list.h"
#include "tools/vsthost/plugin_instance.h"
#include "tools/vsthost/plugin_library.h"

namespace {

constexpr double kRate = 48000.0;

double nanos(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Track {
    std::unique_ptr<vsthost::PluginInstance> plugin;
    vsthost::EventList events;
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    void render(int frames)
    {
        float* outs[2] = {left.data(), right.data()};
        plugin->sendEvents(events);
        events.clear();
        plugin->processReplacing(nullptr, outs, frames);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string pluginPath = SORVELIN_PLUGIN_PATH, data;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugin" && i + 1 < argc)
            pluginPath = argv[++i];
        else if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fputs("usage: manyinst_bench [--plugin PATH] [--data DIR] [--rounds R]\n",
                       a == "--help" ? stdout : stderr);
            return a == "--help" ? 0 : 2;
        }
    }
    std::string scratch;
    if (data.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-manyinst-XXXXXX").string();
        scratch = data = std::string(::mkdtemp(pattern.data())) + "/";
    }
    ::setenv("SORVELIN_DATA_DIR", data.c_str(), 1);
    std::string error;
    auto library = vsthost::PluginLibrary::open(pluginPath, error);
    if (!library) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // Start-up: made in turn, as a session reopens, each rendering once.
    std::vector<std::unique_ptr<vsthost::PluginInstance>> session;
    std::vector<double> startMs;
    const std::size_t heapBefore = mallinfo2().uordblks;
    for (int i = 0; i < 16; ++i) {
        const double t0 = nanos(CLOCK_MONOTONIC);
        auto p = vsthost::PluginInstance::create(library, error);
        if (!p) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        p->startUp(kRate, 256);
        Track t;
        t.plugin = std::move(p);
        t.render(256);
        startMs.push_back((nanos(CLOCK_MONOTONIC) - t0) / 1e6);
        session.push_back(std::move(t.plugin));
    }
    const double heapEach = double(mallinfo2().uordblks - heapBefore) / 16.0 / 1024.0;
    session.clear();

    Track tracks[3];
    const char* names[3] = {"fell_silent", "never_played", "chord"};
    for (Track& t : tracks) {
        t.plugin = vsthost::PluginInstance::create(library, error);
        t.plugin->startUp(kRate, 1024);
    }
    const int chord[4] = {48, 55, 60, 64};
    for (int k : chord) {
        tracks[0].events.addMidi(0, 0x90, std::uint8_t(k), 100);
        tracks[2].events.addMidi(0, 0x90, std::uint8_t(k), 100);
    }
    for (int b = 0; b < int(kRate) / 256; ++b)
        for (Track& t : tracks)
            t.render(256);
    for (int k : chord)
        tracks[0].events.addMidi(0, 0x80, std::uint8_t(k), 0);
    long frame = 0, lastSound = -1;
    for (; frame < long(kRate) * 120;) {
        tracks[0].render(256);
        for (int i = 0; i < 256; ++i, ++frame)
            if (tracks[0].left[std::size_t(i)] != 0.0f || tracks[0].right[std::size_t(i)] != 0.0f)
                lastSound = frame;
    }
    std::printf("manyinst_bench settle: exact_silence_after_s=%.2f%s\n", double(lastSound + 1) / kRate,
                lastSound + 1 >= frame ? " (never, within 120 s)" : "");

    for (int block : {64, 256, 1024}) {
        std::vector<double> perFrame[3];
        const int calls = std::max(200, int(kRate) * 2 / block);
        for (int r = 0; r < rounds; ++r)
            for (int w = 0; w < 3; ++w) {
                const double c0 = nanos(CLOCK_THREAD_CPUTIME_ID);
                for (int c = 0; c < calls; ++c)
                    tracks[w].render(block);
                perFrame[w].push_back((nanos(CLOCK_THREAD_CPUTIME_ID) - c0) / calls / block);
            }
        std::printf("manyinst_bench block=%d:", block);
        for (int w = 0; w < 3; ++w)
            std::printf(" %s_ns_per_frame=%.1f", names[w], median(perFrame[w]));
        std::printf(" silent_vs_chord=%.2f\n", median(perFrame[0]) / median(perFrame[2]));
    }
    for (Track& t : tracks)
        t.plugin.reset();
    library.reset();
    if (!scratch.empty())
        std::filesystem::remove_all(scratch);
    std::printf("manyinst_bench startup: instances=16 first_ms=%.1f median_ms=%.1f heap_kb_each=%.0f\n", startMs[0],
                median(startMs), heapEach);
    return 0;
}
