// What a saved state says must be what plays. A random host session (settings,
// cords plugged at either end, moved, taken away, doubled, switches, voices,
// controllers, program changes) is saved; the state restored into a fresh
// instance and into the same instance must each leave every sounding voice
// wired and set as the session left it.
// The same holds for the patch saved to the library and loaded back, in
// place and in another instance on the same data folder, and for values at
// the ends of their ranges, every cord, controller sources and odd names.
// Seeded: a failure replays exactly. SORVELIN_STATE_SWEEP=first,count runs a
// wider range of seeds by hand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "instrument_fixture.h"
#include "patch_library/patch_library.h"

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

[[maybe_unused]] std::string describe(const Step& s)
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
    // The bend and the hold pedal are the player's, not the patch's: back
    // to the centre, and the pedal let go.
    midi(0xE0, 0, 64);
    midi(0xB0, 68, 0);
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

// Seeds 1 to `count` (or the first and count SORVELIN_STATE_SWEEP gives),
// until one fails: one seed's story at a time.
template <typename Check>
void sweepSeeds(unsigned count, Check check)
{
    unsigned first = 1;
    if (const char* sweep = std::getenv("SORVELIN_STATE_SWEEP"))
        std::sscanf(sweep, "%u,%u", &first, &count);
    const auto results = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result(); };
    for (unsigned seed = first; seed < first + count && !::testing::Test::HasFatalFailure(); ++seed) {
        const int before = results()->total_part_count();
        check(seed);
        if (results()->total_part_count() > before)
            break;
    }
}

