#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "DSP/controller_map.h"
#include "DSP/lfo.h"
#include "DSP/ring_modulator.h"
#include "DSP/vco.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"
#include "patch_library/file_io.h"
#include "patch_library/patch_library.h"

namespace {

// Records what the host would be told.
class CountingInstrument : public Sorvelin_Instrument {
public:
    using Sorvelin_Instrument::Sorvelin_Instrument;
    std::map<int, float> automated;


protected:
    void onParameterChanged(int id, float hostValue, bool tellHost) override
    {
        if (tellHost)
            automated[id] = hostValue;
    }
};

class PatchBridge : public ::testing::Test {
protected:
    PatchBridge() : instrument(44100.0f) {}

    // Applies a patch text at once, as the host's saved state does.
    bool apply(const std::string& text) { return instrument.restoreStateText(text.data(), text.size()); }

    std::string tone(const std::string& extraLines = "")
    {
        std::string text = readFixture("tone.qyx");
        return extraLines + text;
    }

    TempDataFolder data;
    CountingInstrument instrument;
};

}  // namespace

TEST_F(PatchBridge, ImmediateLoadSetsEveryVoiceAndTellsTheHost)
{
    instrument.automated.clear();
    ASSERT_TRUE(apply(tone("1 : vo1c = 0.7\n")));
    // The fixture's own vo1c comes later in the text and wins.
    EXPECT_FLOAT_EQ(instrument.parameterValue(5), 0.1f);
    ASSERT_TRUE(apply("1 : vo1f = 0.5\n1 : vo1c = 0.7\n7 : PatchNotes = \n"));
    EXPECT_FLOAT_EQ(instrument.parameterValue(5), 0.7f);
    for (int v = 0; v < kNumVoices; ++v)
        EXPECT_FLOAT_EQ(voice_vco(instrument.voiceGraph(v), 0)->initial_pitch_signal.target, 7.0f);
    ASSERT_TRUE(instrument.automated.count(5));
    EXPECT_FLOAT_EQ(instrument.automated[5], 0.7f);
    EXPECT_EQ(instrument.currentFadeGain(), 1.0f);
}

TEST_F(PatchBridge, DefaultsForOlderPatches)
{
    ASSERT_TRUE(apply("1 : vo1c = 0.3\n7 : PatchNotes = \n"));
    EXPECT_FLOAT_EQ(instrument.parameterValue(72), 1.0f);
    ASSERT_TRUE(apply("1 : vfkb = 0.25\n7 : PatchNotes = \n"));
    EXPECT_FLOAT_EQ(instrument.parameterValue(72), 0.25f);
}

TEST_F(PatchBridge, CordItems)
{
    ASSERT_TRUE(apply("2 : plg1 = mlt4\n2 : pl18 = zzzz\n1 : qqqq = 0.5\n7 : PatchNotes = \n"));
    EXPECT_FLOAT_EQ(instrument.getParameter(90), 0.089f);
    EXPECT_EQ(instrument.parameterValue(107), 0.0f);  // a cable that is no jack: unplugged
    ASSERT_TRUE(apply("1 : vo1c = 0.3\n7 : PatchNotes = \n"));
    EXPECT_EQ(instrument.parameterValue(90), 0.0f);  // every cord is unplugged by a load
}

TEST_F(PatchBridge, AnItemWhoseTagDidNotParseNeverBypasses)
{
    QYXUKTMk7Patch* session = instrument.getPatchLibrary()->sessionPatch.get();
    session->items.clear();
    item_setting broken;  // tag of four zero bytes, integer 0
    session->items.push_back(broken);
    instrument.LoadPatch(kSessionPatch, true);
    EXPECT_EQ(instrument.bypassed(), 0);
    EXPECT_EQ(instrument.parameterValue(1), 1.0f);
}

TEST_F(PatchBridge, CaptureAndApplyGiveBackEverySetting)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int id = 2; id <= 81; ++id) {
        const ParInfoRecord& row = asParInfo[id];
        float e = row.minValue + unit(random) * (row.maxValue - row.minValue);
        if (modemap[id] == kStoreInteger)
            e = std::round(e);
        instrument.setParameterDenormal(id, e);
    }
    for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id)
        instrument.setParameter(id, float(int(unit(random) * 90) % 90 / 1000.0));
    instrument.controllerMap().map_controller(1, 0, 0, 40, SOURCE_VELOCITY | SOURCE_AFTERTOUCH, 0, 127, 10,
                                              100, 0, 127, 5, 60, 0, 1, 0, 2, 0, 1, 0, 0);
    instrument.controllerMap().map_controller(1, 0, 0, 7, SOURCE_MOD_WHEEL, 0, 127, 0, 127, 20, 90, 0,
                                              127, 0, 0, 2, 0, 0, 0, 1, 0);
    std::vector<float> expected(kNumParameters);
    for (int id = 0; id < kNumParameters; ++id)
        expected[id] = instrument.parameterValue(id);

    std::string state = instrument.saveStateText();
    // Scramble, then restore.
    ASSERT_TRUE(apply(tone()));
    instrument.controllerMap().clear_patch_info();
    ASSERT_TRUE(apply(state));
    for (int id = 2; id <= kLastCordParameter; ++id) {
        if (id >= 82 && id <= 89)
            continue;
        EXPECT_NEAR(instrument.parameterValue(id), expected[id], 1e-5f * std::fabs(expected[id]) + 1e-6f)
            << id << " " << asParInfo[id].name;
    }
    const controller_map* velocity = instrument.controllerMap().find_controller_map(40);
    ASSERT_NE(velocity, nullptr);
    EXPECT_EQ(velocity->sources & SOURCE_PATCH_MASK, SOURCE_VELOCITY | SOURCE_AFTERTOUCH);
    EXPECT_EQ(velocity->velLow, 10.0f);
    EXPECT_EQ(velocity->velCurve, 1);
    EXPECT_EQ(velocity->atHigh, 60.0f);
    EXPECT_EQ(velocity->atCurve, 2);
    const controller_map* wheel = instrument.controllerMap().find_controller_map(7);
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->sources & SOURCE_PATCH_MASK, SOURCE_MOD_WHEEL);
    EXPECT_EQ(wheel->modLow, 20.0f);
    EXPECT_EQ(wheel->modInvert, 1);
    // Capturing twice gives the same text.
    EXPECT_EQ(instrument.saveStateText(), state);
}

