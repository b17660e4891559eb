#include <algorithm>

#include "DSP/controller_map.h"
#include "DSP/envelope.h"
#include "DSP/keyboard.h"
#include "DSP/lfo.h"
#include "DSP/vca.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"
#include "patch_library/patch_library.h"

namespace {

constexpr int C3 = 48, D3 = 50, E3 = 52, G3 = 55, A3 = 57;

class Keyboard : public InstrumentTest {
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        keyDefaults();
    }
    synth_graph& g(int v = 0) { return instrument->voiceGraph(v); }
    float lowerCv(int v = 0) { return voice_kbd_lower(g(v))->note_voltage.value; }
    float upperCv(int v = 0) { return voice_kbd_upper(g(v))->note_voltage.value; }
    float key(int note) { return instrument->tuningTables().keyVoltage[note] - 1.0f; }
    float& trigger(int v = 0) { return voice_kbd_trigger(g(v))->pending; }
    int gate(int v = 0) { return voice_kbd_gate(g(v))->note_gate; }
    // Voices on the first three voices whose key is `note`.
    int sounding(int note)
    {
        int on = 0;
        for (int v = 0; v <= 2; ++v)
            on += gate(v) == 1 && lowerCv(v) == key(note);
        return on;
    }
    // A program change, rendered until its fade is over and the patch applied.
    void changeProgram()
    {
        instrument->queueMidiEvent(0, 0xC0, 0, 0);
        render(512);
        for (int call = 0; call < 40 && instrument->isPatchPending(); ++call)
            render(512);
        ASSERT_FALSE(instrument->isPatchPending());
    }
    // The current patch set to a Voices setting, then loaded again.
    void loadWithVoices(int setting)
    {
        QYXUKTMk7Patch* patch = instrument->getPatchLibrary()->getCurrentPatch();
        ASSERT_NE(patch, nullptr);
        patch->updateItemSetting(0, fourcc("vcss"), setting, 0.0, 0);
        changeProgram();
        ASSERT_EQ(instrument->activeVoices(), setting);
    }
};

}  // namespace

TEST_F(Keyboard, DuophonicLowestAndHighestKeys)
{
    instrument->SetNoteIsOn(C3, 90);
    EXPECT_FLOAT_EQ(lowerCv(), key(C3));
    EXPECT_FLOAT_EQ(upperCv(), key(C3));
    EXPECT_EQ(gate(), 1);
    EXPECT_EQ(trigger(), 15.0f);
    EXPECT_TRUE(voice_adsr(g())->attack_flag());
    trigger() = 0.0f;
    voice_adsr(g())->attack_flag() = 0;

    instrument->SetNoteIsOn(E3, 90);  // legato: only the upper voltage moves
    EXPECT_FLOAT_EQ(lowerCv(), key(C3));
    EXPECT_FLOAT_EQ(upperCv(), key(E3));
    EXPECT_EQ(trigger(), 0.0f);
    EXPECT_FALSE(voice_adsr(g())->attack_flag());

    instrument->SetNoteIsOn(E3, 0);  // the upper voltage returns, the gate stays
    EXPECT_FLOAT_EQ(upperCv(), key(C3));
    EXPECT_EQ(gate(), 1);
    EXPECT_EQ(trigger(), 0.0f);

    set(62, 0.0f);  // multiple trigger: a second key strikes again
    instrument->SetNoteIsOn(E3, 90);
    EXPECT_EQ(trigger(), 15.0f);
    EXPECT_TRUE(voice_adsr(g())->attack_flag());

    instrument->SetNoteIsOn(C3, 0);
    instrument->SetNoteIsOn(E3, 0);
    EXPECT_EQ(gate(), 0);
    EXPECT_FALSE(instrument->areNotesOn());
}

TEST_F(Keyboard, IntervalLatch)
{
    instrument->SetNoteIsOn(C3, 90);
    instrument->SetNoteIsOn(G3, 90);
    set(76, 1.0f);  // latch the fifth
    instrument->SetNoteIsOn(C3, 0);
    instrument->SetNoteIsOn(G3, 0);
    instrument->SetNoteIsOn(D3, 90);
    EXPECT_FLOAT_EQ(lowerCv(), key(D3));
    EXPECT_FLOAT_EQ(upperCv(), key(A3));
    instrument->SetNoteIsOn(D3, 0);
    instrument->SetNoteIsOn(125, 90);
    EXPECT_EQ(instrument->duoKeyState().upperNote, 127);  // limited to the keyboard
    instrument->SetNoteIsOn(125, 0);

    // Latched with no key ever down there is no interval: the upper voltage
    // follows the lower key instead of sticking to note 0.
    SetUp();  // a fresh instrument
    set(76, 1.0f);
    instrument->SetNoteIsOn(E3, 90);
    EXPECT_FLOAT_EQ(upperCv(), key(E3));
}

