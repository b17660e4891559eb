#include <cstring>

#include "DSP/controller_map.h"

#include "DSP/keyboard.h"
#include "DSP/lfo.h"
#include "DSP/vca.h"
#include "DSP/vco.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"

using ParameterDispatch = InstrumentTest;

TEST_F(ParameterDispatch, HostValuesMapOntoEveryVoice)
{
    instrument->setParameter(6, 0.5f);  // fine at its centre: no offset
    instrument->setParameter(5, 0.5f);
    EXPECT_EQ(value(5), 0.5f);
    EXPECT_EQ(instrument->getParameter(5), 0.5f);
    for (int v = 0; v < kNumVoices; ++v)
        EXPECT_FLOAT_EQ(voice_vco(instrument->voiceGraph(v), 0)->initial_pitch_signal.target, 5.0f) << v;

    instrument->setParameter(81, 1.0f);
    EXPECT_EQ(instrument->activeVoices(), 8);
    instrument->setParameter(81, 0.99f);
    EXPECT_FLOAT_EQ(value(81), 7.92f);
    EXPECT_EQ(instrument->activeVoices(), 7);

    instrument->setParameter(1, 0.0f);
    EXPECT_EQ(instrument->bypassed(), 1);
    instrument->setParameter(1, 0.3f);
    EXPECT_EQ(instrument->bypassed(), 0);
}

TEST_F(ParameterDispatch, LevelsRampTheirSignals)
{
    synth_graph& g = instrument->voiceGraph(4);
    set(7, 0.01f);
    EXPECT_FLOAT_EQ(g.sig_sh_vco1->target, 0.0f);  // rows starting at 0.01 reach the engine as e - 0.01
    instrument->setParameter(42, 0.5f);
    EXPECT_FLOAT_EQ(g.sig_ring_vca->target, -0.5f);  // the ring modulator enters the VCA inverted
    set(75, 0.25f);
    EXPECT_FLOAT_EQ(g.sig_mixer_output->target, 0.25f);
    EXPECT_FLOAT_EQ(g.sig_mixer_reverb->target, 0.25f);

    struct Octave {
        float engine, offset;
    };
    for (Octave c : {Octave{-2, -2}, Octave{-0.05f, 0}, Octave{0, 0}, Octave{1.5f, 0}, Octave{2, 2}}) {
        set(64, c.engine);
        EXPECT_EQ(voice_kbd_lower(g)->offset, c.offset) << c.engine;
        EXPECT_EQ(voice_kbd_upper(g)->offset, c.offset) << c.engine;
    }
}

TEST_F(ParameterDispatch, VcaInitialGainOpensTheAmplifierAsItsVoltsOfTen)
{
    // The knob in volts against the AR's CV at the VCA: 10 V on either opens
    // it fully, and the knob's level is a floor the envelope lifts.
    struct Case {
        float knob, cv, gain;
    };
    for (Case c : {Case{0, 0, 0}, Case{0, 10, 1}, Case{5, 0, 0.5f}, Case{5, 10, 1}, Case{10, 0, 1}, Case{10, 10, 1}}) {
        set(40, c.knob);
        render(8192);  // past the knob's ramp
        vca* amp = voice_vca(instrument->voiceGraph(0));
        set_linear_gain(amp, c.cv);
        EXPECT_NEAR(vca_gain(amp), c.gain, 1e-4f) << "knob " << c.knob << " V, CV " << c.cv << " V";
    }
}

TEST_F(ParameterDispatch, KeyboardRepeatModes)
{
    set(38, 1.0f);  // envelopes follow the keyboard
    set_lfo_phase(shared_lfo(instrument->voiceGraph(0)), 0.7f);
    set(63, 0.0f);
    EXPECT_EQ(shared_lfo(instrument->voiceGraph(0))->phase, 0.0f);
    EXPECT_FALSE(instrument->voiceGraph(0).sig_lfo_envgate->muted);  // repeat always: on
    set(63, 2.0f);
    EXPECT_TRUE(instrument->voiceGraph(0).sig_lfo_envgate->muted);  // repeat while held, nothing held
    set(63, 1.5f);
    EXPECT_TRUE(instrument->voiceGraph(0).sig_lfo_envgate->muted);
}

