// The instrument's Audio Unit variant driven by MIDI scenarios, checked on
// the keyboard voltages, gates and voices (no audio is examined).

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "DSP/controller_map.h"
#include "DSP/keyboard.h"
#include "instrument/controller_curves.h"
#include "instrument/engine_access.h"
#include "patch_library/patch_library.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

// Feeds short MIDI sequences and parameter changes straight into an instrument, without a host,
// and compares what each voice's keyboard then holds with what the keys should give. A test sets
// the voice count and channel mode, passes frames of messages to play, which renders one sample
// for each frame, and reads gates and voltages from the voice graphs. The instrument carries its
// state from frame to frame, so loops that need a clean start call SetUp again for a new one.
// Several tests go further and examine rendered audio, saved state text, tuning tables and files,
// and one checks the controller curve functions alone.
struct Msg {
    uint8_t status, data1, data2;
};
using Frame = std::vector<Msg>;  // messages delivered within one sample frame

// Lies outside both the gate values 0 and 1 and the MIDI notes 0 to 127, so it can't be mistaken
// for a real expectation.
constexpr int kAny = -1000;
struct VoiceExpect {
    int voice;
    int gate;        // kAny: not checked
    int lowerNote;   // the note whose voltage the Lower CV holds; kAny: not checked
    int upperNote;
};

// One row of the table in KeyboardScenarios. Rows are filled by position, so a new member must go
// at the end or every row has to change.
struct Scenario {
    const char* name;
    // Voices are numbered from 0, so 2 here means the three voices 0, 1 and 2.
    int voices;             // extra voices (parameter 81 of the instrument)
    bool voicePerChannel;
    bool multipleTrigger;
    std::vector<Frame> frames;
    std::vector<VoiceExpect> expect;
    // Compared with the Lower CV only, for rows that care which voice took which key.
    std::vector<int> voiceNotes;  // expected note of each voice 0.. (empty: not checked)
};

// Channels count from zero and fill the low four bits of the status byte, so on(1, 60) sends 0x91.
// The casts are needed because brace initialization refuses to narrow an int.
Msg on(int ch, int note, int vel = 100) { return {uint8_t(0x90 | ch), uint8_t(note), uint8_t(vel)}; }
Msg off(int ch, int note) { return {uint8_t(0x80 | ch), uint8_t(note), 0}; }
Msg cc(int ch, int controller, int value) { return {uint8_t(0xB0 | ch), uint8_t(controller), uint8_t(value)}; }

// Fixture for the Audio Unit variant. Its helpers look the voice graph up on each call, so they
// follow the instrument when a test replaces it.
class AuVariant : public InstrumentTest {
protected:
    void SetUp() override
    {
        // Replaces any earlier instrument, which is why a test may call SetUp again between cases
        // to drop held keys, pedals and mappings.
        instrument = std::make_unique<Sorvelin_Instrument>(44100.0f, InstrumentVariant::audioUnit());
        set(69, 1.0f);  // portamento off: voltages jump
        set(38, 1.0f);  // keys gate the envelopes
        set(62, 1.0f);  // single trigger
        set(76, 0.0f);  // no interval latch
    }
    synth_graph& g(int v) { return instrument->voiceGraph(v); }
    float lowerCv(int v) { return voice_kbd_lower(g(v))->note_voltage.value; }
    float upperCv(int v) { return voice_kbd_upper(g(v))->note_voltage.value; }
    // The expected CV for a key, one volt below its table entry. The table holds log2 of a tenth
    // of the frequency, so a key tuned to 440 Hz has an entry of about 5.459 and an expected CV of
    // about 4.459. It reads the current tables and so follows a retuning.
    float key(int note) { return instrument->tuningTables().keyVoltage[note] - 1.0f; }
    int gate(int v) { return voice_kbd_gate(g(v))->note_gate; }
    // Queues the whole frame at position 0 and then renders a single sample, so its messages meet
    // in one sample frame and the next call falls one sample later. An empty frame just lets one
    // sample pass.
    void play(const Frame& frame)
    {
        for (const Msg& m : frame)
            instrument->queueMidiEvent(0, m.status, m.data1, m.data2);
        render(1);
    }
};