// A tuning loaded while a pair is down makes the next key event send the new
// voltages, but the pair is still the keys the latch takes its interval from.
TEST_F(Keyboard, TheLatchTakesTheHeldIntervalAfterARetuning)
{
    std::vector<uint8_t> quarterSharp(kBulkTuningDumpSize, 0);
    quarterSharp[0] = 0xF0, quarterSharp[1] = 0x7E, quarterSharp[3] = 0x08, quarterSharp[4] = 0x01;
    for (int k = 0; k < kNumNotes; ++k) {
        quarterSharp[size_t(22 + 3 * k)] = uint8_t(k);
        quarterSharp[size_t(23 + 3 * k)] = 0x20;  // +25 cents
    }
    for (const bool audioUnit : {false, true}) {
        SCOPED_TRACE(audioUnit ? "Audio Unit" : "VST");
        makeBuild(audioUnit);
        keyDefaults();
        instrument->SetNoteIsOn(C3, 90);
        instrument->SetNoteIsOn(G3, 90);
        const float oldC3 = key(C3);
        ASSERT_TRUE(instrument->handleBulkTuningDump(quarterSharp.data(), quarterSharp.size()));
        ASSERT_NE(key(C3), oldC3);
        set(76, 1.0f);  // latch the fifth held
        instrument->SetNoteIsOn(G3, 0);
        EXPECT_FLOAT_EQ(lowerCv(), key(C3));
        EXPECT_FLOAT_EQ(upperCv(), key(G3)) << "the upper key follows at the fifth";
        instrument->SetNoteIsOn(C3, 0);
        instrument->SetNoteIsOn(D3, 90);
        EXPECT_FLOAT_EQ(lowerCv(), key(D3));
        EXPECT_FLOAT_EQ(upperCv(), key(A3));
        instrument->SetNoteIsOn(D3, 0);
    }
}

// Played near the top the held pair is no longer the latched interval apart:
// the latch set again where it stands (a host re-sending it, a controller
// repeating its value) keeps the interval it took.
TEST_F(Keyboard, TheLatchSetAgainKeepsItsInterval)
{
    void (*const paths[])(Sorvelin_Instrument&) = {
        [](Sorvelin_Instrument& i) { i.setParameter(76, i.getParameter(76)); },
        [](Sorvelin_Instrument& i) { i.setParameterDenormal(76, 1.0f); },
    };
    for (auto again : paths) {
        SetUp();
        instrument->SetNoteIsOn(C3, 90);
        instrument->SetNoteIsOn(G3, 90);
        set(76, 1.0f);
        instrument->SetNoteIsOn(C3, 0);
        instrument->SetNoteIsOn(G3, 0);
        instrument->SetNoteIsOn(125, 90);
        again(*instrument);
        instrument->SetNoteIsOn(125, 0);
        instrument->SetNoteIsOn(D3, 90);
        EXPECT_FLOAT_EQ(upperCv(), key(A3));
    }
}

TEST_F(Keyboard, PolyphonicRoundRobinWithStealing)
{
    set(81, 2.0f);  // three voices
    instrument->SetNoteIsOn(60, 100);
    instrument->SetNoteIsOn(64, 100);
    instrument->SetNoteIsOn(67, 100);
    EXPECT_FLOAT_EQ(lowerCv(1), key(60));
    EXPECT_FLOAT_EQ(lowerCv(2), key(64));
    EXPECT_FLOAT_EQ(lowerCv(0), key(67));
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(gate(v), 1) << v;
    instrument->SetNoteIsOn(71, 100);  // no voice free: the one after the last chosen
    EXPECT_FLOAT_EQ(lowerCv(1), key(71));

    instrument->SetNoteIsOn(60, 0);  // its voice was stolen: only the table changes
    EXPECT_EQ(gate(1), 1);
    instrument->SetNoteIsOn(71, 0);
    EXPECT_EQ(gate(1), 0);
    EXPECT_EQ(gate(2), 1);
}