// The envelope gate source switches at once and stays switched, even on a
// signal caught mid-way through a small ramp.
TEST_F(ParameterDispatch, EnvelopeGateSourceSwitchEndsARampInFlight)
{
    synth_graph& g = instrument->voiceGraph(0);
    set(38, 0.0f);  // the clock gates the envelopes
    render(16);
    ASSERT_EQ(g.sig_clock_envgate->value, 1.0f);
    g.setAttenuation(g.sig_clock_envgate, 1.001f);
    render(16);
    set(38, 1.0f);  // the keyboard does
    render(256);
    EXPECT_EQ(g.sig_clock_envgate->value, 0.0f);
    EXPECT_TRUE(g.sig_clock_envgate->muted);
    EXPECT_EQ(g.sig_kbdgate_envgate->value, 1.0f);
}

TEST_F(ParameterDispatch, CordValuesNameTheirJackAndOutOfRangeUnplugs)
{
    synth_graph& g = instrument->voiceGraph(8);
    // 0.047 * 1000 lies just below 47: it must still name jack 47, the
    // sample and hold output, not 46.
    instrument->setParameter(90, 0.047f);
    EXPECT_EQ(value(90), 47.0f);
    EXPECT_FLOAT_EQ(instrument->getParameter(90), 0.047f);
    EXPECT_EQ(g.sig_follower_in->source, g.mod_sample_hold);

    instrument->setParameter(90, 0.001f);  // a cord from the jack to itself connects nothing
    EXPECT_EQ(value(90), 1.0f);
    EXPECT_EQ(g.sig_follower_in->source, g.sig_follower_in->default_source);

    instrument->setParameter(90, 0.047f);
    instrument->setParameter(90, 0.5f);  // position 500: no such jack
    EXPECT_EQ(value(90), 0.0f);
    EXPECT_EQ(instrument->getParameter(90), 0.0f);
    EXPECT_EQ(g.sig_follower_in->source, g.sig_follower_in->default_source);

    for (int position = 0; position < kNumCablePositions; ++position) {
        instrument->setParameter(178, float(position / 1000.0));
        EXPECT_EQ(value(178), float(position)) << position;
        instrument->setParameterDenormal(178, float(position));
        EXPECT_EQ(value(178), float(position)) << position;
    }

    // Between two positions the jack is the one below; the value keeps its
    // fraction.
    instrument->setParameter(90, 0.0475f);
    EXPECT_FLOAT_EQ(value(90), 47.5f);
    EXPECT_EQ(g.sig_follower_in->source, g.mod_sample_hold);
    instrument->setParameterDenormal(90, 46.99f);
    EXPECT_NE(g.sig_follower_in->source, g.mod_sample_hold);
}

TEST_F(ParameterDispatch, MidiMappedCordTakesTheJackItsValueTruncatesTo)
{
    // Controller 20 over the whole range of cord 90 (positions 0..89): value
    // 64 gives 64 / 127 x 89 = 44.85, which is jack 44.
    instrument->controllerMap().map_controller(0, 20, 0, 90, SOURCE_CONTROLLER, 0, 127, 0, 127, 0,
                                               127, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0);
    instrument->queueMidiEvent(0, 0xB0, 20, 64);
    render(64, 64);
    EXPECT_NEAR(value(90), 64.0f / 127.0f * 89.0f, 1e-4f);
    synth_graph& g = instrument->voiceGraph(0);
    EXPECT_EQ(g.sig_follower_in->source, g.mod_inverter2);  // jack 44 ("pl44"), not 45
}