namespace {

// Where every signal of voice 0 reads from and the gain it heads for, with
// the insert flags: what the cords make of the graph.
std::vector<std::string> cordRouting(Sorvelin_Instrument& instrument)
{
    synth_graph& g = instrument.voiceGraph(0);
    std::vector<std::string> routing;
    for (const ukt_signal* s = g.signals; s; s = s->next_signal) {
        const synth_module* source = s->source;
        routing.push_back(std::to_string(source ? source->index : -1) + "/" + std::to_string(int(s->selector)) +
                          " " + std::to_string(s->target));
    }
    routing.push_back("inserts " + std::to_string(g.insert1_patched) + std::to_string(g.insert2_patched));
    return routing;
}

}  // namespace

TEST_F(PatchBridge, CordsFromTheInsertOutputsAndTheGateJackSurviveASavedState)
{
    // Jacks numbered as the cord values count them. Each cord is written on
    // its input's item; the output's own item, later in the text, holds no
    // cord.
    struct Cord {
        int input, output;
    };
    for (Cord cord : {Cord{1, 69}, Cord{9, 70}, Cord{1, 24}}) {
        ASSERT_TRUE(apply(tone()));
        instrument.setParameter(kFirstCordParameter - 1 + cord.input, float(cord.output / 1000.0));
        const std::vector<std::string> patched = cordRouting(instrument);
        const std::string state = instrument.saveStateText();
        ASSERT_TRUE(apply(state));
        EXPECT_EQ(cordRouting(instrument), patched) << cord.input << " from " << cord.output;
        EXPECT_EQ(instrument.saveStateText(), state);
    }
}

TEST_F(PatchBridge, ValuesBeyondAFloatTakeTheEndOfTheRange)
{
    struct Case {
        const char* line;
        int id;
        float expected;
    };
    for (Case c : {Case{"1 : vo1c = 1e300\n", 5, 1.0f}, Case{"1 : vo1c = -1e300\n", 5, 0.0f},
                   Case{"1 : enva = 3.5e38\n", 33, 100.0f}, Case{"1 : pbnd = -1e39\n", 71, -2.0f}}) {
        ASSERT_TRUE(apply(tone()));
        instrument.setParameterDenormal(c.id, asParInfo[c.id].defaultValue);
        ASSERT_TRUE(apply(std::string("1 : vo1f = 0.5\n") + c.line + "7 : PatchNotes = \n"));
        EXPECT_EQ(instrument.parameterValue(c.id), c.expected) << c.line;
    }
}

TEST_F(PatchBridge, TheOutputLevelIsTheMasterVolumeTheKnobShows)
{
    // Written by other hands: as an integer, beyond its range, beyond a float.
    for (const char* line : {"1 : mvol = 0.8\n", "0 : mvol = 1  //\n", "1 : mvol = 7\n", "1 : mvol = -3\n",
                             "1 : mvol = 1e300\n"}) {
        ASSERT_TRUE(apply(tone()));
        instrument.setParameterDenormal(kParamMasterVolume, 0.5f);
        ASSERT_TRUE(apply(std::string("1 : vo1c = 0.3\n") + line + "7 : PatchNotes = \n"));
        for (int v = 0; v < kNumVoices; ++v) {
            const synth_graph& g = instrument.voiceGraph(v);
            EXPECT_EQ(g.sig_mixer_output->target, instrument.parameterValue(kParamMasterVolume)) << line;
            EXPECT_EQ(g.sig_mixer_reverb->target, instrument.parameterValue(kParamMasterVolume)) << line;
        }
    }
}

TEST_F(PatchBridge, UntrustedStatesAreRefusedAndChangeNothing)
{
    ASSERT_TRUE(apply(tone()));
    std::string good = instrument.saveStateText();
    const float pitch = instrument.parameterValue(5);

    std::vector<std::string> refused = {
        "",
        std::string(1, '\0'),
        "garbage with no records at all",
        "0 : = 3\n1 :\n2 :\n",
        good.substr(0, good.size() / 2),                 // cut off before the notes
        good.substr(0, 100) + std::string(3, '\0') + good.substr(100),  // binary inside
    };
    std::mt19937 random(3);
    std::string noise(5000, ' ');
    for (char& c : noise)
        c = char(random());
    refused.push_back(noise);
    for (const std::string& state : refused) {
        EXPECT_FALSE(instrument.restoreStateText(state.data(), state.size()));
        EXPECT_EQ(instrument.parameterValue(5), pitch);
        EXPECT_EQ(instrument.bypassed(), 0);
    }
    EXPECT_FALSE(instrument.restoreStateText(nullptr, 100));
    EXPECT_FALSE(instrument.restoreStateText(good.data(), kMaxTextFileBytes + 1));  // absurdly large
    // A terminator kept by the host is fine.
    std::string terminated = good + '\0';
    EXPECT_TRUE(instrument.restoreStateText(terminated.data(), terminated.size()));
    EXPECT_EQ(instrument.saveStateText(), good);
}

namespace {

// Largest distance of a ramping value from its target, over the voices that
// sound (the others step their ramps once they are in use).
float largestRampDistance(Sorvelin_Instrument& instrument)
{
    float largest = 0.0f;
    for (int v = 0; v <= instrument.activeVoices(); ++v)
        for (ukt_signal* s = instrument.voiceGraph(v).update_list; s; s = s->next_update)
            largest = std::max(largest, std::fabs(s->value - s->target) / std::max(1.0f, std::fabs(s->target)));
    return largest;
}

}  // namespace

