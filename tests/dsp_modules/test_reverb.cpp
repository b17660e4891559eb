#include <gtest/gtest.h>

#include <cmath>

#include "DSP/reverb.h"

namespace {

struct Frame {
    float left, right;
};

Frame frame(reverb& r, float send)
{
    r.step_reverb();
    r.add_to_override(send);
    Frame f{0.0f, 0.0f};
    r.do_reverb_sample_stereo(&f.left, &f.right);
    return f;
}

// Frames until the first non-zero output on each side, after an impulse of 1.
void first_echo(reverb& r, int& left, int& right, float& leftValue)
{
    left = right = -1;
    for (int i = 0; i < 20000 && (left < 0 || right < 0); ++i) {
        const Frame f = frame(r, i == 0 ? 1.0f : 0.0f);
        if (left < 0 && f.left != 0.0f) {
            left = i;
            leftValue = f.left;
        }
        if (right < 0 && f.right != 0.0f)
            right = i;
    }
}

reverb* make_reverb() { return new reverb(0.5f, 0.5f, 1.0f / 3.0f, 0.0f, 1.0f, nullptr); }

}  // namespace

// The first echo leaves the shortest comb (1116 and 1139 at 44.1 kHz) through
// the allpasses at 0.0001 x 300 of the impulse.
TEST(Reverb, FirstEchoAtTheShortestCombAtEveryRate)
{
    struct Case {
        float sampleRate;
        int left, right;
    } cases[] = {{44100.0f, 1116, 1139}, {48000.0f, 1214, 1239}, {96000.0f, 2429, 2479},
                 {192000.0f, 4858, 4958}, {384000.0f, 9717, 9917}};
    for (const Case& c : cases) {
        reverb* r = make_reverb();
        r->set_samplerate(c.sampleRate);
        r->set_left_level(1.0f);
        r->set_right_level(1.0f);
        int left = 0, right = 0;
        float value = 0.0f;
        first_echo(*r, left, right, value);
        EXPECT_EQ(left, c.left) << c.sampleRate;
        EXPECT_EQ(right, c.right) << c.sampleRate;
        EXPECT_NEAR(value, 0.03f, 1e-6f) << c.sampleRate;
        EXPECT_EQ(r->model().leftComb(0).size(), c.left) << c.sampleRate;
        delete r;
    }
}

TEST(Reverb, CombSettingsFromTheInstrumentsValues)
{
    reverb* r = make_reverb();
    r->set_left_level(0.5f);
    r->set_right_level(0.25f);
    // levels scale the two sides; a run of the same input into a twin gives
    // the unscaled values
    reverb* twin = make_reverb();
    twin->set_left_level(1.0f);
    twin->set_right_level(1.0f);
    for (int i = 0; i < 3000; ++i) {
        const float in = i < 10 ? 1.0f : 0.0f;
        const Frame a = frame(*r, in), b = frame(*twin, in);
        ASSERT_FLOAT_EQ(a.left, 0.5f * b.left);
        ASSERT_FLOAT_EQ(a.right, 0.25f * b.right);
    }
    delete r;
    delete twin;
}

// With both levels at 0 and nobody reading it, the reverb stands still and
// resumes from the same state.
TEST(Reverb, SilencedReverbStandsStillAndResumes)
{
    reverb* a = make_reverb();
    reverb* b = make_reverb();
    for (reverb* r : {a, b}) {
        r->set_left_level(1.0f);
        r->set_right_level(1.0f);
    }
    frame(*a, 1.0f);
    frame(*b, 1.0f);
    for (int i = 0; i < 500; ++i) {
        frame(*a, 0.0f);
        frame(*b, 0.0f);
    }
    a->set_left_level(0.0f);
    a->set_right_level(0.0f);
    for (int i = 0; i < 5000; ++i) {
        const Frame f = frame(*a, 1.0f);  // its sends are ignored
        ASSERT_EQ(f.left, 0.0f);
        ASSERT_EQ(f.right, 0.0f);
    }
    a->set_left_level(1.0f);
    a->set_right_level(1.0f);
    for (int i = 0; i < 3000; ++i) {
        const Frame fa = frame(*a, 0.0f), fb = frame(*b, 0.0f);
        ASSERT_EQ(fa.left, fb.left) << i;
        ASSERT_EQ(fa.right, fb.right) << i;
    }
    delete a;
    delete b;
}

// A cord from the 100 % output keeps it running at level 0, carrying the
// previous frame's left output before the level.
TEST(Reverb, ReadThroughACordKeepsItRunning)
{
    reverb* r = make_reverb();
    float previous = 0.0f;
    bool heard = false;
    for (int i = 0; i < 1300; ++i) {
        r->step_reverb();
        r->add_to_override(i == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(reverb_generate_stub(r, 0), previous);
        float left = 0.0f, right = 0.0f;
        r->do_reverb_sample_stereo(&left, &right);
        EXPECT_EQ(left, 0.0f);  // levels are 0
        previous = r->getLastValue();
        heard |= previous != 0.0f;
    }
    EXPECT_TRUE(heard);
    delete r;
}

TEST(Reverb, MuteClearsTheDelayLines)
{
    reverb* r = make_reverb();
    r->set_left_level(1.0f);
    r->set_right_level(1.0f);
    for (int i = 0; i < 100; ++i)
        frame(*r, 1.0f);
    r->mute();
    for (int i = 0; i < 20000; ++i) {
        const Frame f = frame(*r, 0.0f);
        ASSERT_EQ(f.left, 0.0f);
        ASSERT_EQ(f.right, 0.0f);
    }
    delete r;
}