// A chord released and the next one struck: every note of the next chord
// must sound on a voice of its own, whatever keys the idle voices played last
// (an idle voice whose old key is struck again elsewhere is still free).
TEST_F(Keyboard, EveryNoteOfAChordGetsItsOwnVoice)
{
    enum Mode { Polyphonic, AuPolyphonic, AuVoicePerChannel };
    struct Row {
        const char* name;
        Mode mode;
        int voices;  // extra voices (parameter 81)
        std::vector<int> previous, held, next;  // held: keys of `previous` still down
    };
    const std::vector<Row> rows = {
        {"three voices, two notes shared", Polyphonic, 2, {60, 64, 67}, {}, {64, 67, 72}},
        {"three voices, one note shared", Polyphonic, 2, {60, 64, 67}, {}, {62, 65, 67}},
        {"three voices, a held key keeps its voice", Polyphonic, 2, {60, 64, 67}, {60}, {64, 67}},
        {"nine voices, eight notes shared", Polyphonic, 8,
         {36, 40, 43, 48, 52, 55, 59, 62, 64}, {}, {40, 43, 48, 52, 55, 59, 62, 64, 67}},
        {"nine voices, Fmaj9 to Cmaj9", Polyphonic, 8,
         {29, 36, 41, 45, 48, 52, 55, 57, 60}, {}, {36, 43, 48, 52, 55, 59, 62, 64, 67}},
        {"nine voices, a fewer-note chord", Polyphonic, 8,
         {36, 40, 43, 48, 52, 55, 59, 62, 64}, {}, {43, 48, 55}},
        {"Audio Unit, three voices, two notes shared", AuPolyphonic, 2, {60, 64, 67}, {}, {64, 67, 72}},
        {"Audio Unit, nine voices, eight notes shared", AuPolyphonic, 8,
         {36, 40, 43, 48, 52, 55, 59, 62, 64}, {}, {40, 43, 48, 52, 55, 59, 62, 64, 67}},
        {"Audio Unit voice per channel, three voices", AuVoicePerChannel, 2, {60, 64, 67}, {}, {64, 67, 72}},
        {"Audio Unit voice per channel, nine voices", AuVoicePerChannel, 8,
         {29, 36, 41, 45, 48, 52, 55, 57, 60}, {}, {36, 43, 48, 52, 55, 59, 62, 64, 67}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.mode == Polyphonic)
            make();
        else
            instrument = std::make_unique<Sorvelin_Instrument>(44100.0f, InstrumentVariant::audioUnit());
        keyDefaults();
        set(81, float(row.voices));
        if (row.mode == AuVoicePerChannel)
            instrument->setVoicePerChannel(true);
        // In voice-per-channel mode the i-th note of a chord comes on channel i.
        auto send = [&](const std::vector<int>& chord, bool on, const std::vector<int>& skip) {
            for (size_t i = 0; i < chord.size(); ++i) {
                if (std::find(skip.begin(), skip.end(), chord[i]) != skip.end())
                    continue;
                const uint8_t channel = row.mode == AuVoicePerChannel ? uint8_t(i) : 0;
                instrument->queueMidiEvent(0, uint8_t((on ? 0x90 : 0x80) | channel), uint8_t(chord[i]), on ? 100 : 0);
                render(1);
            }
        };
        send(row.previous, true, {});
        send(row.previous, false, row.held);
        send(row.next, true, {});

        std::vector<int> sounding = row.held;
        sounding.insert(sounding.end(), row.next.begin(), row.next.end());
        std::vector<bool> taken(size_t(row.voices) + 1, false);
        for (int note : sounding) {
            int found = -1;
            for (int v = 0; v <= row.voices && found < 0; ++v)
                if (!taken[size_t(v)] && gate(v) == 1 && lowerCv(v) == key(note))
                    found = v;
            EXPECT_GE(found, 0) << "note " << note << " sounds on no voice of its own";
            if (found >= 0)
                taken[size_t(found)] = true;
        }
    }
}

// Hosts may set the rate again while keys are down (many send the same rate
// at every start of processing): each key must still release its own voice.
TEST_F(Keyboard, KeysDownThroughARateChangeStillRelease)
{
    for (const bool audioUnit : {false, true}) {
        for (const float rate : {44100.0f, 96000.0f}) {
            SCOPED_TRACE(testing::Message() << (audioUnit ? "Audio Unit" : "VST") << " at " << rate << " Hz");
            makeBuild(audioUnit);
            keyDefaults();
            set(81, 2.0f);  // three voices
            for (int note : {C3, E3, G3})
                noteOn(note);
            render(1);
            instrument->setSampleRate(rate);
            for (int note : {C3, E3, G3})
                noteOff(note);
            render(1);
            for (int v = 0; v < 3; ++v)
                EXPECT_EQ(gate(v), 0) << "voice " << v << " still sounds";
        }
    }
}