TEST_F(PatchBridge, ALoadThatNothingFadesInHasEveryValueAtItsTargetInTheNextFrame)
{
    std::vector<float> l(1), r(1);
    float* outputs[2] = {l.data(), r.data()};
    // The host's state, applied at once.
    ASSERT_TRUE(apply(tone()));
    ASSERT_TRUE(apply("1 : mvol = 0.8\n1 : vo1c = 0.7\n1 : vffc = 0.9\n0 : vcss = 3  //\n7 : PatchNotes = \n"));
    ASSERT_EQ(instrument.activeVoices(), 3);
    EXPECT_GT(largestRampDistance(instrument), 0.1f) << "values set, not yet reached";
    instrument.process(nullptr, outputs, 1);
    EXPECT_LE(largestRampDistance(instrument), 1e-6f);
    for (int v = 0; v <= 3; ++v) {
        EXPECT_FLOAT_EQ(instrument.voiceGraph(v).sig_mixer_output->value, 0.8f) << v;
        EXPECT_FLOAT_EQ(voice_vco(instrument.voiceGraph(v), 0)->initial_pitch_signal.value, 7.0f) << v;
    }

    // A faded request while the host does not render: applied after the wait,
    // with nothing to fade it in either.
    instrument.LoadPatch(kResetPatch, false);
    EXPECT_FALSE(instrument.isPatchPending());
    EXPECT_EQ(instrument.currentFadeGain(), 1.0f);
    instrument.process(nullptr, outputs, 1);
    EXPECT_LE(largestRampDistance(instrument), 1e-6f);
}

TEST_F(PatchBridge, HeldKeysAreStruckAgainAfterAFadedLoad)
{
    ASSERT_TRUE(apply(tone()));
    std::vector<float> l(512), r(512);
    float* outputs[2] = {l.data(), r.data()};
    for (int note : {60, 64, 67})
        instrument.queueMidiEvent(0, 0x90, uint8_t(note), uint8_t(note));
    instrument.process(nullptr, outputs, 512);

    instrument.queueMidiEvent(0, 0xC0, 0, 0);  // program change: fade starts
    instrument.process(nullptr, outputs, 512);
    EXPECT_TRUE(instrument.isPatchPending());
    instrument.queueMidiEvent(0, 0x80, 64, 0);  // released during the fade
    instrument.queueMidiEvent(0, 0x90, 72, 33); // pressed during the fade
    instrument.queueMidiEvent(5, 0xC0, 0, 0);   // a second request replaces the first
    for (int call = 0; call < 40; ++call)
        instrument.process(nullptr, outputs, 512);
    EXPECT_FALSE(instrument.isPatchPending());
    EXPECT_EQ(instrument.notes().noteIsOn[60], 1);
    EXPECT_EQ(instrument.notes().noteVelocity[60], 60);
    EXPECT_EQ(instrument.notes().noteIsOn[67], 1);
    EXPECT_EQ(instrument.notes().noteVelocity[67], 67);
    EXPECT_EQ(instrument.notes().noteIsOn[64], 0);
    EXPECT_EQ(instrument.notes().noteIsOn[72], 1);
    EXPECT_EQ(instrument.notes().noteVelocity[72], 33);
}

TEST_F(PatchBridge, APendingPatchSurvivesALibraryReload)
{
    QYXUKTMk7PatchLibrary* library = instrument.getPatchLibrary();
    ASSERT_NE(library->getCurrentPatch(), nullptr);
    const std::string name = library->getCurrentPatch()->patchName;
    std::vector<float> l(512), r(512);
    float* outputs[2] = {l.data(), r.data()};
    instrument.queueMidiEvent(0, 0xC0, 0, 0);
    instrument.process(nullptr, outputs, 512);
    ASSERT_TRUE(instrument.isPatchPending());
    {
        auto lock = instrument.lockRender();
        library->setDirty(1);
        library->reloadLibrary();  // deletes and rebuilds every patch object
    }
    for (int call = 0; call < 30; ++call)
        instrument.process(nullptr, outputs, 512);
    EXPECT_FALSE(instrument.isPatchPending());
    EXPECT_EQ(instrument.getLoadedName(), name);
}

TEST_F(PatchBridge, LockAndUnlockRewriteThePatchFile)
{
    QYXUKTMk7PatchLibrary* library = instrument.getPatchLibrary();
    QYXUKTMk7Patch* current = library->getCurrentPatch();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->locked, 0);
    instrument.LockPatch();
    instrument.LockPatch();  // already locked: nothing
    QYXUKTMk7PatchLibrary reread(data.path, '/');
    ASSERT_NE(reread.getCurrentPatch(), nullptr);
    EXPECT_EQ(reread.getCurrentPatch()->locked, 1);
    instrument.UnlockPatch();
    QYXUKTMk7PatchLibrary again(data.path, '/');
    EXPECT_EQ(again.getCurrentPatch()->locked, 0);

    // WritePatch stores the current settings in the current patch's file.
    instrument.setParameterDenormal(5, 0.625f);
    instrument.WritePatch();
    QYXUKTMk7PatchLibrary saved(data.path, '/');
    const item_setting* coarse = saved.getCurrentPatch()->findItem(fourcc("vo1c"));
    ASSERT_NE(coarse, nullptr);
    EXPECT_DOUBLE_EQ(coarse->realValue, 0.625);
}

namespace {

// A held note through the patch as it stands, long enough for the envelopes,
// the keyboard repeat and the portamento to show.
std::vector<float> playedNote(Sorvelin_Instrument& instrument)
{
    std::vector<float> left(8192), right(8192);
    instrument.queueMidiEvent(0, 0x90, 60, 100);
    for (size_t done = 0; done < left.size(); done += 512) {
        float* outputs[2] = {left.data() + done, right.data() + done};
        instrument.process(nullptr, outputs, 512);
    }
    return left;
}

}  // namespace

