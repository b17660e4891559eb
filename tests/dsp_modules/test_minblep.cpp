#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DSP/minblep.h"

namespace {

const MinBlepTable& table() { return shared_minblep_table(); }

struct Figure {
    const char* what;
    int point;
    double specified;  // the figure of the original table
    double tolerance;  // how far our generated table may lie from it
};

}  // namespace

TEST(MinBlepTable, HeaderAndSizeOfTheBuiltInText)
{
    const char header[] = "0.9 % corner\n 64.0 % oversampling\n 22.0 % nzc\n 3091.0 % size\n";
    EXPECT_EQ(std::strncmp(mbdfl, header, sizeof header - 1), 0);
    const MinBlepTable& t = table();
    EXPECT_EQ(t.getSize(), 3091);
    EXPECT_FLOAT_EQ(t.getCorner(), 0.9f);
    EXPECT_FLOAT_EQ(t.getOversampling(), 64.0f);
    EXPECT_FLOAT_EQ(t.getNzc(), 22.0f);
    EXPECT_FLOAT_EQ(t.get2Nzc(), 44.0f);
    // 4 header lines + one value per line
    int lines = 0;
    for (const char* p = mbdfl; *p; ++p)
        lines += *p == '\n';
    EXPECT_EQ(lines, 3095);
}

// The step's shape against the figures of the original table. Where the
// generated table differs the tolerance says by how much (reported).
TEST(MinBlepTable, ShapeFollowsTheOriginalFigures)
{
    const MinBlepTable& t = table();
    const Figure figures[] = {
        {"start", 0, 0.00110875, 0.0011},  // ours 0.00007: the impulse starts softer
        {"one sample", 64, 0.1438, 0.02},
        {"two samples", 128, 0.7716, 0.02},  // ours 0.7561
        {"trough", 256, 0.9172, 0.01},  // ours 0.9194
        {"second peak", 320, 1.0026, 0.01},  // ours 1.0057
        {"retirement", 1408, 1.0016, 0.002},  // ours 1.0000: the step is complete
        {"end", 3090, 1.00000064, 1e-5},
    };
    for (const Figure& f : figures)
        EXPECT_NEAR(t.value(f.point), f.specified, f.tolerance) << f.what << " at point " << f.point;

    int firstOne = -1, peak = 0;
    for (int i = 0; i < int(t.getSize()); ++i) {
        if (firstOne < 0 && t.value(i) >= 1.0f)
            firstOne = i;
        if (t.value(i) > t.value(peak))
            peak = i;
    }
    EXPECT_NEAR(firstOne, 150, 1);  // ours 151
    EXPECT_NEAR(peak, 189, 1);
    EXPECT_NEAR(t.value(peak), 1.19760, 0.006);  // ours 1.1920
    for (int i = 1; i < 150; ++i)
        EXPECT_GE(t.value(i), t.value(i - 1)) << "the rise is monotonic, point " << i;
}

TEST(MinBlepTable, SawCorrectionIsTheTableSumOverTheLivePoints)
{
    const MinBlepTable& t = table();
    double sum = 0.0;
    for (int i = 0; i < 1408; ++i)
        sum += 1.0 - t.value(i);
    EXPECT_NEAR(t.getSawDcCorrection(), sum / 64.0, 1e-5);
    EXPECT_NEAR(t.getSawDcCorrection(), 1.46, 0.06);  // ours 1.498
}

TEST(MinBlepTable, LookupInterpolatesAndNeverLeavesTheTable)
{
    const MinBlepTable& t = table();
    EXPECT_FLOAT_EQ(t[64.0f], t.value(64));
    EXPECT_NEAR(t[64.5f], 0.5f * (t.value(64) + t.value(65)), 1e-6f);
    const float last = t.value(3090);
    const float beyond[] = {3090.0f, 3090.5f, 5000.0f, 1e9f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float x : beyond)
        EXPECT_EQ(t[x], last) << x;
    EXPECT_EQ(t[-3.0f], t.value(0));
}

TEST(MinBlepTable, BuiltOnceWhenManyThreadsAskAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<const MinBlepTable*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[std::size_t(i)] = &shared_minblep_table(); });
    for (auto& th : threads)
        th.join();
    for (const MinBlepTable* p : seen)
        EXPECT_EQ(p, mbtable);
}

// ---- generators on a phasor ----

