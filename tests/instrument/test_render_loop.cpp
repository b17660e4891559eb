#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "DSP/internal_clock.h"
#include "DSP/lfo.h"
#include "DSP/rate.h"
#include "DSP/simple_modules.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"
#include "tests/signal_edges.h"

namespace {

class RenderLoop : public InstrumentTest {
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        render(4096);  // let the patch's ramps settle
    }
};

std::vector<uint8_t> dumpMapping(int note, int semitone)
{
    std::vector<uint8_t> d(kBulkTuningDumpSize, 0x7F);
    d[0] = 0xF0; d[1] = 0x7E; d[2] = 0; d[3] = 0x08; d[4] = 0x01; d[5] = 0;
    d[22 + 3 * note] = uint8_t(semitone);
    d[23 + 3 * note] = 0;
    d[24 + 3 * note] = 0;
    d[407] = 0xF7;
    return d;
}

}  // namespace

TEST_F(RenderLoop, Note69SoundsAt440HzAndATuningDumpRetunesIt)
{
    noteOn(69);
    Stereo out = render(44100);
    std::vector<float> steady(out.left.begin() + 4410, out.left.begin() + 4410 + 11025);
    EXPECT_NEAR(dominantHz(steady, 44100), 440.0, 0.5);
    EXPECT_GT(rms(steady), 0.05);
    EXPECT_LT(peak(out.left), 1.5);
    noteOff(69);
    render(4410);

    auto dump = dumpMapping(69, 57);  // note 69 now sounds as note 57
    ASSERT_TRUE(instrument->handleBulkTuningDump(dump.data(), dump.size()));
    noteOn(69);
    out = render(22050);
    steady.assign(out.left.begin() + 4410, out.left.end());
    EXPECT_NEAR(dominantHz(steady, 44100), 220.0, 0.5);
}

TEST_F(RenderLoop, ANoteAtOffsetKIsSilentBeforeK)
{
    noteOn(60, 100, 100);
    Stereo out = render(512);
    EXPECT_LT(peak(out.left, 0, 100), 1e-6);
    EXPECT_GT(peak(out.left, 100, 512), 1e-3);
}

TEST_F(RenderLoop, OffsetsPastTheBlockActAtItsLastFrame)
{
    noteOn(60, 100, 5000);
    noteOn(62, 100, -20);
    render(512);
    EXPECT_EQ(instrument->notes().noteIsOn[60], 1);
    EXPECT_EQ(instrument->notes().noteIsOn[62], 1);
}

TEST_F(RenderLoop, BypassFadesToSilenceAndStillDrainsTheQueue)
{
    noteOn(60);
    render(2048);
    instrument->setParameter(1, 0.0f);
    Stereo fading = render(2048);
    EXPECT_GT(peak(fading.left, 0, 8), 0.0) << "the sound fades, it is not cut";
    // Silent once the few milliseconds' fade is over.
    EXPECT_EQ(peak(fading.left, 441), 0.0);
    EXPECT_EQ(peak(fading.right, 441), 0.0);
    noteOff(60);
    noteOn(64);
    Stereo out = render(2048);
    EXPECT_EQ(peak(out.left), 0.0);
    EXPECT_EQ(peak(out.right), 0.0);
    EXPECT_EQ(instrument->getMeterVal(kLeftLevel), 0.0f);
    EXPECT_EQ(instrument->getMeterVal(kRightLevel), 0.0f);
    // The keyboard followed the messages that arrived while silent.
    EXPECT_EQ(instrument->notes().noteIsOn[60], 0);
    EXPECT_EQ(instrument->notes().noteIsOn[64], 1);
}

namespace {

// The largest sample-to-sample step of x[from, to).
float largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = from + 1; i < to; ++i)
        largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
    return largest;
}

}  // namespace

