// Patch cords on the default patch: re-routing, restoring, bidirectional
// jacks, the switch direction, the mixer inserts, the external gate and the
// keyboard CV of VCOs in the low-frequency range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <tuple>
#include <vector>

#include "DSP/UKT_NoiseFilter.h"
#include "DSP/electronic_switch.h"
#include "DSP/simple_modules.h"
#include "DSP/vco.h"
#include "engine_fixture.h"

namespace {

using G = synth_graph;

class Hookup : public ::testing::Test {
protected:
    test_engine e{1};
    synth_graph& g = e.voice();

    void SetUp() override { e.frame(); }

    // Past a normal ramp (about 91 ms).
    void settle()
    {
        for (int n = 0; n < rate / 10; ++n)
            e.frame();
    }
    electronic_switch* eswitch() { return static_cast<electronic_switch*>(g.mod_eswitch_a->object); }
};

TEST_F(Hookup, CordReroutesAnInputAndRemovalRestoresIt)
{
    g.setAttenuation(g.sig_vco1_vcf, 0.7f);
    settle();
    EXPECT_EQ(g.hookup(fourcc("v1si"), fourcc("pl18")), 1);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_vco1);
    EXPECT_EQ(g.sig_vco1_vcf->selector, 1);
    EXPECT_FLOAT_EQ(g.sig_vco1_vcf->value, 0.7f);  // the gain stays

    EXPECT_EQ(g.hookup(fourcc("pl18"), 0), 0);
    EXPECT_EQ(g.sig_vco1_vcf->selector, 4);
    EXPECT_FLOAT_EQ(g.sig_vco1_vcf->value, 0.7f);

    // Either order of the two ends.
    EXPECT_EQ(g.hookup(fourcc("pl18"), fourcc("pl65")), 1);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_vcf);
    EXPECT_EQ(g.hookup(0, fourcc("pl18")), 0);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_vco1);
}

TEST_F(Hookup, JackWithTwoSignalsMovesBoth)
{
    struct Case {
        jack_id_t jack;
        ukt_signal* G::*first;
        ukt_signal* G::*second;
    };
    for (Case c : {Case{fourcc("pl32"), &G::sig_vcf_mixer, &G::sig_vcf_insert},
                   Case{fourcc("pl33"), &G::sig_vca_mixer, &G::sig_vca_insert},
                   Case{fourcc("elfo"), &G::sig_lfo_kbd_lower, &G::sig_lfo_kbd_upper}}) {
        EXPECT_EQ(g.hookup(fourcc("pl56"), c.jack), 1);
        EXPECT_EQ((g.*c.first)->source, g.mod_ring);
        EXPECT_EQ((g.*c.second)->source, g.mod_ring);
        EXPECT_EQ(g.hookup(c.jack, 0), 0);
        EXPECT_EQ((g.*c.first)->source, (g.*c.first)->default_source);
        EXPECT_EQ((g.*c.second)->source, (g.*c.second)->default_source);
    }
}

TEST_F(Hookup, MultipleJacksSumWhatIsPluggedInAndOfferItAtTheOthers)
{
    // Both ends have signals: the bidirectional one becomes the output.
    EXPECT_EQ(g.hookup(fourcc("mlt1"), fourcc("pl18")), 1);
    EXPECT_EQ(g.sig_mlt1->source, g.mod_zero);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_multiple);

    EXPECT_EQ(g.hookup(fourcc("pl35"), fourcc("mlt2")), 1);  // noise into the multiple
    EXPECT_EQ(g.sig_mlt2->source, g.mod_noise);

    auto* noise = static_cast<UKT_NoiseFilter*>(g.mod_noise->object);
    noise->setGain(1.0f);
    settle();
    g.setAttenuation(g.sig_vco1_vcf, 1.0f);
    settle();
    e.globals.step_globals();
    g.clearglobals();
    const float through_multiple = g.proc_signal(g.sig_vco1_vcf);
    EXPECT_NE(through_multiple, 0.0f);
    EXPECT_EQ(through_multiple, noise->make_noise());
}