// Runs each row on its own new instrument: settings first, then the frames in order, then the
// checks. The gate and voltages are read once, after the last frame, so a row proves an end state
// and not the steps on the way.
TEST_F(AuVariant, KeyboardScenarios)
{
    // With voice per channel on and extra voices present, channel n plays voice n. In the
    // polyphonic rows the first key goes to voice 1: keys 60, 62, 64 land on voices 1, 2, 0, hence
    // {64, 60, 62}, and a fourth key, 65, takes voice 1. Frame boundaries matter for repeated
    // notes. A note-off sharing a frame with a new note-on of its key ends the older note, so the
    // key stays down; a note-off in a later frame lets the key go, as when 60, 62, 60 and then 60
    // up returns to 62.
    const std::vector<Scenario> scenarios = {
        {"duophonic: lowest and highest keys", 0, false, false,
         {{on(0, 60)}, {on(0, 64)}},
         {{0, 1, 60, 64}}, {}},
        {"duophonic: releasing the upper key moves Upper CV back", 0, false, false,
         {{on(0, 60)}, {on(0, 64)}, {off(0, 64)}},
         {{0, 1, 60, 60}}, {}},
        {"duophonic: the last key up closes the gate", 0, false, false,
         {{on(0, 60)}, {off(0, 60)}},
         {{0, 0, kAny, kAny}}, {}},
        {"hold pedal keeps the gate after the keys", 0, false, false,
         {{on(0, 60)}, {cc(0, 68, 127)}, {off(0, 60)}},
         {{0, 1, kAny, kAny}}, {}},
        {"pedal up closes the held gate", 0, false, false,
         {{on(0, 60)}, {cc(0, 68, 127)}, {off(0, 60)}, {cc(0, 68, 0)}},
         {{0, 0, kAny, kAny}}, {}},
        {"pedal and key in one frame: the key opens the gate", 0, false, false,
         {{cc(0, 68, 127), on(0, 62)}},
         {{0, 1, 62, 62}}, {}},
        {"all notes off releases every voice", 2, false, false,
         {{on(0, 60), on(0, 64)}, {cc(0, 123, 0)}},
         {{0, 0, kAny, kAny}, {1, 0, kAny, kAny}, {2, 0, kAny, kAny}}, {}},
        {"all sound off lets the keys go", 2, false, false,
         {{on(0, 60), on(0, 64)}, {cc(0, 120, 0)}},
         {{0, 0, kAny, kAny}, {1, 0, kAny, kAny}, {2, 0, kAny, kAny}}, {}},
        {"reset all controllers leaves a key down sounding", 0, false, false,
         {{on(0, 60)}, {cc(0, 121, 0)}},
         {{0, 1, 60, 60}}, {}},
        {"reset all controllers lifts the hold pedal", 0, false, false,
         {{on(0, 60)}, {cc(0, 68, 127)}, {off(0, 60)}, {cc(0, 121, 0)}},
         {{0, 0, kAny, kAny}}, {}},
        {"voice per channel: reset all controllers lifts the channel's pedal only", 2, true, false,
         {{on(1, 60), on(2, 62)}, {cc(1, 68, 127), cc(2, 68, 127)}, {off(1, 60), off(2, 62)}, {cc(1, 121, 0)}},
         {{1, 0, kAny, kAny}, {2, 1, 62, 62}}, {}},
        {"voice per channel: each channel its own voice, last note on both CVs", 2, true, false,
         {{on(1, 60)}, {on(2, 67)}, {on(1, 62)}},
         {{1, 1, 62, 62}, {2, 1, 67, 67}}, {}},
        {"voice per channel: a channel above the voice count is ignored", 2, true, false,
         {{on(3, 72)}},
         {{0, 0, kAny, kAny}, {1, 0, kAny, kAny}, {2, 0, kAny, kAny}}, {}},
        {"voice per channel: an earlier key up leaves the channel's later key sounding", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {off(1, 60)}},
         {{1, 1, 62, 62}}, {}},
        {"voice per channel: the newest key up returns to the key still down", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {off(1, 62)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: returns to the latest key held, not the highest", 2, true, false,
         {{on(1, 64)}, {on(1, 60)}, {on(1, 62)}, {off(1, 62)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: returns to the latest key held, not the lowest or first", 2, true, false,
         {{on(1, 60)}, {on(1, 64)}, {on(1, 62)}, {off(1, 62)}},
         {{1, 1, 64, 64}}, {}},
        {"voice per channel: a key struck again counts as the latest", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {on(1, 60)}, {off(1, 60)}},
         {{1, 1, 62, 62}}, {}},
        {"voice per channel: the channel's last key up releases its voice", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {off(1, 60)}, {off(1, 62)}},
         {{1, 0, kAny, kAny}}, {}},
        {"voice per channel: a key-up of a key not down on the channel changes nothing", 2, true, false,
         {{on(1, 60)}, {off(1, 62)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: another channel's key holds no voice but its own", 2, true, false,
         {{on(1, 60)}, {on(2, 62)}, {off(1, 60)}},
         {{1, 0, kAny, kAny}, {2, 1, 62, 62}}, {}},
        {"voice per channel: the same key on two channels ends on its own channel", 2, true, false,
         {{on(1, 60)}, {on(2, 60)}, {off(2, 60)}},
         {{1, 1, 60, 60}, {2, 0, kAny, kAny}}, {}},
        {"voice per channel: pedal up with a key of the channel still down keeps it", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {cc(1, 68, 127)}, {off(1, 62)}, {cc(1, 68, 0)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: pedal up after the channel's last key releases it", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {cc(1, 68, 127)}, {off(1, 62)}, {off(1, 60)}, {cc(1, 68, 0)}},
         {{1, 0, kAny, kAny}}, {}},
        {"voice per channel: keys before all notes off hold nothing after it", 2, true, false,
         {{on(1, 60)}, {on(1, 62)}, {cc(1, 123, 0)}, {on(1, 64)}, {off(1, 64)}},
         {{1, 0, kAny, kAny}}, {}},
        // A sequencer's repeated note on one channel: the new note-on may come
        // before the older note's note-off in the frame where they meet.
        {"voice per channel: a repeated note, its note-on first in one frame", 2, true, false,
         {{on(1, 60)}, {on(1, 60), off(1, 60)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: a repeated note, its note-off first in one frame", 2, true, false,
         {{on(1, 60)}, {off(1, 60), on(1, 60)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: a repeated note, then the new note let go", 2, true, false,
         {{on(1, 60)}, {on(1, 60), off(1, 60)}, {off(1, 60)}},
         {{1, 0, kAny, kAny}}, {}},
        {"voice per channel: two note-ons and one note-off in one frame", 2, true, false,
         {{on(1, 60), on(1, 60), off(1, 60)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: a note of no length", 2, true, false,
         {{on(1, 60), off(1, 60)}},
         {{1, 0, kAny, kAny}}, {}},
        {"voice per channel: a repeated note over a later key sounds", 2, true, false,
         {{on(1, 60)}, {on(1, 64)}, {on(1, 60), off(1, 60)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: a repeated note over a later key, then let go", 2, true, false,
         {{on(1, 60)}, {on(1, 64)}, {on(1, 60), off(1, 60)}, {off(1, 60)}},
         {{1, 1, 64, 64}}, {}},
        {"voice per channel: the latest key repeated under an earlier one", 2, true, false,
         {{on(1, 60)}, {on(1, 64)}, {on(1, 64), off(1, 64)}},
         {{1, 1, 64, 64}}, {}},
        {"voice per channel: a repeated note under the pedal, pedal up", 2, true, false,
         {{on(1, 60)}, {cc(1, 68, 127)}, {on(1, 60), off(1, 60)}, {cc(1, 68, 0)}},
         {{1, 1, 60, 60}}, {}},
        {"voice per channel: the key on another channel ends its own note only", 2, true, false,
         {{on(1, 60)}, {on(2, 60), off(1, 60)}},
         {{1, 0, kAny, kAny}, {2, 1, 60, 60}}, {}},
        {"voice per channel: a note of no length on another channel's held key", 2, true, false,
         {{on(1, 60)}, {on(2, 60), off(2, 60)}},
         {{1, 1, 60, 60}, {2, 0, kAny, kAny}}, {}},
        {"voice per channel: a chord over three channels repeated, note-ons first", 2, true, false,
         {{on(0, 60), on(1, 64), on(2, 67)},
          {on(0, 60), on(1, 64), on(2, 67), off(0, 60), off(1, 64), off(2, 67)}},
         {{0, 1, 60, 60}, {1, 1, 64, 64}, {2, 1, 67, 67}}, {}},
        {"a key under a pedal held with the gate closed still opens it", 0, false, false,
         {{cc(0, 68, 127)}, {on(0, 60)}, {off(0, 60)}},
         {{0, 1, 60, 60}}, {}},
        {"voice per channel: channel 1's pedal holds voice 1 only", 2, true, false,
         {{on(1, 60), on(2, 67)}, {cc(1, 68, 127)}, {off(1, 60), off(2, 67)}},
         {{1, 1, kAny, kAny}, {2, 0, kAny, kAny}}, {}},
        {"duophonic: after all notes off the next key opens the gate at its pitch", 0, false, false,
         {{on(0, 60)}, {cc(0, 123, 0)}, {on(0, 64)}},
         {{0, 1, 64, 64}}, {}},
        {"duophonic: a key up after all notes off moves no voltage", 0, false, false,
         {{on(0, 60)}, {cc(0, 123, 0)}, {on(0, 64)}, {off(0, 60)}},
         {{0, 1, 64, 64}}, {}},
        {"duophonic: the pedal let go keeps the key still down after a later key's release", 0, false, false,
         {{on(0, 60)}, {on(0, 64)}, {off(0, 64)}, {cc(0, 68, 127)}, {cc(0, 68, 0)}},
         {{0, 1, 60, 60}}, {}},
        {"duophonic: a pedal-up with the pedal up keeps the key still down", 0, false, false,
         {{on(0, 60)}, {on(0, 64)}, {off(0, 64)}, {cc(0, 68, 0)}},
         {{0, 1, 60, 60}}, {}},
        {"polyphonic: the hold pedal lets go of no voice whose key is down", 2, false, false,
         {{on(0, 60)}, {on(0, 62)}, {on(0, 64)}, {cc(0, 68, 127)}, {cc(0, 68, 0)}},
         {{0, 1, kAny, kAny}, {1, 1, kAny, kAny}, {2, 1, kAny, kAny}}, {64, 60, 62}},
        {"voice per channel with no extra voices: one keyboard keeps the key still down", 0, true, false,
         {{on(0, 60)}, {on(0, 64)}, {off(0, 60)}},
         {{0, 1, 64, 64}}, {}},
        {"voice per channel with no extra voices: any channel's pedal holds the voice", 0, true, false,
         {{on(1, 60)}, {cc(1, 68, 127)}, {off(1, 60)}},
         {{0, 1, kAny, kAny}}, {}},
        {"polyphonic: the fourth key of three voices steals", 2, false, false,
         {{on(0, 60)}, {on(0, 62)}, {on(0, 64)}, {on(0, 65)}},
         {{0, 1, kAny, kAny}, {1, 1, kAny, kAny}, {2, 1, kAny, kAny}}, {64, 65, 62}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // GoogleTest calls SetUp once for the whole test, so without this call the keys and pedals
        // of one row would leak into the next.
        SetUp();
        set(81, float(s.voices));
        set(62, s.multipleTrigger ? 0.0f : 1.0f);
        // Set after the voice count and before the first message, so that the row's keys are
        // routed by the finished setup.
        instrument->setVoicePerChannel(s.voicePerChannel);
        for (const Frame& f : s.frames)
            play(f);
        // Voices a row doesn't list are not checked.
        for (const VoiceExpect& e : s.expect) {
            SCOPED_TRACE("voice " + std::to_string(e.voice));
            if (e.gate != kAny) {
                EXPECT_EQ(gate(e.voice), e.gate);
            }
            if (e.lowerNote != kAny) {
                EXPECT_FLOAT_EQ(lowerCv(e.voice), key(e.lowerNote));
                // The keyboard's own record of the note is checked beside the voltage, so the two
                // can't drift apart unnoticed.
                EXPECT_EQ(instrument->voiceKeyboard(e.voice).lowerNote, e.lowerNote);
            }
            if (e.upperNote != kAny) {
                EXPECT_FLOAT_EQ(upperCv(e.voice), key(e.upperNote));
                EXPECT_EQ(instrument->voiceKeyboard(e.voice).upperNote, e.upperNote);
            }
        }
        // The index is the voice number; rows with an empty list skip this loop.
        for (size_t v = 0; v < s.voiceNotes.size(); ++v)
            EXPECT_FLOAT_EQ(lowerCv(int(v)), key(s.voiceNotes[v])) << "voice " << v;
    }
}

// Calls routeChannelNote directly and renders nothing between a strike and its check, so the
// pending trigger can be read before any render has had a chance to use it up.
TEST_F(AuVariant, FurtherKeyTriggersOnlyWithMultipleTriggerAndNotUnderAHeldPedal)
{
    // A reference into voice 0's graph. The test clears it by hand after each strike, so a later
    // non-zero value must come from the next key.
    float& pending = voice_kbd_trigger(g(0))->pending;
    instrument->routeChannelNote(0, 60, 100);
    EXPECT_NE(pending, 0.0f) << "the first key strikes";
    pending = 0;
    instrument->routeChannelNote(0, 64, 100);
    EXPECT_EQ(pending, 0.0f) << "single trigger: legato";
    set(62, 0.0f);
    instrument->routeChannelNote(0, 67, 100);
    EXPECT_NE(pending, 0.0f) << "multiple trigger strikes again";
    pending = 0;
    play({cc(0, 68, 127)});
    // Moves one frame past the pedal message. A key in the pedal's own frame is a different case,
    // one the scenarios table expects to open the gate.
    play({});
    instrument->routeChannelNote(0, 70, 100);
    EXPECT_EQ(pending, 0.0f) << "pedal held since an earlier frame";
    EXPECT_EQ(voice_kbd_trigger(g(0))->pending, 0.0f) << "pedal held since an earlier frame";
    // Keys 60, 64, 67 and 70 are all down by now, so the lowest and highest are 60 and 70.
    EXPECT_FLOAT_EQ(lowerCv(0), key(60));
    EXPECT_FLOAT_EQ(upperCv(0), key(70)) << "the voltages still follow the keys";
}

// Shows that a mapped controller moves only its channel's voice while the mode is on: the stored
// parameter must stay as it was, and a channel with no voice must have no effect on it.
TEST_F(AuVariant, ControllerTargetsInVoicePerChannelMode)
{
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {};
    // The second argument is the channel counted from zero and the third the parameter, so this
    // mapping answers status 0xE2 and moves parameter 71.
    instrument->mapControllerFromEditor(PITCH_WHEEL_CONTROLLER, 2, 71, SOURCE_CONTROLLER, ranges, curves);
    instrument->mapControllerFromEditor(7, 5, 40, SOURCE_CONTROLLER, ranges, curves);
    set(81, 3.0f);
    instrument->setVoicePerChannel(true);
    const float storedBend = value(71);
    const float storedGain = value(40);
    // Both data bytes at 0x7F make 16383, the top of the 14-bit wheel.
    play({{0xE2, 0x7F, 0x7F}});
    EXPECT_GT(voice_kbd_lower(g(2))->pitch_bend.target, 1.9f) << "voice 2 bends";
    EXPECT_EQ(voice_kbd_lower(g(1))->pitch_bend.target, 0.0f) << "voice 1 does not";
    EXPECT_EQ(value(71), storedBend) << "the stored value stays";
    // Parameter 81 at 3 gives voices 0 to 3, so channel 5 has none.
    play({cc(5, 7, 127)});
    EXPECT_EQ(value(40), storedGain) << "a channel above the voice count changes nothing";
    // The meter packs channel and controller into one number, here 5 * 256 + 7 = 1287, and reports
    // the message even though it changed no parameter.
    EXPECT_FLOAT_EQ(instrument->getMeterVal(kLastMidiController), 5 * 256 + 7);
}

// Checks that bank select and program change move the library's selection and leave the loaded
// sound alone.
TEST_F(AuVariant, ProgramChangeAndBankSelectOnlySelect)
{
    QYXUKTMk7PatchLibrary* library = instrument->getPatchLibrary();
    ASSERT_GE(library->groups.size(), 2u);
    const std::string loaded = instrument->getLoadedName();
    play({cc(0, 0, 1)});
    EXPECT_EQ(library->currentGroup, 1);
    EXPECT_EQ(instrument->getMeterVal(kMidiPatchSelected), 1.0f);
    int program = -1;
    // Finds the first program number that has a patch in group 1, so the test doesn't depend on
    // how the library is filled.
    for (int p = 0; p < 128 && program < 0; ++p)
        if (library->groups[1]->midiPatchIndex[size_t(p)])
            program = p;
    ASSERT_GE(program, 0);
    play({{0xC0, uint8_t(program), 0}});
    // A quarter of a second gives a load wrongly started by the program change time to show in the
    // checks below.
    render(44100 / 4);
    EXPECT_EQ(library->getCurrentPatch(), library->groups[1]->midiPatchIndex[size_t(program)]);
    EXPECT_EQ(instrument->getLoadedName(), loaded) << "the sound does not change";
    EXPECT_FALSE(instrument->isPatchPending());
    // Save must not write the sound playing over the patch only selected.
    EXPECT_EQ(library->loadedPatchKind, LOADED_NO_LIBRARY_PATCH);
}

// Sends well-formed, refused and cut-off tuning messages to one instrument in turn. The order
// matters: key 69 stays retuned from the first message, so later checks look at other keys or
// compare with a copy of the tables.
TEST_F(AuVariant, SystemExclusiveRetuning)
{
    // Single-note change: key 69 takes semitone 70 exactly.
    const std::vector<uint8_t> single = {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, 69, 70, 0, 0, 0xF7};
    instrument->HandleSysEx(single.data(), single.size());
    // Table voltages are log2 of the frequency divided by 10, so near 466.16 Hz this is about
    // 5.543.
    EXPECT_FLOAT_EQ(instrument->tuningTables().keyVoltage[69],
                    std::log2(instrument->tuningTables().equiTemperedHz[70] * 0.1f));
    play({on(0, 69)});
    EXPECT_FLOAT_EQ(lowerCv(0), key(69));

    // Refused: an entry count beyond the message, a key above 127, a count
    // above 127 (with as many well-formed entries behind it).
    const TuningTables before = instrument->tuningTables();
    // Announces two entries but carries one: two would need 7 + 2 * 4 + 1 = 16 bytes and the
    // message has 12.
    const std::vector<uint8_t> shortMessage = {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x02, 60, 61, 0, 0, 0xF7};
    // The key byte 0x80 is 128, one past the last key.
    const std::vector<uint8_t> badKey = {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, 0x80, 61, 0, 0, 0xF7};
    // The count is 129. The loop below adds that many entries, with the key wrapping to 0 after
    // 127, so the count is the one thing wrong with the message.
    std::vector<uint8_t> badCount = {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x81};
    for (int j = 0; j < 0x81; ++j)
        badCount.insert(badCount.end(), {uint8_t(j % 128), 70, 0, 0});
    badCount.push_back(0xF7);
    // Called directly instead of through HandleSysEx because the refusal shows in the return
    // value.
    EXPECT_FALSE(instrument->handleSingleNoteTuningDump(shortMessage.data(), shortMessage.size()));
    EXPECT_FALSE(instrument->handleSingleNoteTuningDump(badKey.data(), badKey.size()));
    EXPECT_FALSE(instrument->handleSingleNoteTuningDump(badCount.data(), badCount.size()));
    // Compares the whole array byte for byte, so entries applied before a refusal would be caught
    // too.
    EXPECT_EQ(0, std::memcmp(before.keyVoltage, instrument->tuningTables().keyVoltage, sizeof before.keyVoltage));

    // A bulk dump: program 0 is applied, not saved; program 3 is saved.
    std::vector<uint8_t> bulk(408, 0);
    bulk[0] = 0xF0, bulk[1] = 0x7E, bulk[3] = 0x08, bulk[4] = 0x01;
    // Each key has three bytes from byte 22: a semitone and a two-byte fraction, left at zero
    // here. Every key gets its own semitone except 60, which gets 62.
    for (int k = 0; k < 128; ++k) {
        bulk[size_t(22 + 3 * k)] = uint8_t(k == 60 ? 62 : k);
    }
    bulk[22 + 3 * 61] = bulk[23 + 3 * 61] = bulk[24 + 3 * 61] = 0x7F;  // key 61 kept
    bulk[407] = 0xF7;
    instrument->HandleSysEx(bulk.data(), bulk.size());
    EXPECT_FLOAT_EQ(instrument->tuningTables().tunedHz[60], instrument->tuningTables().equiTemperedHz[62]);
    instrument->waitForStoredTunings();
    // Checked after the wait, since a missing file proves nothing while a write could still be
    // under way.
    EXPECT_FALSE(std::filesystem::exists(data.path + "Tunings/0.tun"));
    // Byte 5 is the program number, which also names the file.
    bulk[5] = 3;
    std::filesystem::create_directories(data.path + "Tunings");
    instrument->HandleSysEx(bulk.data(), bulk.size());
    instrument->waitForStoredTunings();
    EXPECT_TRUE(std::filesystem::exists(data.path + "Tunings/3.tun"));
    // At 300 bytes the entry for key 0 is still complete, so code that applied as much as had
    // arrived would tune key 0 to semitone 100 and fail the last check.
    bulk.resize(300);  // a cut-off dump changes nothing
    bulk[22] = 100;
    instrument->HandleSysEx(bulk.data(), bulk.size());
    EXPECT_FLOAT_EQ(instrument->tuningTables().tunedHz[0], instrument->tuningTables().equiTemperedHz[0]);
}

// Splits a patch change over two threads: the loader thread calls LoadPatch while this one keeps
// rendering so that the fade-out can run. The captured output is then searched for jumps between
// neighbouring samples.
TEST_F(AuVariant, PatchChangeFadesPerSampleAndTheCallerApplies)
{
    play({on(0, 60, 90)});
    render(4410);
    std::thread loader([this] { instrument->LoadPatch(kResetPatch, false); });
    // Waits up to about five seconds for the other thread to announce the change, so that
    // rendering doesn't start before there is a fade to capture.
    for (int i = 0; i < 5000 && !instrument->isPatchPending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The render loop fades out and reports; it never applies the patch.
    Stereo out;
    // Bounded at 40 blocks of 512 frames, a little under half a second of sound. The sleep leaves
    // the loader thread time to apply the patch between blocks.
    for (int i = 0; i < 40 && instrument->isPatchPending(); ++i) {
        Stereo block = render(512);
        out.left.insert(out.left.end(), block.left.begin(), block.left.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Everything below reads state the loader thread has written, so the thread must have ended
    // first.
    loader.join();
    EXPECT_FALSE(instrument->isPatchPending());
    EXPECT_EQ(instrument->getMeterVal(kPatchFadingOut), 1.0f);
    EXPECT_GE(instrument->currentFadeGain(), 0.0f);
    EXPECT_EQ(instrument->notes().noteIsOn[60], 1) << "the held key is struck again";
    // 8820 frames, a fifth of a second, must be enough for the whole fade-in.
    render(44100 / 5);
    EXPECT_EQ(instrument->getMeterVal(kPatchFadedIn), 1.0f);
    EXPECT_EQ(instrument->currentFadeGain(), 1.0f) << "the fade-in ends at exactly 1";
    // No step in the fade-out is larger than the per-sample ramp allows.
    for (size_t i = 1; i < out.left.size(); ++i)
        ASSERT_LT(std::fabs(out.left[i] - out.left[i - 1]), 0.2f) << i;
}

// Follows the mode through the saved text, which carries it both as record 17 and as the 'vpcr'
// item, and removes one after the other to see what each decides. The mode is turned off by hand
// before each restore that should turn it on.
TEST_F(AuVariant, PatchTextCarriesVoicePerChannel)
{
    instrument->setVoicePerChannel(true);
    const std::string text = instrument->saveStateText();
    EXPECT_NE(text.find("\n17 : 1.000000\n"), std::string::npos);
    EXPECT_NE(text.find("vpcr"), std::string::npos);
    instrument->setVoicePerChannel(false);
    ASSERT_TRUE(instrument->restoreStateText(text.data(), text.size()));
    EXPECT_TRUE(instrument->voicePerChannelOn());

    // Record 17 at 1 with no 'vpcr' item switches it on; without record 17 it is off.
    std::string noItem;
    // Copies the text line by line without the 'vpcr' line. If the last line has no newline, end
    // is npos and the length wraps to a huge number, which substr cuts to the rest of the text.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start + 1);
        if (line.find("vpcr") == std::string::npos)
            noItem += line;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    instrument->setVoicePerChannel(false);
    ASSERT_TRUE(instrument->restoreStateText(noItem.data(), noItem.size()));
    EXPECT_TRUE(instrument->voicePerChannelOn());
    std::string vstText = noItem;
    // 14 is the length of the record with its newline, so the whole line goes and no blank one is
    // left.
    vstText.erase(vstText.find("17 : 1.000000\n"), 14);
    // The previous restore left the mode on, so finding it off afterwards shows that the missing
    // record switched it off.
    ASSERT_TRUE(instrument->restoreStateText(vstText.data(), vstText.size()));
    EXPECT_FALSE(instrument->voicePerChannelOn());

    // The VST build neither writes nor takes the record.
    Sorvelin_Instrument vst(44100.0f);
    // The restore must still succeed: a record this build doesn't take is no reason to refuse the
    // text.
    ASSERT_TRUE(vst.restoreStateText(text.data(), text.size()));
    EXPECT_EQ(vst.saveStateText().find("\n17 :"), std::string::npos);
}

// Passes a state from the Audio Unit variant through the VST build and back. The VST text has no
// record 17, as the test above shows, so the mode has to survive by another part of the text.
TEST_F(AuVariant, VoicePerChannelTravelsWithItsPatchThroughTheVstBuild)
{
    instrument->setVoicePerChannel(true);
    const std::string auState = instrument->saveStateText();
    Sorvelin_Instrument vst(44100.0f);
    ASSERT_TRUE(vst.restoreStateText(auState.data(), auState.size()));

    // Restores into a new Audio Unit instrument each time, so no mode left from an earlier call
    // can pass for a restored one.
    auto modeBack = [](const std::string& state) {
        Sorvelin_Instrument au(44100.0f, InstrumentVariant::audioUnit());
        EXPECT_TRUE(au.restoreStateText(state.data(), state.size()));
        return au.voicePerChannelOn();
    };
    EXPECT_TRUE(modeBack(vst.saveStateText())) << "the patch as restored keeps its mode";
    // Another patch applied since: the restored patch's mode is not its.
    vst.LoadPatch(kCurrentPatch, true);
    EXPECT_FALSE(modeBack(vst.saveStateText()));
    // Restoring the same state again must bring the mode back, even after a different patch was
    // applied in between.
    ASSERT_TRUE(vst.restoreStateText(auState.data(), auState.size()));
    EXPECT_TRUE(modeBack(vst.saveStateText()));
}

// Covers both ends of the interval latch: switched on with no interval to hold, and holding one
// that would run past the top key.
TEST_F(AuVariant, LatchWithNoKeyHeldStaysOnTheKeyboardAndOpensTheGate)
{
    set(76, 1.0f);  // latch with no key ever struck: no interval
    // With no interval latched, the upper voltage has to equal the struck key's.
    play({on(0, 60)});
    EXPECT_EQ(gate(0), 1);
    EXPECT_FLOAT_EQ(upperCv(0), key(60));
    play({off(0, 60)});
    set(76, 0.0f);
    play({on(0, 100)});
    play({on(0, 127)});
    set(76, 1.0f);  // interval 27 from 100
    // Both keys go up with the latch on, so the next key meets an empty keyboard that still holds
    // the interval of 27.
    play({off(0, 100)});
    play({off(0, 127)});
    // 120 + 27 would be 147, beyond the last table entry at 127.
    play({on(0, 120)});
    EXPECT_EQ(gate(0), 1) << "the latch opens the gate";
    EXPECT_FLOAT_EQ(upperCv(0), key(127)) << "120 + 27 stops at the top key";
}

// Keys held while Voices or the voice-per-channel mode changes are released
// by their note-offs in the new mode; a held pedal still sustains.
TEST_F(AuVariant, KeysHeldThroughAModeChangeAreReleasedByTheirNoteOffs)
{
    struct Case {
        const char* name;
        // Floats because they go straight to set; the voice loop converts voicesAfter back to int.
        float voicesBefore, voicesAfter;
        bool perChannelBefore, perChannelAfter;
    };
    // The third case leaves the mode on and removes the extra voices, which by itself turns the
    // instrument back into one shared keyboard.
    const Case cases[] = {
        {"duophonic to polyphonic", 0, 3, false, false},
        {"voice per channel to polyphonic", 3, 3, true, false},
        {"voice per channel to duophonic", 3, 0, true, true},
        {"polyphonic to voice per channel", 3, 3, false, true},
    };
    for (const Case& c : cases) {
        set(81, c.voicesBefore);
        instrument->setVoicePerChannel(c.perChannelBefore);
        // One key on each of three channels, so that in voice-per-channel mode three separate
        // voices are held when the setup changes.
        play({on(0, 60), on(1, 64), on(2, 67)});
        set(81, c.voicesAfter);
        instrument->setVoicePerChannel(c.perChannelAfter);
        play({off(0, 60), off(1, 64), off(2, 67)});
        for (int v = 0; v <= int(c.voicesAfter); ++v)  // the others are silenced when they come back
            EXPECT_EQ(gate(v), 0) << c.name << ", voice " << v;
        // The cases share one instrument, so anything still down has to be cleared before the next
        // one.
        play({cc(0, 123, 0)});
    }
    set(81, 3.0f);
    instrument->setVoicePerChannel(true);
    // Uses channel 1, whose pedal has to hold voice 1 after the key-up below and let it go with
    // the pedal.
    play({cc(1, 68, 127), on(1, 64)});
    play({off(1, 64)});
    EXPECT_EQ(gate(1), 1) << "the pedal sustains";
    play({cc(1, 68, 0)});
    EXPECT_EQ(gate(1), 0);
}

// Detects the latch by ear of the voltage alone: after keys 60 and 67 are released, key 62 gives
// an upper voltage of key 69 if the interval of 7 was held and of key 62 if it wasn't.
TEST_F(AuVariant, IntervalLatchSwitchesOnAboveHalfHereAndOnAnyNonZeroValueInTheVstBuild)
{
    struct Case {
        float value;
        bool audioUnit, vst;
    };
    // 0.5 and 0.51 pin the Audio Unit's threshold as strictly above one half; 0.3 is a value where
    // the two builds must differ.
    for (const Case c : {Case{0.0f, false, false}, Case{0.3f, false, true}, Case{0.5f, false, true},
                         Case{0.51f, true, true}, Case{1.0f, true, true}}) {
        for (const bool audioUnit : {true, false}) {
            // A new instrument for each build and value, so the latch starts without an interval
            // from the previous round.
            instrument = std::make_unique<Sorvelin_Instrument>(
                44100.0f, audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst());
            set(69, 1.0f);
            set(76, 0.0f);
            instrument->SetNoteIsOn(60, 90);
            instrument->SetNoteIsOn(67, 90);
            set(76, c.value);  // latches the fifth when it switches the latch on
            // Velocity 0 releases the key.
            instrument->SetNoteIsOn(60, 0);
            instrument->SetNoteIsOn(67, 0);
            instrument->SetNoteIsOn(62, 90);
            const bool latched = upperCv(0) == key(69);
            EXPECT_EQ(latched, audioUnit ? c.audioUnit : c.vst)
                << (audioUnit ? "Audio Unit" : "VST") << " build, latch value " << c.value;
        }
    }
}

// Prepares the session patch so that the two offsets exist only in its header fields, then loads
// it and looks for them both in the parameters and in the sync information.
TEST_F(AuVariant, APatchLoadSetsTheBeatOffsetParametersFromItsHeader)
{
    QYXUKTMk7Patch* session = instrument->getPatchLibrary()->sessionPatch.get();
    instrument->FillPatch(session);
    // With the items for parameters 73 and 74 left in, the load could take the offsets from them
    // and the header would go untested.
    std::erase_if(session->items, [](const item_setting& item) {
        return item.tagCode() == ostypemap[73] || item.tagCode() == ostypemap[74];
    });
    // The header values differ from the 0.4 set on the parameters below, so a load that left those
    // alone would fail.
    session->clockBeatOffset = 0.125f;
    session->lfoBeatOffset = -0.25f;
    set(73, 0.4f);
    set(74, 0.4f);
    instrument->LoadPatch(kSessionPatch, true);
    EXPECT_FLOAT_EQ(value(73), 0.125f);
    EXPECT_FLOAT_EQ(value(74), -0.25f);
    float clockOffset = 0, lfoOffset = 0, scale = 0;
    int sync = 0;
    // Only the two offsets matter here, so both sync results go into one variable and both scales
    // into another.
    instrument->getInvSyncInfo(&sync, &scale, &sync, &scale, &clockOffset, &lfoOffset);
    EXPECT_FLOAT_EQ(clockOffset, 0.125f);
    EXPECT_FLOAT_EQ(lfoOffset, -0.25f);
}

// In these calls the second argument is the input's full travel, a fifth argument of 1 inverts,
// and the two floats are the ends of the output range. Exact comparison is used only at full
// travel, where the result must be the range's end itself.
TEST(ControllerCurvesFixedPoint, LinearSpansTheRangeToItsEnds)
{
    EXPECT_FLOAT_EQ(translateValueFixedPoint(0, 127, 0, 0, 0, 0.0f, 1.0f, false), 0.0f);
    // The step itself stops a hair below the top; full travel is the top.
    EXPECT_EQ(translateValueFixedPoint(127, 127, 0, 0, 0, 0.0f, 1.0f, false), 1.0f);
    // 126 / 127 is about 0.9921, and the two bounds leave room for fixed-point rounding on either
    // side.
    const float below = translateValueFixedPoint(126, 127, 0, 0, 0, 0.0f, 1.0f, false);
    EXPECT_LT(below, 0.993f);
    EXPECT_GT(below, 0.99f);
    // 64 / 127 * 10 is about 5.039.
    EXPECT_NEAR(translateValueFixedPoint(64, 127, 0, 0, 0, 0.0f, 10.0f, false), 5.04f, 0.01f);
    EXPECT_NEAR(translateValueFixedPoint(127, 127, 0, 0, 1, 0.0f, 10.0f, false), 0.0f, 1e-3f) << "inverted";
    // The logarithmic range starts above zero because zero has no logarithm. The result may fall
    // short of 100 but must never pass it.
    const float logTop = translateValueFixedPoint(127, 127, 0, 0, 0, 0.003f, 100.0f, true);
    EXPECT_LE(logTop, 100.0f);
    EXPECT_GT(logTop, 90.0f);
    // 8192 is the middle of the 14-bit range 0 to 16383, so it must land in the middle of -2 to 2.
    EXPECT_NEAR(translateValue14bitFixedPoint(8192, 127, 0, 0, 0, -2.0f, 2.0f, false), 0.0f, 0.01f);
}

}  // namespace

// A voice the hold pedal sustains on the duophonic keyboard is ended by the
// pedal's release after Voices moves to the polyphonic keyboard, which keeps
// no pedal of its own.
TEST_F(AuVariant, APedalHeldVoiceEndsAfterTheDuophonicKeyboardIsLeft)
{
    set(81, 0.0f);
    play({on(0, 60)});
    play({cc(0, 68, 127)});
    play({off(0, 60)});
    // Asserted because the rest of the test means nothing unless a voice is really being held by
    // the pedal at this point.
    ASSERT_EQ(gate(0), 1) << "the pedal sustains";
    set(81, 2.0f);
    play({cc(0, 68, 0)});
    // Checks all three voices, since the held one may be any of them once the keyboard has
    // changed.
    for (int v = 0; v <= 2; ++v)
        EXPECT_EQ(gate(v), 0) << "voice " << v;
    // Three new keys must open three gates, which shows that the pedal's release left each voice
    // free to be played.
    play({on(0, 64), on(0, 67), on(0, 71)});
    EXPECT_EQ(gate(0) + gate(1) + gate(2), 3);
}

// Loads a voice-per-channel state while a key sounds, then sends the key-up on the same channel.
// Both the gates and the remaining sound are checked, since a closed gate alone wouldn't show a
// voice that goes on ringing.
TEST_F(AuVariant, KeysHeldThroughALoadIntoVoicePerChannelEndAtTheirKeyUps)
{
    set(81, 2.0f);
    instrument->setVoicePerChannel(true);
    // Kept as text, so it outlives the instrument that SetUp replaces for each case.
    const std::string perChannel = instrument->saveStateText();
    struct Case {
        const char* name;
        float voicesBefore;
        int channel;
    };
    // In a new polyphonic instrument the first key lands on voice 1, as the scenarios table shows.
    // Channel 1 therefore matches the key's voice, while channel 2 plays voice 2 after the load
    // and doesn't.
    const Case cases[] = {
        {"polyphonic, channel 1", 2, 1},
        {"polyphonic, channel 2", 2, 2},
        {"duophonic, channel 1", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set(81, c.voicesBefore);
        instrument->setVoicePerChannel(false);
        play({on(c.channel, 57)});
        // Proves the key was audible before the load; otherwise the silence at the end would be no
        // evidence.
        ASSERT_GT(rms(render(4410).left), 1e-3) << "the key sounds";
        ASSERT_TRUE(instrument->restoreStateText(perChannel.data(), perChannel.size()));
        ASSERT_TRUE(instrument->voicePerChannelOn());
        render(4410);
        play({off(c.channel, 57)});
        for (int v = 0; v <= 2; ++v)
            EXPECT_EQ(gate(v), 0) << "voice " << v;
        // Three seconds for the release to die away before the level is measured.
        render(3 * 44100);
        EXPECT_LT(rms(render(4410).left), 1e-4) << "nothing sounds after the key-up";
    }
}

// Bends voice 2 through its channel, switches the mode off and then plays each voice in turn,
// listening for one that kept the channel's bend instead of the stored setting.
TEST_F(AuVariant, VoicesAChannelSetPlayTheStoredSettingsOnceTheModeIsOff)
{
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {};
    struct Case {
        const char* name;
        int controller, sources;
        Msg message;  // on channel 2, sets voice 2's bend to its top
    };
    // Pressure on key 57 drives the same parameter as the wheel, so both ways of setting one
    // voice's value are covered.
    const Case cases[] = {
        {"pitch bend", PITCH_WHEEL_CONTROLLER, SOURCE_CONTROLLER, {0xE2, 0x7F, 0x7F}},
        {"polyphonic pressure", 0, SOURCE_AFTERTOUCH, {0xA2, 57, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        instrument->mapControllerFromEditor(c.controller, 2, 71, c.sources, ranges, curves);
        set(81, 2.0f);
        instrument->setVoicePerChannel(true);
        play({c.message});
        instrument->setVoicePerChannel(false);
        // Round robin: the three strikes land on the three voices.
        for (int k = 0; k < 3; ++k) {
            play({on(0, 57)});
            Stereo s = render(8192);
            play({off(0, 57)});
            // A second between strikes lets the released voice fade, so it doesn't colour the next
            // measurement.
            render(44100);
            // Key 57 is 220 Hz in equal temperament. A voice left just one semitone sharp would
            // read about 233 Hz, well outside the 4 Hz allowed.
            EXPECT_NEAR(dominantHz(s.left, 44100), 220.0, 4.0) << "strike " << k;
        }
    }
}

// Takes voice 3 away while its channel's pedal is down, releases key and pedal during its absence,
// and then brings the voice back to see whether it still believes the pedal is held.
TEST_F(AuVariant, AVoiceBroughtBackForgetsThePedalItsChannelLetGoMeanwhile)
{
    set(81, 3.0f);
    instrument->setVoicePerChannel(true);
    // Needs voice 3, which exists only while parameter 81 is at least 3; the next setting of 2
    // leaves voices 0 to 2.
    play({cc(3, 68, 127), on(3, 60)});
    set(81, 2.0f);
    play({off(3, 60), cc(3, 68, 0)});  // unheard: channel 3 has no voice now
    render(4410);
    set(81, 3.0f);
    play({on(3, 62)});
    ASSERT_GT(rms(render(4410).left), 1e-3) << "channel 3 plays again";
    // A remembered pedal would show here, since it would keep the gate at 1 after this key-up.
    play({off(3, 62)});
    EXPECT_EQ(gate(3), 0);
    render(3 * 44100);
    EXPECT_LT(rms(render(4410).left), 1e-4) << "nothing sounds after the key-up";
}