// The power switch turned off and on under a held note, in both builds: no
// frame steps further than the note's own waveform does.
TEST_F(RenderLoop, ThePowerSwitchDoesNotClick)
{
    struct Case {
        const char* name;
        bool audioUnit;
        float from, to;  // Master Bypass's host values: 0 is off
    };
    const Case cases[] = {
        {"VST, off", false, 1.0f, 0.0f},
        {"VST, on", false, 0.0f, 1.0f},
        {"Audio Unit, off", true, 1.0f, 0.0f},
        {"Audio Unit, on", true, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBuild(c.audioUnit);
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        noteOn(60);
        Stereo held = render(16384, 256);
        const float steady = largestStep(held.left, 8192, 16384);
        ASSERT_GT(steady, 0.0f);
        instrument->setParameter(1, c.from);
        render(4096, 256);
        // An odd block: the switch lands within the host's buffer boundaries.
        render(100, 100);
        Stereo before = render(1, 1);
        instrument->setParameter(1, c.to);
        Stereo after = render(4096, 256);
        after.left.insert(after.left.begin(), before.left.back());
        after.right.insert(after.right.begin(), before.right.back());
        EXPECT_LT(largestStep(after.left, 0, after.left.size()), steady * 1.5f);
        EXPECT_LT(largestStep(after.right, 0, after.right.size()), steady * 1.5f);
        if (c.to == 0.0f)
            EXPECT_EQ(peak(after.left, 1 + 441), 0.0);
        else
            EXPECT_GT(peak(after.left, 1 + 441), steady);
    }
}

TEST_F(RenderLoop, MetersFollowTheOutputAndTheMidiLightGoesOut)
{
    noteOn(60);
    render(512);
    EXPECT_GT(instrument->getMeterVal(kLeftLevel), 0.0f);
    EXPECT_EQ(instrument->getMeterVal(kRenderFrames), 512.0f);
    EXPECT_EQ(instrument->getMeterVal(kMidiLed), 1.0f);
    instrument->queueMidiEvent(0, 0xB3, 7, 100);
    render(256, 256);
    EXPECT_EQ(instrument->getMeterVal(kLastMidiController), float(0x307));
    EXPECT_EQ(instrument->getMeterVal(kRenderFrames), 256.0f);
    instrument->queueMidiEvent(0, 0xE3, 0, 64);
    render(64, 64);
    EXPECT_EQ(instrument->getMeterVal(kLastMidiController), float(0xE300));
    // The light stays on for 20 calls after the message; every call counts,
    // one of 0 frames too, which writes no sample and reports 0 frames.
    struct Call {
        int frames;
        float light;
        float lastController;
    };
    const Call calls[] = {
        {64, 1.0f, float(0xE300)},  // the 18th call after the message
        {0, 1.0f, float(0xE300)},   // the 19th has no frames
        {64, 0.0f, 0.0f},           // the 20th puts the light out
    };
    render(17 * 64, 64);
    for (const Call& c : calls) {
        std::vector<float> left(64, 7.0f), right(64, 7.0f);
        float* outputs[2] = {left.data(), right.data()};
        instrument->process(nullptr, outputs, c.frames);
        EXPECT_EQ(instrument->getMeterVal(kMidiLed), c.light) << c.frames;
        EXPECT_EQ(instrument->getMeterVal(kLastMidiController), c.lastController) << c.frames;
        EXPECT_EQ(instrument->getMeterVal(kRenderFrames), float(c.frames));
        if (c.frames == 0) {
            EXPECT_EQ(left, std::vector<float>(64, 7.0f));
            EXPECT_EQ(right, std::vector<float>(64, 7.0f));
        }
    }
}

TEST_F(RenderLoop, MetersAreTheSumsOfSquaresUnderTheirDecayingPeaks)
{
    noteOn(60);
    render(16384);  // past any fade
    // Long and short calls: a short one's sum stays under the last peak,
    // which decays frame by frame.
    for (int frames : {512, 37, 1, 512}) {
        const float before[2] = {instrument->getMeterVal(kLeftLevel), instrument->getMeterVal(kRightLevel)};
        const Stereo out = render(frames, frames);
        for (int c = 0; c < 2; ++c) {
            float sum = 0.0f, level = before[c];
            for (float s : c == 0 ? out.left : out.right) {
                sum += s * s;
                level = flush_denormal(level) * 0.9999f;
                if (std::fabs(sum) > level)
                    level = std::fabs(sum);
            }
            EXPECT_EQ(level, instrument->getMeterVal(c == 0 ? kLeftLevel : kRightLevel))
                << frames << " frames, channel " << c;
        }
    }
}

TEST_F(RenderLoop, DirectCurrentIsRemoved)
{
    instrument->setParameter(160, 0.054f);  // audio input 1 into the left direct input
    std::vector<float> ones(512, 1.0f), left(512), right(512);
    float* inputs[2] = {ones.data(), nullptr};
    float* outputs[2] = {left.data(), right.data()};
    instrument->process(inputs, outputs, 512);
    float first = left[10];
    for (int call = 0; call < 400; ++call)
        instrument->process(inputs, outputs, 512);
    EXPECT_GT(first, 0.1f);
    EXPECT_LT(std::fabs(left[511]), 1e-3f);
}

// A host may give one buffer for an input and an output: each frame reads its
// input before writing over it, and the input keeps its last sample after
// the call (not the output written there).
TEST_F(RenderLoop, AnInputSharingAnOutputsBufferIsReadBeforeItIsWritten)
{
    instrument->setParameter(160, 0.054f);  // audio input 1 into the left direct input
    std::vector<float> ramp(512), shared(512), left(512), right(512), none(512);
    for (int i = 0; i < 512; ++i)
        ramp[i] = 0.25f + float(i) / 1024.0f;
    float* apartIn[2] = {ramp.data(), none.data()};
    float* apartOut[2] = {left.data(), right.data()};
    auto twin = std::make_unique<Sorvelin_Instrument>(44100.0f);
    loadCleanPatch(*twin, readFixture("tone.qyx"));
    float* silent[2] = {none.data(), none.data()};
    for (int call = 0; call < 8; ++call)
        twin->process(silent, apartOut, 512);
    twin->setParameter(160, 0.054f);
    twin->process(apartIn, apartOut, 512);

    shared = ramp;
    float* sharedIn[2] = {shared.data(), none.data()};
    float* sharedOut[2] = {shared.data(), right.data()};
    instrument->process(sharedIn, sharedOut, 512);
    EXPECT_EQ(shared, left);
    EXPECT_EQ(shared_audio_in(instrument->voiceGraph(0), 1)->sample, ramp[511]);
}

TEST_F(RenderLoop, AProgramChangeFadesOutAppliesAndFadesIn)
{
    noteOn(60);
    render(2048);
    instrument->queueMidiEvent(0, 0xC0, 0, 0);
    std::vector<float> gains;
    int appliedInCall = -1;
    for (int call = 0; call < 30; ++call) {
        bool pendingBefore = call > 0 && instrument->isPatchPending();
        Stereo out = render(512);
        if (pendingBefore && !instrument->isPatchPending()) {
            appliedInCall = call;
            EXPECT_EQ(out.left.back(), 0.0f) << "the call that applies the patch ends in silence";
        }
        gains.push_back(instrument->currentFadeGain());
        if (call == 12) {  // fading in: a call of 0 frames moves nothing
            float* none[2] = {out.left.data(), out.right.data()};
            instrument->process(nullptr, none, 0);
            EXPECT_EQ(instrument->currentFadeGain(), gains.back());
        }
    }
    const float step = 512.0f / 44100.0f * 10.0f;
    EXPECT_NEAR(gains[0], 1.0f - step, 1e-5);
    EXPECT_GT(gains[7], 0.0f);
    EXPECT_EQ(gains[8], 0.0f);      // reaches 0 in the ninth call
    EXPECT_EQ(appliedInCall, 8);    // which applies the patch at its end
    EXPECT_LT(gains[16], 1.0f);
    EXPECT_EQ(gains[17], 1.0f);     // nine calls bring it back
    // The held key sounds again with the new patch.
    EXPECT_EQ(instrument->notes().noteIsOn[60], 1);
    EXPECT_GT(rms(render(2048).left), 0.01);
}

// The fade is a ramp of 10 / rate a frame whatever the block size: a host's
// block of 8192 frames (0.19 s) must not cut the sound off at its start, nor
// bring the new patch in at full level at once.
TEST_F(RenderLoop, AProgramChangeFadesSmoothlyInLargeBlocks)
{
    constexpr int kBlock = 8192;
    const float slope = 10.0f / 44100.0f;
    auto twin = std::make_unique<Sorvelin_Instrument>(44100.0f);
    loadCleanPatch(*twin, readFixture("tone.qyx"));
    Stereo settle;
    settle.left.resize(4096);
    settle.right.resize(4096);
    float* settleOut[2] = {settle.left.data(), settle.right.data()};
    twin->process(nullptr, settleOut, 4096);
    for (Sorvelin_Instrument* which : {instrument.get(), twin.get()})
        which->queueMidiEvent(0, 0x90, 60, 100);
    Stereo held = render(kBlock, kBlock);
    Stereo reference;
    reference.left.resize(kBlock);
    reference.right.resize(kBlock);
    float* referenceOut[2] = {reference.left.data(), reference.right.data()};
    twin->process(nullptr, referenceOut, kBlock);
    ASSERT_EQ(held.left, reference.left);  // the two sound alike

    // Fading out: up to the program change, the same sound as the twin's
    // scaled by a gain that moves from 1 by no more than the slope a frame
    // (from the change on, the key lifts and the mix mutes as well).
    constexpr int kChange = 8000;
    instrument->queueMidiEvent(kChange, 0xC0, 0, 0);
    Stereo fading = render(kBlock, kBlock);
    twin->process(nullptr, referenceOut, kBlock);
    float lastGain = 1.0f;
    int lastFrame = -1;
    for (int i = 0; i < kChange; ++i) {
        if (std::fabs(reference.left[size_t(i)]) < 0.02f)
            continue;
        const float gain = fading.left[size_t(i)] / reference.left[size_t(i)];
        ASSERT_NEAR(gain, lastGain, slope * float(i - lastFrame) * 1.01f + 1e-4f) << "frame " << i;
        lastGain = gain;
        lastFrame = i;
    }

    // Fading in: the patch applied at the end of the call that reached
    // silence, the next starts from silence and rises no faster than the slope.
    while (instrument->isPatchPending())
        render(kBlock, kBlock);
    Stereo rising = render(kBlock, kBlock);
    const double full = peak(render(kBlock, kBlock).left);
    ASSERT_GT(full, 0.01);
    EXPECT_LT(peak(rising.left, 0, 64), full * (64 * slope) * 2.0);
    EXPECT_GT(peak(rising.left, kBlock - 512), full * 0.5);
}

// A program change while a key is held, at the block sizes of real-time
// playback and of an offline export: no call until the new patch has faded
// in is all silence (a whole block of it is a hole an export has and
// playback at small blocks has not).
TEST_F(RenderLoop, AProgramChangeLeavesNoSilentBlock)
{
    for (const int block : {64, 512, 4096, 8192}) {
        SCOPED_TRACE(testing::Message() << block << "-frame calls");
        make();
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        render(4096);
        noteOn(60);
        render(4096);
        instrument->queueMidiEvent(block / 2, 0xC0, 0, 0);
        int call = 0;
        for (; call < 200 && (call == 0 || instrument->isPatchPending() || instrument->currentFadeGain() < 1.0f); ++call)
            ASSERT_GT(peak(render(block, block).left), 0.0) << "call " << call << " is silent";
        EXPECT_LT(call, 200);
    }
}

// Programs stepped through quickly: a change that arrives while the last one
// still fades out or in goes on from the level the fade has reached, never
// back up to full level. A twin that gets only the first change shows the
// level up to the second.
TEST_F(RenderLoop, AProgramChangeDuringAFadeStartsFromItsLevel)
{
    // The first change fades out in calls 0 to 8, is applied at the end of
    // call 8 and fades in in calls 9 to 17.
    for (const int second : {4, 12}) {
        SCOPED_TRACE(testing::Message() << "second change in call " << second);
        std::unique_ptr<Sorvelin_Instrument> pair[2];
        Stereo out[2];
        for (auto& one : pair) {
            one = std::make_unique<Sorvelin_Instrument>(44100.0f);
            loadCleanPatch(*one, readFixture("tone.qyx"));
        }
        auto renderBoth = [&](int frames) {
            for (int k = 0; k < 2; ++k) {
                out[k].left.resize(size_t(frames));
                out[k].right.resize(size_t(frames));
                float* outputs[2] = {out[k].left.data(), out[k].right.data()};
                pair[k]->process(nullptr, outputs, frames);
            }
        };
        renderBoth(4096);
        for (auto& one : pair)
            one->queueMidiEvent(0, 0x90, 60, 100);
        renderBoth(2048);
        for (auto& one : pair)
            one->queueMidiEvent(0, 0xC0, 0, 0);
        for (int call = 0; call < second; ++call)
            renderBoth(512);
        ASSERT_EQ(out[0].left, out[1].left);
        const float reached = pair[0]->currentFadeGain();
        ASSERT_GT(reached, 0.0f);
        ASSERT_LT(reached, 1.0f);
        pair[0]->queueMidiEvent(256, 0xC0, 1, 0);
        renderBoth(512);
        int louder = 0;  // frames before the second change louder than the twin's
        for (int i = 0; i < 256; ++i)
            louder += std::fabs(out[0].left[size_t(i)]) > std::fabs(out[1].left[size_t(i)]) * 1.001f + 1e-6f;
        EXPECT_EQ(louder, 0);
    }
}

TEST_F(RenderLoop, AnImmediateLoadDoesNotFade)
{
    std::string text = readFixture("tone.qyx");
    ASSERT_TRUE(instrument->restoreStateText(text.data(), text.size()));
    EXPECT_EQ(instrument->currentFadeGain(), 1.0f);
    EXPECT_FALSE(instrument->isPatchPending());
}

namespace {

// Answers the host-beat request and looks at the thread's float state from
// inside the render call.
class BeatInstrument : public Sorvelin_Instrument {
public:
    using Sorvelin_Instrument::Sorvelin_Instrument;
    double beat = 2.25;
    unsigned csrInside = 0;

protected:
    bool readHostBeat(HostBeat* position) override
    {
        csrInside = _mm_getcsr();
        position->quarterNotes = beat;
        return true;  // no tempo: the transport stands
    }
};

}  // namespace

TEST(RenderLoopHost, ClockFollowsTheHostBeatWithFlushToZero)
{
    TempDataFolder data;
    BeatInstrument instrument(44100.0f);
    instrument.setParameterDenormal(82, 1.0f);
    instrument.setParameterDenormal(83, 24.0f);
    std::vector<float> l(64), r(64);
    float* outputs[2] = {l.data(), r.data()};
    unsigned before = _mm_getcsr();
    instrument.process(nullptr, outputs, 64);
    EXPECT_FLOAT_EQ(shared_clock(instrument.voiceGraph(0))->sync_phase, 0.25f);  // within the beat
    EXPECT_EQ(instrument.csrInside & 0x8040u, 0x8040u);  // flush-to-zero and denormals-are-zero
    EXPECT_EQ(_mm_getcsr(), before);                   // the host's state comes back
}

// The synced clock and LFO stay on the host's beat however far the song
// position has run: a day at 120 bpm is 172800 beats, and at pulse counts
// whose cycles per beat have no exact binary form the phase must still be
// where the beat puts it.
TEST(RenderLoopHost, SyncedPhasesStayOnTheBeatADayIntoTheSong)
{
    TempDataFolder data;
    struct Case {
        const char* name;
        int syncId, pulsesId;
    };
    const Case targets[] = {{"clock", 82, 83}, {"LFO", 84, 85}};
    for (const Case& target : targets) {
        for (const int pulses : {5, 7, 9, 10, 13}) {
            SCOPED_TRACE(testing::Message() << target.name << ", " << pulses << " pulses");
            BeatInstrument instrument(44100.0f);
            instrument.setParameterDenormal(target.syncId, 1.0f);
            instrument.setParameterDenormal(target.pulsesId, float(pulses));
            // A quarter into a cycle: every `pulses` beats hold 24 whole cycles.
            const double cycleStart = pulses * std::round(172800.0 / pulses);
            instrument.beat = cycleStart + 0.25 * pulses / 24.0;
            std::vector<float> l(64), r(64);
            float* outputs[2] = {l.data(), r.data()};
            instrument.process(nullptr, outputs, 64);
            const float phase = target.syncId == 82 ? shared_clock(instrument.voiceGraph(0))->sync_phase
                                                    : shared_lfo(instrument.voiceGraph(0))->sync_phase;
            EXPECT_NEAR(phase, 0.25f, 1e-4f);
        }
    }
}

// Whatever float mode the host's thread is in, the render runs in one mode
// of its own (denormals flushed, round to nearest, no exception traps), so
// every host hears the same samples, even from a patch whose values run
// away; and the host gets its mode back exactly, its exception flags too.
TEST(RenderLoopHost, EveryHostFloatModeRendersAlikeAndGetsItsModeBack)
{
    constexpr unsigned kRenderMode = 0x9FC0u;  // FTZ | DAZ | all masked, to nearest
    constexpr unsigned kFlags = 0x3Fu;
    const unsigned ownMode = _mm_getcsr();
    TempDataFolder data;
    struct Heard {
        std::vector<float> left;
        unsigned inside = 0;
        bool modeBack = true;
        bool finite = true;
    };
    const auto play = [](unsigned hostMode, unsigned ownMode) {
        Heard heard;
        BeatInstrument synth(44100.0f);
        loadCleanPatch(synth, readFixture("tone.qyx"));
        synth.setParameterDenormal(82, 1.0f);  // clock sync, so the beat hook sees the mode inside
        synth.queueMidiEvent(0, 0x90, 69, 100);
        std::vector<float> left(512), right(512);
        float* outputs[2] = {left.data(), right.data()};
        for (int call = 0; call < 8; ++call) {
            if (call == 4)  // a setting that runs the voices' values away
                for (int v = 0; v < kNumVoices; ++v)
                    synth.setParameterObject(v, 41, std::numeric_limits<float>::infinity());
            _mm_setcsr(hostMode);
            synth.process(nullptr, outputs, 512);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(ownMode);
            heard.modeBack = heard.modeBack && after == hostMode;
            for (float x : left)
                heard.finite = heard.finite && std::isfinite(x);
            heard.left.insert(heard.left.end(), left.begin(), left.end());
        }
        heard.inside = synth.csrInside;
        return heard;
    };
    const Heard reference = play(kRenderMode, ownMode);
    ASSERT_TRUE(reference.finite);
    const struct {
        const char* name;
        unsigned mode;
    } hosts[] = {
        {"default", 0x1F80u},
        {"flushing already", kRenderMode},
        {"flushing, with exception flags up", kRenderMode | 0x21u},
        {"flush-to-zero only", 0x9F80u},
        {"denormals-are-zero only", 0x1FC0u},
        {"rounding toward zero", 0x7F80u},
        {"rounding down, flags up", 0x3F80u | 0x10u},
        {"invalid, divide and overflow trapped", 0x1F80u & ~(0x0080u | 0x0200u | 0x0400u)},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        const Heard heard = play(host.mode, ownMode);
        EXPECT_EQ(heard.inside & ~kFlags, kRenderMode);
        EXPECT_TRUE(heard.modeBack);
        EXPECT_TRUE(heard.finite);
        ASSERT_EQ(heard.left.size(), reference.left.size());
        int differing = 0;
        for (size_t i = 0; i < heard.left.size(); ++i)
            differing += std::memcmp(&heard.left[i], &reference.left[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0);
    }
}

namespace {

// A host transport playing at a steady tempo that gives its position only on
// the calls it is told to.
class TransportInstrument : public Sorvelin_Instrument {
public:
    using Sorvelin_Instrument::Sorvelin_Instrument;
    double beat = 0.0, tempo = 120.0;
    bool answer = true;

protected:
    bool readHostBeat(HostBeat* position) override
    {
        if (!answer)
            return false;
        position->quarterNotes = beat;
        position->tempo = tempo;
        position->playing = true;
        return true;
    }
};

// Distance between two phases around the cycle.
double phaseDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 1.0 - d);
}

}  // namespace

