// spike_bench: the worst render call, not the average. Plays a held chord on
// nine voices at a small block size through the hosts' entry points (the VST
// build through vsthost, the Audio Unit through auhost) and, per scenario,
// sets off one event (a program change, a cord plugged, the voice count
// changed, ...) and times every call of the window that follows. Scenarios
// are interleaved round by round, so that the machine's noise falls on all.
//
// Per scenario: the median of all its calls, the median over rounds of each
// round's worst call, and their ratio.
//
// Under callgrind the wall times mean nothing; instead each scenario's
// trigger window is counted call by call (first round only):
//
//   valgrind --tool=callgrind --collect-atstart=no --dump-instr=no
//       --callgrind-out-file=/tmp/spk.%p build/bin/spike_bench --rounds 1
//   grep -H '^summary\|^desc: Trigger' /tmp/spk.*   (one dump per call)
//
// usage: spike_bench [--block N] [--rounds R] [--only NAME] [--no-au]
// Lines: spike_bench: host=H block=B scenario=S median_us=M worst_us=W ratio=X

#include <stdlib.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/au_parameter_table.h"
#include "instrument/parameter_table.h"
#include "tools/auhost/au_component.h"
#include "tools/vsthost/plugin_instance.h"

namespace {

constexpr double kRate = 48000.0;

double nowMicros()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One host's instance, behind the calls the scenarios need.
struct Host {
    virtual ~Host() = default;
    virtual void midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) = 0;
    // A parameter in the VST build's ids and engine units.
    virtual void setParameter(int id, float engineValue) = 0;
    virtual void render(int frames) = 0;
    virtual void suspendResume() {}
    virtual void sysex(const std::vector<std::uint8_t>&) {}
};

__attribute__((noinline)) void spikeRenderCall(Host& host, int frames)
{
    host.render(frames);
}

struct VstHost : Host {
    std::shared_ptr<vsthost::PluginLibrary> library;
    std::unique_ptr<vsthost::PluginInstance> plugin;
    std::unique_ptr<vsthost::AudioBuffers> buffers;
    vsthost::EventList events;
    int block;

    VstHost(const std::string& path, int blockSize) : block(blockSize)
    {
        std::string error;
        library = vsthost::PluginLibrary::open(path, error);
        plugin = library ? vsthost::PluginInstance::create(library, error) : nullptr;
        if (!plugin) {
            std::fprintf(stderr, "spike_bench: %s\n", error.c_str());
            std::exit(1);
        }
        plugin->startUp(kRate, block);
        buffers = std::make_unique<vsthost::AudioBuffers>(plugin->numInputs(), plugin->numOutputs(), block);
    }
    void midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override { events.addMidi(0, status, d1, d2); }
    void setParameter(int id, float e) override
    {
        const ParInfoRecord row = getParamInfo(id);
        float normal = isCordParameter(id) ? e / 1000.0f
                                           : (row.maxValue > row.minValue ? (e - row.minValue) / (row.maxValue - row.minValue) : 0.0f);
        plugin->setParameter(id, normal);
    }
    void render(int frames) override
    {
        buffers->process(*plugin, events, frames);
        events.clear();
    }
    void suspendResume() override
    {
        plugin->stopProcess();
        plugin->suspend();
        plugin->resume();
        plugin->startProcess();
    }
};

struct AuHost : Host {
    std::unique_ptr<auhost::AuComponent> unit;
    std::vector<float> left, right;

    AuHost(const std::string& path, int block) : left(std::size_t(block)), right(std::size_t(block))
    {
        std::string error;
        unit = auhost::AuComponent::open(path, error);
        if (!unit || unit->setSampleRate(kRate) != noErr || unit->setMaxFramesPerSlice(UInt32(block)) != noErr ||
            unit->initialize() != noErr) {
            std::fprintf(stderr, "spike_bench: Audio Unit: %s\n", error.c_str());
            std::exit(1);
        }
    }
    void midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override { unit->midi(status, d1, d2, 0); }
    void setParameter(int id, float e) override
    {
        const int au = id >= kAuVoicePerChannel ? id + 1 : id;
        unit->setParameter(AudioUnitParameterID(au), e);
    }
    void render(int frames) override { unit->render(left.data(), right.data(), UInt32(frames)); }
    void sysex(const std::vector<std::uint8_t>& m) override { unit->sysex(m); }
};