namespace {

struct SawRig {
    Phasor phasor{44100.0f};
    MinBlepSaw saw{phasor, shared_minblep_table()};
    explicit SawRig(float hz) { phasor.setFrequency(hz); }
    float step()
    {
        phasor.update();
        return saw.generate();
    }
};

struct PulseRig {
    Phasor phasor{44100.0f};
    MinBlepPulse pulse{phasor, shared_minblep_table()};
    explicit PulseRig(float hz)
    {
        phasor.setFrequency(hz);
        pulse.setFrequency(hz);
    }
    float step()
    {
        phasor.update();
        return pulse.generate();
    }
};

}  // namespace

TEST(MinBlepSaw, MeanIsOneHalfAcrossFrequencies)
{
    for (float hz : {100.0f, 1000.0f, 5000.0f}) {
        SawRig r(hz);
        for (int i = 0; i < 4410; ++i)
            r.step();
        const int n = 44100;  // whole cycles for each frequency
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += r.step();
        EXPECT_NEAR(sum / n, 0.5, 0.002) << hz << " Hz";
    }
}

TEST(MinBlepSaw, WrapInsertsAStepAtTheSubSampleOffset)
{
    Phasor p(44100.0f);
    MinBlepSaw saw(p, shared_minblep_table());  // at frequency 0: no step
    ASSERT_EQ(saw.pendingSteps(), 0);
    p.setFrequency(4410.0f);  // nf 0.1
    p.setPhase(0.03f);                  // next update lands on 0.03 and wraps
    p.update();
    ASSERT_TRUE(p.isWrapped());
    const float out = saw.generate();
    ASSERT_EQ(saw.pendingSteps(), 1);
    // offset 0.3 samples = 19.2 points: output = phase + (1 - T[19.2]) - correction x nf
    const MinBlepTable& t = shared_minblep_table();
    EXPECT_NEAR(out, 0.03f + (1.0f - t[19.2f]) - t.getSawDcCorrection() * 0.1f, 1e-5f);
}

TEST(MinBlepSaw, StepsUpToFortyFourSamplesOldAreAccepted)
{
    struct Case {
        float phase;  // phase x 64 is the offset in samples at nf = 1/64
        int steps;
    } cases[] = {{0.6875f, 1}, {0.68751563f, 0}, {0.1f, 1}};
    for (const Case& c : cases) {
        Phasor p(64.0f);
        MinBlepSaw saw(p, shared_minblep_table());
        p.setFrequency(1.0f);
        p.setPhase(c.phase + 1.0f / 64.0f);  // the phasor now stands at c.phase
        ASSERT_EQ(p.getPhase(), c.phase);
        saw.setPhase(0.0f);
        EXPECT_EQ(saw.pendingSteps(), c.steps) << "offset " << c.phase * 64.0f;
    }
}

TEST(MinBlepSaw, SetPhaseAtZeroFrequencyInsertsNothing)
{
    Phasor p(44100.0f);
    MinBlepSaw saw(p, shared_minblep_table());
    saw.setPhase(0.0f);
    EXPECT_EQ(saw.pendingSteps(), 0);
}

TEST(MinBlepSaw, RingNeverOverflowsUnderRepeatedRealignment)
{
    Phasor p(44100.0f);
    p.setFrequency(15000.0f);
    MinBlepSaw saw(p, shared_minblep_table());
    for (int i = 0; i < 1000; ++i)
        saw.setPhase(0.0f);  // a step each time, nothing retires without generate
    EXPECT_LE(saw.pendingSteps(), MinBlepSaw::MAX_STEPS);
    for (int i = 0; i < 100; ++i) {
        p.update();
        EXPECT_TRUE(std::isfinite(saw.generate()));
    }
    EXPECT_LT(saw.pendingSteps(), 30);
}

// Realigning the phase can add a step older than those pending before it;
// it retires with the first one older than itself, and the steps after it
// go on in order. Nothing below wraps or crosses an edge.
namespace {
struct RealignRig {
    Phasor p{64.0f};  // at 1 Hz nf = 1/64: offsets in samples are phase x 64
    float stand_at(float phase)  // the phase the phasor then stands at
    {
        p.setPhase(phase + 1.0f / 64.0f);
        return p.getPhase();
    }
    float position_at(float offset) const { return offset * p.getInvNormFreq() * MINBLEP_POINTS_PER_SAMPLE; }
};
}  // namespace

