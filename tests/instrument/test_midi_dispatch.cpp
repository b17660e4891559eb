#include <thread>

#include "DSP/controller_map.h"
#include "DSP/internal_clock.h"
#include "DSP/lfo.h"
#include "DSP/keyboard.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"
#include "patch_library/patch_library.h"

using MidiDispatch = InstrumentTest;

TEST_F(MidiDispatch, NotesAndVelocityZero)
{
    noteOn(60, 100);
    render(64, 64);
    EXPECT_EQ(instrument->notes().noteIsOn[60], 1);
    noteOn(60, 0);  // a note-on of velocity 0 is a release
    render(64, 64);
    EXPECT_EQ(instrument->notes().noteIsOn[60], 0);
    // Statuses that are not channel messages are refused at the door.
    EXPECT_FALSE(instrument->queueMidiEvent(0, 0xF0, 1, 2));
    EXPECT_FALSE(instrument->queueMidiEvent(0, 0x40, 1, 2));
}

TEST_F(MidiDispatch, ControllersFollowTheMapByChannel)
{
    const float before = value(23);
    instrument->queueMidiEvent(0, 0xB1, 74, 127);  // channel 2: the built-in record is on channel 1
    render(64, 64);
    EXPECT_EQ(value(23), before);
    instrument->queueMidiEvent(0, 0xB0, 74, 127);
    render(64, 64);
    EXPECT_FLOAT_EQ(value(23), 1.0f);

    // Controller 1 only reaches mod-wheel sources, never the built-in
    // controller record of Vibrato Depth.
    const float vibrato = value(67);
    instrument->controllerMap().map_controller(0, 0, 0, 25, SOURCE_MOD_WHEEL, 0, 127, 0, 127, 0, 127, 0,
                                               127, 0, 0, 0, 0, 0, 0, 0, 0);
    instrument->queueMidiEvent(0, 0xB5, 1, 127);
    render(64, 64);
    EXPECT_EQ(value(67), vibrato);
    EXPECT_FLOAT_EQ(value(25), 1.0f);

    // The pitch wheel at its centre through the built-in record: no bend.
    instrument->queueMidiEvent(0, 0xE0, 0, 64);
    render(64, 64);
    EXPECT_NEAR(value(71), 0.0f, 1e-4);
    instrument->queueMidiEvent(0, 0xE0, 127, 127);
    render(64, 64);
    EXPECT_NEAR(value(71), 0.34375f, 1e-3);
}

TEST_F(MidiDispatch, PressureReachesAftertouchSources)
{
    auto& map = instrument->controllerMap();
    map.map_controller(0, 0, 0, 26, SOURCE_AFTERTOUCH, 0, 127, 0, 127, 0, 127, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0);
    instrument->queueMidiEvent(0, 0xD0, 127, 0);
    render(64, 64);
    EXPECT_FLOAT_EQ(value(26), 1.0f);

    // Key pressure acts on the voice holding that key, not on parValues.
    instrument->setParameterDenormal(81, 2.0f);
    noteOn(60);
    instrument->queueMidiEvent(1, 0xA0, 60, 0);
    render(64, 64);
    EXPECT_FLOAT_EQ(value(26), 1.0f);
    EXPECT_FLOAT_EQ(instrument->voiceGraph(1).sig_ring_vcf->target, 0.0f);
}

// A host may send a block's worth of controller automation ahead of a key's
// release: the ring fills, but the release must not be lost, or the key
// hangs for good.
TEST_F(MidiDispatch, AKeyReleasedBehindAFloodOfControllersIsReleased)
{
    for (const bool audioUnit : {false, true}) {
        SCOPED_TRACE(audioUnit ? "Audio Unit" : "VST");
        makeBuild(audioUnit);
        instrument->setParameterDenormal(81, 2.0f);  // three voices
        noteOn(60);
        instrument->queueMidiEvent(0, 0x93, 64, 100);
        render(64, 64);
        ASSERT_EQ(instrument->notes().noteIsOn[60], 1);
        ASSERT_EQ(instrument->notes().noteIsOn[64], 1);
        for (int i = 0; i < 600; ++i)
            instrument->queueMidiEvent(i % 64, 0xB0, 7, uint8_t(i % 128));
        EXPECT_TRUE(instrument->queueMidiEvent(63, 0x80, 60, 0));
        EXPECT_TRUE(instrument->queueMidiEvent(63, 0x93, 64, 0));  // a note-on of velocity 0
        EXPECT_FALSE(instrument->queueMidiEvent(63, 0x90, 67, 100));  // a strike is still refused
        render(64, 64);
        EXPECT_EQ(instrument->notes().noteIsOn[60], 0);
        EXPECT_EQ(instrument->notes().noteIsOn[64], 0);
        EXPECT_EQ(instrument->notes().noteIsOn[67], 0);
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(voice_kbd_gate(instrument->voiceGraph(v))->note_gate, 0) << "voice " << v;
    }
}

