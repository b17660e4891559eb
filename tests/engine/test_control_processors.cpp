// Sample and hold, lag, ring modulator, electronic switch, VCA, envelope
// follower and pan control, from their laws.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "DSP/electronic_switch.h"
#include "DSP/envelope_follower.h"
#include "DSP/internal_clock.h"
#include "DSP/lag_processor.h"
#include "DSP/pan_control.h"
#include "DSP/ring_modulator.h"
#include "DSP/sample_hold.h"
#include "DSP/simple_modules.h"
#include "DSP/synth_graph.h"
#include "DSP/vca.h"

namespace {

// Feeds a clock CV as the graph would: the set callback only on a change.
struct sh_driver {
    // The driver owns the pointer the factory returns, so each test starts from a fresh object
    // that is freed with the driver.
    std::unique_ptr<sample_and_hold> sh{newSampleAndHold()};
    // Starts at 0, so a clock that rests at 0 V never reaches the set callback.
    float last_cv = 0.0f;
    float frame(float clock, float input)
    {
        // The comparison is with the last value delivered, not with the previous frame, so a slow
        // drift adds up until it passes the tolerance and is then sent.
        if (std::fabs(clock - last_cv) > 1e-6f) {
            set_sh_clock_sample(sh.get(), clock);
            last_cv = clock;
        }
        return do_sample_and_hold(sh.get(), input);
    }
};

TEST(SampleAndHold, InternalClockSamplesTwicePerPeriod)
{
    // The rate is a global and is set before the clock is made: 0.1 s at 1000 frames per second
    // gives the 100-frame period.
    rate = 1000;
    std::unique_ptr<internal_clock> clock(new_internal_clock(0.1f));  // 100 frames
    sh_driver d;
    int samples = 0;
    // Starting from the object's own held value keeps its initial state from counting as a sample.
    float held = d.sh->held;
    for (int n = 1; n <= 1000; ++n) {
        step_internal_clock(clock.get());
        // The input is the frame number, which differs on every frame, so each new sample shows as
        // a changed output.
        const float out = d.frame(do_internal_clock(clock.get(), 0), float(n));
        if (out != held) {
            ++samples;
            held = out;
        }
    }
    EXPECT_EQ(samples, 20);  // the rise and the fall of each of 10 periods
    // Puts the shared rate back for later tests. A failed EXPECT does not leave the test, so this
    // line still runs after a wrong count.
    rate = 44100;
}

TEST(SampleAndHold, ConstantClockSamplesAtMostOnce)
{
    struct Case {
        float clock;
        int samples;
    };
    // 0 V never differs from the driver's starting value. 5 V is delivered once, on frame 1, and
    // samples there. 0.4 V is delivered once too but must not sample, so reaching the callback is
    // not enough: the level counts.
    for (Case c : {Case{0.0f, 0}, Case{5.0f, 1}, Case{0.4f, 0}}) {
        sh_driver d;
        int samples = 0;
        // A fresh object is expected to output 0, and the inputs start at 1, so even a sample on
        // the first frame is seen.
        float held = 0.0f;
        for (int n = 1; n <= 100; ++n) {
            const float out = d.frame(c.clock, float(n));
            if (out != held) {
                ++samples;
                held = out;
            }
        }
        EXPECT_EQ(samples, c.samples) << c.clock;
    }
}

TEST(LagProcessor, CoefficientLawAndRateChange)
{
    std::unique_ptr<lag_processor> l(new_lag_processor(44100.0f));
    // 1.6 is the setting a new processor starts with. y is about 0.999927 and its square 0.999855,
    // a time constant of roughly 6900 frames.
    const double y = 1.0 - 2.0 * 1.6 / 44100.0;
    EXPECT_FLOAT_EQ(l->coefficient, float(y * y));
    // Step response: after n frames 1 - c^n.
    float out = 0.0f;
    for (int n = 0; n < 1000; ++n)
        out = do_lag_processor(l.get(), 1.0f);
    // With that coefficient 1000 frames cover only about 0.135 of the step, so the curve is
    // checked well before it flattens out.
    EXPECT_NEAR(out, 1.0 - std::pow(double(l->coefficient), 1000.0), 1e-4);

    setup_lag_processor(l.get(), 100.0f);
    EXPECT_LT(l->coefficient, float(y * y));  // larger lag setting: faster
    // At another rate the response per second is the one at 44.1 kHz.
    const float at44k = l->coefficient;
    // The exponent 44100 / 96000 makes 96000 frames at the new rate decay as much as 44100 did at
    // the old one.
    set_lag_proc_rate(l.get(), 96000.0f);
    EXPECT_FLOAT_EQ(l->coefficient, float(std::pow(double(at44k), 44100.0 / 96000.0)));
}

// A slow lag reaches its input: in float its state stopped short once a
// frame's step fell under the float's resolution, up to 7 mV of an 8 V pitch
// CV at 192 kHz (8 cents), less at lower rates.
TEST(LagProcessor, ReachesItsInputAtEveryRate)
{
    // This local hides the global rate; the processor receives it through its constructor.
    for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
        for (float lag : {1.6f, 16.0f}) {
            for (float input : {2.0f, 8.0f, -8.0f}) {
                std::unique_ptr<lag_processor> l(new_lag_processor(rate));
                setup_lag_processor(l.get(), lag);
                const double timeConstant = 1.0 / (1.0 - double(l->coefficient));
                float out = 0.0f;
                // 30 time constants leave about 1e-13 of the step, so an error found afterwards
                // comes from rounding and not from too short a wait.
                for (long n = 0; n < long(30 * timeConstant); ++n)
                    out = do_lag_processor(l.get(), input);
                // The tolerance is relative: 16 microvolts at 8 V, 4 at 2 V.
                EXPECT_NEAR(out, input, 2e-6f * std::fabs(input)) << rate << " Hz, lag " << lag << ", " << input << " V";
            }
        }
    }
}

