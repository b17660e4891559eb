// What a saved state says must be what plays. A random host session (settings,
// cords plugged at either end, moved, taken away, doubled, switches, voices,
// controllers, program changes) is saved; the state restored into a fresh
// instance and into the same instance must each leave every sounding voice
// wired and set as the session left it.
// Seeded: a failure replays exactly. SORVELIN_STATE_SWEEP=first,count runs a
// wider range of seeds by hand.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "instrument_fixture.h"

namespace {

std::string jackName(unsigned j);
// One input of one record: where it reads and how loud, once settled.
using InputRow = std::tuple<int, int, int, int, unsigned, float>;  // record, kind, source, selector, jack, gain

// The wiring of a voice: every input of every record that carries a signal.
// An input at gain 0 reads nothing, wherever it points.
std::vector<InputRow> wiring(synth_graph& g)
{
    std::vector<InputRow> rows;
    for (int i = 0; i < g.module_count; ++i) {
        const synth_module* r = g.records[i];
        for (int kind = 0; kind < 2; ++kind) {
            const int count = kind ? r->audio_count : r->cv_count;
            for (int k = 0; k < count; ++k) {
                const ukt_signal* s = kind ? r->audio_in[k] : r->cv_in[k];
                if (!s || s->muted || s->target == 0.0f)
                    continue;
                // The switch keeps the direction its last cord gave it after
                // that cord goes: history, not state, by design.
                if (s->jack_id == JACK_NONE && std::strncmp(r->name, "Electronic Switch", 17) == 0)
                    continue;
                const synth_module* src = s->source;
                rows.emplace_back(i, kind, src ? src->index : -1, int(s->selector), unsigned(s->jack_id),
                                  float(s->target));
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string jackName(unsigned j);
std::string jackName(unsigned j)
{
    if (j == unsigned(JACK_NONE) || j == 0)
        return "-";
    return {char(j >> 24), char(j >> 16), char(j >> 8), char(j)};
}

std::string describe(const InputRow& r, synth_graph& g)
{
    std::ostringstream o;
    o << g.records[std::get<0>(r)]->name << (std::get<1>(r) ? " audio" : " cv") << " <- "
      << (std::get<2>(r) >= 0 ? g.records[std::get<2>(r)]->name : "none") << "/" << std::get<3>(r) << " jack "
      << jackName(std::get<4>(r)) << " gain " << std::get<5>(r);
    return o.str();
}

// Differences of wiring between two instances, voice by voice.
std::string wiringDifferences(Sorvelin_Instrument& a, Sorvelin_Instrument& b)
{
    std::string out;
    if (a.activeVoices() != b.activeVoices())
        return "voices " + std::to_string(a.activeVoices()) + " vs " + std::to_string(b.activeVoices()) + "\n";
    // Voices beyond the count are not rendered: they stand still until used.
    for (int v = 0; v <= a.activeVoices(); ++v) {
        const auto wa = wiring(a.voiceGraph(v)), wb = wiring(b.voiceGraph(v));
        std::vector<InputRow> onlyA, onlyB;
        std::set_difference(wa.begin(), wa.end(), wb.begin(), wb.end(), std::back_inserter(onlyA));
        std::set_difference(wb.begin(), wb.end(), wa.begin(), wa.end(), std::back_inserter(onlyB));
        for (const auto& r : onlyA)
            out += "voice " + std::to_string(v) + " only in live: " + describe(r, a.voiceGraph(v)) + "\n";
        for (const auto& r : onlyB)
            out += "voice " + std::to_string(v) + " only in restored: " + describe(r, b.voiceGraph(v)) + "\n";
        if (!out.empty())
            break;  // the first voice that differs says enough
    }
    return out;
}

// The cords the parameters hold, one a line.
std::string cords(Sorvelin_Instrument& inst)
{
    std::string out;
    for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id) {
        const int p = int(inst.parameterValue(id));
        if (inst.parameterValue(id) > 0.0f && p >= 1 && p < kNumCablePositions)
            out += jackName(cablemap[id - kFirstCordParameter + 1]) + "->" + jackName(cablemap[p]) + " ";
    }
    return out;
}

// Settings the state carries (ids 82 to 85 through its header).
std::string parameterDifferences(Sorvelin_Instrument& a, Sorvelin_Instrument& b)
{
    std::string out;
    for (int id = 2; id <= kLastCordParameter; ++id) {
        if (id >= 86 && id <= 89)
            continue;
        // The pulse counts travel as whole numbers in the header, and act as such.
        const bool count = id >= 82 && id <= 85;
        if (count ? int(a.parameterValue(id)) != int(b.parameterValue(id)) : a.getParameter(id) != b.getParameter(id))
            out += "id " + std::to_string(id) + ": " + std::to_string(a.parameterValue(id)) + " vs " +
                   std::to_string(b.parameterValue(id)) + "\n";
    }
    return out;
}

// Parameters a session moves: not the place holder, the library's lists
// (which load patches) or the settings no state carries.
bool movable(int id)
{
    return id >= 1 && id <= kLastCordParameter && id != 79 && id != 80 && !(id >= 86 && id <= 89);
}

void renderFrames(Sorvelin_Instrument& inst, int frames, std::vector<float>* out = nullptr)
{
    std::vector<float> l(256), r(256);
    for (int done = 0; done < frames; done += 256) {
        const int n = std::min(256, frames - done);
        float* o[2] = {l.data(), r.data()};
        inst.process(nullptr, o, n);
        if (out)
            for (int i = 0; i < n; ++i) {
                out->push_back(l[size_t(i)]);
                out->push_back(r[size_t(i)]);
            }
    }
}

// One host call of a session: a parameter set, a MIDI message, or frames rendered.
struct Step {
    enum Kind { parameter, midi, frames } kind;
    int a = 0, b = 0, c = 0;
    float value = 0.0f;
};

void play(Sorvelin_Instrument& inst, const Step& s)
{
    switch (s.kind) {
    case Step::parameter: inst.setParameter(s.a, s.value); break;
    case Step::midi: inst.queueMidiEvent(0, std::uint8_t(s.a), std::uint8_t(s.b), std::uint8_t(s.c)); break;
    case Step::frames: renderFrames(inst, s.a); break;
    }
}

std::string describe(const Step& s)
{
    char text[80];
    switch (s.kind) {
    case Step::parameter: std::snprintf(text, sizeof text, "set %d %.6g", s.a, double(s.value)); break;
    case Step::midi: std::snprintf(text, sizeof text, "midi %02x %d %d", s.a, s.b, s.c); break;
    case Step::frames: std::snprintf(text, sizeof text, "render %d", s.a); break;
    }
    return text;
}

// A host session from a seed, as a list of calls.
std::vector<Step> session(unsigned seed)
{
    std::vector<Step> steps;
    auto set = [&](int id, float v) { steps.push_back({Step::parameter, id, 0, 0, v}); };
    auto midi = [&](int status, int d1, int d2) { steps.push_back({Step::midi, status, d1, d2}); };
    auto frames = [&](int n) { steps.push_back({Step::frames, n}); };
    std::mt19937 random(seed);
    auto below = [&](int n) { return int(random() % unsigned(n)); };
    auto chance = [&](int percent) { return below(100) < percent; };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto cordId = [&] { return kFirstCordParameter + below(kLastCordParameter - kFirstCordParameter + 1); };
    auto settingValue = [&](int id) {
        if (id == 81)
            return float(below(9)) / 8.0f;
        const int pick = below(10);
        return pick < 2 ? 0.0f : pick < 4 ? 1.0f : unit(random);
    };
    std::vector<int> down;
    const int count = 40 + below(200);
    for (int step = 0; step < count; ++step) {
        const int what = below(20);
        if (what < 6) {
            // A cord at one of its ends, to any jack (itself, a taken one, none).
            const float to = chance(15) ? 0.0f : float(below(kNumCablePositions)) / 1000.0f;
            set(cordId(), to);
        } else if (what < 8) {
            // The same cord twice, or both ends of one cord.
            const int id = cordId();
            const int to = 1 + below(kNumCablePositions - 1);
            set(id, float(to) / 1000.0f);
            if (chance(50))
                set(id, float(to) / 1000.0f);
            else
                set(kFirstCordParameter - 1 + to, float(id - kFirstCordParameter + 1) / 1000.0f);
        } else if (what < 14) {
            int id;
            do
                id = 1 + below(kFirstCordParameter - 1);
            while (!movable(id));
            const float v = settingValue(id);
            set(id, v);
        } else if (what < 16) {
            const int note = 36 + below(48);
            midi(0x90, note, 1 + below(127));
            down.push_back(note);
        } else if (what == 16 && !down.empty()) {
            const int k = below(int(down.size()));
            midi(0x80, down[size_t(k)], 0);
            down.erase(down.begin() + k);
        } else if (what == 17) {
            const int value = below(128);
            midi(0xB0, below(120), value);
        } else if (what == 18) {
            const int msb = below(128);
            midi(0xE0, below(128), msb);
        } else if (chance(20)) {
            midi(0xC0, below(4), 0);
        }
        if (chance(30))
            frames(1 + below(2000));
    }
    for (int note : down)
        midi(0x80, note, 0);
    // Master Bypass is the host's switch, no part of a patch.
    set(1, 1.0f);
    // The bend is the player's, not the patch's: back to the centre.
    midi(0xE0, 0, 64);
    // Any program change's fade has ended, every ramp has arrived.
    frames(44100 / 2);
    return steps;
}

// Drives an instance as a host would, from a seed.
void drive(Sorvelin_Instrument& inst, unsigned seed)
{
    for (const Step& s : session(seed))
        play(inst, s);
}

// The same keys struck into an instance that has settled: what it plays.
std::vector<float> probe(Sorvelin_Instrument& inst)
{
    std::vector<float> out;
    inst.queueMidiEvent(0, 0x90, 48, 100);
    inst.queueMidiEvent(0, 0x90, 60, 90);
    renderFrames(inst, 44100 * 6 / 10, &out);
    inst.queueMidiEvent(0, 0x80, 48, 0);
    inst.queueMidiEvent(0, 0x80, 60, 0);
    renderFrames(inst, 44100 * 4 / 10, &out);
    return out;
}

double levelDb(const std::vector<float>& s)
{
    double sum = 0.0;
    for (float x : s)
        sum += double(x) * x;
    return 10.0 * std::log10(sum / double(std::max<size_t>(1, s.size())) + 1e-12);
}

// Everything an instance's saved state should reproduce, checked three ways.
void checkSeed(unsigned seed, bool audioUnit)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + (audioUnit ? " (Audio Unit)" : " (VST)"));
    const InstrumentVariant variant = audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst();
    auto live = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    drive(*live, seed);
    const std::string state = live->saveStateText();

    auto restored = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    ASSERT_TRUE(restored->restoreStateText(state.data(), state.size()));
    renderFrames(*restored, 44100 / 2);

    EXPECT_EQ(parameterDifferences(*live, *restored), "");
    EXPECT_EQ(wiringDifferences(*live, *restored), "") << cords(*live);

    // With a sweep, what the same keys play live and restored, once both
    // have let go of what rang on: a report for a person to read, not a
    // check. The held keyboard voltages, envelope stages and the shared
    // LFO, clock and noise phases are the session's, not the state's.
    if (std::getenv("SORVELIN_STATE_SWEEP")) {
        auto heard = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
        ASSERT_TRUE(heard->restoreStateText(state.data(), state.size()));
        live->resetVoices();
        heard->resetVoices();
        renderFrames(*heard, 44100);
        renderFrames(*live, 44100);
        const double a = levelDb(probe(*live)), b = levelDb(probe(*heard));
        if (std::fabs(a - b) > 1.0 && std::max(a, b) > -60.0)
            std::printf("seed %u (%s): live %.2f dB, restored %.2f dB\n", seed, audioUnit ? "Audio Unit" : "VST", a, b);
    }

    // The live instance's own state given back to it.
    ASSERT_TRUE(live->restoreStateText(state.data(), state.size()));
    renderFrames(*live, 44100 / 2);
    EXPECT_EQ(parameterDifferences(*live, *restored), "");
    EXPECT_EQ(wiringDifferences(*live, *restored), "") << cords(*live);
    EXPECT_EQ(live->saveStateText(), state);
}

class StateEquivalence : public InstrumentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StateEquivalence, SavedStateDescribesTheSound)
{
    unsigned first = 1, count = 60;
    if (const char* sweep = std::getenv("SORVELIN_STATE_SWEEP"))
        std::sscanf(sweep, "%u,%u", &first, &count);
    for (unsigned seed = first; seed < first + count && !HasFatalFailure(); ++seed) {
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        checkSeed(seed, GetParam());
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failuresBefore)
            break;  // one seed's story at a time
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, StateEquivalence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AudioUnit" : "Vst"; });

}  // namespace

