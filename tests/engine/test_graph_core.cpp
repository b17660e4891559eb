// Voice graph core: ramps, pull evaluation with caching, muted signals,
// feedback loops and multi-output generators, on small hand-built graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "DSP/synth_graph.h"

namespace {

// A test module: counts its callbacks; generate returns selector x scale.
struct probe {
    int generate_calls = 0;
    int set_calls = 0;
    int process_calls = 0;
    float last_cv = 0.0f;
    float scale = 1.0f;
    float process_add = 0.0f;
};

float probe_generate(void* o, int selector)
{
    auto* p = static_cast<probe*>(o);
    ++p->generate_calls;
    return float(selector) * p->scale;
}

void probe_set(void* o, float cv)
{
    auto* p = static_cast<probe*>(o);
    ++p->set_calls;
    p->last_cv = cv;
}

float probe_process(void* o, float x)
{
    auto* p = static_cast<probe*>(o);
    ++p->process_calls;
    return x + p->process_add;
}

// A graph of records without objects of their own (type 12: no callbacks);
// each test installs the callbacks and probe objects it needs.
class GraphCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        rate = 48000;
        g.setAttenuationSpeed(float(rate) / 4000.0f);
    }

    synth_module* record(probe* object, generate_fn gen = nullptr, set_fn set = nullptr,
                         process_fn proc = nullptr)
    {
        synth_module* m = g.createNewSynthModule("test", 12, JACK_NONE, 0);
        g.objects[m->index] = object;
        m->object = object;
        g.generate_cb[m->index] = gen;
        g.set_cb[m->index] = set;
        g.process_cb[m->index] = proc;
        return m;
    }

    // One frame: ramps advance, done flags clear, the signal is pulled.
    float frame(ukt_signal* s)
    {
        g.process_update_list();
        for (int i = 0; i < g.module_count; ++i)
            g.done[i] = 0;
        return g.proc_signal(s);
    }

    int update_list_length() const
    {
        int n = 0;
        for (const ukt_signal* s = g.update_list; s; s = s->next_update)
            ++n;
        return n;
    }

    synth_graph g;
};