TEST_F(Hookup, ACordBetweenTwoMultipleJacksLeavesTheJunctionAsItWas)
{
    const jack_id_t m1 = fourcc("mlt1"), m2 = fourcc("mlt2"), m3 = fourcc("mlt3"), m4 = fourcc("mlt4");
    struct Case {
        jack_id_t from, to;
        jack_id_t feed;  // +10 V plugged in here
        jack_id_t read;  // heard at the left direct input
    };
    for (Case c : {Case{m1, m2, m3, m4}, Case{m2, m1, m3, m4}, Case{m3, m4, m1, m2}, Case{m4, m1, m2, m3}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.from << " to " << c.to);
        test_engine t{1};
        synth_graph& v = t.voice();
        t.set_all(&G::sig_vp1_minus10, 1.0f);  // inverter 1: +10 V
        v.hookup(fourcc("pl45"), c.feed);
        EXPECT_EQ(v.hookup(c.from, c.to), 0);
        v.hookup(c.read, fourcc("pl71"));
        float out = 0.0f;
        for (int n = 0; n < 1000; ++n) {
            t.frame();
            out = do_audio_out(t.globals.out_left->object, 0) * 10.0f;
        }
        EXPECT_FLOAT_EQ(out, 10.0f);
        // The cord's ends read what they read without it.
        EXPECT_EQ(v.find_signal_by_id(v.signals, c.from)->source, v.mod_zero);
        EXPECT_EQ(v.find_signal_by_id(v.signals, c.to)->source, v.mod_zero);
    }
}

TEST_F(Hookup, SwitchJackCDecidesTheDirectionAndTheModeStays)
{
    EXPECT_EQ(eswitch()->mode, 0);
    EXPECT_EQ(g.hookup(fourcc("pl51"), fourcc("pl18")), 1);  // C used as an output
    EXPECT_EQ(eswitch()->mode, 1);
    EXPECT_EQ(g.sig_a_to_c->target, 1.0f);
    EXPECT_EQ(g.sig_b_to_c->target, 1.0f);
    EXPECT_EQ(g.sig_c_to_a->target, 0.0f);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_eswitch_c);
    g.hookup(fourcc("pl18"), 0);
    EXPECT_EQ(eswitch()->mode, 1);

    EXPECT_EQ(g.hookup(fourcc("pl58"), fourcc("pl51")), 1);  // C used as an input
    EXPECT_EQ(eswitch()->mode, 2);
    EXPECT_EQ(g.sig_eswitch_c->source, g.mod_vco1);
    EXPECT_EQ(g.sig_c_to_a->target, 1.0f);
    EXPECT_EQ(g.sig_c_to_b->target, 1.0f);
    EXPECT_EQ(g.sig_a_to_c->target, 0.0f);
    g.hookup(fourcc("pl51"), 0);
    EXPECT_EQ(eswitch()->mode, 2);

    EXPECT_EQ(g.hookup(fourcc("pl58"), fourcc("pl50")), 1);  // A alone: mode unchanged
    EXPECT_EQ(eswitch()->mode, 2);
}

TEST_F(Hookup, SwitchAlternatesVcoSawAndSquareIntoCWithTheClock)
{
    g.hookup(fourcc("pl58"), fourcc("pl50"));  // VCO 1 saw into A
    g.hookup(fourcc("v1si"), fourcc("pl52"));  // VCO 1 sine into B
    g.hookup(fourcc("pl51"), fourcc("pl18"));  // C into the VCF input
    g.setAttenuation(g.sig_vco1_vcf, 1.0f);
    settle();
    auto* osc = static_cast<vco*>(g.mod_vco1->object);
    int from_a = 0, from_b = 0;
    for (int n = 0; n < 48000; ++n) {
        e.globals.step_globals();
        g.clearglobals();
        const float c = g.proc_signal(g.sig_vco1_vcf);
        if (c == osc->saw())
            ++from_a;
        else if (c == osc->sine())
            ++from_b;
    }
    // 0.5 s clock: two high and two low halves in one second.
    EXPECT_NEAR(from_a, 24000, 200);
    EXPECT_NEAR(from_b, 24000, 200);
}

// Every signal's source, selector and gain, and the insert flags.
struct Routing {
    std::vector<std::tuple<synth_module*, int, float>> signals;
    int insert1 = 0, insert2 = 0;
    bool operator==(const Routing&) const = default;
};

Routing routing(const synth_graph& g)
{
    Routing r{{}, g.insert1_patched, g.insert2_patched};
    for (const ukt_signal* s = g.signals; s; s = s->next_signal)
        r.signals.emplace_back(s->source, s->selector, s->target);
    return r;
}

