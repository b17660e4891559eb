// The default patch: records, normalled signals, sockets, shared modules,
// silence after set-up, a note through the normalled routing, rate changes.
#include <gtest/gtest.h>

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

TEST(DefaultPatch, RecordsSignalsAndSocketsOfOneVoice)
{
    test_engine e(1);
    synth_graph& g = e.voice();
    EXPECT_EQ(g.module_count, 44);
    EXPECT_EQ(g.own_count, 32);
    EXPECT_EQ(rate, 48000);
    EXPECT_FLOAT_EQ(g.attenuation_speed, 12.0f);

    struct Rec {
        int index;
        const char* name;
        int type;
        synth_module* G::*slot;
    };
    for (Rec r : {Rec{0, "OUTPUT", 12, &G::mod_output}, Rec{3, "VCO2 PW", 21, &G::mod_vco2_pw},
                  Rec{7, "ADSR Trigger1", 28, &G::mod_adsr_trigger}, Rec{17, "Insert2", 39, &G::mod_insert2},
                  Rec{21, "Electronic Switch 1", 35, &G::mod_eswitch_c}, Rec{31, "Sample and Hold", 10, &G::mod_sample_hold},
                  Rec{32, "Keyboard LFO", 27, &G::mod_lfo}, Rec{35, "Zero 0 Volts", 23, &G::mod_zero},
                  Rec{40, "Interal Clock 1", 14, &G::mod_clock}, Rec{43, "Right Input", 31, &G::mod_out_right}}) {
        SCOPED_TRACE(r.name);
        synth_module* m = g.*r.slot;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->index, r.index);
        EXPECT_STREQ(m->name, r.name);
        EXPECT_EQ(m->type, r.type);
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
    for (ukt_signal* s = g.signals; s; s = s->next_signal, ++signals) {
        all.insert(s);
        EXPECT_EQ(s->source, s->default_source);
        EXPECT_EQ(s->selector, s->default_selector);
    }
    for (output_socket* o = g.sockets; o; o = o->next)
        ++sockets;
    EXPECT_EQ(signals, 69);
    EXPECT_EQ(all.size(), 69u);
    EXPECT_EQ(sockets, 42);
    EXPECT_EQ(g.sockets->jack_id, fourcc("pl51"));  // newest first

    // A few slots against the jack vocabulary.
    struct Sig {
        ukt_signal* G::*slot;
        jack_id_t jack;
        synth_module* G::*source;
        int selector;
        float gain;
    };
    for (Sig s : {Sig{&G::sig_vco1_vcf, fourcc("pl18"), &G::mod_vco1, 4, 0}, Sig{&G::sig_vco2_vcf, fourcc("pl19"), &G::mod_vco2, 6, 0},
                  Sig{&G::sig_mixer_output, fourcc("pl72"), &G::mod_mixer, 0, 1}, Sig{&G::sig_lfo_envgate, fourcc("none"), &G::mod_lfo, 4, 0},
                  Sig{&G::sig_lfo_kbd_upper, fourcc("elfo"), &G::mod_lfo, 1, 0}, Sig{&G::sig_clock_sh, fourcc("pl46"), &G::mod_clock, 0, 1},
                  Sig{&G::sig_kbd_vco3, fourcc("pl13"), &G::mod_kbd_cv_lower, 0, 1}}) {
        ukt_signal* sig = g.*s.slot;
        ASSERT_TRUE(all.count(sig)) << s.jack;
        EXPECT_EQ(sig->jack_id, s.jack);
        EXPECT_EQ(sig->source, g.*s.source);
        EXPECT_EQ(sig->selector, s.selector);
        EXPECT_EQ(sig->value, s.gain);
    }
    EXPECT_EQ(g.find_signal_by_id(g.signals, fourcc("pl32")), g.sig_vcf_insert);  // both 'pl32' signals
    EXPECT_EQ(g.find_signal_by_id(g.sig_vcf_insert->next_signal, fourcc("pl32")), g.sig_vcf_mixer);
}

TEST(DefaultPatch, SecondVoiceAddsItsOwnRecordsAndSharesTheGlobalObjects)
{
    test_engine e(2);
    synth_graph& a = e.voice(0);
    synth_graph& b = e.voice(1);
    EXPECT_EQ(b.module_count, 44);
    for (int i = 0; i < 44; ++i) {
        if (a.objects[i] == nullptr)
            continue;  // OUTPUT
        if (i >= 32)
            EXPECT_EQ(a.objects[i], b.objects[i]) << a.records[i]->name;
        else
            EXPECT_NE(a.objects[i], b.objects[i]) << a.records[i]->name;
        EXPECT_NE(a.records[i], b.records[i]);
    }
    EXPECT_EQ(e.globals.noise->object, a.mod_noise->object);
    EXPECT_STREQ(e.globals.clock->name, "Interal Clock 1");
    EXPECT_EQ(e.globals.reverb_rec->type, 19);
}

TEST(DefaultPatch, SetupTwiceDoesNotDuplicateRecords)
{
    test_engine e(1);
    e.voice().setupDefaultPatch(96000.0f, &e.globals);
    EXPECT_EQ(e.voice().module_count, 44);
    EXPECT_EQ(rate, 96000);
}

