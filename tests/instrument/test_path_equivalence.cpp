// The same random session played on every way the engine can compute a
// frame: the plain replay of the recorded walks, the compiled programs, and
// the lanes on both kernel sets. Random settings (ends included), random
// cords among all the jacks, 0 to 8 extra voices, keys, bends, knob ramps and
// cords moved while notes sound, at random block sizes. Every path must give
// the replay's output bit for bit, finite and within the ceiling.
// Seeded: a failure replays exactly. SORVELIN_PATH_SWEEP=first,count runs a
// wider range of seeds by hand.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DSP/compiled_walk.h"
#include "instrument_fixture.h"

namespace {

std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Action {
    enum Kind { parameter, midi } kind;
    int offset;  // frame within the block
    int id;
    float value;
    std::uint8_t status, data1, data2;
};

struct Block {
    int frames;
    std::vector<Action> actions;
};

struct Session {
    float rate = 44100.0f;
    bool audioUnit = false;
    int input = 0;  // 0 none, 1 noise, 2 full-scale square
    std::vector<Block> blocks;
};

// Parameters a session may move: not the place holder, the power switch and
// light, or the library's lists (which load patches).
bool movable(int id)
{
    return id >= 1 && id < kNumParameters && id != 79 && id != 80 && !(id >= 86 && id <= 89);
}

Session makeSession(unsigned seed)
{
    std::mt19937 random(seed);
    auto below = [&](int n) { return int(random() % unsigned(n)); };
    auto chance = [&](int percent) { return below(100) < percent; };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    Session s;
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
    s.rate = rates[below(4)];
    s.audioUnit = chance(25);
    s.input = below(3);

    // A host value for id: the ends often, the middle sometimes.
    auto hostValue = [&](int id) {
        if (id == 81)
            return float(below(9)) / 8.0f;
        if (id >= kFirstCordParameter)
            return chance(20) ? 0.0f : float(below(kNumCablePositions)) / 1000.0f;
        const int pick = below(10);
        return pick < 2 ? 0.0f : pick < 4 ? 1.0f : unit(random);
    };
    auto randomId = [&] {
        // Cords a third of the time, so that patches get many of them.
        if (chance(35))
            return kFirstCordParameter + below(kLastCordParameter - kFirstCordParameter + 1);
        int id;
        do
            id = below(kFirstCordParameter);
        while (!movable(id));
        return id;
    };

    Block first{0, {}};
    // A random patch to begin with: a share of every setting and cord.
    const int share = 20 + below(80);
    for (int id = 1; id < kNumParameters; ++id)
        if (movable(id) && chance(share))
            first.actions.push_back({Action::parameter, 0, id, hostValue(id), 0, 0, 0});
    first.actions.push_back({Action::parameter, 0, 81, float(below(9)) / 8.0f, 0, 0, 0});

    struct Ramp {
        int id;
        float from, to;
        int steps, done;
    };
    std::vector<Ramp> ramps;
    int total = 0;
    const int length = 6000 + below(6000);
    std::vector<int> down;
    // Some sessions busy, some sparse.
    const int busy = 10 + below(90);
    for (bool firstBlock = true; total < length; firstBlock = false) {
        Block b = firstBlock ? first : Block{0, {}};
        const int sizes[] = {1, 7, 64, 128, 333, 512};
        b.frames = sizes[below(6)];
        const int events = chance(busy) ? below(1 + busy / 10) : 0;
        for (int e = 0; e < events; ++e) {
            const int offset = below(b.frames);
            const int what = below(10);
            if (what < 3) {
                const int note = 24 + below(72);
                b.actions.push_back({Action::midi, offset, 0, 0, 0x90, std::uint8_t(note), std::uint8_t(chance(10) ? 127 : 1 + below(127))});
                down.push_back(note);
            } else if (what < 5 && !down.empty()) {
                const int k = below(int(down.size()));
                b.actions.push_back({Action::midi, offset, 0, 0, 0x80, std::uint8_t(down[size_t(k)]), 0});
                down.erase(down.begin() + k);
            } else if (what == 5) {
                b.actions.push_back({Action::midi, offset, 0, 0, 0xE0, std::uint8_t(below(128)), std::uint8_t(below(128))});
            } else if (what == 6) {
                b.actions.push_back({Action::midi, offset, 0, 0, 0xB0, 1, std::uint8_t(below(128))});
            } else if (what == 7) {
                const int id = randomId();
                if (id < kFirstCordParameter && id != 81)
                    ramps.push_back({id, hostValue(id), hostValue(id), 2 + below(30), 0});
            } else {
                const int id = randomId();
                b.actions.push_back({Action::parameter, offset, id, hostValue(id), 0, 0, 0});
            }
        }
        // Ramps step once per block, as a host's automation does.
        for (size_t k = 0; k < ramps.size();) {
            Ramp& r = ramps[k];
            const float t = float(++r.done) / float(r.steps);
            b.actions.push_back({Action::parameter, 0, r.id, r.from + (r.to - r.from) * t, 0, 0, 0});
            if (r.done == r.steps)
                ramps.erase(ramps.begin() + long(k));
            else
                ++k;
        }
        total += b.frames;
        s.blocks.push_back(std::move(b));
    }
    return s;
}

struct Way {
    const char* name;
    walk_path path;
    bool baseline;
};

const Way kWays[] = {
    {"replay", walk_path::replay, false},
    {"compiled", walk_path::compiled, false},
    {"lanes", walk_path::lanes, false},
    {"lanes on baseline kernels", walk_path::lanes, true},
};

// Plays the session on one way; returns left and right interleaved.
std::vector<float> play(const Session& s, const Way& way)
{
    set_walk_path(way.path);
    force_baseline_kernels(way.baseline);
    auto instrument = std::make_unique<Sorvelin_Instrument>(
        s.rate, s.audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst());
    std::vector<float> out;
    std::vector<float> in(512), left(512), right(512);
    long frame = 0;
    for (const Block& b : s.blocks) {
        for (const Action& a : b.actions) {
            if (a.kind == Action::parameter)
                instrument->setParameter(a.id, a.value);
            else
                instrument->queueMidiEvent(a.offset, a.status, a.data1, a.data2);
        }
        for (int i = 0; i < b.frames; ++i) {
            const long n = frame + i;
            in[size_t(i)] = s.input == 1   ? float(int((n * 1103515245 + 12345) >> 8 & 0xFFFF) - 32768) / 32768.0f
                            : s.input == 2 ? ((n / 50) % 2 ? 1.0f : -1.0f)
                                           : 0.0f;
        }
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        instrument->process(s.input ? inputs : nullptr, outputs, b.frames);
        for (int i = 0; i < b.frames; ++i) {
            out.push_back(left[size_t(i)]);
            out.push_back(right[size_t(i)]);
        }
        frame += b.frames;
    }
    return out;
}

bool sweepStats = false;

// Empty when every way agrees with the replay and stays in bounds.
std::string checkSeed(unsigned seed)
{
    const Session s = makeSession(seed);
    std::vector<float> reference;
    for (const Way& way : kWays) {
        const std::vector<float> out = play(s, way);
        for (size_t k = 0; k < out.size(); ++k)
            if (!std::isfinite(out[k]) || std::fabs(out[k]) > kOutputCeiling)
                return std::string(way.name) + ": sample " + std::to_string(k) + " is " + std::to_string(out[k]);
        if (reference.empty()) {
            reference = out;
            if (sweepStats) {
                double e = 0;
                size_t nonzero = 0;
                for (float x : out) { e += double(x) * x; nonzero += x != 0.0f; }
                std::printf("seed %u rms %.4g nonzero %zu/%zu\n", seed, std::sqrt(e / double(out.size())), nonzero, out.size());
            }
            continue;
        }
        for (size_t k = 0; k < out.size(); ++k)
            if (bitsOf(out[k]) != bitsOf(reference[k])) {
                char text[200];
                std::snprintf(text, sizeof text, "%s: frame %zu channel %zu gives %.9g, the replay %.9g", way.name,
                              k / 2, k % 2, double(out[k]), double(reference[k]));
                return text;
            }
    }
    return {};
}

class PathEquivalence : public ::testing::TestWithParam<unsigned> {
protected:
    void TearDown() override
    {
        set_walk_path(walk_path::lanes);
        force_baseline_kernels(false);
    }
    TempDataFolder data;
};

TEST_P(PathEquivalence, EveryPathPlaysARandomSessionAsTheReplayDoes)
{
    const std::string problem = checkSeed(GetParam());
    EXPECT_TRUE(problem.empty()) << "seed " << GetParam() << ": " << problem;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathEquivalence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// A wider sweep, by hand only.
TEST(PathEquivalenceSweep, SeedsFromTheEnvironment)
{
    const char* range = std::getenv("SORVELIN_PATH_SWEEP");
    if (!range)
        GTEST_SKIP() << "set SORVELIN_PATH_SWEEP=first,count";
    TempDataFolder data;
    unsigned first = 0, count = 0;
    ASSERT_EQ(std::sscanf(range, "%u,%u", &first, &count), 2);
    int failures = 0;
    sweepStats = std::getenv("SORVELIN_PATH_STATS") != nullptr;
    for (unsigned seed = first; seed < first + count; ++seed) {
        const std::string problem = checkSeed(seed);
        if (!problem.empty()) {
            ++failures;
            std::printf("seed %u: %s\n", seed, problem.c_str());
            std::fflush(stdout);
        }
    }
    set_walk_path(walk_path::lanes);
    force_baseline_kernels(false);
    EXPECT_EQ(failures, 0);
}

}  // namespace
