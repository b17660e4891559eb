// The default patch: records, normalled signals, sockets, shared modules,
// silence after set-up, a note through the normalled routing, rate changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <cmath>
#include <cstring>
#include <set>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/UKT_NoiseFilter.h"
#include "DSP/envelope.h"
#include "DSP/internal_clock.h"
#include "DSP/keyboard.h"
#include "DSP/lag_processor.h"
#include "DSP/lfo.h"
#include "DSP/reverb.h"
#include "DSP/vca.h"
#include "DSP/vco.h"
#include "engine_fixture.h"

namespace {

using G = synth_graph;

// The four-character code of a jack named in a table.
jack_id_t jackCode(const char* name)
{
    // Five zeroed bytes keep the four copied characters terminated. The name must have at least
    // four characters, since the copy length is fixed.
    char chars[5] = {};
    std::memcpy(chars, name, 4);
    return fourcc(chars);
}

TEST(DefaultPatch, RecordsSignalsAndSocketsOfOneVoice)
{
    test_engine e(1);
    synth_graph& g = e.voice();
    EXPECT_EQ(g.module_count, 44);
    // Records 0 to 31 belong to the voice and 32 to 43 stand for shared modules, 44 together. The
    // two-voice test below splits at the same index.
    EXPECT_EQ(g.own_count, 32);
    EXPECT_EQ(rate, 48000);
    // The rate is 48000 here, yet the speed remains 11.025, so the set-up does not scale it with
    // the rate.
    EXPECT_FLOAT_EQ(g.attenuation_speed, 44100.0f / 4000.0f);  // ramps of 4000 frames at 44.1 kHz

    struct Rec {
        int index;
        const char* name;
        int type;
        // A pointer to member names the slot without a voice, so the table can be written once and
        // applied to the graph under test.
        synth_module* G::*slot;
    };
    // A sample from both ranges, with the first and last record and both sides of the border at
    // 32.
    for (Rec r : {Rec{0, "OUTPUT", 12, &G::mod_output}, Rec{3, "VCO2 PW", 21, &G::mod_vco2_pw},
                  Rec{7, "ADSR Trigger1", 28, &G::mod_adsr_trigger}, Rec{17, "Insert2", 39, &G::mod_insert2},
                  Rec{21, "Electronic Switch 1", 35, &G::mod_eswitch_c}, Rec{31, "Sample and Hold", 10, &G::mod_sample_hold},
                  Rec{32, "Keyboard LFO", 27, &G::mod_lfo}, Rec{35, "Zero 0 Volts", 23, &G::mod_zero},
                  Rec{40, "Interal Clock 1", 14, &G::mod_clock}, Rec{43, "Right Input", 31, &G::mod_out_right}}) {
        SCOPED_TRACE(r.name);
        synth_module* m = g.*r.slot;
        // ASSERT, because the lines below dereference the record.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->index, r.index);
        EXPECT_STREQ(m->name, r.name);
        EXPECT_EQ(m->type, r.type);
        // The named slot, the record's own index and the graph's two arrays must all agree on the
        // same module.
        EXPECT_EQ(g.records[r.index], m);
        EXPECT_EQ(g.module_type[r.index], r.type);
    }
    // Records sharing an object: the extra inputs and outputs of one module.
    EXPECT_EQ(g.mod_vco2_pw->object, g.mod_vco2->object);
    EXPECT_EQ(g.mod_adsr_trigger->object, g.mod_adsr->object);
    EXPECT_EQ(g.mod_vca_expl->object, g.mod_vca->object);
    EXPECT_EQ(g.mod_eswitch_c->object, g.mod_eswitch_a->object);
    EXPECT_EQ(g.mod_ring_in_b->object, g.mod_ring->object);

    int signals = 0, sockets = 0;
    std::set<ukt_signal*> all;
    // The walk counts nodes while the set counts distinct ones; 69 of each means that no signal is
    // linked twice.
    for (ukt_signal* s = g.signals; s; s = s->next_signal, ++signals) {
        all.insert(s);
        // Nothing has been patched yet, so each signal still runs from its normalled source.
        EXPECT_EQ(s->source, s->default_source);
        EXPECT_EQ(s->selector, s->default_selector);
    }
    for (output_socket* o = g.sockets; o; o = o->next)
        ++sockets;
    EXPECT_EQ(signals, 69);
    EXPECT_EQ(all.size(), 69u);
    EXPECT_EQ(sockets, 42);
    EXPECT_EQ(g.sockets->jack_id, fourcc("pl51"));  // newest first

    // Every normalled signal, in creation order: slot, jack, source and
    // selector, destination and input list, initial gain.
    struct Sig {
        ukt_signal* G::*slot;
        const char* jack;
        synth_module* G::*source;
        int selector;
        synth_module* G::*destination;
        bool cv;  // else audio
        // The gain also fixes the mute flag: a signal created at 0 must be muted, any other must
        // not.
        float gain;
    };
    // The order of the rows matters, because each is compared with the signal created at that
    // position. A new normalled signal needs its row at the place where the set-up creates it.
    const Sig table[] = {
        {&G::sig_vco1_vcf, "pl18", &G::mod_vco1, 4, &G::mod_vcf, false, 0},  // 1
        {&G::sig_vco2_vcf, "pl19", &G::mod_vco2, 6, &G::mod_vcf, false, 0},  // 2
        {&G::sig_vco3_vcf, "pl20", &G::mod_vco3, 2, &G::mod_vcf, false, 0},  // 3
        {&G::sig_noise_vcf, "pl21", &G::mod_noise, 0, &G::mod_vcf, false, 0},  // 4
        {&G::sig_ring_vcf, "pl17", &G::mod_ring, 0, &G::mod_vcf, false, 0},  // 5
        {&G::sig_noise_sh, "pl49", &G::mod_noise, 0, &G::mod_sample_hold, false, 0},  // 6
        {&G::sig_vco1_ring, "plg2", &G::mod_vco1, 2, &G::mod_ring_in_a, false, 0},  // 7
        {&G::sig_vco2_ring, "plg3", &G::mod_vco2, 1, &G::mod_ring_in_b, false, 0},  // 8
        {&G::sig_ring_in_a, "none", &G::mod_ring_in_a, 0, &G::mod_ring, false, 1},  // 9
        {&G::sig_ring_in_b, "none", &G::mod_ring_in_b, 0, &G::mod_ring, false, 1},  // 10
        {&G::sig_vcf_vca, "pl28", &G::mod_vcf, 0, &G::mod_vca, false, 0},  // 11
        {&G::sig_ring_vca, "pl29", &G::mod_ring, 0, &G::mod_vca, false, 0},  // 12
        {&G::sig_follower_in, "plg1", &G::mod_audio_in1, 0, &G::mod_env_follower, false, 0},  // 13
        {&G::sig_vcf_mixer, "pl32", &G::mod_vcf, 0, &G::mod_mixer, false, 0},  // 14
        {&G::sig_vca_mixer, "pl33", &G::mod_vca, 0, &G::mod_mixer, false, 0},  // 15
        {&G::sig_vcf_insert, "pl32", &G::mod_vcf, 0, &G::mod_insert1, false, 0},  // 16
        {&G::sig_vca_insert, "pl33", &G::mod_vca, 0, &G::mod_insert2, false, 0},  // 17
        {&G::sig_mixer_reverb, "pl34", &G::mod_mixer, 0, &G::mod_reverb, false, 1},  // 18
        {&G::sig_mixer_output, "pl72", &G::mod_mixer, 0, &G::mod_output, false, 1},  // 19
        {&G::sig_left_direct, "pl71", &G::mod_zero, 0, &G::mod_out_left, false, 1},  // 20
        {&G::sig_right_direct, "pl75", &G::mod_zero, 0, &G::mod_out_right, false, 1},  // 21
        {&G::sig_mlt1, "mlt1", &G::mod_zero, 0, &G::mod_multiple, false, 1},  // 22
        {&G::sig_mlt2, "mlt2", &G::mod_zero, 0, &G::mod_multiple, false, 1},  // 23
        {&G::sig_mlt3, "mlt3", &G::mod_zero, 0, &G::mod_multiple, false, 1},  // 24
        {&G::sig_mlt4, "mlt4", &G::mod_zero, 0, &G::mod_multiple, false, 1},  // 25
        {&G::sig_eswitch_a, "pl50", &G::mod_zero, 0, &G::mod_eswitch_a, false, 1},  // 26
        {&G::sig_eswitch_b, "pl52", &G::mod_zero, 0, &G::mod_eswitch_b, false, 1},  // 27
        {&G::sig_eswitch_c, "pl51", &G::mod_zero, 0, &G::mod_eswitch_c, false, 1},  // 28
        {&G::sig_vp1_minus10, "pl36", &G::mod_minus10, 0, &G::mod_inverter1, false, 1},  // 29
        {&G::sig_vp1_kbd, "pl37", &G::mod_kbd_cv_lower, 0, &G::mod_inverter1, false, 1},  // 30
        {&G::sig_vp1_in1, "pl40", &G::mod_zero, 0, &G::mod_inverter1, false, 1},  // 31
        {&G::sig_vp1_in2, "pl41", &G::mod_zero, 0, &G::mod_inverter1, false, 1},  // 32
        {&G::sig_vp2_plus10, "pl38", &G::mod_plus10, 0, &G::mod_inverter2, false, 1},  // 33
        {&G::sig_vp2_in, "pl42", &G::mod_zero, 0, &G::mod_inverter2, false, 1},  // 34
        {&G::sig_lag_in, "pl39", &G::mod_env_follower, 0, &G::mod_lag, false, 1},  // 35
        {&G::sig_vco2_vcf_cv, "pl25", &G::mod_vco2, 1, &G::mod_vcf, true, 0},  // 36
        {&G::sig_kbd_vcf, "pl22", &G::mod_kbd_cv_lower, 0, &G::mod_vcf, true, 1},  // 37
        {&G::sig_kbd_vco1, "plg5", &G::mod_kbd_cv_lower, 0, &G::mod_vco1, true, 1},  // 38
        {&G::sig_kbd_vco2, "plg8", &G::mod_kbd_cv_lower, 0, &G::mod_vco2, true, 1},  // 39
        {&G::sig_kbd_vco3, "pl13", &G::mod_kbd_cv_lower, 0, &G::mod_vco3, true, 1},  // 40
        {&G::sig_adsr_vcf, "pl23", &G::mod_adsr, 0, &G::mod_vcf, true, 0},  // 41
        {&G::sig_adsr_vco1, "plg6", &G::mod_adsr, 0, &G::mod_vco1, true, 0},  // 42
        {&G::sig_adsr_vco2, "pl10", &G::mod_adsr, 0, &G::mod_vco2, true, 0},  // 43
        {&G::sig_adsr_vco3, "pl15", &G::mod_adsr, 0, &G::mod_vco3, true, 0},  // 44
        {&G::sig_noise_vco3, "pl14", &G::mod_noise, 0, &G::mod_vco3, true, 0},  // 45
        {&G::sig_vco2_vco1, "plg7", &G::mod_vco2, 1, &G::mod_vco1, true, 0},  // 46
        {&G::sig_vco2_vco3, "pl16", &G::mod_vco2, 1, &G::mod_vco3, true, 0},  // 47
        {&G::sig_vco1_vco2, "pl11", &G::mod_vco1, 4, &G::mod_vco2, true, 0},  // 48
        {&G::sig_sh_vco1, "plg4", &G::mod_sample_hold, 0, &G::mod_vco1, true, 0},  // 49
        {&G::sig_sh_vco2, "plg9", &G::mod_sample_hold, 0, &G::mod_vco2, true, 0},  // 50
        {&G::sig_noise_pwm, "pl12", &G::mod_noise, 0, &G::mod_vco2_pw, true, 0},  // 51
        {&G::sig_pwm_vco2, "none", &G::mod_vco2_pw, 0, &G::mod_vco2, true, 1},  // 52
        {&G::sig_ar_vca, "pl31", &G::mod_ar, 0, &G::mod_vca, true, 0},  // 53
        {&G::sig_adsr_vca, "pl30", &G::mod_adsr, 0, &G::mod_vca_expl, true, 0},  // 54
        {&G::sig_expl_vca, "none", &G::mod_vca_expl, 0, &G::mod_vca, true, 1},  // 55
        {&G::sig_clock_sh, "pl46", &G::mod_clock, 0, &G::mod_sample_hold, true, 1},  // 56
        {&G::sig_clock_eswitch, "none", &G::mod_clock, 0, &G::mod_eswitch_c, true, 1},  // 57
        {&G::sig_a_to_c, "none", &G::mod_eswitch_a, 0, &G::mod_eswitch_c, true, 0},  // 58
        {&G::sig_b_to_c, "none", &G::mod_eswitch_b, 0, &G::mod_eswitch_c, true, 0},  // 59
        {&G::sig_c_to_a, "none", &G::mod_eswitch_c, 0, &G::mod_eswitch_a, false, 0},  // 60
        {&G::sig_c_to_b, "none", &G::mod_eswitch_c, 0, &G::mod_eswitch_b, false, 0},  // 61
        {&G::sig_envgate_ar, "none", &G::mod_env_gate, 0, &G::mod_ar, true, 1},  // 62
        {&G::sig_envgate_adsr, "none", &G::mod_env_gate, 0, &G::mod_adsr, true, 1},  // 63
        {&G::sig_kbdgate_envgate, "none", &G::mod_kbd_gate, 0, &G::mod_env_gate, true, 1},  // 64
        {&G::sig_ext_gate, "pl24", &G::mod_zero, 0, &G::mod_kbd_gate, true, 0},  // 65
        {&G::sig_lfo_envgate, "none", &G::mod_lfo, 4, &G::mod_env_gate, true, 0},  // 66
        {&G::sig_clock_envgate, "pl26", &G::mod_clock, 0, &G::mod_env_gate, true, 0},  // 67
        {&G::sig_lfo_kbd_lower, "elfo", &G::mod_lfo, 1, &G::mod_kbd_cv_lower, true, 0},  // 68
        {&G::sig_lfo_kbd_upper, "elfo", &G::mod_lfo, 1, &G::mod_kbd_cv_upper, true, 0},  // 69
    };
    ASSERT_EQ(std::size(table), 69u);
    std::vector<ukt_signal*> created;
    for (ukt_signal* s = g.signals; s; s = s->next_signal)
        created.insert(created.begin(), s);  // the list is newest first
    // ASSERT, because the loop indexes created by table position and would run past its end if the
    // list were shorter.
    ASSERT_EQ(created.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Sig& s = table[i];
        SCOPED_TRACE("signal " + std::to_string(i + 1) + " at " + s.jack);
        ukt_signal* sig = g.*s.slot;
        // A missing signal ends the test here, before it is dereferenced.
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(created[i], sig) << "creation order";
        EXPECT_EQ(sig->jack_id, jackCode(s.jack));
        EXPECT_EQ(sig->source, g.*s.source);
        EXPECT_EQ(sig->selector, s.selector);
        EXPECT_EQ(sig->default_source, g.*s.source);
        EXPECT_EQ(sig->default_selector, s.selector);
        EXPECT_EQ(sig->value, s.gain);
        EXPECT_EQ(sig->muted, s.gain == 0.0f);
        const synth_module* destination = g.*s.destination;
        // A module keeps CV and audio inputs in separate lists with separate counts, so a signal
        // attached to the wrong kind fails even when its destination is right.
        auto* const* inputs = s.cv ? destination->cv_in : destination->audio_in;
        const int count = s.cv ? destination->cv_count : destination->audio_count;
        // Only the first count entries are searched. The position within the list is left open.
        EXPECT_NE(std::find(inputs, inputs + count, sig), inputs + count)
            << (s.cv ? "CV" : "audio") << " input of " << destination->name;
    }
    // Signals 14 and 16 share this jack code. The search runs from the newest, so 16 is found
    // first.
    EXPECT_EQ(g.find_signal_by_id(g.signals, fourcc("pl32")), g.sig_vcf_insert);  // both 'pl32' signals
    // Starting again behind the first hit reaches the older one; this is how a caller gets at
    // every signal on a shared jack.
    EXPECT_EQ(g.find_signal_by_id(g.sig_vcf_insert->next_signal, fourcc("pl32")), g.sig_vcf_mixer);
}

TEST(DefaultPatch, SecondVoiceAddsItsOwnRecordsAndSharesTheGlobalObjects)
{
    test_engine e(2);
    synth_graph& a = e.voice(0);
    synth_graph& b = e.voice(1);
    // The count is per voice: shared modules take a record in each graph, so the second voice
    // reaches 44 as well.
    EXPECT_EQ(b.module_count, 44);
    for (int i = 0; i < 44; ++i) {
        // The output record has no object, and two null pointers would fail the check that own
        // objects differ.
        if (a.objects[i] == nullptr)
            continue;  // OUTPUT
        // From 32 upwards both voices must point to one object; below that each has its own, or
        // the voices would disturb each other's state.
        if (i >= 32)
            EXPECT_EQ(a.objects[i], b.objects[i]) << a.records[i]->name;
        else
            EXPECT_NE(a.objects[i], b.objects[i]) << a.records[i]->name;
        // The records differ even where the object is shared, since each graph keeps its own
        // wiring.
        EXPECT_NE(a.records[i], b.records[i]);
    }
    // The globals hold a record of their own for the noise source, and it must lead to the same
    // object that the voices use.
    EXPECT_EQ(e.globals.noise->object, a.mod_noise->object);
    EXPECT_STREQ(e.globals.clock->name, "Interal Clock 1");
    EXPECT_EQ(e.globals.reverb_rec->type, 19);
}

TEST(DefaultPatch, SetupTwiceDoesNotDuplicateRecords)
{
    test_engine e(1);
    // The fixture has already run the set-up once at 48000. The second call must take over the new
    // rate while leaving the count at 44, not 88.
    e.voice().setupDefaultPatch(96000.0f, &e.globals);
    EXPECT_EQ(e.voice().module_count, 44);
    EXPECT_EQ(rate, 96000);
}

TEST(DefaultPatch, FirstFrameEndsEverySetupRampAndOutputIsSilent)
{
    test_engine e(3);
    // A single frame must empty every voice's update list, so no ramp from the set-up runs on into
    // the first note.
    e.frame();
    for (auto& g : e.voices)
        EXPECT_EQ(g->update_list, nullptr);
    auto* rv = static_cast<reverb*>(e.globals.reverb_rec->object);
    for (int n = 0; n < 48000; ++n) {
        // Exactly 0 is required, not just a small value, for one second of frames. ASSERT stops at
        // the first sound and reports its frame.
        ASSERT_EQ(e.frame(), 0.0f) << n;
        // Starting at 1 makes a reverb that leaves its outputs unwritten fail the check for
        // silence.
        float l = 1, r = 1;
        rv->do_reverb_sample_stereo(&l, &r);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
}

// The instrument's settings for one plain note: VCO 1 through the filter,
// the VCA opened by the AR, mixer VCA level up.
void patch_a_plain_voice(test_engine& e)
{
    // Gains set this way still ramp, only faster, so frames must pass before the patch is fully in
    // force.
    e.set_all(&G::sig_vco1_vcf, 1.0f);
    e.set_all(&G::sig_vcf_vca, 1.0f);
    e.set_all(&G::sig_ar_vca, 1.0f);
    e.set_all(&G::sig_vca_mixer, 1.0f);
    // Jack pl33 carries two signals from the VCA, one to the mixer and one to the second insert,
    // and both are raised together.
    e.set_all(&G::sig_vca_insert, 1.0f);
    // The cutoff is a setting of the filter object and not a signal, so it is set on each voice's
    // own filter.
    for (auto& g : e.voices)
        static_cast<UKT_Mk7_Filter*>(g->mod_vcf->object)->setInitialCourseFreq(6.0f);
}

void play(synth_graph& g, float note_volts, bool on)
{
    // Both keyboard CVs get the same note. The normalled routing feeds the oscillators and the
    // filter from the lower one.
    set_kbd_cv(static_cast<kbd_cv*>(g.mod_kbd_cv_lower->object), note_volts);
    set_kbd_cv(static_cast<kbd_cv*>(g.mod_kbd_cv_upper->object), note_volts);
    set_kbd_gate(static_cast<kbd_gate*>(g.mod_kbd_gate->object), on);
    // The trigger marks the start of a note only; on release just the gate falls.
    if (on)
        set_kbd_trigger(static_cast<kbd_trigger*>(g.mod_kbd_trigger->object));
}

double rms_of_frames(test_engine& e, int frames)
{
    double sum = 0.0;
    for (int n = 0; n < frames; ++n) {
        const float x = e.frame();
        EXPECT_TRUE(std::isfinite(x));
        // Summing in double keeps small squares from being lost against a large running total over
        // thousands of frames.
        sum += double(x) * x;
    }
    // The frame count must be above 0, since it is the divisor.
    return std::sqrt(sum / frames);
}

TEST(DefaultPatch, GateSoundsTheNormalledRoutingAndReleaseSilencesIt)
{
    test_engine e(1);
    patch_a_plain_voice(e);
    // These 0.1 s also let the patch ramps run before the note. The oscillator is already patched
    // through, so exact silence shows that the VCA is fully closed.
    EXPECT_EQ(rms_of_frames(e, 4800), 0.0);  // VCA closed: no gate yet

    play(e.voice(), 5.0f, true);  // 4 V: VCO 1 at 160 Hz
    // Half a second at 48000, which takes in the attack as well as the sustained sound.
    const double sounding = rms_of_frames(e, 24000);
    EXPECT_GT(sounding, 1.0);
    EXPECT_EQ(static_cast<envelope*>(e.voice().mod_ar->object)->state(), ENV_GATE_ON);
    EXPECT_NEAR(static_cast<vco*>(e.voice().mod_vco1->object)->getfrequency(), 160.0f, 0.01f);

    play(e.voice(), 5.0f, false);
    // The level is not used here; the call only runs one second of frames so that the release can
    // finish.
    rms_of_frames(e, 48000);
    EXPECT_EQ(static_cast<envelope*>(e.voice().mod_ar->object)->state(), ENV_IDLE);
    // Measured after the envelope has gone idle, with a small allowance instead of exact 0.
    EXPECT_LT(rms_of_frames(e, 4800), 1e-3);
}

TEST(DefaultPatch, ReverbSendReceivesATenthOfTheVoice)
{
    test_engine e(1);
    patch_a_plain_voice(e);
    play(e.voice(), 5.0f, true);
    auto* rv = static_cast<reverb*>(e.globals.reverb_rec->object);
    // Raises the left channel, the one whose peak is measured.
    rv->set_left_level(1.0f);
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n) {
        // The frame must come first: it sends the voice to the reverb before the reverb is asked
        // for its output.
        e.frame();
        float l = 0, r = 0;
        rv->do_reverb_sample_stereo(&l, &r);
        // Checked before the maximum is taken, because std::max(peak, NaN) returns peak and would
        // hide a bad sample.
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        peak = std::max(peak, std::fabs(l));
    }
    // A lower limit on the loudest left sample in one second, enough to show that the note comes
    // through the reverb.
    EXPECT_GT(peak, 0.01f);
}

TEST(DefaultPatch, RateChangeKeepsSecondsAndHertz)
{
    // Starts at 44.1 kHz so that the lag coefficient saved below is the one for the reference rate
    // of its law.
    test_engine e(2, 44100.0f);
    synth_graph& g = e.voice();
    auto* adsr = static_cast<envelope*>(g.mod_adsr->object);
    auto* l = static_cast<lfo*>(g.mod_lfo->object);
    auto* clock = static_cast<internal_clock*>(g.mod_clock->object);
    auto* lag = static_cast<lag_processor*>(g.mod_lag->object);
    auto* osc = static_cast<vco*>(g.mod_vco1->object);
    auto* filter = static_cast<UKT_Mk7_Filter*>(g.mod_vcf->object);
    // The modules are given settings of the test's own before the change, and the checks below
    // expect exactly these to survive it.
    setupEnvAttack(adsr, 0.3f);
    set_lfo_freq(l, 6.0f);
    setup_internal_clock(clock, 0.25f);
    setup_lag_processor(lag, 50.0f);
    osc->setvoltage(3.0f);
    const float hz = osc->getfrequency();
    const float lagAt44k = lag->coefficient;

    // Every voice is told, since each has modules of its own. Shared ones such as the clock can be
    // reached once per voice, so a repeated change to the same rate must not scale them again.
    for (auto& v : e.voices)
        v->proc_signal_setrate(v->mod_output, 96000);
    EXPECT_EQ(rate, 96000);
    // The expected coefficient is computed here, after the change, and not saved from before it.
    EXPECT_EQ(adsr->attack_coef(), envelope_coefficient(0.3f));
    // 6 Hz at 96000 frames per second is 0.0000625 of a cycle per frame.
    EXPECT_FLOAT_EQ(l->increment, 6.0f / 96000.0f);
    // 0.25 s times 96000; at the old rate the same time was 11025 frames.
    EXPECT_EQ(clock->period_frames, 24000);
    EXPECT_FLOAT_EQ(lag->coefficient, float(std::pow(double(lagAt44k), 44100.0 / 96000.0)));
    // The pitch in hertz stays as it was, while the phase step per frame shrinks by 44100 / 96000.
    EXPECT_FLOAT_EQ(osc->getfrequency(), hz);
    EXPECT_FLOAT_EQ(osc->getphasor().getNormFreq(), hz / 96000.0f);
    EXPECT_EQ(filter->getSampleRate(), 96000.0f);

    // A null output entry only sets the rate.
    g.proc_signal_setrate(nullptr, 48000);
    EXPECT_EQ(rate, 48000);
    // Still 0.25 s at 96000. Had the modules been visited, the period would now be 12000.
    EXPECT_EQ(clock->period_frames, 24000);
}

TEST(DefaultPatch, SharedRecordsAnswerEveryVoiceWithTheSameFrameValue)
{
    test_engine e(3);
    auto* noise = static_cast<UKT_NoiseFilter*>(e.globals.noise->object);
    // The noise is turned up so that there is a signal to compare.
    noise->setGain(1.0f);
    for (int n = 0; n < 10; ++n)
        e.frame();
    // These three calls repeat the opening steps of the fixture's frame() without running the
    // voices, so both probes below read the shared noise within the same frame.
    e.globals.step_globals();
    e.voice(0).clearglobals();
    e.voice(1).step_oscillators();
    // Copies on the stack keep the source and selector of the real signals, so their gain can be
    // raised without altering the patch.
    ukt_signal probe0 = *e.voice(0).sig_noise_vcf;
    ukt_signal probe1 = *e.voice(1).sig_noise_vcf;
    probe0.value = probe1.value = 1.0f;
    const float a = e.voice(0).proc_signal(&probe0);
    const float b = e.voice(1).proc_signal(&probe1);
    // Rules out two silent readings, which would be equal without proving anything.
    EXPECT_NE(a, 0.0f);
    // The second voice must get the value the first one got; a source that moved on with each read
    // would give them different noise.
    EXPECT_EQ(a, b);
}

}  // namespace