TEST_F(PatchBridge, SwitchesSetBetweenPositionsSaveThePositionThatPlays)
{
    // The tone with all three VCOs and the ring modulator into the filter and
    // both envelopes on the VCA, so that most switches are heard.
    std::string base = tone();
    base.insert(base.find("4 : PatchName"), "1 : vfo1 = 1\n1 : vfo2 = 1\n1 : vfo3 = 1\n1 : vfrg = 1\n1 : vaar = 1\n"
                                            "1 : vfad = 1\n1 : rng1 = 1\n1 : rng2 = 1\n");
    struct Case {
        int id;
        float host;
        float position;  // engine value the switch acts on
    };
    const Case cases[] = {
        {38, 0.7f, 1.0f}, {38, 0.3f, 0.0f}, {58, 0.7f, 1.0f}, {59, 0.51f, 1.0f}, {60, 0.6f, 1.0f},
        {60, 0.5f, 0.0f}, {61, 0.7f, 1.0f}, {62, 0.9f, 1.0f}, {69, 0.3f, 0.0f},  {69, 0.5f, 1.0f},
        {76, 0.7f, 1.0f}, {63, 0.3f, 0.0f}, {63, 0.7f, 1.0f}, {64, 0.45f, -2.0f}, {64, 0.49f, 0.0f},
        {64, 0.98f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + asParInfo[c.id].name + " at " + std::to_string(c.host));
        Sorvelin_Instrument played(44100.0f);
        ASSERT_TRUE(played.restoreStateText(base.data(), base.size()));
        played.setParameter(c.id, c.host);
        EXPECT_EQ(played.parameterValue(c.id), c.position);
        const std::string state = played.saveStateText();
        if (modemap[c.id] == kStoreInteger) {
            QYXUKTMk7Patch reread("session", "", data.path, 'q', "", "", "");
            reread.readPatch(state);
            const item_setting* saved = reread.findItem(ostypemap[c.id]);
            ASSERT_NE(saved, nullptr);
            EXPECT_EQ(saved->type, ITEM_INTEGER);
            EXPECT_EQ(saved->intValue, static_cast<int64_t>(c.position));
        }

        Sorvelin_Instrument restored(44100.0f);
        ASSERT_TRUE(restored.restoreStateText(state.data(), state.size()));
        EXPECT_EQ(restored.parameterValue(c.id), played.parameterValue(c.id));
        EXPECT_EQ(restored.getParameter(c.id), played.getParameter(c.id));
        // And it sounds as a patch holding that position does.
        std::string reference = base;
        std::string code;
        for (int shift = 24; shift >= 0; shift -= 8)
            code += char(ostypemap[c.id] >> shift);
        reference.insert(reference.find("4 : PatchName"),
                         modemap[c.id] == kStoreInteger
                             ? "0 : " + code + " = " + std::to_string(int(c.position)) + "  //\n"
                             : "1 : " + code + " = " + std::to_string(c.position) + "\n");
        Sorvelin_Instrument expected(44100.0f);
        ASSERT_TRUE(expected.restoreStateText(reference.data(), reference.size()));
        ASSERT_EQ(expected.parameterValue(c.id), c.position);
        EXPECT_EQ(playedNote(restored), playedNote(expected));
    }
}

namespace {

// `rest` silent frames, then a held G above middle C: a key whose voltage is
// not 0, so that the keyboard's level at each VCO is heard.
std::vector<float> playedAfter(Sorvelin_Instrument& instrument, int rest)
{
    std::vector<float> left(rest + 8192), right(rest + 8192);
    for (int done = 0; done < int(left.size()); done += 512) {
        if (done == rest)
            instrument.queueMidiEvent(0, 0x90, 67, 100);
        float* outputs[2] = {left.data() + done, right.data() + done};
        instrument.process(nullptr, outputs, 512);
    }
    return left;
}

}  // namespace

TEST_F(PatchBridge, KeyboardOverridesSetByTheHostPlayAsThePatchHoldingThem)
{
    // All three VCOs into the filter, and a cord into VCO 3's keyboard jack,
    // which keeps its keyboard at the low-frequency position.
    std::string base = tone();
    base.insert(base.find("4 : PatchName"), "1 : vfo1 = 1\n1 : vfo2 = 1\n1 : vfo3 = 1\n2 : pl13 = ucv1\n");
    const char* codes[3] = {"kbd1", "kbd2", "kbd3"};
    for (int k = 0; k < 3; ++k) {
        const int id = 58 + k;
        for (int position : {0, 1}) {
            SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(position));
            auto holding = [&](int p) {
                std::string text = base;
                text.insert(text.find("4 : PatchName"), std::string("0 : ") + codes[k] + " = " + std::to_string(p) + "  //\n");
                return text;
            };
            const std::string patch = holding(position), other = holding(1 - position);
            Sorvelin_Instrument loaded(44100.0f), settled(44100.0f);
            ASSERT_TRUE(loaded.restoreStateText(patch.data(), patch.size()));
            ASSERT_TRUE(settled.restoreStateText(patch.data(), patch.size()));
            const std::vector<float> expected = playedAfter(loaded, 0);
            const std::vector<float> expectedLater = playedAfter(settled, 8192);

            // The value the host reads set back before the first frame, as a
            // host replaying its automation after restoring a state does.
            Sorvelin_Instrument again(44100.0f);
            ASSERT_TRUE(again.restoreStateText(patch.data(), patch.size()));
            again.setParameter(id, again.getParameter(id));
            EXPECT_EQ(playedAfter(again, 0), expected);
            // And during the note, at either position (a set where the
            // switch stands does not restart the VCO's cycle).
            {
                Sorvelin_Instrument held(44100.0f);
                ASSERT_TRUE(held.restoreStateText(patch.data(), patch.size()));
                std::vector<float> left(8192), right(8192);
                held.queueMidiEvent(0, 0x90, 67, 100);
                for (int done = 0; done < 8192; done += 512) {
                    if (done == 4096)
                        held.setParameter(id, held.getParameter(id));
                    float* outputs[2] = {left.data() + done, right.data() + done};
                    held.process(nullptr, outputs, 512);
                }
                EXPECT_EQ(left, expected);
            }

            // Moved there from the other position: the same once its ramps
            // have run.
            Sorvelin_Instrument moved(44100.0f);
            ASSERT_TRUE(moved.restoreStateText(other.data(), other.size()));
            moved.setParameter(id, float(position));
            EXPECT_EQ(moved.parameterValue(id), float(position));
            EXPECT_EQ(playedAfter(moved, 8192), expectedLater);
        }
    }
}