TEST(RenderLoopHost, SyncedPhasesMoveOnThroughCallsTheHostGivesNoPosition)
{
    struct Case {
        float rate;
        int block;
    };
    for (const Case& c : {Case{44100.0f, 64}, Case{48000.0f, 4096}, Case{192000.0f, 1}}) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + " block " + std::to_string(c.block));
        TempDataFolder data;
        TransportInstrument instrument(c.rate);
        instrument.setParameterDenormal(82, 1.0f);   // clock sync
        instrument.setParameterDenormal(83, 24.0f);  // one cycle a beat
        instrument.setParameterDenormal(84, 1.0f);   // LFO sync
        instrument.setParameterDenormal(85, 12.0f);  // two cycles a beat
        const internal_clock* clock = shared_clock(instrument.voiceGraph(0));
        const lfo* wave = shared_lfo(instrument.voiceGraph(0));
        std::vector<float> l(size_t(c.block)), r(size_t(c.block));
        float* outputs[2] = {l.data(), r.data()};
        const double beatsPerFrame = instrument.tempo / 60.0 / c.rate;
        const long calls = long(c.rate) / 2 / c.block;  // half a second
        double worstClock = 0.0, worstLfo = 0.0;
        for (long call = 0; call < calls; ++call) {
            const double start = double(call) * c.block * beatsPerFrame;
            instrument.beat = start;
            instrument.answer = call % 2 == 0;
            instrument.process(nullptr, outputs, c.block);
            const double last = start + (c.block - 1) * beatsPerFrame;
            worstClock = std::max(worstClock, phaseDistance(clock->sync_phase, last - std::floor(last)));
            worstLfo = std::max(worstLfo, phaseDistance(wave->sync_phase, 2.0 * last - std::floor(2.0 * last)));
        }
        EXPECT_LT(worstClock, 1e-6);
        EXPECT_LT(worstLfo, 1e-6);
    }
}