TEST(DefaultPatch, FirstFrameEndsEverySetupRampAndOutputIsSilent)
{
    test_engine e(3);
    e.frame();
    for (auto& g : e.voices)
        EXPECT_EQ(g->update_list, nullptr);
    auto* rv = static_cast<reverb*>(e.globals.reverb_rec->object);
    for (int n = 0; n < 48000; ++n) {
        ASSERT_EQ(e.frame(), 0.0f) << n;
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
    e.set_all(&G::sig_vco1_vcf, 1.0f);
    e.set_all(&G::sig_vcf_vca, 1.0f);
    e.set_all(&G::sig_ar_vca, 1.0f);
    e.set_all(&G::sig_vca_mixer, 1.0f);
    e.set_all(&G::sig_vca_insert, 1.0f);
    for (auto& g : e.voices)
        static_cast<UKT_Mk7_Filter*>(g->mod_vcf->object)->setInitialCourseFreq(6.0f);
}

void play(synth_graph& g, float note_volts, bool on)
{
    set_kbd_cv(static_cast<kbd_cv*>(g.mod_kbd_cv_lower->object), note_volts);
    set_kbd_cv(static_cast<kbd_cv*>(g.mod_kbd_cv_upper->object), note_volts);
    set_kbd_gate(static_cast<kbd_gate*>(g.mod_kbd_gate->object), on);
    if (on)
        set_kbd_trigger(static_cast<kbd_trigger*>(g.mod_kbd_trigger->object));
}

double rms_of_frames(test_engine& e, int frames)
{
    double sum = 0.0;
    for (int n = 0; n < frames; ++n) {
        const float x = e.frame();
        EXPECT_TRUE(std::isfinite(x));
        sum += double(x) * x;
    }
    return std::sqrt(sum / frames);
}

TEST(DefaultPatch, GateSoundsTheNormalledRoutingAndReleaseSilencesIt)
{
    test_engine e(1);
    patch_a_plain_voice(e);
    EXPECT_EQ(rms_of_frames(e, 4800), 0.0);  // VCA closed: no gate yet

    play(e.voice(), 5.0f, true);  // 4 V: VCO 1 at 160 Hz
    const double sounding = rms_of_frames(e, 24000);
    EXPECT_GT(sounding, 1.0);
    EXPECT_EQ(static_cast<envelope*>(e.voice().mod_ar->object)->state, ENV_GATE_ON);
    EXPECT_NEAR(static_cast<vco*>(e.voice().mod_vco1->object)->getfrequency(), 160.0f, 0.01f);

    play(e.voice(), 5.0f, false);
    rms_of_frames(e, 48000);
    EXPECT_EQ(static_cast<envelope*>(e.voice().mod_ar->object)->state, ENV_IDLE);
    EXPECT_LT(rms_of_frames(e, 4800), 1e-3);
}

TEST(DefaultPatch, ReverbSendReceivesATenthOfTheVoice)
{
    test_engine e(1);
    patch_a_plain_voice(e);
    play(e.voice(), 5.0f, true);
    auto* rv = static_cast<reverb*>(e.globals.reverb_rec->object);
    rv->set_left_level(1.0f);
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n) {
        e.frame();
        float l = 0, r = 0;
        rv->do_reverb_sample_stereo(&l, &r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        peak = std::max(peak, std::fabs(l));
    }
    EXPECT_GT(peak, 0.01f);
}

TEST(DefaultPatch, RateChangeKeepsSecondsAndHertz)
{
    test_engine e(2, 44100.0f);
    synth_graph& g = e.voice();
    auto* adsr = static_cast<envelope*>(g.mod_adsr->object);
    auto* l = static_cast<lfo*>(g.mod_lfo->object);
    auto* clock = static_cast<internal_clock*>(g.mod_clock->object);
    auto* lag = static_cast<lag_processor*>(g.mod_lag->object);
    auto* osc = static_cast<vco*>(g.mod_vco1->object);
    auto* filter = static_cast<UKT_Mk7_Filter*>(g.mod_vcf->object);
    setupEnvAttack(adsr, 0.3f);
    set_lfo_freq(l, 6.0f);
    setup_internal_clock(clock, 0.25f);
    setup_lag_processor(lag, 50.0f);
    osc->setvoltage(3.0f);
    const float hz = osc->getfrequency();

    for (auto& v : e.voices)
        v->proc_signal_setrate(v->mod_output, 96000);
    EXPECT_EQ(rate, 96000);
    EXPECT_EQ(adsr->attack_coef, envelope_coefficient(0.3f));
    EXPECT_FLOAT_EQ(l->increment, 6.0f / 96000.0f);
    EXPECT_EQ(clock->period_frames, 24000);
    const double y = 1.0 - 2.0 * 50.0 / 96000.0;
    EXPECT_FLOAT_EQ(lag->coefficient, float(y * y));
    EXPECT_FLOAT_EQ(osc->getfrequency(), hz);
    EXPECT_FLOAT_EQ(osc->getphasor().getNormFreq(), hz / 96000.0f);
    EXPECT_EQ(filter->getSampleRate(), 96000.0f);

    // A null output entry only sets the rate.
    g.proc_signal_setrate(nullptr, 48000);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(clock->period_frames, 24000);
}

TEST(DefaultPatch, SharedRecordsAnswerEveryVoiceWithTheSameFrameValue)
{
    test_engine e(3);
    auto* noise = static_cast<UKT_NoiseFilter*>(e.globals.noise->object);
    noise->setGain(1.0f);
    for (int n = 0; n < 10; ++n)
        e.frame();
    e.globals.step_globals();
    e.voice(0).clearglobals();
    e.voice(1).step_oscillators();
    ukt_signal probe0 = *e.voice(0).sig_noise_vcf;
    ukt_signal probe1 = *e.voice(1).sig_noise_vcf;
    probe0.value = probe1.value = 1.0f;
    const float a = e.voice(0).proc_signal(&probe0);
    const float b = e.voice(1).proc_signal(&probe1);
    EXPECT_NE(a, 0.0f);
    EXPECT_EQ(a, b);
}

}  // namespace