TEST_F(PatchBridge, EveryParameterSetBackToItsHostValueChangesNothing)
{
    // Set right after a load, before its first frame: what a host replaying
    // its automation over a restored state does.
    std::string base = tone();
    base.insert(base.find("4 : PatchName"), "1 : vfo1 = 1\n1 : vfo2 = 1\n1 : vfo3 = 1\n1 : vfrg = 1\n1 : vaar = 1\n"
                                            "1 : vfad = 1\n1 : rng1 = 1\n1 : rng2 = 1\n");
    Sorvelin_Instrument untouched(44100.0f);
    ASSERT_TRUE(untouched.restoreStateText(base.data(), base.size()));
    const std::vector<float> expected = playedAfter(untouched, 0);
    for (int id = 2; id <= kLastCordParameter; ++id) {
        SCOPED_TRACE(std::to_string(id) + " " + asParInfo[id].name);
        Sorvelin_Instrument again(44100.0f);
        ASSERT_TRUE(again.restoreStateText(base.data(), base.size()));
        const float before = again.parameterValue(id);
        again.setParameter(id, again.getParameter(id));
        EXPECT_EQ(again.parameterValue(id), before);
        EXPECT_EQ(playedAfter(again, 0), expected);
    }
}

namespace {

// Every VCO and the ring modulator heard through the filter; VCO 1 and VCO 3
// at the low-frequency position and the keyboard repeat at 0, so that a
// restarted cycle or a cleared modulator shows in the note.
std::string switchesHeldPatch(const std::string& tone)
{
    std::string text = tone;
    text.insert(text.find("4 : PatchName"), "1 : vfo1 = 1\n1 : vfo2 = 1\n1 : vfo3 = 1\n1 : vfrg = 1\n1 : vaar = 1\n"
                                            "1 : vfad = 1\n1 : rng1 = 1\n1 : rng2 = 1\n0 : kbd1 = 0  //\n"
                                            "0 : kbd3 = 0  //\n0 : krpt = 0  //\n1 : vibd = 0\n1 : vibp = 0.5\n");
    return text;
}

// A held note, `before` done ahead of it and `midNote` halfway through.
std::vector<float> playedThrough(Sorvelin_Instrument& instrument, const std::function<void()>& before,
                                 const std::function<void()>& midNote)
{
    std::vector<float> left(4096), right(4096);
    if (before)
        before();
    instrument.queueMidiEvent(0, 0x90, 67, 100);
    for (int done = 0; done < int(left.size()); done += 512) {
        if (done == 2048 && midNote)
            midNote();
        float* outputs[2] = {left.data() + done, right.data() + done};
        instrument.process(nullptr, outputs, 512);
    }
    return left;
}

}  // namespace

// Hosts and controllers send values that did not change (automation holding
// a value, every parameter re-sent at transport start, a controller repeating
// itself). During a note that must change nothing: a switch set where it
// stands does not restart a VCO's or the LFO's cycle or clear the ring
// modulator.
TEST_F(PatchBridge, EveryParameterSetAgainMidNoteChangesNothing)
{
    const std::string patch = switchesHeldPatch(tone());
    using Action = std::function<void(Sorvelin_Instrument&, int)>;
    // A controller mapped to the parameter sends `value` before the note and
    // again during it.
    auto mapped = [](int value) {
        return Action([value](Sorvelin_Instrument& i, int id) {
            i.controllerMap().map_controller(0, 20, 0, id, SOURCE_CONTROLLER, 0, 127, 0, 127, 0, 127, 0, 127, 0,
                                             0, 0, 0, 0, 0, 0, 0);
            i.queueMidiEvent(0, 0xB0, 20, uint8_t(value));
        });
    };
    auto repeated = [](int value) {
        return Action([value](Sorvelin_Instrument& i, int) { i.queueMidiEvent(0, 0xB0, 20, uint8_t(value)); });
    };
    const struct {
        const char* path;
        Action before, again;
    } paths[] = {
        {"host", nullptr, [](Sorvelin_Instrument& i, int id) { i.setParameter(id, i.getParameter(id)); }},
        // What the Audio Unit passes on: the value it reports, a jack whole.
        {"engine units", nullptr,
         [](Sorvelin_Instrument& i, int id) {
             const float v = i.parameterValue(id);
             i.setParameterDenormal(id, id >= kFirstCordParameter ? std::trunc(v) : v);
         }},
        {"controller at 0", mapped(0), repeated(0)},
        {"controller at 127", mapped(127), repeated(127)},
    };
    // What `path` does before the note, for parameter `id` of `instrument`.
    auto before = [](const Action& action, Sorvelin_Instrument& instrument, int id) {
        return action ? std::function<void()>([&action, &instrument, id] { action(instrument, id); }) : nullptr;
    };
    auto untouchedNote = [&](const Action& action, int id) {
        Sorvelin_Instrument untouched(44100.0f);
        EXPECT_TRUE(untouched.restoreStateText(patch.data(), patch.size()));
        return playedThrough(untouched, before(action, untouched, id), nullptr);
    };
    for (const auto& path : paths) {
        // With nothing set before the note it is the same note for every parameter.
        const std::vector<float> plain = path.before ? std::vector<float>() : untouchedNote(nullptr, 0);
        for (int id = 1; id <= kLastCordParameter; ++id) {
            SCOPED_TRACE(std::string(path.path) + ": " + std::to_string(id) + " " + asParInfo[id].name);
            Sorvelin_Instrument again(44100.0f);
            ASSERT_TRUE(again.restoreStateText(patch.data(), patch.size()));
            const std::vector<float> expected = path.before ? untouchedNote(path.before, id) : plain;
            EXPECT_EQ(playedThrough(again, before(path.before, again, id), [&] { path.again(again, id); }), expected);
        }
    }
}

