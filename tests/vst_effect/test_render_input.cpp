// sorvelin-render feeding a sound file to a plug-in's inputs, as a host
// feeds an effect its track: the effect build and the instrument build
// render the same samples from it, and bad inputs are refused.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vst_effect/spawn_run.h"

namespace fs = std::filesystem;

namespace {

// Every render() call loads this patch through --state-in, so two runs differ only in the build or
// the input file, not in the settings.
const std::string kPatch = SORVELIN_FIXTURES "/vst/inputs_through_filter.qyx";

// The size of `samples` counts samples, not frames: one second of stereo at 44100 Hz is 88200
// entries. Zero channels marks a sound that could not be opened.
struct Sound {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
};

// Returns false if the file cannot be opened, fully written or closed. `channels` must not be
// zero, because the frame count is divided by it.
bool writeSound(const std::string& path, const Sound& sound)
{
    SF_INFO info{};
    info.channels = sound.channels;
    info.samplerate = sound.rate;
    // Float samples can carry a NaN into the file, which BadInputsAreRefused relies on; an integer
    // format could not hold one.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(sound.samples.size()) / sound.channels;
    const bool written = sf_writef_float(file, sound.samples.data(), frames) == frames;
    // The close stands on the left of && so that it runs even after a short write.
    return sf_close(file) == 0 && written;
}

Sound readSound(const std::string& path)
{
    Sound sound;
    // libsndfile needs `format` to be zero before it opens a file for reading, and then fills in
    // the fields itself.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return sound;
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// A stereo pair of sines, 220 Hz on the left and 330 Hz on the right.
Sound sines(int rate, double seconds, double amplitude)
{
    Sound sound{2, rate, {}};
    const int frames = int(seconds * rate);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        sound.samples.push_back(float(amplitude * std::sin(2.0 * M_PI * 220.0 * t)));
        sound.samples.push_back(float(amplitude * std::sin(2.0 * M_PI * 330.0 * t)));
    }
    return sound;
}

// Amplitude of the `hz` component of one channel over frames [from, to).
double amplitudeAt(const Sound& sound, int channel, double hz, int from, int to)
{
    // Correlates the channel with a cosine and a sine, so that the phase the filter adds does not
    // matter. A sine of amplitude 0.5 sums to 0.5 * n / 2 over n frames, and the factor 2 / n
    // brings back 0.5. The window should hold whole cycles of each tone present: 22050 frames at
    // 44100 Hz hold 110 cycles of 220 Hz and 165 of 330 Hz, so neither leaks into the other's
    // reading.
    double re = 0.0, im = 0.0;
    for (int i = from; i < to; ++i) {
        const double s = sound.samples[std::size_t(i) * std::size_t(sound.channels) + std::size_t(channel)];
        re += s * std::cos(2.0 * M_PI * hz * i / sound.rate);
        im += s * std::sin(2.0 * M_PI * hz * i / sound.rate);
    }
    return 2.0 * std::hypot(re, im) / double(to - from);
}

float peakOf(const Sound& sound)
{
    float peak = 0.0f;
    for (float s : sound.samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// Each test gets its own temporary folder, which holds its sound files and the data folder of the
// plug-ins it runs.
class RenderInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "sorvelin-render-in-XXXXXX").string();
        scratch = ::mkdtemp(pattern.data());
        // With the slash in place, the tests build paths by plain concatenation.
        scratch += "/";
    }
    void TearDown() override { fs::remove_all(scratch); }

    // `in` is a full path, so that it can name files outside the scratch folder, while `out` is a
    // bare name placed inside it. All renders of one test share one data folder.
    SpawnRun render(const char* plugin, const std::string& in, const std::string& out,
                    std::vector<std::string> more = {})
    {
        // No --rate is passed, so the output rate is left to follow the input file. The 0.25 s
        // tail is 11025 frames at 44100 Hz and 12000 at 48000 Hz.
        std::vector<std::string> arguments{SORVELIN_RENDER_PATH, "--plugin", plugin,     "--in",
                                           in,                   "--out",    scratch + out, "--state-in",
                                           kPatch,               "--tail",   "0.25",     "--data",
                                           scratch + "data",     "--quiet"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return spawnRun(arguments);
    }

    std::string scratch;
};

}  // namespace

