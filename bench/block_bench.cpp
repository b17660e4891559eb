// block_bench: one song played through a VST plug-in at a chosen block
// pattern, as hosts call it: a fixed block size, or sizes that change every
// call (split at automation points too, as Ardour does). It prints the
// frames, the calls and a hash of the output, so that two patterns can be
// compared bit for bit. Run it under callgrind to count the instructions a
// frame costs at each pattern, with the plug-in's process and event calls
// collected only:
//
//   valgrind --tool=callgrind --toggle-collect=processReplacingEffect
//       --toggle-collect=dispatchEffect build-rel/bin/block_bench --block 1
//
// and the same with a shorter --seconds, the difference over the frames'.
//
// usage: block_bench [--plugin PATH] [--block N|vary[:MAX]] [--seconds S]
//                    [--rate HZ] [--out RAW]
// Last line: block_bench: frames=F calls=C hash=H

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/vsthost/plugin_instance.h"

namespace {

struct Event {
    std::int64_t frame;
    int kind;  // 0 MIDI, 1 parameter
    std::uint8_t status, data1, data2;
    int parameter;
    float value;
};

// Two-note chords every quarter second on a moving root, a controller now
// and then, and a knob turned by the host every 100 ms.
std::vector<Event> song(std::int64_t frames, double rate, int numParams)
{
    std::vector<Event> events;
    const std::int64_t step = std::int64_t(rate / 4);
    int root = 48;
    for (std::int64_t at = 7, n = 0; at + step < frames; at += step, ++n) {
        events.push_back({at, 0, 0x90, std::uint8_t(root), 100, 0, 0});
        events.push_back({at + 3, 0, 0x90, std::uint8_t(root + 7), 90, 0, 0});
        events.push_back({at + step - 11, 0, 0x80, std::uint8_t(root), 0, 0, 0});
        events.push_back({at + step - 5, 0, 0x80, std::uint8_t(root + 7), 0, 0, 0});
        if (n % 3 == 1)
            events.push_back({at + 101, 0, 0xB0, 1, std::uint8_t((n * 17) % 128), 0, 0});
        root = 48 + int((n * 5) % 19);
    }
    const std::int64_t knobStep = std::int64_t(rate / 10);
    for (std::int64_t at = 1, n = 0; at < frames && numParams > 2; at += knobStep, ++n)
        events.push_back({at, 1, 0, 0, 0, 2, float((n * 37) % 100) / 100.0f});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return events;
}

std::uint64_t hashOf(const float* data, std::size_t count, std::uint64_t h)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < count * sizeof(float); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pluginPath = SORVELIN_PLUGIN_PATH;
    std::string blockArg = "512";
    std::string outPath;
    double seconds = 4.0, rate = 48000.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--plugin" && v)
            pluginPath = v, ++i;
        else if (a == "--block" && v)
            blockArg = v, ++i;
        else if (a == "--seconds" && v)
            seconds = std::atof(v), ++i;
        else if (a == "--rate" && v)
            rate = std::atof(v), ++i;
        else if (a == "--out" && v)
            outPath = v, ++i;
        else {
            std::fprintf(stderr, "usage: block_bench [--plugin PATH] [--block N|vary[:MAX]] [--seconds S] "
                                 "[--rate HZ] [--out RAW]\n");
            return 2;
        }
    }
    const bool vary = blockArg.rfind("vary", 0) == 0;
    int maxBlock = vary ? (blockArg.size() > 5 ? std::atoi(blockArg.c_str() + 5) : 600) : std::atoi(blockArg.c_str());
    if (maxBlock < 1)
        maxBlock = 1;

    std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-block-XXXXXX").string();
    const std::string data = std::string(::mkdtemp(pattern.data())) + "/";
    ::setenv("SORVELIN_DATA_DIR", data.c_str(), 1);
    std::string error;
    auto library = vsthost::PluginLibrary::open(pluginPath, error);
    if (!library) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto plugin = vsthost::PluginInstance::create(library, error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    plugin->startUp(rate, vary ? maxBlock : maxBlock);

    const std::int64_t total = std::int64_t(seconds * rate);
    const std::vector<Event> events = song(total, rate, plugin->numParams());
    std::vector<float> inL(static_cast<std::size_t>(maxBlock)), inR(static_cast<std::size_t>(maxBlock));
    std::vector<float> outL(static_cast<std::size_t>(maxBlock)), outR(static_cast<std::size_t>(maxBlock));
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    vsthost::EventList list;
    std::vector<float> all;
    if (!outPath.empty())
        all.reserve(std::size_t(total) * 2);

    std::uint64_t hash = 1469598103934665603ull, lcg = 12345;
    std::int64_t calls = 0;
    std::size_t next = 0;
    for (std::int64_t start = 0; start < total;) {
        int frames = maxBlock;
        if (vary) {
            lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
            frames = 1 + int((lcg >> 33) % std::uint64_t(maxBlock));
        }
        frames = int(std::min<std::int64_t>(frames, total - start));
        // Parameters are set between calls: a call ends where the next one
        // is due (the host splits there), and those due now are set first.
        while (next < events.size() && events[next].frame <= start && events[next].kind == 1) {
            plugin->setParameter(events[next].parameter, events[next].value);
            ++next;
        }
        list.clear();
        std::size_t k = next;
        for (; k < events.size() && events[k].frame < start + frames; ++k) {
            const Event& e = events[k];
            if (e.kind == 1) {
                if (e.frame > start) {
                    frames = int(e.frame - start);
                    break;
                }
                plugin->setParameter(e.parameter, e.value);
                continue;
            }
            list.addMidi(VstInt32(e.frame - start), e.status, e.data1, e.data2);
        }
        // Drop MIDI events past a shortened call; they are sent with the next.
        list.clear();
        for (k = next; k < events.size() && events[k].frame < start + frames; ++k)
            if (events[k].kind == 0)
                list.addMidi(VstInt32(events[k].frame - start), events[k].status, events[k].data1, events[k].data2);
        next = k;
        for (int i = 0; i < frames; ++i) {
            const double t = double(start + i) / rate;
            inL[std::size_t(i)] = 0.3f * float(__builtin_sin(6.283185307179586 * 220.0 * t));
            inR[std::size_t(i)] = 0.3f * float(__builtin_sin(6.283185307179586 * 331.0 * t));
        }
        plugin->sendEvents(list);
        plugin->processReplacing(ins, outs, frames);
        ++calls;
        for (int i = 0; i < frames; ++i) {
            const float frame[2] = {outL[std::size_t(i)], outR[std::size_t(i)]};
            hash = hashOf(frame, 2, hash);
            if (!outPath.empty())
                all.insert(all.end(), frame, frame + 2);
        }
        start += frames;
    }
    if (!outPath.empty()) {
        if (FILE* f = std::fopen(outPath.c_str(), "wb")) {
            std::fwrite(all.data(), sizeof(float), all.size(), f);
            std::fclose(f);
        }
    }
    plugin.reset();
    library.reset();
    std::filesystem::remove_all(data);
    std::printf("block_bench: frames=%lld calls=%lld hash=%016llx\n", (long long)total, (long long)calls,
                (unsigned long long)hash);
    return 0;
}
