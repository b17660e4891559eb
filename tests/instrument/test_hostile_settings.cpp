// Settings no musician would choose (every control at an end, random cords
// and levels, loud chords, an effect fed silence and full-scale input): the
// host must still get finite samples within the ceiling, a runaway module
// must start again from rest, and a good patch must sound afterwards.
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DSP/envelope.h"
#include "DSP/lag_processor.h"
#include "DSP/simple_modules.h"
#include "instrument_fixture.h"

namespace {

enum class Fill { zeros, ones, halves, random };

struct HostileCase {
    const char* name;
    Fill fill;
    unsigned seed;
    bool effect;  // fed audio, resonance at 1; else chords at velocity 127
    bool audioUnit;
};

// Random 31 drove the instrument to 3e37; random 55 drove the effect to NaN
// through a VCA whose CV sum fed back into itself, after which, before every
// module's state could be cleared, that instance stayed silent for good.
const HostileCase kCases[] = {
    {"all 0", Fill::zeros, 0, false, false},
    {"all 1", Fill::ones, 0, false, false},
    {"all 0.5", Fill::halves, 0, false, false},
    {"all 1, Audio Unit", Fill::ones, 0, false, true},
    {"random 31", Fill::random, 31, false, false},
    {"effect, all 1", Fill::ones, 0, true, false},
    {"effect, random 55", Fill::random, 55, true, false},
};

class HostileSettings : public InstrumentTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override
    {
        instrument = std::make_unique<Sorvelin_Instrument>(
            44100.0f, GetParam().audioUnit ? InstrumentVariant::audioUnit() : InstrumentVariant::vst());
    }

    // Every parameter but bypass; a random cord goes to one of the jacks.
    void applyHostileSettings(const HostileCase& c)
    {
        std::mt19937 random(c.seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int id = 2; id < kNumParameters; ++id) {
            float v = c.fill == Fill::zeros ? 0.0f : c.fill == Fill::ones ? 1.0f : 0.5f;
            if (c.fill == Fill::random)
                v = isCordParameter(id) ? float(int(unit(random) * kNumCablePositions)) / 1000.0f : unit(random);
            instrument->setParameter(id, v);
        }
        if (c.effect)
            instrument->setParameter(25, 1.0f);  // resonance
    }

    // Renders in blocks, checking what the host gets and that no voice's
    // state is left running away after any block.
    void renderChecked(int frames, float inputLevel)
    {
        std::vector<float> in(512), left(512), right(512);
        std::mt19937 noise(1);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (int done = 0; done < frames; done += 512) {
            for (float& x : in)
                x = inputLevel * sample(noise);
            float* inputs[2] = {in.data(), in.data()};
            float* outputs[2] = {left.data(), right.data()};
            instrument->process(GetParam().effect ? inputs : nullptr, outputs, 512);
            for (const std::vector<float>* channel : {&left, &right})
                for (float x : *channel) {
                    ASSERT_TRUE(std::isfinite(x)) << "at frame " << done;
                    ASSERT_LE(std::fabs(x), kOutputCeiling) << "at frame " << done;
                    loudest = std::max(loudest, double(std::fabs(x)));
                }
            for (int v = 0; v <= instrument->activeVoices(); ++v)
                ASSERT_TRUE(instrument->voiceGraph(v).signals_within(kRunawayLevel))
                    << "voice " << v << " after the block at frame " << done;
        }
    }

    // The level of the test tone's A4, as its saved state restores it, with
    // every key released first.
    double goodPatchLevel()
    {
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        for (int note = 0; note < kNumNotes; ++note)
            noteOff(note);
        render(22050);  // the old settings' ramps and echoes die away
        noteOn(69);
        Stereo out = render(11025);
        return rms(out.left, 2205);
    }

    double loudest = 0.0;
};

}  // namespace

