#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DSP/compiled_walk.h"
#include "DSP/rate.h"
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

// A tail fed nothing ends in exact silence, whatever the room and rate: the
// flush's rounding alone would hold it at a few 1e-21 for ever, keeping
// everything after the instrument busy. Frozen, it keeps its tail.
TEST(Reverb, ATailFedNothingEndsInExactSilence)
{
    struct Case {
        float rate, room, damp, mode;
        bool endsSilent;
    };
    const Case cases[] = {
        {44100.0f, 0.5f, 0.5f, 0.0f, true},  {48000.0f, 1.0f, 0.0f, 0.0f, true},
        {48000.0f, 1.0f, 1.0f, 0.0f, true},  {96000.0f, 0.0f, 0.5f, 0.0f, true},
        {192000.0f, 0.9f, 0.2f, 0.0f, true}, {48000.0f, 0.5f, 0.5f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, room " << c.room << ", damp " << c.damp << ", mode "
                                        << c.mode);
        auto m = std::make_unique<revmodel>();
        m->set_samplerate(c.rate);
        m->setroomsize(c.room);
        m->setdamp(c.damp);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 2000; ++i) {
            l = (i % 7 == 0) ? 3.0f : -1.0f;
            m->processStereoSample(&l, &r);
        }
        m->setmode(c.mode);
        const long limit = long(c.rate) * 120;
        long lastSound = -1;
        for (long i = 0; i < limit; ++i) {
            l = 0.0f;
            m->processStereoSample(&l, &r);
            if (l != 0.0f || r != 0.0f)
                lastSound = i;
        }
        if (c.endsSilent) {
            EXPECT_LT(lastSound, long(c.rate) * 100) << "still sounding at the end";
            EXPECT_TRUE(m->is_resting());
        } else {
            EXPECT_EQ(lastSound, limit - 1);
        }
    }
}

namespace {

// The straightforward reverb core: one buffer and index per filter, stepped
// one filter at a time. The banks must give exactly its bits.
class plain_revmodel {
public:
    plain_revmodel() { set_samplerate(44100.0f); }

    void setmode(float v)
    {
        frozen = v >= 0.5f;
        for (int i = 0; i < 8; ++i)
            for (line* c : {&combL[i], &combR[i]}) {
                c->feedback = frozen ? 1.0f : roomSize * 0.28f + 0.7f;
                c->damping1 = frozen ? 0.0f : revmodel::damping_at_rate(damp * 0.4f, rate);
                c->damping2 = 1.0f - c->damping1;
            }
    }
    void set_room(float size, float damping)
    {
        roomSize = size;
        damp = damping;
        setmode(frozen ? 1.0f : 0.0f);
    }
    void mute()
    {
        if (frozen)
            return;
        for (line* l : all()) {
            std::fill(l->buffer.begin(), l->buffer.end(), 0.0f);
            l->index = 0;
            l->filterStore = 0.0f;
        }
        resting = true;
        quietFrames = 0;
        runFrame = 0;
        runQuiet = true;
    }
    // New lines, cleared; the filter stores stay (a frozen reverb keeps them).
    void set_samplerate(float fs)
    {
        rate = fs;
        const float scale = fs / 44100.0f;
        auto scaled = [scale](int length) { return std::max(1, int(float(length) * scale)); };
        for (int i = 0; i < 8; ++i) {
            combL[i].resize(scaled(revmodel::COMB_TUNING[i]));
            combR[i].resize(scaled(revmodel::COMB_TUNING[i] + 23));
        }
        for (int i = 0; i < 4; ++i) {
            allpassL[i].resize(scaled(revmodel::ALLPASS_TUNING[i]));
            allpassR[i].resize(scaled(revmodel::ALLPASS_TUNING[i] + 23));
        }
        // The banks' runs, and the frames after which a tail fed nothing is
        // looked at: every line written once (the banks' rows, rounded up to
        // whole runs).
        int combRows = 1, allpassRows = 1, shortest = 1 << 30;
        for (int i = 0; i < 8; ++i)
            for (line* c : {&combL[i], &combR[i]}) {
                combRows = std::max(combRows, int(c->buffer.size()));
                shortest = std::min(shortest, int(c->buffer.size()));
            }
        for (int i = 0; i < 4; ++i)
            for (line* a : {&allpassL[i], &allpassR[i]}) {
                allpassRows = std::max(allpassRows, int(a->buffer.size()));
                shortest = std::min(shortest, int(a->buffer.size()));
            }
        constexpr int RUN = reverb_ahead::FRAMES;
        runLength = shortest >= RUN ? RUN : 1;
        settleAfter = (combRows + RUN - 1) / RUN * RUN + (allpassRows + RUN - 1) / RUN * RUN;
        runFrame = 0;
        runQuiet = true;
        mute();
        setmode(frozen ? 1.0f : 0.0f);
    }
    void processStereoSample(float* left, float* right)
    {
        runQuiet = runQuiet && *left == 0.0f;
        const float x = *left * 0.0001f;
        float outL = 0.0f, outR = 0.0f;
        for (int i = 0; i < 8; ++i) {
            outL += combL[i].comb(x);
            outR += combR[i].comb(x);
        }
        for (int i = 0; i < 4; ++i) {
            outL = allpassL[i].allpass(outL);
            outR = allpassR[i].allpass(outR);
        }
        *left = outL * 300.0f;
        *right = outR * 300.0f;
        if (++runFrame == runLength)
            endRun();
    }

private:
    // A run that took only silence: once every line has been written since,
    // a tail that has died down to SETTLED_LEVEL everywhere is emptied.
    void endRun()
    {
        const bool quiet = runQuiet;
        runFrame = 0;
        runQuiet = true;
        // Emptied and fed nothing: a run that leaves it as it was.
        if (quiet && resting)
            return;
        resting = false;
        if (!quiet) {
            quietFrames = 0;
            return;
        }
        quietFrames += runLength;
        if (frozen || quietFrames < settleAfter)
            return;
        quietFrames = 0;
        float loudest = 0.0f;
        for (line* l : all()) {
            loudest = std::max(loudest, std::fabs(l->filterStore));
            for (float v : l->buffer)
                loudest = std::max(loudest, std::fabs(v));
        }
        if (loudest <= revmodel::SETTLED_LEVEL)
            mute();
    }