TEST_F(RenderInput, TheEffectRendersItsInputsAsTheInstrumentDoes)
{
    ASSERT_TRUE(writeSound(scratch + "sines.wav", sines(44100, 1.0, 0.5)));
    const SpawnRun instrument = render(SORVELIN_PLUGIN_PATH, scratch + "sines.wav", "instrument.wav");
    ASSERT_EQ(instrument.status, 0) << instrument.output;
    const SpawnRun effect = render(SORVELIN_EFFECT_PATH, scratch + "sines.wav", "effect.wav");
    ASSERT_EQ(effect.status, 0) << effect.output;
    EXPECT_NE(effect.output.find("input: " + scratch + "sines.wav, 2 channels, 1.00 s into 2 plug-in inputs"),
              std::string::npos)
        << effect.output;
    // The render lasts as long as the input, then the tail.
    EXPECT_NE(effect.output.find("(no MIDI): 0 events, 1.00 s + 0.25 s tail"), std::string::npos) << effect.output;

    const Sound fromInstrument = readSound(scratch + "instrument.wav");
    const Sound fromEffect = readSound(scratch + "effect.wav");
    ASSERT_EQ(fromEffect.channels, 2);
    // 55125 stereo frames, so 110250 samples.
    EXPECT_EQ(fromEffect.samples.size(), std::size_t(2 * (44100 + 11025)));  // the input, then the tail
    // Exact equality with no tolerance: one differing sample, or a different length, fails the
    // test.
    EXPECT_TRUE(fromEffect.samples == fromInstrument.samples) << "the builds render different samples";

    // Both sines went through the filter into both output channels; the
    // patch makes no sound of its own.
    for (int channel = 0; channel < 2; ++channel)
        for (double hz : {220.0, 330.0})
            EXPECT_GT(amplitudeAt(fromEffect, channel, hz, 22050, 44100), 0.02)
                << "channel " << channel << ", " << hz << " Hz";
    // Half a second of stereo silence. It shows that the level measured above came from the inputs
    // and not from the patch.
    const Sound silence{2, 44100, std::vector<float>(2 * 22050, 0.0f)};
    ASSERT_TRUE(writeSound(scratch + "silence.wav", silence));
    const SpawnRun quiet = render(SORVELIN_EFFECT_PATH, scratch + "silence.wav", "quiet.wav");
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_LT(peakOf(readSound(scratch + "quiet.wav")), 1e-4f);
}

TEST_F(RenderInput, AMonoFileFeedsBothInputsAtItsOwnRate)
{
    // Half a second at a rate other than the 44100 Hz used elsewhere, so a fixed output rate would
    // show.
    Sound mono{1, 48000, {}};
    for (int i = 0; i < 24000; ++i)
        mono.samples.push_back(float(0.5 * std::sin(2.0 * M_PI * 220.0 * i / 48000.0)));
    ASSERT_TRUE(writeSound(scratch + "mono.wav", mono));
    const SpawnRun run = render(SORVELIN_EFFECT_PATH, scratch + "mono.wav", "out.wav");
    ASSERT_EQ(run.status, 0) << run.output;
    const Sound out = readSound(scratch + "out.wav");
    EXPECT_EQ(out.rate, 48000);
    // One input channel still gives two output channels: 24000 frames of input and 0.25 * 48000 =
    // 12000 of tail make 72000 samples.
    EXPECT_EQ(out.samples.size(), std::size_t(2 * (24000 + 12000)));
}

