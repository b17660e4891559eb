// Keyboard CV, gate and trigger; ADSR and AR envelopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "DSP/envelope.h"
#include "DSP/keyboard.h"
#include "DSP/synth_graph.h"

namespace {

class KeyboardCv : public ::testing::Test {
protected:
    void SetUp() override
    {
        rate = 44100;
        g.setAttenuationSpeed(float(rate) / 4000.0f);
        cv.reset(new_kbd_cv(&g));
    }
    synth_graph g;
    std::unique_ptr<kbd_cv> cv;
};

TEST_F(KeyboardCv, NoteWithoutPortamentoSumsOffsetBendAndLfoAtOnce)
{
    set_offset_cv(cv.get(), 2.0f);
    set_lfo_cv(cv.get(), 0.25f);
    set_kbd_cv(cv.get(), 5.0f);
    EXPECT_FLOAT_EQ(do_kbd_cv(cv.get(), 0), 4.0f + 2.0f + 0.25f);
    EXPECT_EQ(g.update_list, nullptr);
}

TEST_F(KeyboardCv, PortamentoGlidesLinearlyOverTimeTimesRatePlusOneFrames)
{
    struct Case {
        float seconds;
        int frames;
    };
    for (Case c : {Case{0.0f, 1}, Case{0.01f, 442}, Case{0.1f, 4411}, Case{-1.0f, 1}}) {
        SCOPED_TRACE(c.seconds);
        set_porta_on_off(cv.get(), 0);
        set_kbd_cv(cv.get(), 1.0f);  // note voltage 0
        set_porta_on_off(cv.get(), 3);  // only the low bit counts
        ASSERT_EQ(get_porta_on_off(cv.get()), 1);
        set_porta_time(cv.get(), c.seconds);
        set_kbd_cv(cv.get(), 3.0f);  // glide 0 -> 2 V
        int frames = 0;
        float half = 0.0f;
        while (!cv->note_voltage.ramp_done && frames < 100000) {
            g.process_update_list();
            if (++frames == c.frames / 2)
                half = do_kbd_cv(cv.get(), 0);
        }
        EXPECT_NEAR(frames, c.frames, 1);
        EXPECT_FLOAT_EQ(do_kbd_cv(cv.get(), 0), 2.0f);
        if (c.frames > 2) {
            EXPECT_NEAR(half, 2.0f * float(c.frames / 2) / float(c.frames), 0.01f);
        }
    }
}

// Long glides between close keys, at every rate: they glide for the whole
// time and land on the key. A semitone over 2 s (under 1e-6 V a frame) used
// to jump at once, and steps a few units in the last place of the voltage
// (high keys, slow glides) ended the glide up to a tenth early or late.
TEST_F(KeyboardCv, SlowGlidesBetweenCloseKeysTakeTheirWholeTime)
{
    struct Case {
        float seconds;
        float from, to;  // note voltages
        int sample_rate;
    };
    const float semitone = 1.0f / 12.0f;
    const Case cases[] = {
        {2.0f, 3.0f, 3.0f + semitone, 44100},
        {2.0f, 3.0f + semitone, 3.0f, 22050},
        {2.0f, 5.0f, 5.0f + semitone, 192000},
        {0.5f, 5.0f, 5.0f + semitone / 100.0f, 48000},  // one cent
        {0.4f, 9.0f, 9.0f + semitone, 44100},
        {1.0f, 9.0f, 9.0f - 2.0f * semitone, 96000},
        {0.01f, 2.0f, 3.0f, 96000},  // a short octave glide, summed as always
    };
    const int saved_rate = rate;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, " << c.from << " -> " << c.to << " V at "
                                        << c.sample_rate << " Hz");
        rate = c.sample_rate;
        set_porta_on_off(cv.get(), 0);
        set_kbd_cv(cv.get(), c.from);
        set_porta_on_off(cv.get(), 1);
        set_porta_time(cv.get(), c.seconds);
        set_kbd_cv(cv.get(), c.to);
        const double length = 1.0 + double(c.seconds) * c.sample_rate;
        const double distance = double(c.to) - double(c.from);
        const double slack = 2.0 * std::fabs(distance) / length + 4.0 * 16.0 * 1.2e-7;  // two steps, four ulps
        int frames = 0;
        double worst = 0.0;
        bool monotonic = true;
        float last = do_kbd_cv(cv.get(), 0);
        while (!cv->note_voltage.ramp_done && frames < 4 * int(length) + 10) {
            g.process_update_list();
            ++frames;
            const float now = do_kbd_cv(cv.get(), 0);
            monotonic &= distance > 0 ? now >= last : now <= last;
            last = now;
            const double line = c.from - 1.0 + distance * std::min(1.0, frames / length);
            worst = std::max(worst, std::fabs(double(now) - line));
        }
        EXPECT_NEAR(frames, length, 1.5);  // a summed ramp may land, then leave a frame later
        EXPECT_LE(worst, slack) << "off the line";
        EXPECT_TRUE(monotonic);
        EXPECT_EQ(do_kbd_cv(cv.get(), 0), c.to - 1.0f);
    }
    rate = saved_rate;
}