TEST(MinBlepSaw, AnOldStepRetiresWithTheOneAheadOfIt)
{
    RealignRig r;
    MinBlepSaw saw(r.p, shared_minblep_table());  // at frequency 0: no step
    r.p.setFrequency(1.0f);
    float young = 0.0f;
    for (float ph : {0.1f, 0.6875f, 0.05f}) {  // about 6.4, 44 and 3.2 samples old
        young = r.position_at(r.stand_at(ph));
        saw.setPhase(0.0f);
    }
    ASSERT_EQ(saw.pendingSteps(), 3);
    const float correction = table().getSawDcCorrection() * r.p.getNormFreq();
    for (int n = 0; n < 16; ++n) {  // the first step reaches its last point
        r.p.update();
        saw.generate();
        young += MINBLEP_POINTS_PER_SAMPLE;
    }
    ASSERT_EQ(saw.pendingSteps(), 3);
    r.p.update();
    const float out = saw.generate();
    EXPECT_EQ(saw.pendingSteps(), 1);
    EXPECT_EQ(out, r.p.getPhase() + (1.0f - table()[young]) - correction);
}

TEST(MinBlepPulse, OldStepsRetireTogetherAndTheRestKeepTheirSizes)
{
    RealignRig r;
    MinBlepPulse pulse(r.p, shared_minblep_table());
    r.p.setFrequency(1.0f);
    // Steps (age in samples, size): (6.4, -1); (35.2, -1) and (3.2, +1) past
    // the width of 0.5; (1.28, -1).
    float rise = 0.0f, fall = 0.0f;
    for (float ph : {0.1f, 0.55f, 0.02f}) {
        const float at = r.stand_at(ph);
        if (at > pulse.getWidth())
            rise = r.position_at(at - pulse.getWidth());
        fall = r.position_at(at);
        pulse.setPhase(0.0f);
    }
    ASSERT_EQ(pulse.pendingSteps(), 4);
    for (int n = 0; n < 16; ++n) {
        r.p.update();
        pulse.generate();
        rise += MINBLEP_POINTS_PER_SAMPLE;
        fall += MINBLEP_POINTS_PER_SAMPLE;
    }
    ASSERT_EQ(pulse.pendingSteps(), 4);
    r.p.update();
    const float out = pulse.generate();
    EXPECT_EQ(pulse.pendingSteps(), 2);
    EXPECT_EQ(pulse.getLevel(), 1.0f);
    EXPECT_EQ(out, 1.0f + 1.0f * (1.0f - table()[rise]) + -1.0f * (1.0f - table()[fall]));
}

TEST(MinBlepPulse, EffectiveWidthLimits)
{
    struct Case {
        float width, nf, effective;
    } cases[] = {
        {0.5f, 0.6f, 0.6f},   // the lower limit wins
        {0.99f, 0.05f, 0.95f},
        {0.5f, 0.01f, 0.5f},
        {0.02f, 0.05f, 0.05f},
    };
    for (const Case& c : cases) {
        Phasor p(1.0f);
        p.setFrequency(c.nf);
        MinBlepPulse pulse(p, shared_minblep_table());
        pulse.setWidth(c.width);
        EXPECT_NEAR(pulse.getEffectiveWidth(), c.effective, 1e-6f) << c.width << " at nf " << c.nf;
    }
}

TEST(MinBlepPulse, DutyCycleFollowsTheWidth)
{
    for (float w : {0.11f, 0.25f, 0.5f, 0.8f, 0.99f}) {
        PulseRig r(441.0f);
        r.pulse.setWidth(w);
        for (int i = 0; i < 1000; ++i)
            r.step();
        double sum = 0.0;
        for (int i = 0; i < 44100; ++i)
            sum += r.step();
        EXPECT_NEAR(sum / 44100.0, w, 0.003) << "width " << w;
    }
}

TEST(MinBlepPulse, WidthRaisedAboveThePhaseWhileLowGoesHighAtOnce)
{
    PulseRig r(441.0f);  // 100 samples a cycle
    r.pulse.setWidth(0.2f);
    for (int i = 0; i < 150; ++i)  // into the second cycle, past its fall (phase 0.5)
        r.step();
    ASSERT_EQ(r.pulse.getLevel(), 0.0f);
    r.pulse.setWidth(0.9f);
    r.step();
    EXPECT_EQ(r.pulse.getLevel(), 1.0f);
    // the next samples stay high until the new width
    for (int i = 0; i < 30; ++i) {
        r.step();
        EXPECT_EQ(r.pulse.getLevel(), 1.0f);
    }
}

TEST(MinBlepTri, NaiveTriangleCorners)
{
    struct Case {
        float phase, value;
    } cases[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {0.5f, -1.0f}, {0.75f, 0.0f}, {0.125f, 0.5f}, {0.875f, 0.5f}};
    for (const Case& c : cases)
        EXPECT_NEAR(MinBlepTri::triangle_from_phase(c.phase), c.value, 1e-6f) << c.phase;
}