// Synced, with a host that gives no position at all: the clock and LFO run
// freely at their own rates, as with sync off, and take the host's beat
// from the first call that gives one.
TEST(RenderLoopHost, SyncedGeneratorsRunFreelyUntilTheHostGivesAPosition)
{
    TempDataFolder data;
    TransportInstrument synced(44100.0f);
    Sorvelin_Instrument unsynced(44100.0f);
    synced.answer = false;
    synced.setParameterDenormal(82, 1.0f);   // clock sync
    synced.setParameterDenormal(83, 24.0f);  // one cycle a beat
    synced.setParameterDenormal(84, 1.0f);   // LFO sync
    synced.setParameterDenormal(85, 12.0f);  // two cycles a beat
    for (Sorvelin_Instrument* one : {static_cast<Sorvelin_Instrument*>(&synced), &unsynced})
        one->setParameterDenormal(65, 8.0f);  // LFO Speed
    // What a cord from the clock's and the LFO square's jacks reads.
    const auto jacks = [](Sorvelin_Instrument& one) {
        synth_graph& g = one.voiceGraph(0);
        return std::pair{g.mod_clock->generate(g.mod_clock->object, 0),
                         g.mod_lfo->generate(g.mod_lfo->object, OUTPUT_SQUARE)};
    };
    constexpr int kBlock = 64;
    std::vector<float> l(kBlock), r(kBlock);
    float* outputs[2] = {l.data(), r.data()};
    int differ = 0, clockEdges = 0, lfoEdges = 0;
    auto last = jacks(synced);
    for (int call = 0; call < 2 * 44100 / kBlock; ++call) {
        synced.process(nullptr, outputs, kBlock);
        unsynced.process(nullptr, outputs, kBlock);
        const auto now = jacks(synced);
        differ += now != jacks(unsynced);
        clockEdges += now.first != last.first;
        lfoEdges += now.second != last.second;
        last = now;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GE(clockEdges, 2) << "the clock stands";
    EXPECT_GE(lfoEdges, 20) << "the LFO stands";

    // The host's transport starts: high for the first half of each cycle.
    synced.answer = true;
    const double beatsPerFrame = synced.tempo / 60.0 / 44100.0;
    int wrong = 0;
    for (int call = 0; call < 200; ++call) {
        synced.beat = 0.1 + double(call) * kBlock * beatsPerFrame;
        synced.process(nullptr, outputs, kBlock);
        const double at = synced.beat + (kBlock - 1) * beatsPerFrame;
        const auto expected = std::pair{at - std::floor(at) < 0.5 ? 10.0f : 0.0f,
                                        2.0 * at - std::floor(2.0 * at) < 0.5 ? 10.0f : 0.0f};
        wrong += jacks(synced) != expected;
    }
    EXPECT_EQ(wrong, 0);
}

namespace {

// A host playing a loop that gives its position at each call's start and
// does not end a call at the loop's end: the position jumps back to the
// loop's start within the call.
class LoopingInstrument : public Sorvelin_Instrument {
public:
    using Sorvelin_Instrument::Sorvelin_Instrument;
    double beat = 0.0, tempo = 120.0, loopStart = 0.0, loopEnd = 0.0;

protected:
    bool readHostBeat(HostBeat* position) override
    {
        position->quarterNotes = beat;
        position->tempo = tempo;
        position->playing = true;
        position->loopStart = loopStart;
        position->loopEnd = loopEnd;
        return true;
    }
};

}  // namespace

TEST(RenderLoopHost, SyncedPhasesJumpBackWithTheHostLoopWithinACall)
{
    // Loops of no whole number of cycles, so a phase moved on past the end
    // is out of step with the loop's start; and a position that plays past
    // the loop's end (the loop does not hold it).
    struct Case {
        double loopStart, loopEnd, from;
        int block;
    };
    const Case cases[] = {{1.0, 4.5, 0.0, 512}, {0.0, 1.3, 0.0, 4096}, {0.25, 0.26, 0.25, 441}, {1.0, 4.5, 6.0, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE("loop " + std::to_string(c.loopStart) + " to " + std::to_string(c.loopEnd) + " from " +
                     std::to_string(c.from) + ", block " + std::to_string(c.block));
        TempDataFolder data;
        LoopingInstrument instrument(44100.0f);
        instrument.loopStart = c.loopStart;
        instrument.loopEnd = c.loopEnd;
        instrument.setParameterDenormal(82, 1.0f);   // clock sync
        instrument.setParameterDenormal(83, 24.0f);  // one cycle a beat
        instrument.setParameterDenormal(84, 1.0f);   // LFO sync
        instrument.setParameterDenormal(85, 36.0f);  // two cycles in three beats
        const internal_clock* clock = shared_clock(instrument.voiceGraph(0));
        const lfo* wave = shared_lfo(instrument.voiceGraph(0));
        std::vector<float> l(size_t(c.block)), r(size_t(c.block));
        float* outputs[2] = {l.data(), r.data()};
        const double beatsPerFrame = instrument.tempo / 60.0 / 44100.0;
        const double length = c.loopEnd - c.loopStart;
        auto played = [&](double beat) {  // where the host's loop puts a beat played on from `from`
            return c.from < c.loopEnd && beat >= c.loopEnd ? c.loopStart + std::fmod(beat - c.loopStart, length)
                                                           : beat;
        };
        double worstClock = 0.0, worstLfo = 0.0;
        for (long call = 0; call < 200; ++call) {
            const double start = c.from + double(call) * c.block * beatsPerFrame;
            instrument.beat = played(start);
            instrument.process(nullptr, outputs, c.block);
            const double last = played(start + (c.block - 1) * beatsPerFrame);
            const double lfoLast = last * 2.0 / 3.0;
            worstClock = std::max(worstClock, phaseDistance(clock->sync_phase, last - std::floor(last)));
            worstLfo = std::max(worstLfo, phaseDistance(wave->sync_phase, lfoLast - std::floor(lfoLast)));
        }
        EXPECT_LT(worstClock, 1e-5);
        EXPECT_LT(worstLfo, 1e-5);
    }
}

namespace {

// A host playing a tempo map whose tempo changes at a frame inside a call:
// it gives each call the position its map puts at the call's first frame
// and the tempo there, as hosts do.
class TempoMapInstrument : public Sorvelin_Instrument {
public:
    using Sorvelin_Instrument::Sorvelin_Instrument;
    double rate = 44100.0, tempoBefore = 120.0, tempoAfter = 120.0;
    long changeFrame = 0;
    long frame = 0;  // the next call's first frame

    double beatAt(long f) const
    {
        const long before = std::min(f, changeFrame);
        return (double(before) * tempoBefore + double(f - before) * tempoAfter) / 60.0 / rate;
    }

protected:
    bool readHostBeat(HostBeat* position) override
    {
        position->quarterNotes = beatAt(frame);
        position->tempo = frame < changeFrame ? tempoBefore : tempoAfter;
        position->playing = true;
        return true;
    }
};

}  // namespace

// The synced clock (on the left output) rises once at every pulse the host's
// beat passes, however far the tempo moved within a call: a slower tempo
// must not rise again on a pulse already played (a doubled sample-and-hold
// step or envelope trigger), nor a faster one skip pulses.
TEST(RenderLoopHost, ATempoChangeWithinACallNeitherDoublesNorDropsClockPulses)
{
    struct Case {
        double rate, before, after;
        int block;
        float pulses;  // MIDI clock pulses a cycle
    };
    const Case cases[] = {
        {44100.0, 120.0, 60.0, 4096, 24.0f}, {48000.0, 240.0, 60.0, 4096, 6.0f},
        {96000.0, 120.0, 100.0, 512, 1.0f},  {44100.0, 60.0, 240.0, 4096, 3.0f},
        {48000.0, 120.0, 180.0, 32, 1.0f},   {44100.0, 240.0, 120.0, 1000, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.after) + " BPM at " +
                     std::to_string(c.rate) + " Hz, block " + std::to_string(c.block) + ", pulses " +
                     std::to_string(c.pulses));
        TempDataFolder data;
        TempoMapInstrument host(float(c.rate));
        host.rate = c.rate;
        host.tempoBefore = c.before;
        host.tempoAfter = c.after;
        host.changeFrame = long(c.rate * 1.0) + c.block / 3;  // inside a call
        host.setParameter(75, 0.0f);                       // voices silent
        host.setParameter(82, 1.0f);                       // clock sync
        host.setParameter(83, (c.pulses - 1.0f) / 99999.0f);
        host.setParameter(73, 0.5f);                       // no beat offset
        host.setParameter(160, 0.048f);                    // the clock to the left output
        const double cyclesPerBeat = 24.0 / c.pulses;
        const long frames = long(c.rate * 3.0);
        std::vector<float> left(size_t(frames + c.block)), right(left.size());
        for (long start = 0; start < frames; start += c.block) {
            host.frame = start;
            float* outputs[2] = {left.data() + start, right.data() + start};
            host.process(nullptr, outputs, c.block);
        }
        left.resize(size_t(frames));
        // Where the pulses fall: the host's beat crossing a whole cycle.
        std::vector<long> pulses;
        for (long f = 1; f < frames; ++f)
            if (std::floor(host.beatAt(f) * cyclesPerBeat) != std::floor(host.beatAt(f - 1) * cyclesPerBeat))
                pulses.push_back(f);
        const std::vector<long> edges = risingEdges(left);
        EXPECT_EQ(edges.size(), pulses.size());
        if (edges.size() != pulses.size())
            continue;
        // Each on its pulse, but for those near the change: at most a call
        // late, or early by what the old tempo ran ahead of the new in the
        // call of the change (the clock then waits for the host's beat).
        const long slack = long(c.block * std::max(1.0, c.before / c.after)) + 1;
        // Elsewhere, to the frame: the clock is back on the host's beat.
        for (size_t k = 0; k < edges.size(); ++k) {
            const bool nearChange = pulses[k] > host.changeFrame - c.block && pulses[k] < host.changeFrame + 3 * slack;
            EXPECT_LE(std::labs(edges[k] - pulses[k]), nearChange ? slack : 1) << "pulse " << k << " at frame "
                                                                               << pulses[k];
        }
    }
}

// A tempo no host plays at is refused: the synced clock then stands at each
// call's position, pulsing once a beat as the position passes it, instead
// of running away at the tempo reported.
TEST(RenderLoopHost, ANonsenseTempoNeverRunsTheSyncedClockWild)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double tempo : {0.0, -120.0, nan, inf, -inf, 1e7, 1e300}) {
        SCOPED_TRACE("tempo " + std::to_string(tempo));
        TempDataFolder data;
        LoopingInstrument host(44100.0f);  // no loop: its ends stay at 0
        host.tempo = tempo;
        host.setParameter(75, 0.0f);        // voices silent
        host.setParameter(82, 1.0f);        // clock sync
        host.setParameter(83, 23.0f / 99999.0f);  // one cycle a beat
        host.setParameter(73, 0.5f);        // no beat offset
        host.setParameter(160, 0.048f);     // the clock to the left output
        constexpr int kBlock = 512;
        const long frames = 44100 * 3;  // six beats
        std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
        for (long start = 0; start + kBlock <= frames; start += kBlock) {
            host.beat = double(start) * 2.0 / 44100.0;
            float* outputs[2] = {left.data() + start, right.data() + start};
            host.process(nullptr, outputs, kBlock);
        }
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_EQ(risingEdges(left).size(), 5u);  // beats 1 to 5
    }
}