struct Scenario {
    std::string name;
    // Sets off the event of round `round` (between calls, as a host does).
    std::function<void(Host&, int round)> trigger;
    double windowSeconds = 0.05;  // calls timed after the trigger
    double settleSeconds = 0.35;  // untimed calls before the next round
    std::unique_ptr<Host> host;
    std::vector<double> all, worsts;
};

int cordPosition(const char* jack)
{
    const jack_id_t code = (jack_id_t(std::uint8_t(jack[0])) << 24) | (jack_id_t(std::uint8_t(jack[1])) << 16) |
                           (jack_id_t(std::uint8_t(jack[2])) << 8) | jack_id_t(std::uint8_t(jack[3]));
    return findCableIndexFromOSType(code);
}

int cordParameter(const char* jack)
{
    const int position = cordPosition(jack);
    return position > 0 ? kFirstCordParameter + position - 1 : -1;
}

void holdChord(Host& h)
{
    for (std::uint8_t n : {48, 55, 60, 64, 67, 72})
        h.midi(0x90, n, 100);
}

std::vector<Scenario> scenarios(bool withAu)
{
    std::vector<Scenario> list;
    auto add = [&](std::string name, std::function<void(Host&, int)> trigger, double window = 0.05,
                   double settle = 0.35) {
        Scenario s;
        s.name = std::move(name);
        s.trigger = std::move(trigger);
        s.windowSeconds = window;
        s.settleSeconds = settle;
        list.push_back(std::move(s));
    };
    add("steady", [](Host&, int) {});
    // The patch is applied by the render loop once its fade-out ends: the
    // window covers the fade out and back in.
    add("program", [](Host& h, int r) { h.midi(0xC0, std::uint8_t(r % 2 ? 8 : 12), 0); }, 0.3, 0.2);
    add("bank+program", [](Host& h, int r) {
        h.midi(0xB0, 0, std::uint8_t(r % 2));
        h.midi(0xC0, 0, 0);
    }, 0.3, 0.2);
    add("cord", [](Host& h, int r) {
        h.setParameter(cordParameter("pl18"), r % 2 ? 0.0f : float(cordPosition("v1si")));
    });
    add("voices", [](Host& h, int r) { h.setParameter(kParamVoices, r % 2 ? 8.0f : 4.0f); });
    add("many-params", [](Host& h, int r) {
        for (int id = 2; id <= 70; ++id) {
            if (id == kParamMasterVolume || id == kParamVoices)
                continue;
            const ParInfoRecord row = getParamInfo(id);
            const float t = (r % 2) ? 0.45f : 0.55f;
            h.setParameter(id, row.minValue + t * (row.maxValue - row.minValue));
        }
    });
    add("resume", [](Host& h, int) { h.suspendResume(); });
    // Keys up, a long silence, then the chord again.
    add("note-after-silence", [](Host& h, int) { holdChord(h); }, 0.05, 0.0);
    // A patch of many cords, a cord moved on it.
    add("cord-on-busy-patch", [](Host& h, int r) {
        h.setParameter(cordParameter("pl20"), r % 2 ? 0.0f : float(cordPosition("v3si")));
    });
    if (withAu) {
        std::vector<std::uint8_t> bulk(408, 0);
        bulk[0] = 0xF0, bulk[1] = 0x7E, bulk[3] = 0x08, bulk[4] = 0x01, bulk[5] = 3;
        for (int k = 0; k < 128; ++k)
            bulk[std::size_t(22 + 3 * k)] = std::uint8_t(k);
        bulk[407] = 0xF7;
        add("au:tuning-dump", [bulk](Host& h, int) { h.sysex(bulk); });
        add("au:program", [](Host& h, int r) { h.midi(0xC0, std::uint8_t(r % 2 ? 8 : 12), 0); }, 0.3, 0.2);
        add("au:cord", [](Host& h, int r) {
            h.setParameter(cordParameter("pl18"), r % 2 ? 0.0f : float(cordPosition("v1si")));
        });
    }
    return list;
}