TEST_F(ParameterDispatch, HostValuesAreClampedAndNaNIsRefused)
{
    instrument->setParameter(5, 0.3f);
    instrument->setParameter(5, std::nanf(""));
    EXPECT_FLOAT_EQ(value(5), 0.3f);
    instrument->setParameter(5, 7.0f);
    EXPECT_FLOAT_EQ(value(5), 1.0f);
    instrument->setParameter(5, -3.0f);
    EXPECT_FLOAT_EQ(value(5), 0.0f);
    const float attack = value(33);
    instrument->setParameterDenormal(33, std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(value(33), attack);

    // Pulse counts never reach 0, whatever arrives.
    set(83, 0.0f);
    set(85, -5.0f);
    int clockSync, clockPulses, lfoSync, lfoPulses;
    instrument->getSyncInfo(&clockSync, &clockPulses, &lfoSync, &lfoPulses);
    EXPECT_GE(clockPulses, 1);
    EXPECT_GE(lfoPulses, 1);

    // Ids outside the table change nothing and read 0.
    instrument->setParameter(0, 0.0f);
    instrument->setParameter(179, 0.5f);
    instrument->setParameter(-1, 0.5f);
    EXPECT_EQ(instrument->getParameter(179), 0.0f);
    EXPECT_EQ(instrument->getParameter(0), 1.0f);
}

// A host sends back the value it read for a pulse count (automation recorded
// from a patch load, played after the count changed): the same count comes
// back, not the one below it, at every count.
TEST_F(ParameterDispatch, PulseCountsComeBackFromTheHostValuesTheyReport)
{
    for (int id : {83, 85}) {
        int wrong = 0, first = 0;
        for (int pulses = 1; pulses <= 100000; ++pulses) {
            set(id, float(pulses));
            const float reported = instrument->getParameter(id);
            set(id, pulses == 24 ? 25.0f : 24.0f);
            instrument->setParameter(id, reported);
            if (value(id) != float(pulses) && wrong++ == 0)
                first = pulses;
        }
        EXPECT_EQ(wrong, 0) << "parameter " << id << ", first at " << first << " pulses";
    }
    // Between two counts the value keeps its fraction and the count is the one below.
    instrument->setParameter(83, 31.5f / 99999.0f);
    EXPECT_FLOAT_EQ(value(83), 32.5f);
    int clockSync, clockPulses, lfoSync, lfoPulses;
    instrument->getSyncInfo(&clockSync, &clockPulses, &lfoSync, &lfoPulses);
    EXPECT_EQ(clockPulses, 32);
}

TEST_F(ParameterDispatch, TextQueries)
{
    char text[64];
    std::memset(text, 'x', sizeof text);
    instrument->getParameterName(73, text);
    EXPECT_STREQ(text, "MIDI Internal Clock Bea");
    EXPECT_EQ(text[25], 'x');  // nothing written past 24 bytes
    instrument->getParameterLabel(75, text);
    EXPECT_STREQ(text, "db");
    set(83, 24.0f);
    instrument->getParameterDisplay(83, text);
    EXPECT_STREQ(text, "24.000000");
    set(85, 100000.0f);
    instrument->getParameterDisplay(85, text);
    EXPECT_STREQ(text, "100000.000000");
    instrument->setParameter(95, 0.005f);
    instrument->getParameterDisplay(95, text);
    EXPECT_STREQ(text, "5.000000");
    instrument->getParameterName(0, text);
    EXPECT_STREQ(text, "");
    instrument->getParameterDisplay(179, text);
    EXPECT_STREQ(text, "");
}

// A cord can be kept at the parameter of its source's jack (an output, or a
// jack that can be either): taking it away there, or moving it on, must give
// the input it fed back to what the parameters say feeds it.
TEST_F(ParameterDispatch, CordTakenAwayAtItsSourceEndGivesItsInputBack)
{
    constexpr int kVcaFromVcf = 117;  // 'pl28', the VCA's audio input
    constexpr int kVcfFromVco1 = 107; // 'pl18'
    constexpr int kVco3SineOut = 174; // 'v3si'
    constexpr int kMultiple2 = 176;   // 'mlt2'
    constexpr float kPl28 = 28, kPl18 = 18, kNoiseOut = 35;

    // The held note stops while the multiple feeds the amplifier, and sounds
    // again once that cord is gone.
    loadCleanPatch(*instrument, readFixture("tone.qyx"));
    render(22050);
    noteOn(69);
    const double before = rms(render(22050).left, 8820);
    set(kMultiple2, kPl28);
    const double patched = rms(render(22050).left, 13230);  // past the DC blocker's step
    set(kMultiple2, 0.0f);
    const double after = rms(render(22050).left, 8820);
    ASSERT_GT(before, 0.01);
    EXPECT_LT(patched, before * 0.1);
    EXPECT_GT(after, before * 0.7) << "the amplifier still reads the unplugged multiple";
    EXPECT_LT(after, before * 1.4);
    noteOff(69);
    render(512);

    struct Case {
        const char* what;
        float ownCord;                   // the input's own cord parameter (0: none)
        int sourceId;                    // cord parameter at the source's end
        float moveTo;                    // its value afterwards (0: taken away)
        int otherInputId;                // a second input reached by the move (0: none)
    };
    const Case cases[] = {
        {"multiple unplugged", 0, kMultiple2, 0, 0},
        {"output unplugged", 0, kVco3SineOut, 0, 0},
        {"output moved to another input", 0, kVco3SineOut, kPl18, kVcfFromVco1},
        {"input keeps its own cord", kNoiseOut, kVco3SineOut, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id)
            set(id, 0.0f);
        synth_graph& g = instrument->voiceGraph(4);
        set(kVcaFromVcf, c.ownCord);
        const synth_module* expected = g.sig_vcf_vca->source;
        const int expectedSelector = g.sig_vcf_vca->selector;

        set(c.sourceId, kPl28);
        EXPECT_NE(g.sig_vcf_vca->source, expected);
        set(c.sourceId, c.moveTo);
        render(1);  // the host's next call wires the cords as their parameters say
        EXPECT_EQ(g.sig_vcf_vca->source, expected);
        EXPECT_EQ(g.sig_vcf_vca->selector, expectedSelector);
        if (c.otherInputId) {
            EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_vco3);
        }
    }
}