TEST_F(Hookup, InsertOutputMutesTheDirectMixerPathAndUnpluggingRestoresThePathAsItWas)
{
    enum Removal { ByOutputEnd, ByInputEnd, InputMovedElsewhere };
    struct Case {
        jack_id_t insert;
        ukt_signal* G::*direct;
        int G::*flag;
        Removal removal;
    };
    const jack_id_t input = fourcc("pl18");
    for (Case c : {Case{fourcc("pl69"), &G::sig_vcf_mixer, &G::insert1_patched, ByOutputEnd},
                   Case{fourcc("pl69"), &G::sig_vcf_mixer, &G::insert1_patched, ByInputEnd},
                   Case{fourcc("pl69"), &G::sig_vcf_mixer, &G::insert1_patched, InputMovedElsewhere},
                   Case{fourcc("pl70"), &G::sig_vca_mixer, &G::insert2_patched, ByOutputEnd},
                   Case{fourcc("pl70"), &G::sig_vca_mixer, &G::insert2_patched, ByInputEnd},
                   Case{fourcc("pl70"), &G::sig_vca_mixer, &G::insert2_patched, InputMovedElsewhere}}) {
        SCOPED_TRACE(testing::Message() << "insert " << (c.insert == fourcc("pl69") ? 1 : 2) << " removal "
                                        << c.removal);
        g.setAttenuation(g.sig_vcf_mixer, 0.8f);
        g.setAttenuation(g.sig_vcf_insert, 0.8f);
        g.setAttenuation(g.sig_vca_mixer, 0.6f);
        g.setAttenuation(g.sig_vca_insert, 0.6f);
        settle();
        const Routing before = routing(g);

        EXPECT_EQ(g.hookup(c.insert, input), 1);
        EXPECT_EQ(g.*c.flag, 1);
        EXPECT_EQ((g.*c.direct)->target, 0.0f);
        settle();
        EXPECT_TRUE((g.*c.direct)->muted);

        switch (c.removal) {
        case ByOutputEnd:
            EXPECT_EQ(g.hookup(c.insert, 0), 0);
            break;
        case ByInputEnd:
            EXPECT_EQ(g.hookup(0, input), 0);
            break;
        case InputMovedElsewhere:
            EXPECT_EQ(g.hookup(input, fourcc("v1si")), 1);
            g.hookup(input, 0);
            break;
        }
        settle();
        EXPECT_TRUE(routing(g) == before) << "the path differs from the one before the cord";
        EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_vco1);
        EXPECT_FLOAT_EQ((g.*c.direct)->value, (g.*c.direct)->target);
    }
}

TEST_F(Hookup, ExternalGateCordRaisesAndRemovalLowersTheGateSignal)
{
    EXPECT_EQ(g.hookup(fourcc("pl48"), fourcc("pl24")), 1);  // clock into the gate input
    EXPECT_EQ(g.sig_ext_gate->source, g.mod_clock);
    EXPECT_EQ(g.sig_ext_gate->target, 1.0f);
    EXPECT_EQ(g.hookup(fourcc("pl24"), 0), 0);
    EXPECT_EQ(g.sig_ext_gate->target, 0.0f);
    EXPECT_EQ(g.sig_ext_gate->source, g.mod_zero);

    // As an output the envelope gate feeds another input.
    EXPECT_EQ(g.hookup(fourcc("pl24"), fourcc("pl18")), 1);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_env_gate);
    EXPECT_EQ(g.sig_ext_gate->source, g.mod_zero);
}

TEST_F(Hookup, KeyboardCvOfLowFrequencyVcoFollowsItsCord)
{
    struct Case {
        jack_id_t jack;
        ukt_signal* G::*signal;
        synth_module* G::*osc;
    };
    for (Case c : {Case{fourcc("plg5"), &G::sig_kbd_vco1, &G::mod_vco1},
                   Case{fourcc("plg8"), &G::sig_kbd_vco2, &G::mod_vco2},
                   Case{fourcc("pl13"), &G::sig_kbd_vco3, &G::mod_vco3}}) {
        auto* osc = static_cast<vco*>((g.*c.osc)->object);
        osc->setrange(1);
        g.hookup(fourcc("kbcv"), c.jack);
        g.hookup(c.jack, 0);
        EXPECT_EQ((g.*c.signal)->target, 1.0f) << "audio range: unchanged";

        osc->setrange(2);
        g.hookup(c.jack, 0);
        EXPECT_EQ((g.*c.signal)->target, 0.0f);
        EXPECT_EQ(g.hookup(fourcc("ucv1"), c.jack), 1);
        EXPECT_EQ((g.*c.signal)->target, 1.0f);
        EXPECT_EQ((g.*c.signal)->source, g.mod_kbd_cv_upper);
        g.hookup(0, c.jack);
        EXPECT_EQ((g.*c.signal)->target, 0.0f);
        osc->setrange(1);
    }
}

TEST_F(Hookup, CordsThatJoinNothingChangeNothingOrRestore)
{
    g.hookup(fourcc("pl58"), fourcc("pl18"));
    // Two outputs: nothing changes.
    EXPECT_EQ(g.hookup(fourcc("pl58"), fourcc("pl65")), 0);
    EXPECT_EQ(g.sig_vco1_vcf->selector, 2);
    // Unknown or absent jacks remove the cord at the other end.
    for (jack_id_t unknown : {fourcc("pl73"), fourcc("pl74"), fourcc("noco"), fourcc("zzzz")}) {
        g.hookup(fourcc("pl58"), fourcc("pl18"));
        EXPECT_EQ(g.hookup(unknown, fourcc("pl18")), 0);
        EXPECT_EQ(g.sig_vco1_vcf->selector, 4);
    }
    // Two plain inputs: both restored.
    g.hookup(fourcc("pl58"), fourcc("pl18"));
    g.hookup(fourcc("pl58"), fourcc("pl19"));
    EXPECT_EQ(g.hookup(fourcc("pl18"), fourcc("pl19")), 0);
    EXPECT_EQ(g.sig_vco1_vcf->source, g.mod_vco1);
    EXPECT_EQ(g.sig_vco1_vcf->selector, 4);
    EXPECT_EQ(g.sig_vco2_vcf->source, g.mod_vco2);
    EXPECT_EQ(g.sig_vco2_vcf->selector, 6);
}