TEST_F(KeyboardCv, NoteAfterPortamentoSwitchedOffMidGlideDoesNotKeepGliding)
{
    set_porta_on_off(cv.get(), 1);
    set_porta_time(cv.get(), 1.0f);
    set_kbd_cv(cv.get(), 6.0f);  // long glide up towards 5 V
    for (int i = 0; i < 100; ++i)
        g.process_update_list();
    set_porta_on_off(cv.get(), 0);
    set_kbd_cv(cv.get(), 2.0f);  // 1 V at once
    for (int i = 0; i < 1000; ++i)
        g.process_update_list();
    EXPECT_FLOAT_EQ(do_kbd_cv(cv.get(), 0), 1.0f);
}

TEST_F(KeyboardCv, PitchBendRampsOver4000Frames)
{
    set_pbend_cv(cv.get(), 2.0f);
    int frames = 0;
    while (!cv->pitch_bend.ramp_done) {
        g.process_update_list();
        ++frames;
    }
    EXPECT_TRUE(frames == 4000 || frames == 4001) << frames;
    EXPECT_FLOAT_EQ(do_kbd_cv(cv.get(), 0), 2.0f);
}

TEST(KeyboardTrigger, PulseLastsExactlyOneFrameHoweverOftenRead)
{
    std::unique_ptr<kbd_trigger> t(new_kbd_trigger());
    set_kbd_trigger(t.get());
    step_kbd_trigger(t.get());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(do_kbd_trigger(t.get(), 0), 15.0f);
    step_kbd_trigger(t.get());
    EXPECT_EQ(do_kbd_trigger(t.get(), 0), 0.0f);
}

TEST(KeyboardGate, NoteGateOverridesExternalGateEdges)
{
    std::unique_ptr<kbd_gate> gate(new_kbd_gate());
    EXPECT_EQ(do_kbd_gate(gate.get(), 0), 0.0f);
    set_kbd_gate_sample(gate.get(), 5.0f);  // exactly 5 V: no edge
    EXPECT_EQ(do_kbd_gate(gate.get(), 0), 0.0f);
    set_kbd_gate_sample(gate.get(), 10.0f);  // 10 V above the 0 V 31 changes back
    EXPECT_EQ(do_kbd_gate(gate.get(), 0), 10.0f);
    set_kbd_gate_sample(gate.get(), 4.0f);
    EXPECT_EQ(do_kbd_gate(gate.get(), 0), 0.0f);
    set_kbd_gate(gate.get(), 1);
    EXPECT_EQ(gate->note_gate_voltage, 10.0f);
    EXPECT_EQ(do_kbd_gate(gate.get(), 0), 10.0f);
    set_kbd_gate(gate.get(), 0);
    EXPECT_EQ(do_kbd_gate(gate.get(), 0), 0.0f);
}

// ---- Envelopes --------------------------------------------------------------

class Envelope : public ::testing::Test {
protected:
    void SetUp() override { rate = 44100; }

    static void run(envelope* e, int frames)
    {
        for (int i = 0; i < frames; ++i)
            e->type == ENV_TYPE_AR ? calc_ar(e) : calc_adsr(e);
    }
};

