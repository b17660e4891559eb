// How a host slices time into render calls must not change what is heard:
// the same session (notes, controllers and bends at the same absolute
// frames, settings and cords set between calls at the same frames) rendered
// through different call sizes gives the same output bit for bit.
// Sessions use no host position and no program change: those are taken once
// per call by design.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "instrument_fixture.h"

namespace {

struct Event {
    long frame;
    bool parameter;
    int id;
    float value;
    std::uint8_t status, data1, data2;
};

bool movable(int id)
{
    return id >= 1 && id < kNumParameters && id != 79 && id != 80 && !(id >= 86 && id <= 89);
}

// A random patch, then keys, bends, controllers, settings and cords over
// half a second or more. Voices moves up and down along the way.
std::vector<Event> makeSession(unsigned seed, long& length)
{
    std::mt19937 random(seed);
    auto below = [&](int n) { return int(random() % unsigned(n)); };
    auto chance = [&](int percent) { return below(100) < percent; };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    random.discard(3);
    auto hostValue = [&](int id) {
        if (id == kParamVoices)
            return float(below(9)) / 8.0f;
        if (id >= kFirstCordParameter)
            return chance(20) ? 0.0f : float(below(kNumCablePositions)) / 1000.0f;
        const int pick = below(10);
        return pick < 2 ? 0.0f : pick < 4 ? 1.0f : unit(random);
    };
    std::vector<Event> events;
    const int share = 20 + below(80);
    for (int id = 1; id < kNumParameters; ++id)
        if (movable(id) && chance(share))
            events.push_back({0, true, id, hostValue(id), 0, 0, 0});
    events.push_back({0, true, kParamVoices, hostValue(kParamVoices), 0, 0, 0});
    std::vector<int> down;
    length = 20000 + below(20000);
    for (long t = 0;;) {
        t += chance(10) ? 0 : below(chance(50) ? 40 : 1500);
        if (t >= length)
            break;
        const int what = below(12);
        if (what < 3) {
            const int note = 24 + below(72);
            events.push_back({t, false, 0, 0, 0x90, std::uint8_t(note), std::uint8_t(1 + below(127))});
            down.push_back(note);
        } else if (what < 5 && !down.empty()) {
            const int k = below(int(down.size()));
            events.push_back({t, false, 0, 0, 0x80, std::uint8_t(down[size_t(k)]), 0});
            down.erase(down.begin() + k);
        } else if (what == 5) {
            events.push_back({t, false, 0, 0, 0xE0, std::uint8_t(below(128)), std::uint8_t(below(128))});
        } else if (what == 6) {
            events.push_back({t, false, 0, 0, 0xB0, std::uint8_t(chance(50) ? 1 : chance(50) ? 64 : below(120)),
                              std::uint8_t(below(128))});
        } else if (what == 7) {
            // (no program change)
        } else if (what == 8) {
            events.push_back({t, false, 0, 0, std::uint8_t(0x90 | below(3)), std::uint8_t(36 + below(40)),
                              std::uint8_t(chance(30) ? 0 : 1 + below(127))});
        } else {
            int id = kFirstCordParameter;
            if (chance(35))
                id += below(kLastCordParameter - kFirstCordParameter + 1);
            else
                do
                    id = below(kFirstCordParameter);
                while (!movable(id));
            events.push_back({t, true, id, hostValue(id), 0, 0, 0});
        }
    }
    return events;
}

// Call sizes: fixed, random up to 4096, or random with calls of 0 frames
// between (which carry the MIDI of the frame they stand at).
struct Slicing {
    const char* name;
    int fixed;         // 0: random
    bool emptyCalls;
};

std::vector<float> play(const std::vector<Event>& events, long length, bool audioUnit, const Slicing& slicing,
                        unsigned seed)
{
    TempDataFolder folder;  // bank selects move the library's selection on disk
    Sorvelin_Instrument instrument(44100.0f, audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst());
    std::mt19937 random(seed);
    auto below = [&](int n) { return int(random() % unsigned(n)); };
    std::vector<float> out(size_t(length) * 2), left(4096), right(4096);
    size_t next = 0;
    for (long at = 0; at < length;) {
        // Settings before the call that starts at their frame, MIDI at its frame 0.
        for (; next < events.size() && events[next].frame == at; ++next) {
            const Event& e = events[next];
            if (e.parameter)
                instrument.setParameter(e.id, e.value);
            else
                instrument.queueMidiEvent(0, e.status, e.data1, e.data2);
        }
        long until = length;  // a setting's frame ends the call
        for (size_t k = next; k < events.size(); ++k)
            if (events[k].parameter) {
                until = events[k].frame;
                break;
            }
        int n = slicing.fixed ? slicing.fixed : 1 + below(slicing.emptyCalls ? 300 : 4096);
        if (slicing.emptyCalls && below(3) == 0)
            n = 0;
        n = int(std::min<long>(n, until - at));
        for (; next < events.size() && !events[next].parameter && events[next].frame < at + n; ++next)
            instrument.queueMidiEvent(int32_t(events[next].frame - at), events[next].status, events[next].data1,
                                      events[next].data2);
        float* outputs[2] = {left.data(), right.data()};
        instrument.process(nullptr, outputs, n);
        for (int i = 0; i < n; ++i) {
            out[size_t(at + i) * 2] = left[size_t(i)];
            out[size_t(at + i) * 2 + 1] = right[size_t(i)];
        }
        at += n;
    }
    return out;
}

// Switched off while two keys sound, a key struck and another released
// while off, switched on again: the engine must stand still from the frame
// the power fade ends, whatever the call that frame falls in.
std::vector<Event> offAndOnAgain(long& length)
{
    constexpr int kPower = 1;
    length = 12000;
    return {{0, false, 0, 0, 0x90, 48, 100},      {0, false, 0, 0, 0x90, 55, 90},
            {1000, true, kPower, 0.0f, 0, 0, 0},  {2100, false, 0, 0, 0x90, 60, 80},
            {2300, false, 0, 0, 0x80, 48, 0},     {5000, true, kPower, 1.0f, 0, 0, 0}};
}

TEST(CallPartitions, RandomSessionsSoundTheSameWhateverTheCallSizes)
{
    const Slicing slicings[] = {{"512", 512, false}, {"random", 0, false}, {"with empty calls", 0, true}};
    // Seeds 29 and 34 drop voices while a shared module's cord keeps them
    // sending to the output jacks; seed 0 is the power switched off and on.
    for (unsigned seed : {0u, 29u, 34u, 5u, 11u}) {
        long length = 0;
        const std::vector<Event> events = seed == 0 ? offAndOnAgain(length) : makeSession(seed, length);
        for (bool audioUnit : {false, true}) {
            const std::vector<float> reference = play(events, length, audioUnit, {"64", 64, false}, seed);
            for (const Slicing& slicing : slicings) {
                SCOPED_TRACE(std::string(seed == 0 ? "off and on again" : "seed " + std::to_string(seed)) +
                             (audioUnit ? " Audio Unit" : " VST") + ", calls " + slicing.name);
                const std::vector<float> out = play(events, length, audioUnit, slicing, seed);
                const auto differ = std::mismatch(out.begin(), out.end(), reference.begin(), [](float a, float b) {
                    return a == b || std::memcmp(&a, &b, sizeof a) == 0;  // 0 and -0 alike
                });
                if (differ.first != out.end()) {
                    const size_t k = size_t(differ.first - out.begin());
                    ADD_FAILURE() << "frame " << k / 2 << " channel " << k % 2 << ": " << *differ.first
                                  << ", in calls of 64: " << *differ.second;
                }
            }
        }
    }
}

}  // namespace