TEST_F(RenderLoop, NonFiniteSamplesNeverReachTheHost)
{
    noteOn(60);
    render(512);
    for (int v = 0; v < kNumVoices; ++v)
        instrument->setParameterObject(v, 41, std::numeric_limits<float>::infinity());
    Stereo out = render(2048);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
    for (float x : out.right)
        ASSERT_TRUE(std::isfinite(x));
}

// What a broken plug-in ahead in the chain hands over plays as the nearest
// sample in reach (a NaN as silence), in the frame it comes or kept after the
// call for calls without inputs: a NaN ran the mix away and every module
// started again from rest (oscillators, envelopes, the reverb's tail), and
// kept it silenced the instrument until the host gave inputs again.
TEST_F(RenderLoop, BadInputSamplesPlayAsTheNearestSampleInReach)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kMax = std::numeric_limits<float>::max();
    // The host's left input, one call holding `bad` at `frame`, then calls
    // with inputs or without.
    const auto play = [](float bad, int frame, bool inputsAfter) {
        Sorvelin_Instrument synth(44100.0f);
        loadCleanPatch(synth, readFixture("tone.qyx"));
        synth.setParameter(160, 0.054f);  // audio input 1 into the left direct input
        synth.queueMidiEvent(0, 0x90, 69, 100);
        std::vector<float> in(256), none(256, 0.0f), left(256), right(256), heard;
        for (int call = 0; call < 24; ++call) {
            for (int i = 0; i < 256; ++i)
                in[size_t(i)] = 0.5f * std::sin(float(call * 256 + i) * 0.05f);
            if (call == 8)
                in[size_t(frame)] = bad;
            float* inputs[2] = {in.data(), none.data()};
            float* outputs[2] = {left.data(), right.data()};
            synth.process(call <= 8 || inputsAfter ? inputs : nullptr, outputs, 256);
            heard.insert(heard.end(), left.begin(), left.end());
        }
        return heard;
    };
    const struct {
        float bad, heardAs;
    } cases[] = {{kNaN, 0.0f}, {-kNaN, 0.0f}, {kInf, AUDIO_IN_LIMIT}, {-kInf, -AUDIO_IN_LIMIT},
                 {1.0e30f, AUDIO_IN_LIMIT}, {-kMax, -AUDIO_IN_LIMIT}, {100.0f, AUDIO_IN_LIMIT}};
    for (const auto& c : cases)
        for (const auto& [frame, inputsAfter] : {std::pair{100, true}, std::pair{255, false}}) {
            SCOPED_TRACE(testing::Message() << c.bad << " at frame " << frame << (inputsAfter ? "" : ", then no inputs"));
            EXPECT_EQ(play(c.bad, frame, inputsAfter), play(c.heardAs, frame, inputsAfter));
        }
}