TEST_P(StateEquivalence, SavedStateDescribesTheSound)
{
    sweepSeeds(60, [&](unsigned seed) { checkSeed(seed, GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Builds, StateEquivalence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AudioUnit" : "Vst"; });

// --- The patch written to the library and loaded back ---

std::string fileText(const std::string& path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The library patch `from` has selected, selected in `to` (another instance
// on the same data folder, as a second track).
QYXUKTMk7Patch* selectSamePatch(Sorvelin_Instrument& from, Sorvelin_Instrument& to)
{
    QYXUKTMk7PatchLibrary* a = from.getPatchLibrary();
    QYXUKTMk7PatchLibrary* b = to.getPatchLibrary();
    b->catchUpWithDisk();
    b->setCurrentGroup(a->getCurrentGroup());
    b->setCurrentCategory(a->getCurrentCategory());
    b->setCurrentPatchIndex(a->getCurrentPatchIndex());
    return b->getCurrentPatch();
}

// A load the render loop fades: the host renders on its own thread while
// the editor's thread asks for the patch.
void loadFaded(Sorvelin_Instrument& inst)
{
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop) {
            renderFrames(inst, 256);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    renderFrames(inst, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inst.LoadPatch(kCurrentPatch, false);
    stop = true;
    host.join();
}

// A session saved with the panel's Save, then loaded back from the library:
// in place at once, in place with the fade, and read from disk by a second
// instance sharing the data folder. Each plays what the session left, and
// the patch saved again is the same text.
void checkLibrarySeed(unsigned seed, bool audioUnit)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + (audioUnit ? " (Audio Unit)" : " (VST)"));
    const InstrumentVariant variant = audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst();
    auto live = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    drive(*live, seed);
    QYXUKTMk7Patch* current = live->getPatchLibrary()->getCurrentPatch();
    ASSERT_NE(current, nullptr);
    const std::string path = current->filePath();
    // What the session plays, kept by the saved state (checked above).
    auto heard = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    const std::string state = live->saveStateText();
    ASSERT_TRUE(heard->restoreStateText(state.data(), state.size()));
    renderFrames(*heard, 44100 / 2);

    // A track opened before the save, its library read then.
    auto early = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    ASSERT_NE(selectSamePatch(*live, *early), nullptr);

    ASSERT_TRUE(live->WritePatch());
    const std::string written = fileText(path);
    ASSERT_FALSE(written.empty());

    // Its patch menu then chooses the patch the other track saved.
    early->LoadPatch(kCurrentPatch, true);
    renderFrames(*early, 44100 / 2);
    EXPECT_EQ(parameterDifferences(*heard, *early), "") << "chosen in a track opened before the save";
    EXPECT_EQ(wiringDifferences(*heard, *early), "") << "chosen in a track opened before the save";

    live->LoadPatch(kCurrentPatch, true);
    renderFrames(*live, 44100 / 2);
    EXPECT_EQ(parameterDifferences(*heard, *live), "") << "loaded at once";
    EXPECT_EQ(wiringDifferences(*heard, *live), "") << "loaded at once";

    loadFaded(*live);
    renderFrames(*live, 44100 / 2);
    EXPECT_EQ(parameterDifferences(*heard, *live), "") << "loaded with the fade";
    EXPECT_EQ(wiringDifferences(*heard, *live), "") << "loaded with the fade";

    auto second = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    QYXUKTMk7Patch* same = selectSamePatch(*live, *second);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->filePath(), path);
    second->LoadPatch(kCurrentPatch, true);
    renderFrames(*second, 44100 / 2);
    EXPECT_EQ(parameterDifferences(*heard, *second), "") << "read from disk";
    EXPECT_EQ(wiringDifferences(*heard, *second), "") << "read from disk";
    EXPECT_EQ(second->getLoadedName(), live->getLoadedName());

    ASSERT_TRUE(second->WritePatch());
    EXPECT_EQ(fileText(path), written) << "saved again from the second instance";
    ASSERT_TRUE(live->WritePatch());
    EXPECT_EQ(fileText(path), written) << "saved again after the loads";
}

class LibraryEquivalence : public InstrumentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LibraryEquivalence, APatchSavedAndLoadedBackPlaysTheSession)
{
    sweepSeeds(20, [&](unsigned seed) { checkLibrarySeed(seed, GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Builds, LibraryEquivalence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AudioUnit" : "Vst"; });

// --- Values at awkward places ---

// Every value of ids 2 to 81 bit for bit, in engine units, as patch text
// carries it: a real with 40 decimals (so magnitudes below about 1e-32 lose
// bits, and below 5e-41 read as 0), a switch as a whole number.
std::string exactDifferences(Sorvelin_Instrument& a, Sorvelin_Instrument& b)
{
    std::string out;
    for (int id = 2; id <= kParamVoices; ++id) {
        float x = a.parameterValue(id);
        const float y = b.parameterValue(id);
        if (modemap[id] == kStoreInteger) {
            x = std::trunc(x);
        } else {
            char text[400];
            std::snprintf(text, sizeof text, "%.40f", double(x));
            x = float(std::strtod(text, nullptr));
        }
        if (std::memcmp(&x, &y, sizeof x) != 0) {
            char line[120];
            std::snprintf(line, sizeof line, "id %d: %.9g vs %.9g\n", id, double(x), double(y));
            out += line;
        }
    }
    return out;
}

// One value per setting for each row: the range's ends, just inside them,
// halfway, and fractions of the switches' steps.
float awkwardValue(int id, int row)
{
    const float lo = asParInfo[id].minValue, hi = asParInfo[id].maxValue;
    switch (row) {
    case 0: return lo;
    case 1: return hi;
    // Just inside 0 a patch's 40 decimals carry 1e-30 exactly, not the
    // smallest subnormal float.
    case 2: return lo == 0.0f ? std::copysign(1e-30f, hi) : std::nextafter(lo, hi);
    case 3: return std::nextafter(hi, lo);
    case 4: return lo + (hi - lo) * 0.5f;
    case 5: return lo + (hi - lo) * 0.3f;
    case 6: return lo + (hi - lo) * 0.7f;
    case 7: return lo + (hi - lo) / 3.0f;
    default: return lo + (hi - lo) * float(row) / 97.0f;
    }
}

class AwkwardValues : public InstrumentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AwkwardValues, EveryValueAndCordSurvivesTheStateAndTheLibrary)
{
    const InstrumentVariant variant = GetParam() ? InstrumentVariant::audioUnit() : InstrumentVariant::vst();
    auto live = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
    for (int row = 0; row < 12 && !HasFailure(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        for (int id = 2; id <= kParamVoices; ++id)
            if (movable(id))
                live->setParameterDenormal(id, awkwardValue(id, row));
        // Every cord to a jack it has not had in the rows before.
        for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id)
            live->setParameterDenormal(id, float((id * 7 + row * 13) % kNumCablePositions));
        // Until its ramps arrive a voice's wiring is still moving.
        renderFrames(*live, 44100 / 4);
        const std::string state = live->saveStateText();

        auto restored = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
        ASSERT_TRUE(restored->restoreStateText(state.data(), state.size()));
        renderFrames(*restored, 64);  // cords changed off the render call are wired at its start
        EXPECT_EQ(exactDifferences(*live, *restored), "") << "saved state";
        EXPECT_EQ(cords(*restored), cords(*live)) << "saved state";
        EXPECT_EQ(wiringDifferences(*live, *restored), "") << "saved state";
        EXPECT_EQ(restored->saveStateText(), state);

        ASSERT_TRUE(live->WritePatch());
        auto second = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
        ASSERT_NE(selectSamePatch(*live, *second), nullptr);
        second->LoadPatch(kCurrentPatch, true);
        renderFrames(*second, 64);
        EXPECT_EQ(exactDifferences(*live, *second), "") << "library";
        EXPECT_EQ(cords(*second), cords(*live)) << "library";
        EXPECT_EQ(wiringDifferences(*live, *second), "") << "library";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, AwkwardValues, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AudioUnit" : "Vst"; });

// Names, author, date and notes with characters a text format may trip on
// come back from the library and the saved state as they were written (a
// name's blanks at its ends and line breaks inside it are not kept).
TEST_F(InstrumentTest, OddNamesSurviveTheLibraryAndTheState)
{
    struct Case {
        std::string name, author, date, notes;
    } cases[] = {
        {"a = b", "x=y", "1 = 2", "= notes"},
        {"100% %s %d %n", "%%", "\\", "%s%s%s%n"},
        {"tab\there", "a\tb", "2024-01-01", "line one\rline two\r\rline four"},
        {"caf\xc3\xa9 \xe2\x99\xaf", "\xc3\xbc", "\xe2\x80\x94", "\xf0\x9f\x8e\xb9"},
        {"7 : PatchNotes = x", "4 : PatchName = y", "0 : mvol = 0", "4 : PatchName = z\r1 : mvol = 0.0"},
        {std::string(3000, 'n'), "", "", std::string(9000, 'o')},
        {"#;//", "\"quoted\"", "'", "trailing //"},
    };
    QYXUKTMk7PatchLibrary* library = instrument->getPatchLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        QYXUKTMk7Patch* patch = library->getCurrentPatch();
        ASSERT_NE(patch, nullptr);
        patch->patchName = c.name;
        patch->patchAuthor = c.author;
        patch->patchDate = c.date;
        patch->patchNotes = c.notes;
        patch->setDirty(1);
        ASSERT_TRUE(instrument->WritePatch());

        auto second = std::make_unique<Sorvelin_Instrument>(44100.0f);
        QYXUKTMk7Patch* read = selectSamePatch(*instrument, *second);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->patchName, c.name);
        EXPECT_EQ(read->patchAuthor, c.author);
        EXPECT_EQ(read->patchDate, c.date);
        EXPECT_EQ(read->patchNotes, c.notes);
        second->LoadPatch(kCurrentPatch, true);
        EXPECT_EQ(second->getLoadedName(), c.name);

        const std::string state = second->saveStateText();
        auto third = std::make_unique<Sorvelin_Instrument>(44100.0f);
        ASSERT_TRUE(third->restoreStateText(state.data(), state.size()));
        EXPECT_EQ(third->getLoadedName(), c.name);
        EXPECT_EQ(third->saveStateText(), state);
    }
}

// A patch chosen on a host thread catches up with the data folder while the
// open editor's thread catches up at its idle steps, as another track keeps
// saving the patch: the two catch-ups must not meet in the tree (only a
// ThreadSanitizer build sees them meet), and the last save is what a load
// applies in the end.
TEST_F(InstrumentTest, ALoadOnAHostThreadWhileTheEditorCatchesUpAppliesTheLastSave)
{
    auto other = std::make_unique<Sorvelin_Instrument>(44100.0f);
    ASSERT_NE(selectSamePatch(*instrument, *other), nullptr);
    QYXUKTMk7PatchLibrary* library = instrument->getPatchLibrary();
    constexpr int kAttack = 33;
    std::atomic<bool> saving{true};
    std::thread editor([&] {
        while (saving)
            library->catchUpIfChangedElsewhere();
    });
    std::thread otherTrack([&] {
        for (int i = 1; i <= 40; ++i) {
            other->setParameterDenormal(kAttack, 0.01f * float(i));
            EXPECT_TRUE(other->WritePatch());
        }
        saving = false;
    });
    while (saving)
        instrument->LoadPatch(kCurrentPatch, true);
    otherTrack.join();
    editor.join();
    instrument->LoadPatch(kCurrentPatch, true);
    EXPECT_EQ(instrument->parameterValue(kAttack), other->parameterValue(kAttack));
    EXPECT_EQ(instrument->parameterValue(kAttack), 0.01f * 40.0f);
}

}  // namespace


// The velocity, mod-wheel and aftertouch sources of every parameter (the
// patch's part of the controller map), their ranges as patch text carries
// them (six decimals).
std::string patchSources(Sorvelin_Instrument& inst)
{
    std::string out;
    auto six = [](float v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", double(v));
        return std::string(text);
    };
    for (int id = 2; id <= 80; ++id) {
        controller_map r;
        if (!inst.copyControllerMap(id, &r) || (r.sources & SOURCE_PATCH_MASK) == 0)
            continue;
        out += "id " + std::to_string(id) + " sources " + std::to_string(r.sources & SOURCE_PATCH_MASK);
        // A source that is off has no setting to keep (a load clears it).
        const struct {
            int bit;
            float low, high;
            int curve, invert;
        } parts[] = {{SOURCE_VELOCITY, r.velLow, r.velHigh, r.velCurve, r.velInvert},
                     {SOURCE_MOD_WHEEL, r.modLow, r.modHigh, r.modCurve, r.modInvert},
                     {SOURCE_AFTERTOUCH, r.atLow, r.atHigh, r.atCurve, r.atInvert}};
        for (const auto& s : parts)
            if (r.sources & s.bit)
                out += " " + six(s.low) + ".." + six(s.high) + " curve " + std::to_string(s.curve) + " invert " +
                       std::to_string(s.invert);
        out += "\n";
    }
    return out;
}

// Sources mapped in the editor, with ranges at their ends, reversed, whole
// and fractional, come back from the saved state and from the library.
TEST_P(AwkwardValues, ControllerSourcesSurviveTheStateAndTheLibrary)
{
    const InstrumentVariant variant = GetParam() ? InstrumentVariant::audioUnit() : InstrumentVariant::vst();
    for (unsigned seed = 1; seed <= 8 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto below = [&](int n) { return int(random() % unsigned(n)); };
        auto live = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
        for (int k = 0; k < 12; ++k) {
            float ranges[8];
            for (float& r : ranges) {
                const int pick = below(5);
                r = pick == 0 ? 0.0f : pick == 1 ? 127.0f : pick == 2 ? float(below(128))
                  : pick == 3 ? std::nextafter(127.0f, 0.0f) : float(below(127000)) / 1000.0f;
            }
            int curves[8];
            for (int i = 0; i < 4; ++i) {
                curves[i] = below(3);
                curves[4 + i] = below(2);
            }
            live->mapControllerFromEditor(below(129), below(16), 2 + below(79), 1 + below(15), ranges, curves);
        }
        renderFrames(*live, 256);
        const std::string sources = patchSources(*live);
        const std::string state = live->saveStateText();
        auto restored = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
        ASSERT_TRUE(restored->restoreStateText(state.data(), state.size()));
        EXPECT_EQ(patchSources(*restored), sources) << "saved state";

        ASSERT_TRUE(live->WritePatch());
        auto second = std::make_unique<Sorvelin_Instrument>(44100.0f, variant);
        ASSERT_NE(selectSamePatch(*live, *second), nullptr);
        second->LoadPatch(kCurrentPatch, true);
        EXPECT_EQ(patchSources(*second), sources) << "library";
        live->LoadPatch(kCurrentPatch, true);
        EXPECT_EQ(patchSources(*live), sources) << "library, in place";
    }
}