// Voices switched between the duophonic keyboard and the polyphonic one
// while keys are down (the panel's menu, a host's automation): every key's
// release must still close its voice's gate.
TEST_F(Keyboard, KeysDownThroughAVoicesModeChangeStillRelease)
{
    struct Case {
        const char* name;
        float before, after;
    };
    const Case cases[] = {{"duophonic to three voices", 0.0f, 2.0f}, {"three voices to duophonic", 2.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        keyDefaults();
        set(81, c.before);
        for (int note : {C3, E3})
            noteOn(note);
        render(1);
        ASSERT_GT(gate(0) + gate(1) + gate(2), 0);
        set(81, c.after);
        for (int note : {C3, E3})
            noteOff(note);
        render(1);
        for (int v = 0; v <= int(c.after); ++v)
            EXPECT_EQ(gate(v), 0) << "voice " << v << " still sounds";
        noteOn(G3);  // the new mode plays on
        render(1);
        int open = 0;
        for (int v = 0; v <= int(c.after); ++v)
            open += gate(v);
        EXPECT_EQ(open, 1);
    }
}

// A host's all-notes-off (at a stop, a panic) often comes without the
// note-offs of the keys still down: none of them may sound on.
TEST_F(Keyboard, AllNotesOffEndsEveryKeyInTheVstBuild)
{
    for (const int extra : {0, 2}) {
        SCOPED_TRACE(testing::Message() << extra << " extra voices");
        make();
        keyDefaults();
        set(81, float(extra));
        for (int note : {C3, E3, G3})
            noteOn(note);
        render(1);
        instrument->queueMidiEvent(0, 0xB1, 123, 0);
        render(1);
        for (int v = 0; v <= extra; ++v)
            EXPECT_EQ(gate(v), 0) << "voice " << v << " still sounds";
        EXPECT_FALSE(instrument->areNotesOn());
        noteOn(D3);  // the next key plays alone, at its pitch
        render(1);
        int open = 0;
        for (int v = 0; v <= extra; ++v)
            open += gate(v) == 1 && lowerCv(v) == key(D3);
        EXPECT_EQ(open, 1);
        if (extra == 0) {
            EXPECT_FLOAT_EQ(upperCv(0), key(D3));
        }
    }
}

TEST_F(Keyboard, VelocityReachesItsParameterOnlyThroughGatedStrikes)
{
    instrument->controllerMap().map_controller(0, 0, 0, 40, SOURCE_VELOCITY, 0, 127, 0, 127, 0, 127, 0,
                                               127, 0, 0, 0, 0, 0, 0, 0, 0);
    instrument->SetNoteIsOn(C3, 127);
    EXPECT_FLOAT_EQ(value(40), 10.0f);  // VCA Initial Gain at its maximum
    instrument->SetNoteIsOn(C3, 0);
    set(38, 0.0f);  // envelopes clocked internally: velocity does nothing
    instrument->SetNoteIsOn(C3, 1);
    EXPECT_FLOAT_EQ(value(40), 10.0f);

    set(38, 1.0f);
    set(81, 3.0f);
    instrument->SetNoteIsOn(D3, 0);
    instrument->SetNoteIsOn(E3, 64);  // polyphonic: this voice only, parValues untouched
    EXPECT_FLOAT_EQ(value(40), 10.0f);
    int struck = -1;
    for (int v = 0; v <= 3; ++v)
        if (gate(v) == 1 && lowerCv(v) == key(E3))
            struck = v;
    ASSERT_GE(struck, 0);
    for (int v = 0; v < kNumVoices; ++v) {
        // Velocity 64 of 0..127 over the range 0..10 V: 64 / 127 of the way
        // (the VCA takes the knob's volts as a fraction of 10 V).
        float expected = v == struck ? 64.0f / 127.0f : 1.0f;
        EXPECT_NEAR(voice_vca(g(v))->initial_gain.target, expected, 1e-5f) << "voice " << v;
    }
}

TEST_F(Keyboard, KeysOutsideTheKeyboardAreIgnored)
{
    instrument->SetKeyboard(200);  // releases note 72
    instrument->SetKeyboard(72);
    EXPECT_EQ(instrument->notes().noteIsOn[72], 1);
    EXPECT_EQ(instrument->notes().noteVelocity[72], 64);
    instrument->SetKeyboard(200);
    EXPECT_EQ(instrument->notes().noteIsOn[72], 0);

    for (long key : {-1L, 256L, 1000L, 100000L})
        instrument->SetKeyboard(key);
    instrument->SetNoteIsOn(128, 100);
    instrument->SetNoteIsOn(-5, 100);
    EXPECT_FALSE(instrument->areNotesOn());
}

TEST_F(Keyboard, PortamentoButtonSwitchesOnce)
{
    instrument->triggerPorta(true);
    for (int v = 0; v < kNumVoices; ++v) {
        EXPECT_EQ(get_porta_on_off(voice_kbd_lower(g(v))), 1);
        EXPECT_EQ(get_porta_on_off(voice_kbd_upper(g(v))), 1);
    }
    voice_kbd_upper(g(3))->porta_on = 0;  // a second press finds voice 0 on: nothing changes
    instrument->triggerPorta(true);
    EXPECT_EQ(voice_kbd_upper(g(3))->porta_on, 0);
    instrument->triggerPorta(false);
    EXPECT_EQ(get_porta_on_off(voice_kbd_lower(g(8))), 0);
}

TEST_F(Keyboard, EnvelopeButton)
{
    instrument->triggerEnv(true);
    EXPECT_EQ(voice_ar(g())->state(), ENV_GATE_ON);
    EXPECT_EQ(voice_adsr(g())->state(), ENV_GATE_ON);
    instrument->triggerEnv(false);
    EXPECT_EQ(voice_adsr(g())->state(), ENV_RELEASE);
}

// The polyphonic keyboard moves voice 0's lower voltage behind the duophonic
// keyboard's back: back on the duophonic keyboard, a key it played before
// must still sound at its own pitch, not the last polyphonic note's.
TEST_F(Keyboard, DuophonicKeysAfterPolyphonicPlayHaveTheirPitch)
{
    for (const bool audioUnit : {false, true}) {
        SCOPED_TRACE(audioUnit ? "Audio Unit" : "VST");
        makeBuild(audioUnit);
        keyDefaults();
        instrument->SetNoteIsOn(C3, 100);
        instrument->SetNoteIsOn(C3, 0);
        set(81, 2.0f);  // three voices: the third key takes voice 0
        for (int note : {E3, G3, A3})
            instrument->SetNoteIsOn(note, 100);
        ASSERT_FLOAT_EQ(lowerCv(0), key(A3));
        for (int note : {E3, G3, A3})
            instrument->SetNoteIsOn(note, 0);
        set(81, 0.0f);
        instrument->SetNoteIsOn(C3, 100);
        EXPECT_FLOAT_EQ(lowerCv(0), key(C3));
        EXPECT_FLOAT_EQ(upperCv(0), key(C3));
        instrument->SetNoteIsOn(C3, 0);
    }
}

// A patch applied while keys are down on the Audio Unit's voice-per-channel
// keyboards: each channel's key-up must still end its voice, and no voice
// may be left sounding that no key holds.
TEST_F(Keyboard, KeysDownPerChannelThroughAPatchChangeStillRelease)
{
    instrument = std::make_unique<Sorvelin_Instrument>(44100.0f, InstrumentVariant::audioUnit());
    std::string patch = readFixture("tone.qyx");
    patch.replace(patch.find("vcss = 0"), 8, "vcss = 2");
    patch.insert(patch.find("4 : PatchName"), "17 : 1.000000\n");
    ASSERT_TRUE(instrument->restoreStateText(patch.data(), patch.size()));
    keyDefaults();
    ASSERT_EQ(instrument->activeVoices(), 2);
    instrument->queueMidiEvent(0, 0x91, C3, 100);
    instrument->queueMidiEvent(0, 0x92, E3, 100);
    render(1);
    ASSERT_EQ(gate(0) + gate(1) + gate(2), 2);

    ASSERT_TRUE(instrument->restoreStateText(patch.data(), patch.size()));
    render(1);
    EXPECT_EQ(gate(0), 0) << "channel 0's voice sounds with no key on channel 0";
    instrument->queueMidiEvent(0, 0x81, C3, 0);
    render(1);
    instrument->queueMidiEvent(0, 0x82, E3, 0);
    render(1);
    for (int v = 0; v <= 2; ++v)
        EXPECT_EQ(gate(v), 0) << "voice " << v << " still sounds";
}

// A key-up on a channel that never struck the key (a track moved to another
// channel mid-note) ends it for every channel: the channel that struck it
// sends no key-up of its own any more. Struck again from the panel and then
// on a third channel, the key must end with that channel's key-up, not wait
// for the first channel's, which never comes.
TEST_F(Keyboard, AKeyEndedFromAnotherChannelHoldsNoChannelAfterwards)
{
    for (const int build : {0, 1, 2, 3}) {
        const bool audioUnit = build & 1;
        const float voices = build & 2 ? 2.0f : 0.0f;
        SCOPED_TRACE(std::string(audioUnit ? "Audio Unit" : "VST") + (voices > 0 ? ", three voices" : ", duophonic"));
        makeBuild(audioUnit);
        keyDefaults();
        set(81, voices);
        instrument->queueMidiEvent(0, 0x90, C3, 100);
        render(64);
        instrument->queueMidiEvent(0, 0x81, C3, 0);  // the track now on channel 2
        render(64);
        ASSERT_EQ(instrument->notes().noteIsOn[C3], 0);
        instrument->SetKeyboard(C3);
        instrument->queueMidiEvent(0, 0x92, C3, 100);
        render(64);
        instrument->SetKeyboard(C3 + 128);
        render(64);
        ASSERT_EQ(instrument->notes().noteIsOn[C3], 1) << "channel 3 still holds the key";
        instrument->queueMidiEvent(0, 0x82, C3, 0);
        render(64);
        EXPECT_EQ(instrument->notes().noteIsOn[C3], 0);
        for (int v = 0; v <= 2; ++v)
            EXPECT_EQ(gate(v), 0) << "voice " << v;
    }
}

// A key struck while a program change fades out is down when the patch is
// applied: it keeps the voice it took and is not struck a second time on
// another one.
TEST_F(Keyboard, AKeyStruckDuringAPatchFadeSoundsOnce)
{
    changeProgram();
    loadWithVoices(2);
    noteOn(C3);
    render(8192);  // the last load's fade-in over: the next fade starts from full level
    instrument->queueMidiEvent(0, 0xC0, 0, 0);
    render(512);
    ASSERT_TRUE(instrument->isPatchPending());
    noteOn(G3);
    for (int call = 0; call < 40 && instrument->isPatchPending(); ++call)
        render(512);
    ASSERT_FALSE(instrument->isPatchPending());
    EXPECT_EQ(sounding(C3), 1);
    EXPECT_EQ(sounding(G3), 1);
    noteOff(C3);
    noteOff(G3);
    render(1);
    for (int v = 0; v <= 2; ++v)
        EXPECT_EQ(gate(v), 0) << "voice " << v << " still sounds";
}

// Keys held through a patch that moves Voices between the duophonic and the
// polyphonic keyboard sound again once it is applied, as through any other
// patch, on the keyboard the patch chose.
TEST_F(Keyboard, KeysHeldThroughAPatchThatChangesTheKeyboardSoundAgain)
{
    loadWithVoices(2);
    noteOn(C3);
    noteOn(E3);
    noteOn(G3);
    render(512);
    loadWithVoices(0);
    EXPECT_EQ(gate(0), 1) << "the duophonic keyboard plays none of the held keys";
    EXPECT_EQ(lowerCv(0), key(C3));
    loadWithVoices(2);
    for (const int note : {C3, E3, G3})
        EXPECT_EQ(sounding(note), 1) << "key " << note;
    noteOff(C3);
    noteOff(E3);
    noteOff(G3);
    render(1);
    for (int v = 0; v <= 2; ++v)
        EXPECT_EQ(gate(v), 0) << "voice " << v << " still sounds";
}

// Keyboard Repeat or the envelope gate source set while a key is down: the
// keyboard LFO retriggers the envelopes of the voices whose keys are down,
// never those of idle voices, which no key-up would then stop.
TEST_F(Keyboard, RepeatSetWithAKeyDownRetriggersOnlyItsVoice)
{
    struct Case {
        const char* name;
        float voicesWhenSet, voicesAfter;
        int id;  // set from `from` to `to` while the key is down
        float from, to;
    };
    const Case cases[] = {
        {"three voices, repeat while keys are held", 2.0f, 2.0f, 63, 1.0f, 2.0f},
        {"three voices, keys gate the envelopes", 2.0f, 2.0f, 38, 0.0f, 1.0f},
        {"duophonic, then three voices", 0.0f, 2.0f, 63, 1.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        keyDefaults();
        set(81, c.voicesWhenSet);
        set(63, 2.0f);  // repeat while keys are held
        set(c.id, c.from);
        noteOn(C3);
        render(1);
        set(c.id, c.to);
        render(4410);
        noteOff(C3);
        render(1);
        set(81, c.voicesAfter);
        render(44100);
        for (int v = 0; v <= int(c.voicesAfter); ++v) {
            EXPECT_TRUE(g(v).sig_lfo_envgate->muted) << "voice " << v;
            EXPECT_NE(voice_adsr(g(v))->state(), ENV_GATE_ON) << "voice " << v;
        }
    }
}

// Voices dropped while their keys are down stand still; brought back they
// start from silence, the keyboard LFO's repeat included.
TEST_F(Keyboard, VoicesBroughtBackAfterTheirKeysWereDroppedStaySilent)
{
    set(63, 2.0f);  // repeat while keys are held
    set(81, 3.0f);  // four voices: the keys take voices 1, 2, 3
    for (int note : {C3, E3, G3})
        noteOn(note);
    render(1);
    ASSERT_EQ(gate(3), 1);
    set(81, 1.0f);
    for (int note : {C3, E3, G3})
        noteOff(note);
    render(1);
    set(81, 3.0f);
    render(44100);
    for (int v = 0; v <= 3; ++v) {
        EXPECT_TRUE(g(v).sig_lfo_envgate->muted) << "voice " << v;
        EXPECT_NE(voice_adsr(g(v))->state(), ENV_GATE_ON) << "voice " << v;
    }
}

// The keyboard LFO is shared: its key gate (and with it the delayed vibrato)
// stays open while any voice's key is down, whichever key comes up first.
TEST_F(Keyboard, TheSharedLfoGateStaysOpenWhileAnyVoiceHoldsAKey)
{
    for (const bool perChannel : {false, true}) {
        SCOPED_TRACE(perChannel ? "Audio Unit voice per channel" : "polyphonic");
        makeBuild(perChannel);
        keyDefaults();
        set(81, 2.0f);
        instrument->setVoicePerChannel(perChannel);
        instrument->queueMidiEvent(0, 0x91, C3, 100);
        instrument->queueMidiEvent(0, 0x92, E3, 100);
        render(1);
        ASSERT_EQ(shared_lfo(g())->gate, 1);
        instrument->queueMidiEvent(0, 0x82, E3, 0);
        render(1);
        EXPECT_EQ(shared_lfo(g())->gate, 1) << "C3 is still down";
        instrument->queueMidiEvent(0, 0x81, C3, 0);
        render(1);
        EXPECT_EQ(shared_lfo(g())->gate, 0);
    }
}

// The duophonic keyboard played as a player or a sequencer does: each inner
// list is what arrives within one frame. Afterwards the two keyboard CVs, the
// gate and the number of strikes (trigger pulses) are checked, in both builds
// (the rows with the hold pedal, controller 68, in the Audio Unit's only).
TEST_F(Keyboard, DuophonicKeySequences)
{
    struct Msg {
        uint8_t status, data1, data2;
    };
    auto on = [](int note) { return Msg{0x90, uint8_t(note), 100}; };
    auto off = [](int note) { return Msg{0x80, uint8_t(note), 0}; };
    auto zeroVelocity = [](int note) { return Msg{0x90, uint8_t(note), 0}; };
    auto cc = [](int controller, int value) { return Msg{0xB0, uint8_t(controller), uint8_t(value)}; };
    auto onChannel2 = [](int note) { return Msg{0x91, uint8_t(note), 100}; };
    auto offChannel2 = [](int note) { return Msg{0x81, uint8_t(note), 0}; };
    struct Row {
        const char* name;
        bool pedalRow;  // Audio Unit only
        bool multipleTrigger;
        std::vector<std::vector<Msg>> frames;
        int lower, upper, gate, strikes;
    };
    const std::vector<Row> rows = {
        {"one key", false, false, {{on(C3)}}, C3, C3, 1, 1},
        {"a second key above plays legato", false, false, {{on(C3)}, {on(E3)}}, C3, E3, 1, 1},
        {"a second key below plays legato", false, false, {{on(E3)}, {on(C3)}}, C3, E3, 1, 1},
        {"the upper key up", false, false, {{on(C3)}, {on(E3)}, {off(E3)}}, C3, C3, 1, 1},
        {"the lower key up", false, false, {{on(C3)}, {on(E3)}, {off(C3)}}, E3, E3, 1, 1},
        {"the middle of three keys up", false, false, {{on(C3)}, {on(E3)}, {on(G3)}, {off(E3)}}, C3, G3, 1, 1},
        {"velocity 0 counts as a key-up", false, false, {{on(C3)}, {on(E3)}, {zeroVelocity(E3)}}, C3, C3, 1,
         1},
        {"one key struck twice, let go once", false, false, {{on(C3)}, {on(C3)}, {off(C3)}}, C3, C3, 0, 2},
        {"multiple trigger: the second key strikes", false, true, {{on(C3)}, {on(E3)}}, C3, E3, 1, 2},
        {"multiple trigger: a key-up strikes nothing", false, true, {{on(C3)}, {on(E3)}, {off(E3)}}, C3, C3, 1, 2},
        {"detached within one frame strikes again", false, false, {{on(C3)}, {off(C3), on(E3)}}, E3, E3, 1, 2},
        // A sequencer's repeated note: the new note-on may come before the
        // older note's note-off in the frame where they meet.
        {"a key struck again and its older note let go in one frame", false, false, {{on(C3)}, {on(C3), off(C3)}},
         C3, C3, 1, 2},
        {"... and the new note let go later", false, false, {{on(C3)}, {on(C3), off(C3)}, {off(C3)}}, C3, C3, 0, 2},
        {"the same with the older note-off first", false, false, {{on(C3)}, {off(C3), on(C3)}}, C3, C3, 1, 2},
        {"one key up and another down in one frame", false, false, {{on(C3)}, {on(E3)}, {off(E3), on(G3)}}, C3, G3,
         1, 1},
        {"two of three keys up in one frame", false, false, {{on(C3)}, {on(E3)}, {on(G3)}, {off(G3), off(E3)}}, C3,
         C3, 1, 1},
        // Let go together, a pair keeps its two pitches in the release.
        {"a pair let go in one frame, lower first", false, false, {{on(C3)}, {on(E3)}, {off(C3), off(E3)}}, C3, E3,
         0, 1},
        {"a pair let go in one frame, upper first", false, false, {{on(C3)}, {on(E3)}, {off(E3), off(C3)}}, C3, E3,
         0, 1},
        {"all notes off", false, false, {{on(C3)}, {on(E3)}, {cc(123, 0)}}, C3, E3, 0, 1},
        {"all sound off", false, false, {{on(C3)}, {on(E3)}, {cc(120, 0)}}, C3, E3, 0, 1},
        // Two tracks on one key: each channel's note-off ends its own note.
        {"a key two channels struck, one lets go", false, false, {{on(C3)}, {onChannel2(C3)}, {off(C3)}}, C3, C3,
         1, 2},
        {"... and the other", false, false, {{on(C3)}, {onChannel2(C3)}, {off(C3)}, {offChannel2(C3)}}, C3, C3, 0,
         2},
        {"a key two channels struck, one strikes it again, lets the older note go in that frame, then the newer",
         false, false, {{on(C3)}, {onChannel2(C3)}, {on(C3), off(C3)}, {off(C3)}}, C3, C3, 1, 3},
        {"a key-up on a channel that struck nothing ends the key", false, false, {{on(C3)}, {offChannel2(C3)}}, C3,
         C3, 0, 1},
        {"a pair let go in one frame, then a key", false, false, {{on(C3)}, {on(E3)}, {off(C3), off(E3)}, {on(G3)}},
         G3, G3, 1, 2},
        {"pedal: the keys up, the gate held", true, false, {{cc(68, 127)}, {on(C3)}, {on(E3)}, {off(E3)}, {off(C3)}},
         C3, C3, 1, 1},
        {"pedal: a pair let go in one frame sustains both", true, false,
         {{cc(68, 127)}, {on(C3)}, {on(E3)}, {off(C3), off(E3)}}, C3, E3, 1, 1},
        {"pedal up after the pair", true, false,
         {{cc(68, 127)}, {on(C3)}, {on(E3)}, {off(C3), off(E3)}, {cc(68, 0)}}, C3, E3, 0, 1},
    };
    for (const bool audioUnit : {false, true}) {
        for (const Row& row : rows) {
            if (row.pedalRow && !audioUnit)
                continue;
            SCOPED_TRACE(testing::Message() << (audioUnit ? "Audio Unit: " : "VST: ") << row.name);
            makeBuild(audioUnit);
            keyDefaults();
            set(62, row.multipleTrigger ? 0.0f : 1.0f);
            int strikes = 0;
            for (const auto& frame : row.frames) {
                for (const Msg& m : frame)
                    instrument->queueMidiEvent(0, m.status, m.data1, m.data2);
                for (int f = 0; f < 2; ++f) {
                    render(1);
                    strikes += voice_kbd_trigger(g())->output > 0.0f;
                }
            }
            EXPECT_FLOAT_EQ(lowerCv(), key(row.lower));
            EXPECT_FLOAT_EQ(upperCv(), key(row.upper));
            EXPECT_EQ(gate(), row.gate);
            EXPECT_EQ(strikes, row.strikes);
        }
    }
}