TEST_F(RenderLoop, RenderingWhileAnotherThreadLoadsPatches)
{
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* outputs[2] = {l.data(), r.data()};
        while (!stop) {
            instrument->queueMidiEvent(3, 0x90, 60, 90);
            instrument->process(nullptr, outputs, 256);
            for (float x : l)
                ASSERT_TRUE(std::isfinite(x));
        }
    });
    std::string text = readFixture("tone.qyx");
    for (int i = 0; i < 5; ++i) {
        instrument->LoadPatch(kResetPatch, false);  // waits for the render loop's fade
        ASSERT_TRUE(instrument->restoreStateText(text.data(), text.size()));
        instrument->setParameter(5, 0.1f * float(i));
    }
    stop = true;
    audio.join();
    EXPECT_EQ(instrument->getLoadedName(), "Test Tone");
}

TEST_F(RenderLoop, VoicesThatComeBackStartSilent)
{
    set(81, 2.0f);
    for (int note : {60, 64, 67})
        noteOn(note);
    render(2048);
    set(81, 0.0f);  // two voices stop while their keys are down
    for (int note : {60, 64, 67})
        noteOff(note);
    render(22050);
    const double before = peak(render(4096).left);  // what is left of voice 0
    set(81, 8.0f);
    Stereo out = render(4096);
    EXPECT_LT(peak(out.left), before + 1e-3);
}