TEST_F(Envelope, CoefficientFollowsTheOnePoleLaw)
{
    // x = 1 - 2 / (rate T), c = x^2.
    for (float t : {0.003f, 0.01f, 0.5f, 100.0f}) {
        const double x = 1.0 - 2.0 / (44100.0 * t);
        EXPECT_NEAR(envelope_coefficient(t), x * x, 1e-6) << t;
    }
}

TEST_F(Envelope, ArRisesToFirstValueAtOrAbove9VoltsAndHolds)
{
    std::unique_ptr<envelope> e(newEnvelope(ENV_TYPE_AR, 0.01f, 0.5f, 10.0f, 0.2f));
    set_env_clock_sample(e.get(), 10.0f);  // gate edge
    ASSERT_EQ(e->state(), ENV_GATE_ON);
    int frames = 0;
    float prev = 0.0f;
    while (e->level() < 9.0f && frames < 10000) {
        calc_ar(e.get());
        ASSERT_GT(e->level(), prev);
        prev = e->level();
        ++frames;
    }
    // 10 (1 - c^n) >= 9: about 253 frames for 10 ms.
    EXPECT_NEAR(frames, std::log(0.1) / std::log(double(envelope_coefficient(0.01f))), 1.0);
    const float held = e->level();
    EXPECT_LT(held, 10.0f);
    run(e.get(), 5000);
    EXPECT_EQ(do_ar(e.get(), 0), held);
}

TEST_F(Envelope, AdsrAttacksDecaysToSustainThenReleasesToIdle)
{
    std::unique_ptr<envelope> e(newEnvelope(ENV_TYPE_ADSR, 0.01f, 0.05f, 7.0f, 0.02f));
    set_env_clock_sample(e.get(), 10.0f);
    float peak = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        calc_adsr(e.get());
        peak = std::max(peak, e->level());
    }
    EXPECT_GT(peak, 9.0f);
    EXPECT_LE(peak, 10.0f);
    EXPECT_NEAR(do_adsr(e.get(), 0), 7.0f, 1e-3f);

    set_env_clock_sample(e.get(), 0.0f);
    ASSERT_EQ(e->state(), ENV_RELEASE);
    int frames = 0;
    while (e->state() != ENV_IDLE && frames < 100000) {
        calc_adsr(e.get());
        ++frames;
        if (e->state() != ENV_IDLE) {
            ASSERT_GE(e->level(), 0.001f);
        }
    }
    EXPECT_EQ(e->state(), ENV_IDLE);
    EXPECT_EQ(e->level(), 0.0f);
    // From 7 V towards 1e-5 V until below 1 mV.
    const double c = envelope_coefficient(0.02f);
    EXPECT_NEAR(frames, std::log((0.001 - 1e-5) / (7.0 - 1e-5)) / std::log(c), 2.0);
}

TEST_F(Envelope, GateEdgeMustExceedFiveVoltsAgainstTheValue31ChangesBack)
{
    struct Case {
        float from, to;
        int state;
    };
    for (Case c : {Case{0, 5, ENV_IDLE}, Case{0, 5.01f, ENV_GATE_ON}, Case{-3, 2, ENV_IDLE},
                   Case{-3, 2.5f, ENV_GATE_ON}, Case{4, 9.5f, ENV_GATE_ON}}) {
        std::unique_ptr<envelope> e(newEnvelope(ENV_TYPE_ADSR, 0.01f, 0.5f, 7.0f, 0.2f));
        for (int i = 0; i < 32; ++i)  // fill the history with the start value
            set_env_clock_sample(e.get(), c.from);
        ASSERT_EQ(e->state(), ENV_IDLE);
        set_env_clock_sample(e.get(), c.to);
        EXPECT_EQ(e->state(), c.state) << c.from << " -> " << c.to;
    }
}