void busyPatch(Host& h)
{
    // Multiples, sample and hold, the switch and the lag in the path.
    const char* cords[][2] = {{"pl12", "lfo1"}, {"mlt1", "pl35"}, {"pl19", "mlt2"}, {"pl21", "pl44"},
                              {"pl13", "ucv1"}, {"pl31", "pl67"}, {"plg5", "mlt3"}, {"pl18", "v1si"}};
    for (auto& c : cords) {
        const int id = cordParameter(c[0]);
        if (id > 0)
            h.setParameter(id, float(cordPosition(c[1])));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int block = 64, rounds = 9;
    bool withAu = true;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--block" && v)
            block = std::max(1, std::atoi(v)), ++i;
        else if (a == "--rounds" && v)
            rounds = std::max(1, std::atoi(v)), ++i;
        else if (a == "--only" && v)
            only = v, ++i;
        else if (a == "--no-au")
            withAu = false;
        else {
            std::fprintf(stderr, "usage: spike_bench [--block N] [--rounds R] [--only NAME] [--no-au]\n");
            return 2;
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-spike-XXXXXX").string();
    const std::string data = std::string(::mkdtemp(pattern.data())) + "/";
    ::setenv("SORVELIN_DATA_DIR", data.c_str(), 1);
    const bool counting = RUNNING_ON_VALGRIND;

    std::vector<Scenario> list = scenarios(withAu);
    if (!only.empty())
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Scenario& s) { return s.name != only; }),
                   list.end());
    for (Scenario& s : list) {
        if (s.name.rfind("au:", 0) == 0)
            s.host = std::make_unique<AuHost>(SORVELIN_AU_PATH, block);
        else
            s.host = std::make_unique<VstHost>(SORVELIN_PLUGIN_PATH, block);
        Host& h = *s.host;
        h.setParameter(kParamVoices, 8.0f);
        if (s.name == "cord-on-busy-patch")
            busyPatch(h);
        holdChord(h);
        for (int i = 0; i < int(0.5 * kRate) / block; ++i)
            h.render(block);
    }

    const int silenceCalls = int(2.0 * kRate) / block;
    for (int round = 0; round < rounds; ++round) {
        for (Scenario& s : list) {
            Host& h = *s.host;
            if (s.name == "note-after-silence") {
                for (std::uint8_t n : {48, 55, 60, 64, 67, 72})
                    h.midi(0x80, n, 0);
                for (int i = 0; i < silenceCalls; ++i)
                    h.render(block);
            }
            // A few steady calls, timed too: the median stands on them.
            for (int i = 0; i < 20; ++i) {
                const double t0 = nowMicros();
                spikeRenderCall(h, block);
                s.all.push_back(nowMicros() - t0);
            }
            s.trigger(h, round);
            double worst = 0.0;
            const int window = std::max(1, int(s.windowSeconds * kRate) / block);
            for (int i = 0; i < window; ++i) {
                if (counting && round == 0)
                    CALLGRIND_TOGGLE_COLLECT;
                const double t0 = nowMicros();
                spikeRenderCall(h, block);
                const double t = nowMicros() - t0;
                if (counting && round == 0) {
                    CALLGRIND_TOGGLE_COLLECT;
                    const std::string label = "Trigger " + s.name + " call " + std::to_string(i);
                    CALLGRIND_DUMP_STATS_AT(label.c_str());
                }
                s.all.push_back(t);
                worst = std::max(worst, t);
            }
            s.worsts.push_back(worst);
            for (int i = 0; i < int(s.settleSeconds * kRate) / block; ++i)
                h.render(block);
        }
    }
    for (Scenario& s : list) {
        const double med = median(s.all), worst = median(s.worsts);
        std::printf("spike_bench: host=%s block=%d scenario=%s median_us=%.1f worst_us=%.1f ratio=%.1f\n",
                    s.name.rfind("au:", 0) == 0 ? "au" : "vst", block, s.name.c_str(), med, worst,
                    med > 0 ? worst / med : 0.0);
        s.host.reset();
    }
    std::filesystem::remove_all(data);
    return 0;
}