// Voices dropped while their notes sound fade out: cut off at once, a nine
// voices' chord stepped to the remaining voices' level in one frame.
TEST_F(RenderLoop, VoicesDroppedWhileSoundingFadeOut)
{
    struct Case {
        const char* name;
        float after;
        bool directCord;  // the VCA's output corded into the Left Out jack as well
    };
    for (const Case& c : {Case{"to three voices", 2.0f, false}, Case{"to the duophonic keyboard", 0.0f, false},
                          Case{"to three voices, sending to Left Out", 2.0f, true},
                          Case{"to the duophonic keyboard, sending to Left Out", 0.0f, true}}) {
        SCOPED_TRACE(c.name);
        make();
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        set(23, 0.3f);  // a low cut-off: a smooth wave, whose steps are small
        set(81, 8.0f);
        if (c.directCord)
            set(kFirstCordParameter - 1 + cablePosition("pl71"), float(cablePosition("pl68")));
        render(4096);
        for (int k = 0; k < 9; ++k)
            noteOn(48 + 3 * k);
        Stereo out = render(16384, 256);
        const float steady = largestStep(out.left, 8192, 16384);
        set(81, c.after);
        Stereo after = render(8192, 256);
        after.left.insert(after.left.begin(), out.left.back());
        // Also where the faded voices stop.
        EXPECT_LT(largestStep(after.left, 0, after.left.size()), steady * 2.0f);
        // Faded, they stand still as before.
        const Phasor& dropped = voice_vco(instrument->voiceGraph(8), 0)->getphasor();
        const float phase = dropped.getPhase();
        render(1024);
        EXPECT_EQ(dropped.getPhase(), phase) << "the dropped voices still run";
        // Brought back, they play at the master volume set meanwhile.
        set(75, 0.5f);
        set(81, 8.0f);
        render(1);
        EXPECT_EQ(float(instrument->voiceGraph(8).sig_mixer_output->value), 0.5f);
        EXPECT_EQ(float(instrument->voiceGraph(8).sig_mixer_reverb->value), 0.5f);
    }
}