TEST_F(RenderInput, BadInputsAreRefused)
{
    ASSERT_TRUE(writeSound(scratch + "sines.wav", sines(44100, 0.1, 0.5)));
    std::vector<float> broken(200, 0.0f);
    // Index 101 is frame 50 on the right channel (50 * 2 + 1), so a check of only the first frame
    // or the left channel would miss it.
    broken[101] = NAN;
    ASSERT_TRUE(writeSound(scratch + "nan.wav", Sound{2, 44100, broken}));
    ASSERT_TRUE(writeSound(scratch + "slow.wav", Sound{1, 4000, std::vector<float>(400, 0.1f)}));
    struct Case {
        std::string in;
        std::vector<std::string> more;
        int status;
        std::string says;
    };
    // The plug-in's own path stands for a file that exists but is not sound, unlike missing.wav,
    // which does not exist. Each case expects status 1 and its own message.
    const Case cases[] = {
        {scratch + "missing.wav", {}, 1, "cannot read " + scratch + "missing.wav"},
        {scratch + "sines.wav", {"--rate", "48000"}, 1, "is at 44100 Hz, not the --rate of 48000 Hz"},
        {scratch + "nan.wav", {}, 1, "holds NaN or infinite samples"},
        {SORVELIN_PLUGIN_PATH, {}, 1, "cannot read"},
        {scratch + "slow.wav", {}, 1, "is at 4000 Hz; rates from 8000 to 384000 Hz are rendered"},
    };
    for (const Case& c : cases) {
        const SpawnRun run = render(SORVELIN_EFFECT_PATH, c.in, "out.wav", c.more);
        EXPECT_EQ(run.status, c.status) << c.in << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // A refused input must leave no output file behind. The cases share this name, so a
        // leftover would also fail the ones after it.
        EXPECT_FALSE(fs::exists(scratch + "out.wav")) << c.in;
    }
    // With neither --in nor --midi there is nothing to render; that is an error in the command
    // line, status 2, not a refused file, status 1.
    const SpawnRun neither = spawnRun({SORVELIN_RENDER_PATH, "--plugin", SORVELIN_EFFECT_PATH, "--out",
                                       scratch + "out.wav"});
    EXPECT_EQ(neither.status, 2) << neither.output;
}

// A state the plug-in already holds (the instrument's current patch, the
// effect's opening patch) is restored, not refused; one it cannot read is
// refused and the render does not start.
TEST_F(RenderInput, AStateThePlugInAlreadyHoldsIsLoadedAndABadOneRefused)
{
    ASSERT_TRUE(writeSound(scratch + "sines.wav", sines(44100, 0.1, 0.5)));
    // The instrument's first run installs its library: its current patch is 0/0/0.qyx.
    const SpawnRun install = spawnRun({SORVELIN_RENDER_PATH, "--plugin", SORVELIN_PLUGIN_PATH, "--list-params",
                                       "--data", scratch + "data"});
    // The first case below reads a patch this run installs, so there is no point in going on
    // without it.
    ASSERT_EQ(install.status, 0) << install.output;
    {
        // The inner block closes the stream, so the text is on disk before the tool is started on
        // it.
        std::ofstream junk(scratch + "junk.qyx");
        junk << "not a patch";
    }
    struct Case {
        bool effect;  // a new effect instance on a fresh data folder, else the instrument
        std::string state;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {false, scratch + "data/0/0/0.qyx", 0, "(the plug-in already held these settings)"},
        {true, SORVELIN_SOURCE_DIR "/data/input-filter.qyx", 0, "(the plug-in already held these settings)"},
        {true, kPatch, 0, "state: loaded"},
        {false, scratch + "junk.qyx", 1, "refused the state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // Without this the second effect case would find the folder the first one left, and would
        // no longer be a new instance on fresh data.
        fs::remove_all(scratch + "fresh");
        // Spelled out here because render() fixes the state to kPatch, and the state is what
        // varies in these cases.
        const SpawnRun run = spawnRun({SORVELIN_RENDER_PATH, "--plugin",
                                       c.effect ? SORVELIN_EFFECT_PATH : SORVELIN_PLUGIN_PATH, "--in",
                                       scratch + "sines.wav", "--out", scratch + "out.wav", "--state-in", c.state,
                                       "--tail", "0", "--data", scratch + (c.effect ? "fresh" : "data"), "--quiet"});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(fs::exists(scratch + "out.wav"), c.status == 0);
        // The refused state comes after cases that succeed; their output must be gone for the
        // check that it writes none.
        fs::remove(scratch + "out.wav");
    }
}