namespace {

// A pulse whose width moves every sample, set after each read as the voice
// graph sets it, against the same steps placed where the phase and the width
// (each a straight line between samples) cross: the rise at each wrap, the
// fall where the phase overtakes the width. Returns the largest difference
// once the steps of the first two cycles have died away.
double largest_error_against_exact_edges(double sampleRate, double hz, double (*width)(double t, double hz))
{
    const MinBlepTable& t = table();
    Phasor phasor{float(sampleRate)};
    MinBlepPulse pulse(phasor, shared_minblep_table());
    phasor.setFrequency(float(hz));
    pulse.setFrequency(float(hz));
    pulse.setWidth(float(width(0.0, hz)));
    const int frames = int(sampleRate / 2.0);
    std::vector<float> out(static_cast<std::size_t>(frames)), phase(out.size()), seen(out.size());
    std::vector<bool> wrapped(out.size());
    for (int n = 0; n < frames; ++n) {
        phasor.update();
        phase[std::size_t(n)] = phasor.getPhase();
        seen[std::size_t(n)] = pulse.getEffectiveWidth();
        wrapped[std::size_t(n)] = phasor.isWrapped();
        out[std::size_t(n)] = pulse.generate();
        pulse.setWidth(float(width(double(n + 1) / sampleRate, hz)));
    }

    struct Edge {
        double at, size;  // size: old level - new level
    };
    std::vector<Edge> edges;
    const double nf = phasor.getNormFreq();
    bool high = true;
    for (int n = 1; n < frames; ++n) {
        const double now = double(phase[std::size_t(n)]) - seen[std::size_t(n)];
        const double before = double(phase[std::size_t(n) - 1]) - seen[std::size_t(n) - 1];
        if (wrapped[std::size_t(n)]) {
            edges.push_back({n - phase[std::size_t(n)] / nf, -1.0});
            high = true;
        } else if (high && before < 0.0 && now >= 0.0) {
            edges.push_back({n - now / (now - before), 1.0});
            high = false;
        }
    }
    std::vector<double> expected(out.size());
    std::size_t next = 0;
    double level = 1.0;
    for (int n = 0; n < frames; ++n) {
        for (; next < edges.size() && edges[next].at <= n; ++next)
            level -= edges[next].size;
        expected[std::size_t(n)] = level;
    }
    for (const Edge& e : edges)
        for (int n = int(std::ceil(e.at)), k = 0; n < frames && k < 22; ++n, ++k)
            expected[std::size_t(n)] += e.size * (1.0 - t[float((n - e.at) * MINBLEP_POINTS_PER_SAMPLE)]);

    double worst = 0.0;
    for (int n = int(2.0 * sampleRate / hz) + 23; n < frames; ++n)
        worst = std::max(worst, std::fabs(out[std::size_t(n)] - expected[std::size_t(n)]));
    return worst;
}

}  // namespace

// The fall is where the phase meets the width, however the width moves:
// slow ramps, an LFO, another oscillator and a width that drops at once,
// at low and middle pitches and an eighth of the sample rate. A step placed
// as if the width stood still lands up to a sample or more off (or, after a
// drop, not at all); a misplaced step shows here as a difference of 0.1 or
// more, a lost or doubled one as 1.
TEST(MinBlepPulse, FallingEdgeLandsWhereThePhaseMeetsAMovingWidth)
{
    constexpr double PI = 3.14159265358979323846;
    const struct Modulation {
        const char* name;
        double (*width)(double t, double hz);
    } modulations[] = {
        {"ramp", [](double t, double) { return 0.15 + 1.6 * (t < 0.5 ? t : 1.0 - t); }},
        {"lfo", [](double t, double) { return 0.5 + 0.35 * std::sin(2.0 * PI * 6.0 * t); }},
        {"vco", [](double t, double hz) { return 0.5 + 0.3 * std::sin(2.0 * PI * 0.377 * hz * t); }},
        // Rises slowly, drops from 0.8 to 0.2 seven times a second.
        {"drop", [](double t, double) { return 0.2 + 0.6 * (7.0 * t - std::floor(7.0 * t)); }},
    };
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double hz : {30.0, 440.0, rate / 8.0})
            for (const Modulation& m : modulations)
                EXPECT_LT(largest_error_against_exact_edges(rate, hz, m.width), 1e-3)
                    << m.name << " at " << hz << " Hz, " << rate << " Hz";
}