namespace {

// The patch file data/<name> with some of its items' lines replaced (each
// given whole, "type : tag = value").
std::string dataPatchWith(const std::string& name, const std::vector<std::string>& items)
{
    std::ifstream file(SORVELIN_SOURCE_FIXTURES "/../../data/" + name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto tagOf = [](const std::string& line) {
        const std::size_t colon = line.find(" : "), equals = line.find(" = ");
        return colon == std::string::npos || equals == std::string::npos ? std::string()
                                                                          : line.substr(colon + 3, equals - colon - 3);
    };
    for (const std::string& item : items) {
        const std::string tag = " : " + tagOf(item) + " = ";
        const std::size_t at = text.find(tag);
        if (at == std::string::npos)
            return {};
        const std::size_t begin = text.rfind('\n', at) + 1, end = text.find('\n', at);
        text.replace(begin, end - begin, item);
    }
    return text;
}

}  // namespace

// Audio on the inputs, then none: whatever the input opened or coupled dies
// away to exact 0, so the host and the plug-ins after this one see silence.
// (Each patch keeps the filter's direct path to the mixer shut: the filter's
// dither is heard there whatever the input does.)
TEST(RenderLoopInputs, AfterTheInputStopsTheOutputEndsInExactSilence)
{
    struct Case {
        const char* name;
        std::string patch;
    };
    const Case cases[] = {
        {"the follower opens the VCA's linear CV", dataPatchWith("input-filter.qyx", {})},
        {"the follower opens the VCA's exponential CV",
         dataPatchWith("input-filter.qyx", {"3 : pl31 = 0", "2 : pl30 = pl55", "1 : vaar = 0.0", "1 : vaad = 1.0"})},
        {"the input ring-modulates VCO 2 through an open VCA",
         dataPatchWith("input-ring-mod.qyx",
                       {"1 : mxvf = 0.0", "1 : vavf = 0.0", "1 : varg = 1.0", "1 : vaig = 10.0", "1 : mxva = 1.0"})},
        {"the follower sets VCO 2's level through the DC-coupled ring modulator",
         dataPatchWith("input-ring-mod.qyx", {"2 : plg2 = pl55", "1 : env1 = 1.0", "0 : audc = 0", "1 : mxvf = 0.0",
                                              "1 : vavf = 0.0", "1 : varg = 1.0", "1 : vaig = 10.0",
                                              "1 : mxva = 1.0"})},
    };
    TempDataFolder data;
    for (const float rate : {44100.0f, 96000.0f})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            ASSERT_FALSE(c.patch.empty());
            Sorvelin_Instrument instrument(rate);
            ASSERT_TRUE(instrument.restoreStateText(c.patch.data(), c.patch.size()));
            constexpr int kBlock = 512;
            std::vector<float> in(kBlock), left(kBlock), right(kBlock);
            float* inputs[2] = {in.data(), in.data()};
            float* outputs[2] = {left.data(), right.data()};
            std::mt19937 noise(7);
            std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
            const long fed = long(2.0f * rate), end = long(30.0f * rate);
            long lastSound = -1;
            float loudest = 0.0f;
            for (long frame = 0; frame < end; frame += kBlock) {
                for (float& s : in)
                    s = frame < fed ? sample(noise) : 0.0f;
                instrument.process(inputs, outputs, kBlock);
                for (int i = 0; i < kBlock; ++i) {
                    if (left[i] != 0.0f || right[i] != 0.0f)
                        lastSound = frame + i;
                    loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
                }
            }
            EXPECT_GT(loudest, 1e-3f) << "the input was never heard";
            // The reverb takes longest: its tail is emptied some 12 s after
            // its input ended.
            EXPECT_LT(lastSound, fed + long(20.0f * rate)) << "still sounding " << double(lastSound - fed) / rate
                                                           << " s after the input stopped";
        }
}