// A switch that moves still does what its move does: 58 to 60 to the
// low-frequency position restart their VCO, 61 clears the ring modulator,
// 63 to 0 restarts the LFO. Each plays as the same move followed by that reset.
TEST_F(PatchBridge, ASwitchMovedMidNoteStillResetsWhatItActsOn)
{
    std::string base = tone();
    base.insert(base.find("4 : PatchName"), "1 : vfo1 = 1\n1 : vfo2 = 1\n1 : vfo3 = 1\n1 : vfrg = 1\n1 : rng1 = 1\n"
                                            "1 : rng2 = 1\n");
    auto restartVco = [](int k) {
        return [k](Sorvelin_Instrument& i) {
            for (int v = 0; v < kNumVoices; ++v)
                voice_vco(i.voiceGraph(v), k)->setPhase(0.0f);
        };
    };
    auto clearRing = [](int mode) {
        return [mode](Sorvelin_Instrument& i) {
            for (int v = 0; v < kNumVoices; ++v)
                setupRing(voice_ring(i.voiceGraph(v)), mode);
        };
    };
    auto restartLfo = [](Sorvelin_Instrument& i) {
        for (int v = 0; v < kNumVoices; ++v)
            set_lfo_phase(shared_lfo(i.voiceGraph(v)), 0.0f);
    };
    const struct {
        int id;
        const char* code;
        int from, to;
        std::function<void(Sorvelin_Instrument&)> reset;
    } moves[] = {
        {58, "kbd1", 1, 0, restartVco(0)}, {59, "kbd2", 1, 0, restartVco(1)}, {60, "kbd3", 1, 0, restartVco(2)},
        {61, "audc", 1, 0, clearRing(2)},  {61, "audc", 0, 1, clearRing(1)},  {63, "krpt", 1, 0, restartLfo},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(std::to_string(move.id) + " to " + std::to_string(move.to));
        std::string patch = base;
        patch.insert(patch.find("4 : PatchName"),
                     std::string("0 : ") + move.code + " = " + std::to_string(move.from) + "  //\n");
        Sorvelin_Instrument moved(44100.0f), movedAndReset(44100.0f);
        ASSERT_TRUE(moved.restoreStateText(patch.data(), patch.size()));
        ASSERT_TRUE(movedAndReset.restoreStateText(patch.data(), patch.size()));
        ASSERT_EQ(moved.parameterValue(move.id), float(move.from));
        const std::vector<float> expected = playedThrough(movedAndReset, nullptr, [&] {
            movedAndReset.setParameter(move.id, float(move.to));
            move.reset(movedAndReset);
        });
        EXPECT_EQ(playedThrough(moved, nullptr, [&] { moved.setParameter(move.id, float(move.to)); }), expected);
    }
}

namespace {

// Restores `text` (where setting `id` reads `loaded`), changes the setting
// and restores the saved state into a fresh instance: the value that comes back.
float valueBackAfterChange(const std::string& text, int id, float loaded, float changed)
{
    Sorvelin_Instrument played(44100.0f);
    EXPECT_TRUE(played.restoreStateText(text.data(), text.size()));
    EXPECT_EQ(played.parameterValue(id), loaded);
    played.setParameterDenormal(id, changed);
    const std::string state = played.saveStateText();
    Sorvelin_Instrument restored(44100.0f);
    EXPECT_TRUE(restored.restoreStateText(state.data(), state.size()));
    return restored.parameterValue(id);
}

// A setting's item put into a patch text, the value it loads and a change
// made after the load.
struct SettingCase {
    int id;
    const char* item;
    float loaded;
    float changed;
};

}  // namespace

TEST_F(PatchBridge, SyncItemsOfOlderPatchesSaveTheSyncThatPlays)
{
    // Older patches may carry the sync settings as items as well as in the
    // header; applied after the header, the items must say what plays.
    const SettingCase cases[] = {
        {82, "0 : miis = 1  //\n", 1.0f, 0.0f},
        {83, "0 : miip = 12  //\n", 12.0f, 48.0f},
        {84, "1 : mils = 1.0\n", 1.0f, 0.0f},
        {85, "0 : milp = 6  //\n", 6.0f, 96.0f},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(asParInfo[c.id].name);
        std::string text = tone();
        text.insert(text.find("4 : PatchName"), c.item);

        // The host's saved state, with the setting changed after the restore.
        EXPECT_EQ(valueBackAfterChange(text, c.id, c.loaded, c.changed), c.changed);

        // A library patch applied after that state: the state is its sound.
        Sorvelin_Instrument played(44100.0f);
        ASSERT_TRUE(played.restoreStateText(text.data(), text.size()));
        played.LoadPatch(kCurrentPatch, true);
        const float libraryValue = played.parameterValue(c.id);
        ASSERT_NE(libraryValue, c.loaded);
        const std::string libraryState = played.saveStateText();
        Sorvelin_Instrument fresh(44100.0f);
        ASSERT_TRUE(fresh.restoreStateText(libraryState.data(), libraryState.size()));
        EXPECT_EQ(fresh.parameterValue(c.id), libraryValue);

        // Save writes the setting as it plays into a library patch holding the item.
        QYXUKTMk7Patch* current = played.getPatchLibrary()->getCurrentPatch();
        ASSERT_NE(current, nullptr);
        const std::string original = current->createPatchText();
        current->readPatch(text);
        played.LoadPatch(kCurrentPatch, true);
        ASSERT_EQ(played.parameterValue(c.id), c.loaded);
        played.setParameterDenormal(c.id, c.changed);
        ASSERT_TRUE(played.WritePatch());
        std::string written;
        ASSERT_TRUE(readTextFile(current->filePath(), written));
        Sorvelin_Instrument reopened(44100.0f);
        ASSERT_TRUE(reopened.restoreStateText(written.data(), written.size()));
        EXPECT_EQ(reopened.parameterValue(c.id), c.changed);
        current->readPatch(original);
        ASSERT_TRUE(played.WritePatch());
    }
}

TEST_F(PatchBridge, ASettingGivenTwiceSavesTheValueThatPlays)
{
    // A text that gives a setting twice (put together by hand) plays its last
    // item; what is saved then must not bring that item back over a change.
    const SettingCase cases[] = {
        {5, "1 : vo1c = 0.75\n", 0.75f, 0.25f},
        {90, "2 : plg1 = plg5\n", 5.0f, 0.0f},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(asParInfo[c.id].name);
        std::string text = tone();
        text.insert(text.find("4 : PatchName"), c.item);
        EXPECT_EQ(valueBackAfterChange(text, c.id, c.loaded, c.changed), c.changed);
    }
}