TEST_F(ParameterDispatch, RangeSwitchKeepsACordPluggedIntoTheKeyboardJackFromItsSource)
{
    constexpr int kSampleHoldOut = 136;  // 'pl47'
    struct Vco {
        int rangeSwitch, ownCord;
        float jack;  // the keyboard jack's position: 'plg5', 'plg8', 'pl13'
    };
    const Vco vcos[] = {{58, 94, 5}, {59, 97, 8}, {60, 102, 13}};
    struct Case {
        const char* what;
        int cordId;      // the cord parameter that names the cord
        float position;  // the jack it names
        bool cordFirst;  // plugged before the switch is thrown to low
        float expected;  // the keyboard signal's gain afterwards
    };
    for (const Vco& vco : vcos) {
        const Case cases[] = {
            {"named at the source, then switched", kSampleHoldOut, vco.jack, true, 1.0f},
            {"switched, then named at the source", kSampleHoldOut, vco.jack, false, 1.0f},
            {"named at the jack, then switched", vco.ownCord, 47.0f, true, 1.0f},
            {"a cord from the jack to itself", vco.ownCord, vco.jack, true, 0.0f},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(vco.rangeSwitch) + ": " + c.what);
            for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id)
                set(id, 0.0f);
            set(vco.rangeSwitch, 1.0f);
            if (c.cordFirst)
                set(c.cordId, c.position);
            set(vco.rangeSwitch, 0.0f);
            if (!c.cordFirst)
                set(c.cordId, c.position);
            for (int v = 0; v < kNumVoices; ++v) {
                const ukt_signal* keyboard = vco_keyboard_signal(instrument->voiceGraph(v), vco.rangeSwitch - 58);
                EXPECT_EQ(keyboard->target, c.expected) << "voice " << v;
                if (c.expected != 0.0f) {
                    EXPECT_EQ(keyboard->source, instrument->voiceGraph(v).mod_sample_hold) << "voice " << v;
                }
            }
        }
    }
}