TEST_F(Hookup, FeedbackCordCompletesEveryFrame)
{
    // VCF output back into its own input: the loop reads the previous frame.
    g.hookup(fourcc("pl65"), fourcc("pl18"));
    g.setAttenuation(g.sig_vco1_vcf, 1.0f);
    g.setAttenuation(g.sig_vcf_mixer, 1.0f);
    g.setAttenuation(g.sig_noise_vcf, 1.0f);
    static_cast<UKT_NoiseFilter*>(g.mod_noise->object)->setGain(1.0f);
    for (int n = 0; n < 48000; ++n)
        ASSERT_TRUE(std::isfinite(e.frame()));
}

constexpr jack_id_t kUnusedJack = fourcc("zzzz");

// Where each signal of the list comes from, head first: the source's record
// index (-1 for none) and the selector. Signals of kUnusedJack left out.
std::vector<std::pair<int, int>> signalRouting(const synth_graph& g)
{
    std::vector<std::pair<int, int>> out;
    for (const ukt_signal* s = g.signals; s; s = s->next_signal) {
        if (s->jack_id == kUnusedJack)
            continue;
        const synth_module* source = s->source;
        out.emplace_back(source ? source->index : -1, s->selector);
    }
    return out;
}

// Cords find their jacks' signals through an index of the signal list; a
// voice whose list is too long for it walks the list. Both ways must route
// every signal alike, whatever cords come and go, and the index must see a
// signal added after it was built.
TEST(HookupIndex, CordsRouteAlikeWithAndWithoutTheJackIndex)
{
    test_engine indexed(1), walked(1);
    synth_graph& a = indexed.voice();
    synth_graph& b = walked.voice();
    // Signals at the list's head of a jack no cord names, enough that no
    // index holds the list.
    constexpr int kExtra = 140;
    for (int k = 0; k < kExtra; ++k)
        b.connect_cv_modules(b.mod_noise, b.mod_lag, kUnusedJack, 0.0f, 0, true);

    std::vector<jack_id_t> jacks = {0};
    for (const ukt_signal* s = a.signals; s; s = s->next_signal)
        if (s->jack_id != JACK_NONE && std::find(jacks.begin(), jacks.end(), s->jack_id) == jacks.end())
            jacks.push_back(s->jack_id);
    for (const output_socket* o = a.sockets; o; o = o->next)
        if (std::find(jacks.begin(), jacks.end(), o->jack_id) == jacks.end())
            jacks.push_back(o->jack_id);
    ASSERT_GT(jacks.size(), 60u);

    std::uint32_t lcg = 12345;
    auto pick = [&] {
        lcg = lcg * 1664525u + 1013904223u;
        return jacks[(lcg >> 8) % jacks.size()];
    };
    auto plugSome = [&](int count) {
        for (int n = 0; n < count; ++n) {
            const jack_id_t x = pick(), y = pick();
            ASSERT_EQ(a.hookup(x, y), b.hookup(x, y)) << n;
            ASSERT_EQ(signalRouting(a), signalRouting(b)) << "after cord " << n;
        }
    };
    ASSERT_EQ(signalRouting(a), signalRouting(b));
    plugSome(600);

    // A jack that gains a second signal once cords have been plugged: a cord
    // into it moves the new one too, and its removal restores it.
    const jack_id_t pl18 = fourcc("pl18");
    for (synth_graph* g : {&a, &b})
        g->connect_audio_modules(g->mod_vco2, g->mod_vcf, pl18, 0.0f, OUTPUT_SQUARE, true);
    for (synth_graph* g : {&a, &b}) {
        EXPECT_EQ(g->hookup(fourcc("v1si"), pl18), 1);
        EXPECT_EQ(g->signals->source, g->mod_vco1);
        EXPECT_EQ(g->signals->selector, OUTPUT_SINE);
        EXPECT_EQ(g->hookup(pl18, 0), 0);
        EXPECT_EQ(g->signals->source, g->mod_vco2);
        EXPECT_EQ(g->signals->selector, OUTPUT_SQUARE);
    }
    plugSome(200);
}

}  // namespace