TEST_F(Envelope, RetriggerAttacksFromThePresentLevel)
{
    std::unique_ptr<envelope> e(newEnvelope(ENV_TYPE_ADSR, 0.01f, 0.05f, 5.0f, 0.2f));
    set_env_clock_sample(e.get(), 10.0f);
    run(e.get(), 20000);
    ASSERT_NEAR(e->level(), 5.0f, 1e-3f);
    trigger_env(e.get());
    calc_adsr(e.get());
    EXPECT_GT(e->level(), 5.0f);  // attacking again, no reset to 0
    resetEnvelope(e.get());
    EXPECT_EQ(e->level(), 0.0f);
    EXPECT_EQ(e->state(), ENV_IDLE);
}

TEST_F(Envelope, ZeroOrTinyTimesStepAtOnceWithoutNan)
{
    for (float t : {0.0f, -1.0f, 1e-9f, 1.0f / 44100.0f, std::nanf("")}) {
        SCOPED_TRACE(t);
        std::unique_ptr<envelope> e(newEnvelope(ENV_TYPE_ADSR, t, t, 6.0f, t));
        ASSERT_TRUE(std::isfinite(e->attack_coef()));
        set_env_clock_sample(e.get(), 10.0f);
        calc_adsr(e.get());
        EXPECT_EQ(e->level(), 10.0f);
        calc_adsr(e.get());
        calc_adsr(e.get());
        EXPECT_EQ(e->level(), 6.0f);
        set_env_clock_sample(e.get(), 0.0f);
        calc_adsr(e.get());
        EXPECT_EQ(e->state(), ENV_IDLE);
        EXPECT_EQ(e->level(), 0.0f);
    }
}

TEST_F(Envelope, SampleRateChangeKeepsTimesInSeconds)
{
    std::unique_ptr<envelope> e(newEnvelope(ENV_TYPE_AR, 0.05f, 0.5f, 10.0f, 0.2f));
    rate = 96000;
    set_envelope_sample_rate(e.get(), 96000.0f);
    EXPECT_EQ(e->attack_coef(), envelope_coefficient(0.05f));
    set_env_clock_sample(e.get(), 10.0f);
    int frames = 0;
    while (e->level() < 9.0f) {
        calc_ar(e.get());
        ++frames;
    }
    // c ~ 1 - 4 / (rate T): ln(10) x T / 4 seconds: the time stays about the same.
    EXPECT_NEAR(frames / 96000.0, std::log(10.0) * 0.05 / 4.0, 0.0005);
}

// Each stage takes its time in seconds at every rate, however long. In
// float the level stepped by less than its last place a frame at long times
// and high rates and stopped short (an attack never reached 9 V, a decay
// never its sustain), and the coefficient's rounding put times off by
// percents.
TEST_F(Envelope, StagesTakeTheirTimeInSecondsAtEveryRate)
{
    // With c ~ 1 - 4 / (rate T) a segment closes on its target as e^(-4t/T).
    const double attack = std::log(10.0) / 4.0;                        // 0 V to 9 V of 10 V
    const double decay = std::log(100.0) / 4.0;                        // 10 V to within 20 mV of 8 V
    const double release = std::log((10.0 - 1e-5) / (0.001 - 1e-5)) / 4.0;  // 10 V to the floor, towards 10 uV
    for (const int r : {44100, 48000, 96000, 192000, 384000})
        for (const float t : {0.01f, 1.0f, 10.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << r << " Hz, " << t << " s");
            rate = r;
            // Frames until `done`, or -1 when the stage stalls (three times its time).
            const auto seconds = [&](envelope* e, auto done) {
                const long limit = long(3.0 * double(t) * r) + 10;
                for (long n = 0; n < limit; ++n) {
                    if (done())
                        return double(n) / r;
                    e->type == ENV_TYPE_AR ? calc_ar(e) : calc_adsr(e);
                }
                return -1.0;
            };
            const auto expect_time = [&](double got, double per_second) {
                const double want = per_second * double(t);
                EXPECT_NEAR(got, want, want * 0.003 + 2.0 / r);
            };
            std::unique_ptr<envelope> ar_owned(newEnvelope(ENV_TYPE_AR, t, t, 8.0f, t));
            std::unique_ptr<envelope> adsr_owned(newEnvelope(ENV_TYPE_ADSR, t, t, 8.0f, t));
            // (Plain pointers: these loops run for hundreds of millions of
            // frames, in the sanitizer tree unoptimised.)
            envelope* const ar = ar_owned.get();
            envelope* const adsr = adsr_owned.get();
            gate_start(ar);
            expect_time(seconds(ar, [&] { return ar->level() >= 9.0f; }), attack);
            gate_start(adsr);
            // (The attack ends the frame after the level passes 9 V.)
            expect_time(seconds(adsr, [&] { return adsr->attack_flag() == 0; }) - 1.0 / r, attack);
            adsr->set_level(10.0);
            calc_adsr(adsr);  // the attack ends
            ASSERT_EQ(adsr->attack_flag(), 0);
            expect_time(seconds(adsr, [&] { return adsr->level() <= 8.02f; }) + 1.0 / r, decay);
            adsr->set_level(10.0);
            gate_end(adsr);
            expect_time(seconds(adsr, [&] { return adsr->state() == ENV_IDLE; }), release);
        }
}