// So must what ends keys for all of them: an all notes off, and the hold
// pedal let go (the Audio Unit's) after the keys it sustained.
TEST_F(MidiDispatch, KeysEndedBehindAFloodOfControllersEnd)
{
    struct Case {
        const char* name;
        bool audioUnit;
        bool pedal;       // the keys go up under the pedal, before the flood
        uint8_t ending[2];  // controller and value, behind the flood
    };
    for (const Case& c : {Case{"VST all notes off", false, false, {123, 0}},
                          Case{"AU all notes off", true, false, {123, 0}},
                          Case{"AU all notes off, pedal down", true, true, {123, 0}},
                          Case{"AU pedal let go", true, true, {68, 0}}}) {
        SCOPED_TRACE(c.name);
        makeBuild(c.audioUnit);
        if (c.pedal)
            instrument->queueMidiEvent(0, 0xB0, 68, 127);
        noteOn(60);
        noteOn(64);
        render(64, 64);
        if (c.pedal) {
            noteOff(60);
            noteOff(64);
            render(64, 64);
            ASSERT_EQ(voice_kbd_gate(instrument->voiceGraph(0))->note_gate, 1);
        }
        for (int i = 0; i < 600; ++i)
            instrument->queueMidiEvent(i % 64, 0xB0, 7, uint8_t(i % 128));
        EXPECT_TRUE(instrument->queueMidiEvent(63, 0xB0, c.ending[0], c.ending[1]));
        render(64, 64);
        EXPECT_EQ(voice_kbd_gate(instrument->voiceGraph(0))->note_gate, 0);
        EXPECT_FALSE(instrument->areNotesOn());
    }
}

TEST_F(MidiDispatch, AFullRingDropsTheNewestMessages)
{
    for (int i = 0; i < 600; ++i)
        instrument->queueMidiEvent(0, 0x90, uint8_t(i % 128), 100);
    EXPECT_EQ(instrument->droppedMidiEvents(), 600u - (MidiEventQueue::kSize - 1));
    render(64, 64);
    // The oldest 511 arrived: every key 0..127 is down.
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(instrument->notes().noteIsOn[note], 1) << note;
    // The ring works again afterwards.
    EXPECT_TRUE(instrument->queueMidiEvent(0, 0x80, 5, 0));
    render(64, 64);
    EXPECT_EQ(instrument->notes().noteIsOn[5], 0);
}

namespace {

std::string twoGroupDump()
{
    std::string patchA = readFixture("tone.qyx");
    std::string patchB = patchA;
    patchB.replace(patchB.find("Test Tone"), 9, "Other One");
    patchB.replace(patchB.find("15 : -1"), 7, "15 : 4");  // program 5
    return "Sorvelin Mk7 Version 1.0 Dump\nMulti Group: 2\n"
           "Group Dump: First\nCategory Dump: Only\nStart Patch: Test Tone\n" + patchA +
           "End Patch: Test Tone\nEnd Category Dump: Only\nEnd Group Dump: First\n"
           "Group Dump: Second\nCategory Dump: Only\nStart Patch: Test Tone\n" + patchA +
           "End Patch: Test Tone\nStart Patch: Other One\n" + patchB +
           "End Patch: Other One\nEnd Category Dump: Only\nEnd Group Dump: Second\nEnd Multi Group:\n";
}

}  // namespace