TEST(LagProcessor, StaysStableForSettingsBeyondHalfTheRate)
{
    std::unique_ptr<lag_processor> l(new_lag_processor(2000.0f));
    // The setting lies above half of the 2000 Hz rate. A coefficient of 0 or more keeps the
    // response from alternating in sign, and one below 1 makes it converge.
    setup_lag_processor(l.get(), 1600.0f);
    EXPECT_GE(l->coefficient, 0.0f);
    EXPECT_LT(l->coefficient, 1.0f);
    float out = 0.0f;
    for (int n = 0; n < 100; ++n)
        out = do_lag_processor(l.get(), 1.0f);
    EXPECT_FLOAT_EQ(out, 1.0f);
}

TEST(RingModulator, AudioCouplingBlocksDcDirectCouplingMultiplies)
{
    rate = 44100;
    std::unique_ptr<ring_modulator> r(newRingMod(1));
    EXPECT_FLOAT_EQ(r->coefficient, 1.0f - 10.0f / 44100.0f);
    set_a(r.get(), 5.0f);
    set_b(r.get(), 5.0f);
    const float first = do_ring(r.get(), 0.0f);
    // The first frame passes both inputs whole, 5 * 5 = 25, because the DC blocking has not yet
    // had time to act.
    EXPECT_FLOAT_EQ(first, 25.0f);
    float out = first;
    // One second of constant input. If each input decays by the coefficient per frame, it falls by
    // e^-10 and the product by e^-20, to about 5e-8. Blocking DC on one side alone would leave
    // about 1e-3 and miss the limit below.
    for (int n = 0; n < 44100; ++n) {
        const float next = do_ring(r.get(), 0.0f);
        // ASSERT stops at the first rise instead of reporting up to 44100 of them.
        ASSERT_LE(next, out);
        out = next;
    }
    EXPECT_LT(out, 1e-6f);

    // In mode 2 the setters only store and return 0, and the result is the plain product 3 * -2.
    // The 123 passed to do_ring must have no influence.
    setupRing(r.get(), 2);
    EXPECT_EQ(set_a(r.get(), 3.0f), 0.0f);
    EXPECT_EQ(set_b(r.get(), -2.0f), 0.0f);
    EXPECT_EQ(do_ring(r.get(), 123.0f), -6.0f);
}