namespace {

// The library's current patch (what program 0 selects) made a sound of its
// own, with a controller whose range, curve and invert the load sets back to
// the defaults, while the engine still plays the fixture's tone.
void chooseDifferentPatch(Sorvelin_Instrument& instrument)
{
    QYXUKTMk7Patch* chosen = instrument.getPatchLibrary()->getCurrentPatch();
    ASSERT_NE(chosen, nullptr);
    chosen->patchName = "Chosen";
    chosen->updateItemSetting(ITEM_REAL, fourcc("vo1c"), 0, 0.42, 0);
    chosen->clearControllers();
    chosen->addController(1, 0, 7, SOURCE_MOD_WHEEL, 10, 90, 0, 127, 20, 90, 0, 127, 2, 0, 1, 0, 1, 0, 1, 0);
    const std::string tone = readFixture("tone.qyx");
    ASSERT_TRUE(instrument.restoreStateText(tone.data(), tone.size()));
    ASSERT_NE(instrument.parameterValue(5), 0.42f);
}

}  // namespace

// A host that saves its session while a program change fades out, or after it
// stopped rendering right behind the event (transport stopped, suspended),
// saves the patch chosen, as it plays once the fade is over: reopened, the
// session brings it back, not the one before it.
TEST_F(PatchBridge, AStateSavedWhileAProgramChangeIsPendingIsThePatchChosen)
{
    chooseDifferentPatch(instrument);
    std::vector<float> l(512), r(512);
    float* outputs[2] = {l.data(), r.data()};
    instrument.queueMidiEvent(0, 0x90, 60, 100);
    instrument.process(nullptr, outputs, 512);
    const uint32_t appliedBefore = instrument.patchesApplied();
    instrument.queueMidiEvent(0, 0xC0, 0, 0);
    instrument.process(nullptr, outputs, 512);
    ASSERT_TRUE(instrument.isPatchPending());
    ASSERT_GT(instrument.currentFadeGain(), 0.0f);
    instrument.suspend();

    const std::string saved = instrument.saveStateText();
    EXPECT_NE(saved.find("4 : PatchName = Chosen"), std::string::npos);
    EXPECT_FALSE(instrument.isPatchPending());
    EXPECT_FLOAT_EQ(instrument.parameterValue(5), 0.42f);

    // Rendering again, the fade comes back up on the patch already applied;
    // nothing is applied a second time.
    for (int call = 0; call < 40; ++call)
        instrument.process(nullptr, outputs, 512);
    EXPECT_EQ(instrument.currentFadeGain(), 1.0f);
    EXPECT_EQ(instrument.patchesApplied(), appliedBefore + 1);
    EXPECT_TRUE(instrument.saveStateText() == saved);

    // The same change left to finish its fade saves the same state, and the
    // state restores as itself.
    CountingInstrument twin(44100.0f);
    chooseDifferentPatch(twin);
    twin.queueMidiEvent(0, 0xC0, 0, 0);
    for (int call = 0; call < 40; ++call)
        twin.process(nullptr, outputs, 512);
    ASSERT_FALSE(twin.isPatchPending());
    EXPECT_TRUE(twin.saveStateText() == saved);
    CountingInstrument reopened(44100.0f);
    ASSERT_TRUE(reopened.restoreStateText(saved.data(), saved.size()));
    EXPECT_FLOAT_EQ(reopened.parameterValue(5), 0.42f);
    EXPECT_TRUE(reopened.saveStateText() == saved);
}

// While the host renders, the save leaves the load to the fade and takes the
// state once it is applied: in the VST build the render loop applies a
// program change, in the Audio Unit build the thread that chose the patch
// (a MIDI program change there only selects).
TEST_F(PatchBridge, AStateSavedDuringAPatchChangeFadeWhileTheHostRendersIsThePatchChosen)
{
    for (const bool audioUnit : {false, true}) {
        SCOPED_TRACE(audioUnit ? "Audio Unit" : "VST");
        CountingInstrument unit(44100.0f, audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst());
        chooseDifferentPatch(unit);
        const uint32_t appliedBefore = unit.patchesApplied();
        std::atomic<bool> rendering{false}, stop{false};
        std::thread host([&] {
            std::vector<float> l(256), r(256);
            float* outputs[2] = {l.data(), r.data()};
            unit.queueMidiEvent(0, 0x90, 60, 100);
            if (!audioUnit)
                unit.queueMidiEvent(10, 0xC0, 0, 0);
            while (!stop) {
                unit.process(nullptr, outputs, 256);
                rendering = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // about as a host paces its calls
            }
        });
        while (!rendering)
            std::this_thread::yield();
        std::thread chooser;
        if (audioUnit)
            chooser = std::thread([&] { unit.LoadPatch(kCurrentPatch, false); });
        while (!unit.isPatchPending() && unit.patchesApplied() == appliedBefore)
            std::this_thread::yield();
        const std::string saved = unit.saveStateText();
        if (chooser.joinable())
            chooser.join();
        stop = true;
        host.join();
        EXPECT_NE(saved.find("4 : PatchName = Chosen"), std::string::npos);
        EXPECT_FLOAT_EQ(unit.parameterValue(5), 0.42f);
        EXPECT_FALSE(unit.isPatchPending());
        EXPECT_EQ(unit.patchesApplied(), appliedBefore + 1);
    }
}

namespace {

// An instrument whose clock moves only while a patch load waits for the
// render loop: each pause is 1 ms, and a host that renders meanwhile makes a
// call of `block` frames whenever one falls due.
class HostTimedInstrument : public CountingInstrument {
public:
    using CountingInstrument::CountingInstrument;

    // Calls of `frames` frames, the clock moving on by each call's length.
    void renderCalls(int calls, int frames)
    {
        for (int c = 0; c < calls; ++c) {
            renderOne(frames);
            now += callMicros(frames);
        }
    }
    // A host that renders calls of `frames` frames while a load waits (0:
    // it renders nothing), the first one a call's length from now.
    void renderWhileWaiting(int frames)
    {
        block = frames;
        nextCall = now + callMicros(frames);
    }