TEST_F(MidiDispatch, BankSelectAndProgramChangeChooseThePatch)
{
    instrument.reset();
    for (const auto& entry : std::filesystem::directory_iterator(data.path))
        std::filesystem::remove_all(entry.path());  // a first run on our own library
    FILE* f = std::fopen((data.path + "defaultLibrary").c_str(), "wb");
    std::string dump = twoGroupDump();
    std::fwrite(dump.data(), 1, dump.size(), f);
    std::fclose(f);
    make();
    QYXUKTMk7PatchLibrary* library = instrument->getPatchLibrary();
    ASSERT_EQ(library->groups.size(), 2u);

    const float before = value(5);
    ASSERT_EQ(library->loadedPatchKind, LOADED_CURRENT_PATCH);
    instrument->queueMidiEvent(0, 0xB0, 0, 1);  // bank select: group 1, no parameter moves
    render(64, 64);
    EXPECT_EQ(library->getCurrentGroup(), 1);
    EXPECT_EQ(value(5), before);
    // The sound playing is group 0's: Save must not write it over group 1's patch.
    EXPECT_EQ(library->loadedPatchKind, LOADED_NO_LIBRARY_PATCH);

    instrument->queueMidiEvent(0, 0xC0, 4, 0);
    render(44100, 512);  // fade out, apply, fade in
    EXPECT_EQ(instrument->getLoadedName(), "Other One");
    EXPECT_EQ(library->getCurrentPatchIndex(), 1);
    EXPECT_EQ(library->loadedPatchKind, LOADED_CURRENT_PATCH);
    instrument->queueMidiEvent(0, 0xB0, 0, 1);  // the group already selected: nothing moves
    render(64, 64);
    EXPECT_EQ(library->loadedPatchKind, LOADED_CURRENT_PATCH);

    // A program no patch holds, alone or after a bank select, loads nothing:
    // the sound playing keeps what was changed since its load.
    const float edited = value(23) > 0.5f ? 0.1f : 0.9f;
    set(23, edited);
    instrument->queueMidiEvent(0, 0xC0, 100, 0);
    render(44100, 512);
    EXPECT_FLOAT_EQ(value(23), edited);
    EXPECT_FALSE(instrument->isPatchPending());
    instrument->queueMidiEvent(0, 0xB0, 0, 0);
    instrument->queueMidiEvent(0, 0xC0, 100, 0);
    render(44100, 512);
    EXPECT_FLOAT_EQ(value(23), edited);
    EXPECT_EQ(instrument->getLoadedName(), "Other One");
}

TEST_F(MidiDispatch, EditorMapsAControllerThatMidiThenDrives)
{
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {0, 0, 0, 0, 1, 0, 0, 0};  // controller source inverted
    instrument->mapControllerFromEditor(20, 3, 46, SOURCE_CONTROLLER, ranges, curves);
    controller_map copy;
    ASSERT_TRUE(instrument->copyControllerMap(46, &copy));
    EXPECT_EQ(copy.controller, 20);
    EXPECT_EQ(copy.channel, 3);
    EXPECT_EQ(copy.ctlInvert, 1);
    EXPECT_FALSE(instrument->copyControllerMap(47, &copy));
    instrument->queueMidiEvent(0, 0xB3, 20, 0);
    render(64, 64);
    EXPECT_FLOAT_EQ(value(46), 1.0f);
}

// A controller mapped to Keyboard Repeat (0, 1, 2) at full travel plays and
// shows position 2 in both builds and every curve; at rest position 0.
TEST_F(MidiDispatch, AControllerAtFullTravelReachesASwitchsLastPosition)
{
    for (const bool audioUnit : {false, true}) {
        for (int curve = 0; curve <= 2; ++curve) {
            SCOPED_TRACE(std::string(audioUnit ? "Audio Unit" : "VST") + " curve " + std::to_string(curve));
            makeBuild(audioUnit);
            const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
            const int curves[8] = {curve, 0, 0, 0, 0, 0, 0, 0};
            instrument->mapControllerFromEditor(21, 0, 63, SOURCE_CONTROLLER, ranges, curves);
            instrument->queueMidiEvent(0, 0xB0, 21, 127);
            render(64, 64);
            EXPECT_EQ(value(63), 2.0f);
            EXPECT_EQ(instrument->getParameter(63), 1.0f);
            instrument->queueMidiEvent(0, 0xB0, 21, 0);
            render(64, 64);
            EXPECT_EQ(value(63), 0.0f);
        }
    }
}