TEST_P(HostileSettings, OutputStaysFiniteWithinTheCeilingAndAGoodPatchSoundsAfterwards)
{
    const HostileCase& c = GetParam();
    const double fresh = goodPatchLevel();
    noteOff(69);
    applyHostileSettings(c);
    if (c.effect) {
        renderChecked(11264, 0.0f);
        renderChecked(11264, 1.0f);
        renderChecked(11264, 0.0f);
    } else {
        const int chord[] = {36, 43, 48, 52, 55, 60, 64, 67, 72};
        for (int note : chord)
            noteOn(note, 127);
        renderChecked(11264, 0.0f);
        for (int note : chord)
            noteOff(note);
        renderChecked(11264, 0.0f);
    }
    if (HasFatalFailure())
        return;
    std::printf("%s: loudest sample %.4g\n", c.name, loudest);
    // What the hostile settings leave in the keyboard and cords may still
    // colour it; a dead instance gives nothing at all.
    EXPECT_GT(goodPatchLevel(), 0.1 * fresh);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileSettings, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// A voice beyond the active count is not rendered, so the per-block check
// does not see it; a patch load, a reset and a suspend clear it.
TEST_F(InstrumentTest, ARunawayStateInAVoiceAsideIsClearedByAPatchLoadAResetOrASuspend)
{
    const std::string tone = readFixture("tone.qyx");
    const std::function<void()> entries[] = {
        [&] { ASSERT_TRUE(instrument->restoreStateText(tone.data(), tone.size())); },
        [&] { instrument->resetVoices(); },
        [&] { instrument->suspend(); },
    };
    for (const auto& entry : entries) {
        make();
        ASSERT_EQ(instrument->activeVoices(), 0);
        synth_graph& aside = instrument->voiceGraph(4);
        auto* lag = static_cast<lag_processor*>(aside.mod_lag->object);
        lag->state = std::numeric_limits<float>::quiet_NaN();
        aside.mod_lag->cached_output = lag->state;
        aside.mod_vca->last_cv = std::numeric_limits<float>::infinity();
        render(1024);
        ASSERT_FALSE(aside.signals_within(kRunawayLevel));
        entry();
        EXPECT_TRUE(aside.signals_within(kRunawayLevel));
        EXPECT_EQ(lag->state, 0.0f);
    }
}

// Calls of a few frames share one scan of the voices' states; a runaway
// state is still cleared by the call that brings them to 32 frames.
TEST_F(InstrumentTest, ARunawayStateIsClearedWithin32FramesOfShortCalls)
{
    for (const int block : {1, 3, 31, 32}) {
        SCOPED_TRACE("block " + std::to_string(block));
        make();
        render(256);
        synth_graph& lead = instrument->voiceGraph(0);
        auto* lag = static_cast<lag_processor*>(lead.mod_lag->object);
        lag->state = std::numeric_limits<float>::quiet_NaN();
        lead.mod_lag->cached_output = lag->state;
        lead.mod_vca->last_cv = std::numeric_limits<float>::infinity();
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        float* outputs[2] = {left.data(), right.data()};
        for (int played = 0; played < 32; played += block)
            instrument->process(nullptr, outputs, block);
        EXPECT_TRUE(lead.signals_within(kRunawayLevel));
        EXPECT_FALSE(std::isnan(lag->state));
    }
}

namespace {
// The envelope gate's output and CV sum at `volts` until its next CV arrives.
void upsetGate(synth_graph& g, float volts)
{
    static_cast<env_gate*>(g.mod_env_gate->object)->level = volts;
    g.mod_env_gate->last_cv = volts;
}
}  // namespace

// A held key keeps sounding through a cleared runaway, a gate CV that ran
// away for a moment, a reset of the voices and a patch load: the envelope is
// not left idle while its gate is high, nor the filter away from its CV.
TEST_F(InstrumentTest, AHeldGateSoundsOnAfterARunawayOrAReset)
{
    struct Case {
        const char* name;
        std::function<void(synth_graph&)> upset;
    };
    const Case cases[] = {
        {"runaway VCA cleared", [](synth_graph& g) { g.mod_vca->last_cv = std::numeric_limits<float>::infinity(); }},
        {"runaway gate CV for a frame", [](synth_graph& g) { upsetGate(g, 1.0e30f); }},
        {"non-finite gate CV for a frame", [](synth_graph& g) { upsetGate(g, std::numeric_limits<float>::infinity()); }},
        {"voices reset", [this](synth_graph&) { instrument->resetVoices(); }},
        {"same patch loaded again",
         [this](synth_graph&) {
             const std::string tone = readFixture("tone.qyx");
             ASSERT_TRUE(instrument->restoreStateText(tone.data(), tone.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        noteOn(69);
        render(4096);
        const double held = rms(render(2048).left);
        c.upset(instrument->voiceGraph(0));
        render(4096);
        const envelope* adsr = static_cast<const envelope*>(instrument->voiceGraph(0).mod_adsr->object);
        EXPECT_EQ(adsr->state(), ENV_GATE_ON);
        EXPECT_NEAR(rms(render(2048).left), held, 0.1 * held);
    }
}