TEST_F(GraphCore, NormalRampReachesTargetExactlyIn4000Or4001FramesAtEveryRate)
{
    for (int r : {22050, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(r);
        rate = r;
        g.setAttenuationSpeed(float(double(r) / 4000.0));
        ukt_signal* s = g.createNewSignal(0.0f, 0);
        g.process_update_list();  // the zero-step ramp of a new signal ends at once
        ASSERT_TRUE(s->ramp_done);
        ASSERT_TRUE(s->muted);

        g.setAttenuation(s, 1.0f);
        int frames = 0;
        while (!s->ramp_done && frames < 10000) {
            g.process_update_list();
            ++frames;
            if (frames < 3999) {
                ASSERT_LT(s->value, 1.0f);
            }
        }
        EXPECT_TRUE(frames == 4000 || frames == 4001) << frames;
        EXPECT_EQ(s->value, 1.0f);
        EXPECT_FALSE(s->muted);
        EXPECT_EQ(g.update_list, nullptr);
    }
}

TEST_F(GraphCore, FastSpeedRampTakes40Frames)
{
    ukt_signal* s = g.createNewSignal(1.0f, 0);
    g.process_update_list();
    g.setAttenuationSpeed(float(rate) / 40.0f);
    g.setAttenuation(s, 0.0f);
    int frames = 0;
    while (!s->ramp_done) {
        g.process_update_list();
        ++frames;
    }
    EXPECT_TRUE(frames == 40 || frames == 41) << frames;
    EXPECT_EQ(s->value, 0.0f);
    EXPECT_TRUE(s->muted);
}

TEST_F(GraphCore, RetargetingARunningRampKeepsOneListEntry)
{
    ukt_signal* s = g.createNewSignal(0.0f, 0);
    g.process_update_list();
    g.setAttenuation(s, 1.0f);
    for (int i = 0; i < 100; ++i)
        g.process_update_list();
    g.setAttenuation(s, -1.0f);
    EXPECT_EQ(update_list_length(), 1);
    EXPECT_LT(s->step, 0.0f);
    while (!s->ramp_done)
        g.process_update_list();
    EXPECT_EQ(s->value, -1.0f);
}

TEST_F(GraphCore, TheSameTargetAgainNeverSlowsARamp)
{
    ukt_signal* s = g.createNewSignal(0.0f, 0);
    g.process_update_list();

    // A one-frame jump (an immediate patch load's speed) set again at the
    // normal speed before its frame still lands in that frame.
    g.setAttenuationSpeed(float(rate));
    g.setAttenuation(s, 1.0f);
    g.setAttenuationSpeed(float(rate) / 4000.0f);
    g.setAttenuation(s, 1.0f);
    g.process_update_list();
    EXPECT_EQ(s->value, 1.0f);
    while (!s->ramp_done)
        g.process_update_list();

    // A normal ramp set again half way ends when it would have.
    g.setAttenuation(s, 0.0f);
    int frames = 0;
    while (!s->ramp_done && frames < 10000) {
        if (frames == 2000)
            g.setAttenuation(s, 0.0f);
        g.process_update_list();
        ++frames;
    }
    EXPECT_TRUE(frames == 4000 || frames == 4001) << frames;

    // A faster speed for the same target still takes effect.
    g.setAttenuation(s, 1.0f);
    g.process_update_list();
    g.setAttenuationSpeed(float(rate));
    g.setAttenuation(s, 1.0f);
    g.process_update_list();
    EXPECT_EQ(s->value, 1.0f);
}

// However small the change and whatever the rate, a ramp moves along its
// line for as many frames as its speed gives and ends on its target: a step
// under 1e-6 a frame jumped, and one a few units in the last place of the
// value ended up to a tenth early or late.
TEST_F(GraphCore, RampsOfAnySizeTakeTheirTimeAndEndOnTheirTarget)
{
    struct Case {
        float from, to;
        int sample_rate;
        float speed;  // ramps a second
    };
    const float normal = synth_graph::NORMAL_RAMP_SPEED, fast = synth_graph::FAST_RAMP_SPEED;
    const Case cases[] = {
        {0.0f, 0.001f, 44100, normal},  // 2.5e-7 a frame
        {0.5f, 0.505f, 192000, normal},
        {4.0f, 4.01f, 44100, normal},
        {8.0f, 7.99f, 96000, normal},
        {-0.3f, -0.3001f, 22050, normal},
        {0.0f, 1e-5f, 48000, fast},
        {0.7f, 0.70002f, 192000, fast},
        {0.0f, 1.0f, 48000, normal},  // large steps, summed as always
        {1.0f, 0.0f, 44100, fast},
    };
    const int saved_rate = rate;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.sample_rate << " Hz, speed "
                                        << c.speed);
        rate = c.sample_rate;
        ukt_signal* s = g.createNewSignal(c.from, 0);
        g.process_update_list();
        ASSERT_TRUE(s->ramp_done);
        g.setAttenuationSpeed(c.speed);
        g.setAttenuation(s, c.to);
        const double length = double(c.sample_rate) / double(c.speed);
        const double distance = double(c.to) - double(c.from);
        const double slack = 2.0 * std::fabs(distance) / length + 4.0 * std::max(std::fabs(c.from), std::fabs(c.to)) *
                                                                      double(std::numeric_limits<float>::epsilon());
        int frames = 0;
        double worst = 0.0;
        while (!s->ramp_done && frames < 4 * int(length) + 10) {
            g.process_update_list();
            ++frames;
            const double line = c.from + distance * std::min(1.0, frames / length);
            worst = std::max(worst, std::fabs(double(s->value) - line));
        }
        EXPECT_NEAR(frames, length, 1.5);  // a summed ramp may land, then leave a frame later
        EXPECT_LE(worst, slack) << "off the line";
        EXPECT_EQ(s->value, c.to);
    }
    rate = saved_rate;
}