// Envelopes kept as lanes of shared rows step together; each lane must end
// where its own calc_ar or calc_adsr would, bit for bit, in every state and
// whatever the lane count, and lanes past the count must stay as they were.
TEST_F(Envelope, RowsStepEveryLaneAsItsOwnCalcWouldAndNoOther)
{
    // Levels around every threshold: the release floor, 9 V, 10 V; and NaN.
    const float levels[] = {0.0f, 0.00105f, 5.0f, 8.999f, 9.0f, 9.5f, 10.0f, 10.5f, std::nanf("")};
    for (const bool avx2 : {false, true}) {
        if (avx2 && !__builtin_cpu_supports("avx2"))
            continue;
        for (const int count : {1, 4, 8, 9, 16}) {
            SCOPED_TRACE(testing::Message() << "count " << count << (avx2 ? " avx2" : " baseline"));
            envelope_rows ar_rows, adsr_rows;
            std::vector<std::unique_ptr<envelope>> laned, alone;
            for (int l = 0; l < envelope_rows::LANES; ++l)
                for (const int type : {ENV_TYPE_AR, ENV_TYPE_ADSR}) {
                    const float t = 0.001f * float(1 + l % 5);
                    envelope_rows* rows = type == ENV_TYPE_AR ? &ar_rows : &adsr_rows;
                    for (envelope_rows* at : {rows, static_cast<envelope_rows*>(nullptr)}) {
                        std::unique_ptr<envelope> e(newEnvelope(type, t, 2.0f * t, 2.0f + float(l % 3), t, at, l));
                        switch (l % 4) {
                        case 0: gate_start(e.get()); break;
                        case 1: gate_end(e.get()); break;
                        case 2: break;  // idle
                        case 3:  // decaying
                            gate_start(e.get());
                            e->attack_flag() = 0;
                            break;
                        }
                        e->set_level(levels[(l * 5 + type) % std::size(levels)]);
                        (at ? laned : alone).push_back(std::move(e));
                    }
                }
            for (int frame = 0; frame < 400; ++frame) {
                if (frame == 150)  // gates closed and opened mid-segment
                    for (std::size_t i = 0; i < laned.size(); ++i)
                        for (auto* list : {&laned, &alone})
                            i % 3 == 0 ? gate_end((*list)[i].get()) : gate_start((*list)[i].get());
                envelope_rows::step(ar_rows, adsr_rows, count, avx2);
                for (std::size_t i = 0; i < laned.size(); ++i) {
                    envelope* e = alone[i].get();
                    if (int(i / 2) < count)
                        e->type == ENV_TYPE_AR ? calc_ar(e) : calc_adsr(e);
                    const float want = e->level(), got = laned[i]->level();
                    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "envelope " << i << " frame " << frame;
                    const double want_value = e->value(), got_value = laned[i]->value();
                    ASSERT_EQ(std::memcmp(&want_value, &got_value, sizeof want_value), 0)
                        << "envelope " << i << " frame " << frame;
                    ASSERT_EQ(laned[i]->state(), e->state()) << "envelope " << i << " frame " << frame;
                    ASSERT_EQ(laned[i]->attack_flag(), e->attack_flag()) << "envelope " << i << " frame " << frame;
                }
            }
        }
    }
}

}  // namespace
