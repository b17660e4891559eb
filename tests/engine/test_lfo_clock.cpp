// Keyboard LFO and internal clock, free-running and host-synced.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "DSP/internal_clock.h"
#include "DSP/lfo.h"
#include "DSP/rate.h"

namespace {

// At 1000 Hz a 0.1 s delay is 100 frames and the fade another 100. The 10 Hz sine takes 100 frames
// a cycle, so 500 idle steps and the delay are both whole cycles and the fade begins near phase 0.
// Its two peaks then fall at 0.125 s and 0.175 s, at depths of 0.25 and 0.75, which the limits
// 0.2, 0.5 and 0.6 bracket.
TEST(KeyboardLfo, SineIsSilentUntilGateThenWaitsOneDelayAndFadesIn)
{
    const float r = 1000.0f;
    std::unique_ptr<lfo> l(new_lfo(r));
    set_lfo_freq(l.get(), 10.0f);
    set_lfo_delay(l.get(), 0.1f);
    for (int i = 0; i < 500; ++i) {
        step_lfo(l.get());
        ASSERT_EQ(lfo_generate_stub(l.get(), 1), 0.0f) << "no gate yet";
    }
    gate_lfo(l.get(), 1);  // first key press starts the delay timer
    float peak_in_fade_first_half = 0.0f, peak_in_fade_second_half = 0.0f, peak_after = 0.0f;
    for (int i = 1; i <= 400; ++i) {
        step_lfo(l.get());
        const float s = lfo_generate_stub(l.get(), 1);
        const float t = l->timer;
        // The 1e-4 s margin is a tenth of a frame. It keeps rounding in the timer from putting a
        // frame on the wrong side of a boundary; frames that close to one match no branch.
        if (t < 0.1f - 1e-4f)
            ASSERT_EQ(s, 0.0f) << i;
        else if (t > 0.1f && t < 0.15f)
            peak_in_fade_first_half = std::max(peak_in_fade_first_half, std::fabs(s));
        else if (t > 0.15f && t < 0.2f - 1e-4f)
            peak_in_fade_second_half = std::max(peak_in_fade_second_half, std::fabs(s));
        else if (t > 0.2f + 1e-4f)
            peak_after = std::max(peak_after, std::fabs(s));
        if (t > 0.1f && t < 0.2f - 1e-4f) {
            // Linear fade: |s| <= (t - d) / d.
            ASSERT_LE(std::fabs(s), (t - 0.1f) / 0.1f + 1e-4f);
        }
    }
    EXPECT_LE(peak_in_fade_first_half, 0.5f + 1e-3f);
    EXPECT_GT(peak_in_fade_first_half, 0.2f);
    EXPECT_GT(peak_in_fade_second_half, 0.6f);
    EXPECT_NEAR(peak_after, 1.0f, 0.01f);
}

TEST(KeyboardLfo, VibratoDelayIsTheSameInSecondsAtEveryRate)
{
    // Held at a quarter cycle, the sine gives the fade's depth: 0 through the
    // delay, 1 from twice the delay on.
    struct Case {
        float rate, delay;
    };
    for (Case c : {Case{44100, 2}, Case{44100, 10}, Case{96000, 2}, Case{96000, 10}, Case{192000, 0.5f},
                   Case{192000, 10}, Case{384000, 2}, Case{384000, 10}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, delay " << c.delay << " s");
        std::unique_ptr<lfo> l(new_lfo(c.rate));
        set_lfo_freq(l.get(), 0.0f);
        set_lfo_phase(l.get(), 0.25f);
        set_lfo_delay(l.get(), c.delay);
        gate_lfo(l.get(), 1);
        // The product is taken in double: 10 s at 384000 Hz is 3840000 frames, and the checks
        // below allow only two frames either way.
        const long frames = std::lround(double(c.delay) * c.rate);
        long n = 0;
        // Takes a frame number counted from the gate, not a number of further steps. Because n
        // carries over between calls, the calls must come in ascending order.
        const auto depth_after = [&](long frame) {
            for (; n < frame; ++n)
                step_lfo(l.get());
            return lfo_generate_stub(l.get(), 1);
        };
        EXPECT_EQ(depth_after(frames - 2), 0.0f) << "still in the delay";
        EXPECT_GT(depth_after(frames + 2), 0.0f) << "fading in";
        // For the longest case the depth here is about 1 - 5e-7, which a float still tells from 1.
        // A timer that summed seconds in float would miss this margin: near 16 s floats lie 1.9e-6
        // apart, while a frame at 384000 Hz is 2.6e-6 s.
        EXPECT_LT(depth_after(2 * frames - 2), 1.0f) << "still fading in";
        EXPECT_EQ(depth_after(2 * frames + 2), 1.0f) << "full depth";
    }
}

TEST(KeyboardLfo, FreeRunningRateHoldsAtEverySampleRate)
{
    // After a whole number of periods the phase is back where it started.
    struct Case {
        float rate, hz;
        int periods;
    };
    for (Case c : {Case{48000, 0.0625f, 1}, Case{48000, 5, 20}, Case{192000, 0.0625f, 1}, Case{192000, 1, 2},
                   Case{384000, 0.25f, 1}, Case{384000, 5, 20}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, LFO " << c.hz << " Hz");
        std::unique_ptr<lfo> l(new_lfo(c.rate));
        set_lfo_freq(l.get(), c.hz);
        // For example, one period of 0.0625 Hz at 48000 Hz takes 768000 frames, enough for a tiny
        // error in each step to add up visibly.
        const long frames = std::lround(double(c.rate) / c.hz * c.periods);
        for (long n = 0; n < frames; ++n)
            step_lfo(l.get());
        // Phase is circular, so a value just under 1 is as close to the start as one just over 0:
        // 0.9999999 counts as 1e-7 off.
        const double off = std::min(double(l->phase), 1.0 - double(l->phase));
        EXPECT_LT(off, 1e-6) << "cycles off after " << frames << " frames";
    }
}

TEST(KeyboardLfo, SquareAndTriangleByPhase)
{
    // The square is 10 in the first half of the cycle and 0 from phase 0.5 on. The triangle runs
    // from -1 at phase 0 up to 0 at 0.5 and back, so it never goes positive.
    struct Case {
        float phase, square, triangle;
    };
    std::unique_ptr<lfo> l(new_lfo(44100.0f));
    set_lfo_freq(l.get(), 0.0f);
    for (Case c : {Case{0.0f, 10, -1}, Case{0.25f, 10, -0.5f}, Case{0.5f, 0, 0}, Case{0.75f, 0, -0.5f}}) {
        set_lfo_phase(l.get(), c.phase);
        // At 0 Hz this leaves the phase alone, but it starts a new frame; without it the readers
        // would get the wave cached for the previous case.
        step_lfo(l.get());
        EXPECT_EQ(lfo_generate_stub(l.get(), 4), c.square) << c.phase;
        EXPECT_FLOAT_EQ(lfo_generate_stub(l.get(), 5), c.triangle) << c.phase;
    }
}

TEST(KeyboardLfo, EachWaveIsComputedOncePerFrame)
{
    std::unique_ptr<lfo> l(new_lfo(100.0f));
    set_lfo_freq(l.get(), 10.0f);  // 0.1 cycle per frame
    step_lfo(l.get());
    const float first = lfo_generate_stub(l.get(), 5);
    set_lfo_phase(l.get(), 0.9f);  // a later reader in the same frame sees the cached wave
    EXPECT_EQ(lfo_generate_stub(l.get(), 5), first);
    step_lfo(l.get());
    EXPECT_NE(lfo_generate_stub(l.get(), 5), first);
}

TEST(KeyboardLfo, PhaseWrapsAndStaysBelowOneEvenForHugeIncrements)
{
    std::unique_ptr<lfo> l(new_lfo(100.0f));
    // Taking off a single cycle would not do here: 2.5 would become 1.5 and keep growing. All
    // whole cycles have to go, leaving 0.5.
    set_lfo_freq(l.get(), 250.0f);  // 2.5 cycles per frame
    for (int i = 0; i < 10; ++i) {
        step_lfo(l.get());
        ASSERT_GE(l->phase, 0.0f);
        ASSERT_LT(l->phase, 1.0f);
    }
}

TEST(KeyboardLfo, UnusedSelectorsGiveZero)
{
    std::unique_ptr<lfo> l(new_lfo(44100.0f));
    // Selectors 1, 4 and 5 are left out because they pick the sine, square and triangle.
    for (int sel : {-1, 0, 2, 3, 6, 7, 8, 100}) {
        EXPECT_EQ(lfo_generate_stub(l.get(), sel), 0.0f) << sel;
        EXPECT_EQ(lfo_generate_stub_midi(l.get(), sel), 0.0f) << sel;
    }
}

TEST(KeyboardLfo, SyncedWavesFollowTheHostPhase)
{
    std::unique_ptr<lfo> l(new_lfo(44100.0f));
    struct Case {
        float phase, square, triangle;
    };
    // Only the fraction of the host phase matters: 3.25 reads as 0.25, giving 10 and -0.5 as in
    // the free-running case.
    for (Case c : {Case{3.25f, 10, -0.5f}, Case{3.75f, 0, -0.5f}, Case{7.5f, 0, 0}}) {
        set_square_midi(l.get(), c.phase);
        step_lfo(l.get());
        EXPECT_EQ(lfo_generate_stub_midi(l.get(), 4), c.square) << c.phase;
        EXPECT_FLOAT_EQ(lfo_generate_stub_midi(l.get(), 5), c.triangle) << c.phase;
        EXPECT_EQ(l->square_out, c.square);  // the triangle refreshes the stored square
    }
}

TEST(KeyboardLfo, RateChangeKeepsFrequencyAndDelayInSeconds)
{
    std::unique_ptr<lfo> l(new_lfo(44100.0f));
    set_lfo_freq(l.get(), 5.0f);
    gate_lfo(l.get(), 1);  // a delay already counting follows the new rate too
    set_lfo_sample_rate(l.get(), 96000.0f);
    // The increment is in cycles per frame and the other two steps are in seconds per frame, so
    // all three must be recomputed when the rate changes.
    EXPECT_FLOAT_EQ(l->increment, 5.0f / 96000.0f);
    EXPECT_FLOAT_EQ(l->frame_time, 1.0f / 96000.0f);
    EXPECT_FLOAT_EQ(l->timer_step, 1.0f / 96000.0f);
}

TEST(KeyboardLfo, InstancesOnSeveralThreadsAgree)
{
    // The wave tables are constant: instances rendering at the same time on
    // different threads give the same waves as one alone.
    auto render = [] {
        std::unique_ptr<lfo> l(new_lfo(48000.0f));
        set_lfo_freq(l.get(), 3.0f);
        set_lfo_delay(l.get(), 0.0f);
        gate_lfo(l.get(), 1);
        double sum = 0.0;
        for (int i = 0; i < 48000; ++i) {
            step_lfo(l.get());
            sum += lfo_generate_stub(l.get(), 1) + lfo_generate_stub(l.get(), 4) + lfo_generate_stub(l.get(), 5);
        }
        return sum;
    };
    const double alone = render();
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes only its own element.
    std::vector<double> results(4);
    std::vector<std::thread> threads;
    for (double& r : results)
        threads.emplace_back([&r, &render] { r = render(); });
    for (std::thread& t : threads)
        t.join();
    // Exact equality is fair because every run does the same additions in the same order.
    for (double r : results)
        EXPECT_EQ(r, alone);
}

// ---- Internal clock ---------------------------------------------------------

TEST(InternalClock, HalfSecondAt44100IsLowThenHighOver22050Frames)
{
    // The clock takes its frame count from this global, so it must be set before the clock is
    // created: 0.5 s x 44100 = 22050 frames.
    rate = 44100;
    std::unique_ptr<internal_clock> c(new_internal_clock(0.5f));
    EXPECT_EQ(c->period_frames, 22050);
    for (int n = 1; n <= 3 * 22050; ++n) {
        step_internal_clock(c.get());
        // Frames 1 to 11025 are low and 11026 to 22049 high; frame 22050 wraps to 0 and is low
        // again.
        const float expected = (n % 22050) > 11025 ? 10.0f : 0.0f;
        ASSERT_EQ(do_internal_clock(c.get(), 0), expected) << n;
        ASSERT_EQ(do_internal_clock(c.get(), 0), expected) << "second reader, frame " << n;
    }
}

TEST(InternalClock, SyncedClockIsHighForTheFirstHalfOfEachPulse)
{
    std::unique_ptr<internal_clock> c(new_internal_clock(0.5f));
    struct Case {
        float phase, volts;
    };
    // The synced clock starts each pulse high, the reverse of the free-running one, which starts
    // low.
    for (Case k : {Case{3.2f, 10}, Case{3.7f, 0}, Case{0.0f, 10}, Case{12.5f, 0}}) {
        set_clock_value_midi(c.get(), k.phase);
        EXPECT_EQ(do_internal_clock_midi(c.get(), 0), k.volts) << k.phase;
    }
}

TEST(InternalClock, PeriodShorterThanAFrameHoldsTheClockWithoutDividingByZero)
{
    rate = 44100;
    // At 44100 Hz, 1e-7 s is about 0.004 frames. Zero, negative and NaN periods must likewise end
    // up as at least one frame.
    for (float seconds : {0.0f, 1e-7f, -1.0f, std::nanf("")}) {
        std::unique_ptr<internal_clock> c(new_internal_clock(seconds));
        EXPECT_GE(c->period_frames, 1) << seconds;
        for (int i = 0; i < 10; ++i) {
            step_internal_clock(c.get());
            EXPECT_EQ(do_internal_clock(c.get(), 0), 0.0f);
        }
    }
}

TEST(InternalClock, RateChangeKeepsThePeriodInSeconds)
{
    rate = 44100;
    std::unique_ptr<internal_clock> c(new_internal_clock(0.25f));
    rate = 96000;
    // Changing the global alone does not update an existing clock; passing its own period back in
    // recomputes the count, 0.25 s x 96000 = 24000.
    setup_internal_clock(c.get(), c->period);
    EXPECT_EQ(c->period_frames, 24000);
    // Other tests in the same process share this global. The check above is an EXPECT, so this
    // line runs even if it fails.
    rate = 44100;
}

}  // namespace