TEST(ElectronicSwitch, ModeDecidesWhichJacksStoreAndWhichOutput)
{
    struct Case {
        int mode;
        float state;
        float out_a, out_b, out_c;
    };
    // Jack inputs: A 1 V, B 2 V, C 3 V; a jack used as an input stores its
    // sum and outputs 0.
    for (Case c : {Case{1, 0.7f, 0, 0, 1}, Case{1, 0.3f, 0, 0, 2}, Case{2, 0.7f, 3, 0, 0},
                   Case{2, 0.3f, 0, 3, 0}, Case{2, 0.5f, 0, 0, 0}, Case{0, 0.7f, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " state " << c.state);
        std::unique_ptr<electronic_switch> s(newElectronic_switch());
        set_switch_mode(s.get(), c.mode);
        set_electronic_switch_state(s.get(), c.state);
        float a, b, out_c;
        // In mode 2 jack C is the input, so its 3 V must be stored before A or B is asked for it.
        // State 0.7 sends it to A, 0.3 to B, and exactly 0.5 to neither.
        if (c.mode == 2) {  // input jacks are evaluated first
            out_c = do_electronic_plug3(s.get(), 3.0f);
            a = do_electronic_plug1(s.get(), 1.0f);
            b = do_electronic_plug2(s.get(), 2.0f);
        } else {
            a = do_electronic_plug1(s.get(), 1.0f);
            b = do_electronic_plug2(s.get(), 2.0f);
            out_c = do_electronic_plug3(s.get(), 3.0f);
        }
        EXPECT_EQ(a, c.out_a);
        EXPECT_EQ(b, c.out_b);
        EXPECT_EQ(out_c, c.out_c);
    }
}

class Vca : public ::testing::Test {
protected:
    void SetUp() override
    {
        rate = 44100;
        // This graph has no default patch, so the ramp speed is set by hand: 44100 / 4000 =
        // 11.025.
        g.setAttenuationSpeed(float(rate) / 4000.0f);
    }
    // Each VCA is built with this graph's address. As a fixture member the graph outlives the
    // VCAs, which are locals of the test bodies.
    synth_graph g;
};

TEST_F(Vca, GainLawFromInitialLinearAndExponentialControls)
{
    struct Case {
        float initial, linear_cv, expl_cv, gain;
    };
    // The linear CV fills the room left above the initial gain: 0.5 + 0.5 * 4 / 10 = 0.7. The
    // exponential CV gives (10^(cv / 10) - 1) * 0.11111, about 0.24 at 5 V and 0.99999 at 10 V,
    // and 20 V gives no more than 10 V.
    for (Case c : {Case{1, 0, 0, 1}, Case{1, 10, 0, 1}, Case{0, 10, 0, 1}, Case{0, 0, 0, 0},
                   Case{0, 5, 0, 0.5f}, Case{0, 0, 10, 0.99999f}, Case{0.5f, 4, 0, 0.7f},
                   Case{0, 0, 5, (std::pow(10.0f, 0.5f) - 1.0f) * 0.11111f}, Case{0, 0, 20, 0.99999f}}) {
        std::unique_ptr<vca> v(newVCA(&g, c.initial));
        g.process_update_list();
        setGain(v.get(), c.linear_cv);
        setGainExpl(v.get(), c.expl_cv);
        EXPECT_NEAR(do_vca(v.get(), 2.0f), 2.0f * c.gain, 1e-5f)
            << c.initial << " " << c.linear_cv << " " << c.expl_cv;
    }
}

TEST_F(Vca, InitialGainRamps)
{
    std::unique_ptr<vca> v(newVCA(&g, 0.0f));
    setInitialGain(v.get(), 1.0f);
    g.process_update_list();
    const float early = do_vca(v.get(), 1.0f);
    // After a single update pass the gain must have left 0 but be far from 1, which rules out a
    // jump.
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(early, 0.01f);
    // 4001 further passes outlast a 4000-frame ramp, and the gain must then be exactly 1, not
    // merely close.
    for (int i = 0; i < 4001; ++i)
        g.process_update_list();
    EXPECT_EQ(do_vca(v.get(), 1.0f), 1.0f);
}

TEST(EnvelopeFollower, TracksPeaksDecaysAndHolds10VoltsOnOverload)
{
    std::unique_ptr<envelope_follower> f(new_envelope_follower());
    EXPECT_EQ(do_envelope_follower(f.get(), -4.0f), 4.0f);
    // 1 V lies below the decayed peak, so the output is the old peak times 0.9995, that is 3.998.
    EXPECT_FLOAT_EQ(do_envelope_follower(f.get(), 1.0f), 4.0f * 0.9995f);
    // Overdriven it stays at the top instead of falling back.
    EXPECT_EQ(do_envelope_follower(f.get(), 12.0f), 10.0f);
    EXPECT_EQ(do_envelope_follower(f.get(), -15.0f), 10.0f);
    // The decay starts from 10 and not from 12 or 15, so the limit applies to the stored peak as
    // well as to the output.
    EXPECT_FLOAT_EQ(do_envelope_follower(f.get(), 0.0f), 10.0f * 0.9995f);
    setup_envelope_follower(f.get(), 99.0f);
    EXPECT_EQ(f->peak, 0.0f);
    // The decay never lingers in denormals.
    do_envelope_follower(f.get(), 1.0f);
    // The peak would drop below the smallest normal float after about 175000 frames. There,
    // multiplying by 0.9995 can round back to the same value, so a plain decay would stall at a
    // denormal.
    for (int i = 0; i < 300000; ++i)
        do_envelope_follower(f.get(), 0.0f);
    EXPECT_NE(std::fpclassify(f->peak), FP_SUBNORMAL);
    EXPECT_LT(f->peak, 1e-20f);
}

class Pan : public ::testing::Test {
protected:
    void SetUp() override
    {
        rate = 44100;
        g.setAttenuationSpeed(float(rate) / 4000.0f);
        p.reset(new_pan_control(&g));
    }
    void settle()
    {
        // The bound of 5000 leaves room for a 4000-frame ramp and keeps a ramp that never finishes
        // from hanging the test. Both gains are read on the way, so one kept from a position in
        // mid-ramp would show up later.
        for (int i = 0; i < 5000 && !p->position.ramp_done; ++i) {
            g.process_update_list();
            get_left_pan(p.get());
            get_right_pan(p.get());
        }
        g.process_update_list();
    }
    synth_graph g;
    // Declared after the graph, so it is destroyed first, while the graph whose address it was
    // given still exists.
    std::unique_ptr<pan_control> p;
};

TEST_F(Pan, CosineLawOnTheFarSide)
{
    struct Case {
        float position, left, right;
    };
    // The float pi is slightly larger than pi, so the cosine of its half is about -4.4e-8 and not
    // 0.
    const float pi = 3.1415927f;
    // The near side stays at 1 and the far side follows the cosine: at 0.25 the right gain is
    // cos(pi / 4), about 0.707.
    for (Case c : {Case{0.5f, 1, 1}, Case{0.0f, 1, std::cos(pi * 0.5f)}, Case{1.0f, std::cos(pi * 0.5f), 1},
                   Case{0.25f, 1, std::cos(pi * 0.25f)}, Case{0.75f, std::cos(pi * 0.25f), 1}}) {
        setup_pan_control(p.get(), c.position);
        settle();
        EXPECT_FLOAT_EQ(get_left_pan(p.get()), c.left) << c.position;
        EXPECT_FLOAT_EQ(get_right_pan(p.get()), c.right) << c.position;
        if (c.position == 0.0f) {
            // Pins the small negative remainder at the hard left position, so neither a clamp to 0
            // nor a more exact pi would pass.
            EXPECT_NEAR(get_right_pan(p.get()), -4.4e-8f, 0.1e-8f);
        }
    }
}

TEST_F(Pan, GainsBelongToTheFinalPositionAfterAFastRamp)
{
    setup_pan_control(p.get(), 0.5f);
    settle();
    // 1102.5 is a hundred times the speed from SetUp. Each step is then large, and a gain left
    // over from the step before the end would miss 1e-6 by far.
    g.setAttenuationSpeed(float(rate) / 40.0f);  // patch-load speed
    setup_pan_control(p.get(), 0.0f);
    settle();
    EXPECT_EQ(get_left_pan(p.get()), 1.0f);
    EXPECT_LT(std::fabs(get_right_pan(p.get())), 1e-6f);
}

TEST(AudioPorts, InputScalesByGainOutputSumsAndClears)
{
    std::unique_ptr<audio_in> in(new_audio_in());
    setup_audio_in(in.get(), 0.5f);
    EXPECT_EQ(do_audio_in(in.get(), 0), 0.5f);
    set_gain(in.get(), 4.0f);
    EXPECT_EQ(do_audio_in(in.get(), 0), 2.0f);

    std::unique_ptr<audio_out> out(new_audio_out());
    add_to_audio_out(out.get(), 0.25f);
    add_to_audio_out(out.get(), 0.5f);
    EXPECT_EQ(do_audio_out(out.get(), 0), 0.75f);
    // The sum is kept across reads and only this step empties it; without it the next frame would
    // add to the last.
    step_audio_out(out.get());
    EXPECT_EQ(do_audio_out(out.get(), 0), 0.0f);
}

TEST(SimpleModules, VoltageInverterAndEnvelopeGate)
{
    std::unique_ptr<voltage> v(new_voltage(-10.0f));
    EXPECT_EQ(do_voltage(v.get(), 3), -10.0f);
    // The inverter gets a null object, so its result must come from the argument alone.
    EXPECT_EQ(do_inverter(nullptr, 3.5f), -3.5f);
    std::unique_ptr<env_gate> e(new_env_gate());
    set_env_gate(e.get(), 10.0f);
    EXPECT_EQ(do_env_gate(e.get(), 0), 10.0f);
}

}  // namespace