TEST_F(GraphCore, RemoveFromUpdateListReturnsTheFollowingSignal)
{
    ukt_signal* a = g.createNewSignal(0.0f, 0);
    ukt_signal* b = g.createNewSignal(0.0f, 0);
    ukt_signal* c = g.createNewSignal(0.0f, 0);  // list: c, b, a
    EXPECT_EQ(update_list_length(), 3);
    EXPECT_EQ(g.remove_from_update_list(b), a);
    EXPECT_EQ(update_list_length(), 2);
    EXPECT_TRUE(b->ramp_done);
    EXPECT_EQ(g.update_list, c);
}

TEST_F(GraphCore, MutedSignalNeverEvaluatesItsSource)
{
    probe gen, proc;
    synth_module* source = record(&gen, probe_generate, nullptr, nullptr);
    synth_module* middle = record(&proc, nullptr, probe_set, probe_process);
    synth_module* out = record(nullptr);
    g.connect_audio_modules(source, middle, JACK_NONE, 1.0f, 3, true);
    g.connect_cv_modules(source, middle, JACK_NONE, 1.0f, 2, true);
    ukt_signal* muted = g.connect_audio_modules(middle, out, JACK_NONE, 0.0f, 0, true);
    ukt_signal* pull = g.createNewSignal(1.0f, 0);
    pull->source = out;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(frame(pull), 0.0f);
    EXPECT_EQ(gen.generate_calls, 0);
    EXPECT_EQ(proc.process_calls, 0);
    EXPECT_EQ(proc.set_calls, 0);

    // Unmuting brings the chain back: generator 3 V audio, 2 V CV.
    g.setAttenuationSpeed(float(rate) / 40.0f);
    g.setAttenuation(muted, 1.0f);
    float v = 0.0f;
    for (int i = 0; i < 50; ++i)
        v = frame(pull);
    EXPECT_FLOAT_EQ(v, 3.0f);
    EXPECT_EQ(proc.last_cv, 2.0f);
}

TEST_F(GraphCore, EachRecordRunsOncePerFrameHoweverManySignalsReadIt)
{
    probe gen, proc;
    synth_module* source = record(&gen, probe_generate);
    synth_module* shared = record(&proc, nullptr, nullptr, probe_process);
    synth_module* out = record(nullptr);
    g.connect_audio_modules(source, shared, JACK_NONE, 1.0f, 1, true);
    for (int k = 0; k < 4; ++k)
        g.connect_audio_modules(shared, out, JACK_NONE, 0.5f, 0, true);
    ukt_signal* pull = g.createNewSignal(1.0f, 0);
    pull->source = out;

    EXPECT_FLOAT_EQ(frame(pull), 2.0f);  // 4 x 0.5 x 1 V
    EXPECT_EQ(proc.process_calls, 1);
    EXPECT_FLOAT_EQ(frame(pull), 2.0f);
    EXPECT_EQ(proc.process_calls, 2);
}

TEST_F(GraphCore, SameGeneratorGivesEachSelectorItsOwnOutputInOneFrame)
{
    probe gen;
    gen.scale = 1.5f;
    synth_module* source = record(&gen, probe_generate);
    synth_module* out = record(nullptr);
    ukt_signal* one = g.connect_audio_modules(source, out, JACK_NONE, 1.0f, 1, true);
    ukt_signal* four = g.connect_audio_modules(source, out, JACK_NONE, 1.0f, 4, true);
    g.process_update_list();
    EXPECT_FLOAT_EQ(g.proc_signal(one), 1.5f);
    EXPECT_FLOAT_EQ(g.proc_signal(four), 6.0f);
    ukt_signal* pull = g.createNewSignal(1.0f, 0);
    pull->source = out;
    EXPECT_FLOAT_EQ(frame(pull), 7.5f);
}

TEST_F(GraphCore, FeedbackLoopReadsThePreviousFrameAndCompletes)
{
    // A: process adds 1 to its audio sum; its second input is its own
    // output at half gain. y[n] = 1 + 0.5 y[n-1].
    probe a_obj;
    a_obj.process_add = 1.0f;
    synth_module* a = record(&a_obj, nullptr, nullptr, probe_process);
    g.connect_audio_modules(a, a, JACK_NONE, 0.5f, 0, true);
    ukt_signal* pull = g.createNewSignal(1.0f, 0);
    pull->source = a;

    float expected = 0.0f;
    for (int n = 0; n < 20; ++n) {
        expected = 1.0f + 0.5f * expected;
        EXPECT_FLOAT_EQ(frame(pull), expected) << "frame " << n;
    }
    EXPECT_EQ(a_obj.process_calls, 20);
    EXPECT_EQ(g.in_progress[a->index], 0);
}