// The wheel at rest (8192) is no bend at all, in both builds, through the
// built-in record and through a learned full-range one (inverted too); its
// ends still reach the range's ends.
TEST_F(MidiDispatch, ThePitchWheelAtRestBendsNothing)
{
    struct Case {
        const char* name;
        float low, high;
        int invert;
        float end;  // bend at 16383
    };
    const Case cases[] = {
        {"built-in 53..74", 53, 74, 0, 0.34375f},
        {"learned 0..127", 0, 127, 0, 2.0f},
        {"learned 0..127 inverted", 0, 127, 1, -2.0f},
    };
    for (const bool audioUnit : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(audioUnit ? "Audio Unit " : "VST ") + c.name);
            makeBuild(audioUnit);
            if (c.low != 53) {
                const float ranges[8] = {c.low, c.high, 0, 127, 0, 127, 0, 127};
                const int curves[8] = {0, 0, 0, 0, c.invert, 0, 0, 0};
                instrument->mapControllerFromEditor(PITCH_WHEEL_CONTROLLER, 0, 71, SOURCE_CONTROLLER, ranges, curves);
            }
            for (const auto& [wheel, bend] : {std::pair{16383, c.end}, {0, -c.end}, {8192, 0.0f}}) {
                instrument->queueMidiEvent(0, 0xE0, uint8_t(wheel & 0x7F), uint8_t(wheel >> 7));
                render(64, 64);
                EXPECT_NEAR(value(71), bend, 1e-6) << "wheel " << wheel;
            }
            EXPECT_EQ(value(71), 0.0f);
            EXPECT_EQ(voice_kbd_lower(instrument->voiceGraph(0))->pitch_bend.target, 0.0f);
        }
    }
}

// Reset all controllers (121) brings the wheel back to rest on its channel;
// a controller's parameter keeps its value. Behind a flood of automation
// that fills the ring too: a host's stop sends it after a dense block, and a
// bend left there would stay on every later note.
TEST_F(MidiDispatch, ResetAllControllersReturnsTheWheelToRest)
{
    for (const int build : {0, 1, 2, 3}) {
        const bool audioUnit = build & 1, flood = build & 2;
        SCOPED_TRACE(std::string(audioUnit ? "Audio Unit" : "VST") + (flood ? ", behind a full ring" : ""));
        makeBuild(audioUnit);
        instrument->queueMidiEvent(0, 0xE0, 127, 127);
        instrument->queueMidiEvent(0, 0xB0, 74, 10);
        render(64, 64);
        ASSERT_GT(value(71), 0.3f);
        const float cutoff = value(23);
        if (flood)
            for (int i = 0; i < 600; ++i)
                instrument->queueMidiEvent(i % 64, 0xB0, 7, uint8_t(i % 128));
        EXPECT_TRUE(instrument->queueMidiEvent(0, 0xB0, 121, 0));
        render(8192, 512);  // the bend glides back
        EXPECT_EQ(value(71), 0.0f);
        EXPECT_EQ(voice_kbd_lower(instrument->voiceGraph(0))->pitch_bend.value, 0.0f);
        EXPECT_EQ(value(23), cutoff);
    }
}

namespace {

void writeLibraryDump(const std::string& folder, const std::string& dump)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());  // a first run on our own library
    FILE* f = std::fopen((folder + "defaultLibrary").c_str(), "wb");
    std::fwrite(dump.data(), 1, dump.size(), f);
    std::fclose(f);
}

}  // namespace