    struct line {
        std::vector<float> buffer;
        int index = 0;
        float feedback = 0.5f, filterStore = 0.0f, damping1 = 0.0f, damping2 = 1.0f;

        void resize(int n)
        {
            buffer.assign(std::size_t(n), 0.0f);
            index = 0;
        }
        float comb(float x)
        {
            const float out = flush_denormal(buffer[std::size_t(index)]);
            filterStore = flush_denormal(out * damping2 + filterStore * damping1);
            buffer[std::size_t(index)] = x + filterStore * feedback;
            if (++index >= int(buffer.size()))
                index = 0;
            return out;
        }
        float allpass(float x)
        {
            const float out = flush_denormal(buffer[std::size_t(index)]);
            buffer[std::size_t(index)] = x + out * 0.5f;
            if (++index >= int(buffer.size()))
                index = 0;
            return out - x;
        }
    };
    std::vector<line*> all()
    {
        std::vector<line*> v;
        for (line* group : {combL, combR})
            for (int i = 0; i < 8; ++i)
                v.push_back(group + i);
        for (line* group : {allpassL, allpassR})
            for (int i = 0; i < 4; ++i)
                v.push_back(group + i);
        return v;
    }
    bool frozen = false;
    bool resting = false, runQuiet = true;
    int runLength = 1, runFrame = 0, quietFrames = 0, settleAfter = 0;
    float rate = 44100.0f;
    float roomSize = 0.5f, damp = 0.5f;
    line combL[8], combR[8], allpassL[4], allpassR[4];
};

std::uint32_t bits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

enum class input_kind { loud, faint, impulses };

struct BankCase {
    float rate, otherRate;
    input_kind input;
    bool baseline;
};

class ReverbBanks : public ::testing::TestWithParam<BankCase> {
protected:
    void SetUp() override { wasBaseline = std::string(lane_kernel_name()) == "baseline"; }
    void TearDown() override { force_baseline_kernels(wasBaseline); }
    bool wasBaseline = false;
};

}  // namespace