    // The render calls counted so far, as if the host had already made
    // `calls` of them (days of small blocks).
    void haveRendered(uint32_t calls) { renderCallSerial = calls; }

    uint64_t now = 5'000'000;
    // The host sends calls of 0 frames while a load waits (events flushed).
    bool emptyCallsWhileWaiting = false;
    int pauses = 0;
    int callsWhileWaiting = 0;

protected:
    uint64_t clockMicros() const override { return now; }
    void pauseForRenderLoop() override
    {
        ++pauses;
        now += 1000;
        if (emptyCallsWhileWaiting)
            renderOne(0);
        if (block > 0 && now >= nextCall) {
            renderOne(block);
            ++callsWhileWaiting;
            nextCall += callMicros(block);
        }
    }

private:
    static uint64_t callMicros(int frames) { return uint64_t(frames) * 1'000'000u / 44100u; }
    void renderOne(int frames)
    {
        buffer[0].assign(frames, 0.0f);
        buffer[1].assign(frames, 0.0f);
        float* outputs[2] = {buffer[0].data(), buffer[1].data()};
        process(nullptr, outputs, frames);
    }
    std::vector<float> buffer[2];
    int block = 0;
    uint64_t nextCall = 0;
};

}  // namespace

// A patch chosen on the panel while nothing renders (the host suspended the
// plug-in, stopped or never started calling, or renders it bypassed to
// silence) is applied at once: no fade can move, and waiting out its limit
// froze the editor for half a second. While the host renders, at any block
// size, the change still waits for the fade to reach silence.
TEST_F(PatchBridge, APanelLoadWaitsForTheFadeOnlyWhileTheHostRenders)
{
    struct Case {
        const char* name;
        std::function<void(HostTimedInstrument&)> host;
        int maxPauses;
        bool fades;
    };
    const Case cases[] = {
        {"never rendered", [](HostTimedInstrument&) {}, 0, false},
        {"suspended",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(4, 512);
             unit.suspend();
         },
         0, false},
        {"suspended after 8192-frame calls",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(2, 8192);
             unit.suspend();
         },
         0, false},
        {"stopped calling a while ago",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(2, 8192);
             unit.now += 2'000'000;
         },
         0, false},
        {"stops calling as the load comes",
         [](HostTimedInstrument& unit) { unit.renderCalls(4, 512); },
         20 + 3 * 12, false},
        {"stopped, sending calls of 0 frames",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(4, 512);
             unit.now += 2'000'000;
             unit.renderCalls(1, 0);
             unit.emptyCallsWhileWaiting = true;
         },
         0, false},
        {"suspended, sending calls of 0 frames",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(4, 512);
             unit.suspend();
             unit.renderCalls(1, 0);
             unit.emptyCallsWhileWaiting = true;
         },
         0, false},
        {"renders bypassed",
         [](HostTimedInstrument& unit) {
             unit.setParameter(1, 0.0f);  // Master Bypass
             unit.renderCalls(4, 512);
             unit.renderWhileWaiting(512);
         },
         0, false},
        {"shut down",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(4, 512);
             unit.shutDown();
             unit.renderWhileWaiting(512);
         },
         0, false},
        {"renders 512-frame calls",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(4, 512);
             unit.renderWhileWaiting(512);
         },
         12 * 12, true},
        {"renders 512-frame calls, the count of calls passing 2^32",
         [](HostTimedInstrument& unit) {
             unit.haveRendered(UINT32_MAX - 3);
             unit.renderCalls(4, 512);
             unit.renderWhileWaiting(512);
         },
         12 * 12, true},
        {"renders 8192-frame calls",
         [](HostTimedInstrument& unit) {
             unit.renderCalls(2, 8192);
             unit.renderWhileWaiting(8192);
         },
         3 * 186, true},
    };
    for (const bool audioUnit : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (audioUnit ? "Audio Unit, " : "VST, ") << c.name);
            HostTimedInstrument unit(44100.0f, audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst());
            chooseDifferentPatch(unit);
            c.host(unit);
            const uint32_t appliedBefore = unit.patchesApplied();
            unit.pauses = 0;
            unit.callsWhileWaiting = 0;

            unit.LoadPatch(kCurrentPatch, false);

            EXPECT_FALSE(unit.isPatchPending());
            EXPECT_EQ(unit.patchesApplied(), appliedBefore + 1);
            EXPECT_FLOAT_EQ(unit.parameterValue(5), 0.42f);
            EXPECT_LE(unit.pauses, c.maxPauses);
            if (c.fades) {
                // Applied where the fade reached silence, by the calls it took.
                EXPECT_EQ(unit.currentFadeGain(), 0.0f);
                EXPECT_GE(unit.callsWhileWaiting, 1);
            } else {
                EXPECT_EQ(unit.currentFadeGain(), 1.0f);
            }
        }
    }
}

// The host asking for its state while a program change is pending and
// nothing renders gets the patch chosen without waiting for a fade.
TEST_F(PatchBridge, AStateAskedForWhileNothingRendersIsTakenWithoutWaiting)
{
    struct Case {
        const char* name;
        int block;
        std::function<void(HostTimedInstrument&)> stop;
    };
    const Case cases[] = {
        {"suspended", 512, [](HostTimedInstrument& unit) { unit.suspend(); }},
        {"suspended after 8192-frame calls", 8192, [](HostTimedInstrument& unit) { unit.suspend(); }},
        {"stopped calling a while ago", 8192, [](HostTimedInstrument& unit) { unit.now += 2'000'000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostTimedInstrument unit(44100.0f);
        chooseDifferentPatch(unit);
        unit.renderCalls(2, c.block);
        unit.queueMidiEvent(0, 0xC0, 0, 0);
        unit.renderCalls(1, 256);  // the fade starts, and does not end
        ASSERT_TRUE(unit.isPatchPending());
        unit.renderCalls(1, c.block);
        c.stop(unit);
        unit.pauses = 0;

        const std::string saved = unit.saveStateText();

        EXPECT_NE(saved.find("4 : PatchName = Chosen"), std::string::npos);
        EXPECT_FALSE(unit.isPatchPending());
        EXPECT_EQ(unit.pauses, 0);
    }
}