// A sequencer chasing a loop's start sends the program change and then the
// controllers for the new sound; they arrive while the old one fades out and
// must still stand once the patch is applied. A later program change in the
// same fade starts afresh from its patch.
TEST_F(MidiDispatch, ControllersSentDuringAPatchChangeActOnTheNewPatch)
{
    struct Case {
        const char* name;
        bool audioUnit;
        bool byProgramChange;  // else chosen on the editor's thread
        bool secondProgramChange;
    };
    const Case cases[] = {
        {"VST program change", false, true, false},
        {"VST two program changes", false, true, true},
        {"VST editor", false, false, false},
        {"Audio Unit editor", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instrument.reset();
        writeLibraryDump(data.path, twoGroupDump());
        makeBuild(c.audioUnit);
        std::thread loader;
        if (c.byProgramChange) {
            instrument->queueMidiEvent(0, 0xB0, 0, 1);
            instrument->queueMidiEvent(0, 0xC0, 4, 0);
        } else {
            // The host renders when the editor's load comes, and goes on
            // rendering: else nothing fades and the load applies at once.
            render(64, 64);
            loader = std::thread([this] { instrument->LoadPatch(kCurrentPatch, false); });
            for (int i = 0; i < 5000 && !instrument->isPatchPending(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                render(64, 64);
            }
            ASSERT_TRUE(instrument->isPatchPending());
        }
        instrument->queueMidiEvent(1, 0xB0, 74, 10);    // VCF Coarse Freq, the patch's is 0.5
        instrument->queueMidiEvent(1, 0xE0, 127, 127);  // full bend, the patch's is 0
        if (c.secondProgramChange)
            instrument->queueMidiEvent(2, 0xC0, 4, 0);
        render(64, 64);
        const float cutoff = value(23);
        ASSERT_NE(cutoff, 0.5f);
        for (int call = 0; call < 400 && instrument->isPatchPending(); ++call) {
            render(256, 256);
            if (loader.joinable())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (loader.joinable())
            loader.join();
        ASSERT_FALSE(instrument->isPatchPending());
        render(8192, 512);
        if (c.secondProgramChange) {
            EXPECT_FLOAT_EQ(value(23), 0.5f);
            EXPECT_EQ(value(71), 0.0f);
        } else {
            EXPECT_EQ(value(23), cutoff);
            EXPECT_NEAR(value(71), 0.34375f, 1e-6);
            EXPECT_NEAR(voice_kbd_lower(instrument->voiceGraph(0))->pitch_bend.value, 0.34375f, 1e-6);
        }
    }
}

namespace {

// The Audio Unit build's instrument under a host that gives a standing
// position (or none).
class StandingBeatInstrument : public Sorvelin_Instrument {
public:
    StandingBeatInstrument() : Sorvelin_Instrument(44100.0f, InstrumentVariant::audioUnit()) {}
    bool answers = false;
    double beat = 0.0;

protected:
    bool readHostBeat(HostBeat* position) override
    {
        position->quarterNotes = beat;
        return answers;
    }
};

}  // namespace

// A MIDI clock byte sets the synced clock and LFO to the host's last beat:
// the phase within the cycle, whatever the sign of the offset or the size of
// the beat, so the clock's level and the triangle (-1 V to 0 V) are those of
// that point of the cycle.
TEST(MidiClockByte, PutsTheSyncedPhasesWithinTheCycleAtTheHostsBeat)
{
    struct Case {
        bool hostAnswers;
        double beat;
        float pulses, offset;
        float phase;  // where the clock and LFO stand within their cycles
    };
    const Case cases[] = {
        {false, 0.0, 24.0f, -0.3f, 0.7f},      // no position from the host
        {true, 0.1, 24.0f, -0.3f, 0.8f},       // offset back across the cycle's start
        {true, 2.25, 48.0f, -0.5f, 0.625f},    // half a cycle a beat
        {true, 100000.3, 1.0f, 0.0f, 0.2f},    // 24 cycles a beat, far into a song
        {true, -3.4, 24.0f, 0.0f, 0.6f},       // a count-in before the song's start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("beat " + std::to_string(c.beat) + ", pulses " + std::to_string(c.pulses) + ", offset " +
                     std::to_string(c.offset));
        TempDataFolder data;
        StandingBeatInstrument instrument;
        instrument.answers = c.hostAnswers;
        instrument.beat = c.beat;
        for (int sync : {82, 84})
            instrument.setParameterDenormal(sync, 1.0f);
        instrument.setParameterDenormal(83, c.pulses);
        instrument.setParameterDenormal(85, c.pulses);
        std::vector<float> l(64), r(64);
        float* outputs[2] = {l.data(), r.data()};
        instrument.process(nullptr, outputs, 64);  // the host's beat
        // Offsets moved since the call: the clock byte brings them in.
        instrument.setParameterDenormal(73, c.offset);
        instrument.setParameterDenormal(74, c.offset);
        const uint8_t clockByte[] = {0xF8};
        instrument.HandleSysEx(clockByte, sizeof clockByte);
        internal_clock* clock = shared_clock(instrument.voiceGraph(0));
        lfo* wave = shared_lfo(instrument.voiceGraph(0));
        EXPECT_NEAR(clock->sync_phase, c.phase, 1e-4);
        EXPECT_NEAR(wave->sync_phase, c.phase, 1e-4);
        EXPECT_EQ(do_internal_clock_midi(clock, 0), c.phase < 0.5f ? 10.0f : 0.0f);
        wave->fresh = 7;
        const float triangle = lfo_generate_stub_midi(wave, 5);
        EXPECT_NEAR(triangle, c.phase < 0.5f ? 2.0f * c.phase - 1.0f : 1.0f - 2.0f * c.phase, 1e-3);
    }
}