TEST_F(GraphCore, SetCallbackRunsOnlyWhenTheCvSumChanges)
{
    probe gen, target;
    synth_module* source = record(&gen, probe_generate);
    synth_module* dest = record(&target, probe_generate, probe_set);
    ukt_signal* cv = g.connect_cv_modules(source, dest, JACK_NONE, 1.0f, 2, true);
    ukt_signal* pull = g.createNewSignal(1.0f, 0);
    pull->source = dest;

    for (int i = 0; i < 5; ++i)
        frame(pull);
    EXPECT_EQ(target.set_calls, 1);
    EXPECT_EQ(target.last_cv, 2.0f);

    g.setAttenuationSpeed(float(rate) / 40.0f);
    g.setAttenuation(cv, 0.5f);
    for (int i = 0; i < 100; ++i)
        frame(pull);
    EXPECT_NEAR(target.last_cv, 1.0f, 2e-6f);  // changes under 1e-6 are not passed on
    const int after_ramp = target.set_calls;
    EXPECT_GT(after_ramp, 30);
    for (int i = 0; i < 5; ++i)
        frame(pull);
    EXPECT_EQ(target.set_calls, after_ramp);
}

TEST_F(GraphCore, GeneratorWithCvInputsSeesLastFramesSetOnFirstPull)
{
    // The generate callback runs before the CV sum is formed and set, so
    // the first pull of a frame reflects the previous frame's set call.
    struct follower {
        float cv = 0.0f;
    } f;
    synth_module* source = record(nullptr, [](void*, int) { return 4.0f; });
    synth_module* gen = record(nullptr, [](void* o, int) { return static_cast<follower*>(o)->cv; },
                               [](void* o, float cv) { static_cast<follower*>(o)->cv = cv; });
    g.objects[gen->index] = &f;
    g.connect_cv_modules(source, gen, JACK_NONE, 1.0f, 0, true);
    ukt_signal* pull = g.createNewSignal(1.0f, 0);
    pull->source = gen;
    EXPECT_EQ(frame(pull), 0.0f);
    EXPECT_EQ(g.proc_signal(pull), 4.0f);  // later pull in the same frame
    EXPECT_EQ(frame(pull), 4.0f);
}

TEST_F(GraphCore, UnbuiltVoiceAcceptsCordsAndFramesHarmlessly)
{
    EXPECT_EQ(g.hookup(fourcc("pl58"), fourcc("pl18")), 0);
    EXPECT_EQ(g.hookup(fourcc("pl69"), 0), 0);
    g.clearglobals();
    g.step_oscillators();
    g.proc_signal_setrate(nullptr, 44100);
    EXPECT_EQ(rate, 44100);
}

TEST_F(GraphCore, LookupsReturnNullForUnknownJacks)
{
    synth_module* m = record(nullptr);
    ukt_signal* s1 = g.connect_audio_modules(m, m, fourcc("pl18"), 0.0f, 0, true);
    ukt_signal* s2 = g.connect_audio_modules(m, m, fourcc("pl18"), 0.0f, 0, true);
    g.add_unconnected_socket(fourcc("pl65"), 0, m);
    EXPECT_EQ(g.find_signal_by_id(g.signals, fourcc("pl18")), s2);  // newest first
    EXPECT_EQ(g.find_signal_by_id(s2->next_signal, fourcc("pl18")), s1);
    EXPECT_EQ(g.find_signal_by_id(g.signals, fourcc("pl73")), nullptr);
    EXPECT_NE(g.find_unconnected_socket(fourcc("pl65")), nullptr);
    EXPECT_EQ(g.find_unconnected_socket(fourcc("noco")), nullptr);
}

}  // namespace