// The vector banks against the plain core, bit for bit, through changes of
// room size and damping a few frames apart, freezing, a mute (ignored while
// frozen, then taken), rate changes while frozen and not, on loud and faint
// noise (faint enough that the denormal flushes bite) and on sparse impulses,
// with the kernels swapped between frames, and from a rest;
// at 1 kHz some lines are shorter than the runs the banks work out ahead.
TEST_P(ReverbBanks, MatchThePlainCoreBitForBit)
{
    const BankCase c = GetParam();
    force_baseline_kernels(c.baseline);
    if (!c.baseline && std::string(lane_kernel_name()) == "baseline")
        GTEST_SKIP() << "no AVX2 here";
    EXPECT_STREQ(revmodel::kernel_name(), lane_kernel_name());

    auto banks = std::make_unique<revmodel>();
    plain_revmodel plain;
    std::mt19937 random(unsigned(c.rate) + unsigned(c.input) * 7u);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    long sample = 0;
    auto run = [&](int frames, const char* step, bool silent = false) {
        for (int i = 0; i < frames; ++i, ++sample) {
            float in = 0.0f;
            switch (silent ? input_kind::impulses : c.input) {
            case input_kind::loud: in = 4.0f * unit(random); break;
            case input_kind::faint: in = (i % 5 == 0 ? 1e-40f : 1e-21f) * unit(random); break;
            case input_kind::impulses: in = !silent && sample % 9973 == 0 ? 1.0f : 0.0f; break;
            }
            float bl = in, br = 0.5f, pl = in, pr = 0.5f;
            banks->processStereoSample(&bl, &br);
            plain.processStereoSample(&pl, &pr);
            ASSERT_EQ(bits(bl), bits(pl)) << step << " frame " << i;
            ASSERT_EQ(bits(br), bits(pr)) << step << " frame " << i;
        }
    };
    auto rate_change = [&](float fs) {
        banks->set_samplerate(fs);
        plain.set_samplerate(fs);
    };
    auto set_room = [&](float size, float damp) {
        banks->setroomsize(size);
        banks->setdamp(damp);
        plain.set_room(size, damp);
    };
    auto set_mode = [&](float mode) {
        banks->setmode(mode);
        plain.setmode(mode);
    };
    const int span = 3 * int(1640.0f * std::max(c.rate, c.otherRate) / 44100.0f);
    rate_change(c.rate);
    run(span, "running");
    // settings a few frames apart, within what the banks work out ahead
    set_room(0.8f, 0.3f);
    run(3, "room changed");
    set_room(0.6f, 0.7f);
    run(2, "room changed again");
    set_room(0.5f, 0.5f);
    run(span, "room as before");
    // the kernels swapped a few frames apart, within and across runs, as the
    // engine may swap them between any two frames
    for (int k = 0; k < 40; ++k) {
        force_baseline_kernels((k & 1) ? c.baseline : !c.baseline);
        run(3 + k % 5, "kernels swapped");
    }
    force_baseline_kernels(c.baseline);
    set_mode(1.0f);
    run(span, "frozen");
    banks->mute();
    plain.mute();
    run(span, "mute while frozen");
    rate_change(c.otherRate);
    run(span, "rate change while frozen");
    set_mode(0.0f);
    run(span, "thawed");
    banks->mute();
    plain.mute();
    run(span, "muted");
    rate_change(c.rate);
    run(2 * span, "rate change");
    // emptied and fed nothing, a setting changed part-way through a run, then
    // sound again
    banks->mute();
    plain.mute();
    run(5, "resting", true);
    set_room(0.7f, 0.4f);
    run(3 * reverb_ahead::FRAMES + 7, "resting, room changed", true);
    run(span, "sounding after a rest");
}

namespace {
std::vector<BankCase> bank_cases()
{
    std::vector<BankCase> cases;
    const float rates[][2] = {{22050.0f, 96000.0f}, {44100.0f, 48000.0f}, {96000.0f, 22050.0f},
                              {192000.0f, 44100.0f}, {4000.0f, 192000.0f}, {1000.0f, 48000.0f}};
    for (const auto& r : rates)
        for (input_kind input : {input_kind::loud, input_kind::faint, input_kind::impulses})
            for (bool baseline : {false, true})
                cases.push_back({r[0], r[1], input, baseline});
    return cases;
}

std::string bank_case_name(const ::testing::TestParamInfo<BankCase>& info)
{
    const char* inputs[] = {"loud", "faint", "impulses"};
    return std::to_string(int(info.param.rate)) + "_" + std::to_string(int(info.param.otherRate)) + "_" +
           inputs[int(info.param.input)] + (info.param.baseline ? "_baseline" : "_avx2");
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(RatesInputsKernels, ReverbBanks, ::testing::ValuesIn(bank_cases()), bank_case_name);
