// The effect build inserted on a track as it opens (on "Input Filter", and on
// the automatic wah), fed the track's audio block by block the way a host feeds it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/patch-audition/audition.h"
#include "tools/vsthost/plugin_instance.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

struct Stereo {
    std::vector<float> left, right;
};

// One frame of the track: left and right.
using Track = std::function<std::pair<float, float>(long frame)>;

Track sine(double hz, double amplitude)
{
    return [=](long frame) {
        const float s = float(amplitude * std::sin(2.0 * M_PI * hz * double(frame) / kRate));
        return std::pair{s, s};
    };
}

Track silence()
{
    return [](long) { return std::pair{0.0f, 0.0f}; };
}

double largestStep(const std::vector<float>& samples)
{
    double step = 0.0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        step = std::max(step, double(std::fabs(samples[i] - samples[i - 1])));
    return step;
}

double peakOf(const std::vector<float>& samples)
{
    double peak = 0.0;
    for (float s : samples)
        peak = std::max(peak, double(std::fabs(s)));
    return peak;
}

// Amplitude of the `hz` component, Hann-windowed.
double amplitudeAt(const std::vector<float>& samples, double hz)
{
    double re = 0.0, im = 0.0;
    const double n = double(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / n);
        re += w * samples[i] * std::cos(2.0 * M_PI * hz * double(i) / kRate);
        im += w * samples[i] * std::sin(2.0 * M_PI * hz * double(i) / kRate);
    }
    return 4.0 * std::hypot(re, im) / n;
}

class EffectOnTrack : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "sorvelin-efx-track-XXXXXX").string();
        scratch = ::mkdtemp(pattern.data());
        ::setenv("SORVELIN_DATA_DIR", (scratch + "/data/").c_str(), 1);
        std::string error;
        auto library = vsthost::PluginLibrary::open(SORVELIN_EFFECT_PATH, error, true);
        ASSERT_TRUE(library) << error;
        effect = vsthost::PluginInstance::create(library, error);
        ASSERT_TRUE(effect) << error;
        effect->startUp(kRate, kBlock);
        ASSERT_EQ(effect->programName(), "Input Filter");
    }
    void TearDown() override
    {
        effect.reset();
        ::unsetenv("SORVELIN_DATA_DIR");
        fs::remove_all(scratch);
    }

    // Plays frames [from, from + frames) of the track through the effect.
    Stereo play(const Track& track, long from, long frames)
    {
        vsthost::AudioBuffers buffers(2, 2, kBlock);
        vsthost::EventList none;
        Stereo out;
        for (long done = 0; done < frames;) {
            const int n = int(std::min<long>(kBlock, frames - done));
            for (int i = 0; i < n; ++i) {
                const auto [left, right] = track(from + done + i);
                buffers.in()[0][i] = left;
                buffers.in()[1][i] = right;
            }
            buffers.process(*effect, none, n);
            out.left.insert(out.left.end(), buffers.out()[0], buffers.out()[0] + n);
            out.right.insert(out.right.end(), buffers.out()[1], buffers.out()[1] + n);
            done += n;
        }
        return out;
    }

    std::string scratch;
    std::unique_ptr<vsthost::PluginInstance> effect;
};

}  // namespace

double rmsOf(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

// Louder in is never quieter out, and a hot track (floating-point hosts pass
// samples past full scale) is not chopped: the output moves no faster from
// one sample to the next than a sine of its own size and some harmonics do.
TEST_F(EffectOnTrack, AHotTrackComesOutAtLeastAsLoudAndUnchopped)
{
    constexpr double kHz = 440.0;
    const double levels[] = {0.25, 0.5, 1.0, 1.5, 2.0, 3.0};  // 2.0 is +6 dBFS
    double previous = 0.0;
    for (double level : levels) {
        SCOPED_TRACE(level);
        effect->suspend();
        effect->resume();
        const Stereo out = play(sine(kHz, level), 0, long(kRate));
        double quieter = 1e9;
        for (const std::vector<float>* channel : {&out.left, &out.right}) {
            const std::vector<float> settled(channel->begin() + long(kRate / 4), channel->end());
            quieter = std::min(quieter, rmsOf(settled));
            EXPECT_GT(amplitudeAt(settled, kHz), 0.25 * level) << "the tone comes through";
            const double sineStep = 2.0 * M_PI * kHz / kRate * peakOf(settled);
            EXPECT_LT(largestStep(settled), 3.0 * sineStep) << "the output jumps";
        }
        EXPECT_GE(quieter, 0.98 * previous) << "a louder input came out quieter";
        previous = quieter;
    }
}

// A host switches the effect off and on again around a stop or a jump of its
// transport: the sound starts from rest, not with the filter, follower and
// reverb as they were when it stopped.
TEST_F(EffectOnTrack, SwitchedOnAgainItStartsFromRest)
{
    const Track tone = sine(220.0, 0.5);
    const Stereo before = play(tone, 0, long(kRate / 2));
    ASSERT_GT(peakOf(before.left), 0.1);
    ASSERT_GT(std::fabs(before.left.back()), 0.01) << "stops while it sounds";

    struct Case {
        const char* name;
        Track track;
        double firstSampleAtMost;
    };
    const Case cases[] = {
        {"silence after the restart", silence(), 0.0},
        // The track starts again at its beginning (a sine at 0).
        {"the track from its start", tone, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(tone, 0, long(kRate / 2));
        effect->suspend();
        effect->resume();
        const Stereo after = play(c.track, 0, long(kRate / 10));
        EXPECT_LE(std::fabs(after.left.front()), c.firstSampleAtMost);
        EXPECT_LE(std::fabs(after.right.front()), c.firstSampleAtMost);
        if (c.firstSampleAtMost == 0.0) {
            EXPECT_EQ(peakOf(after.left), 0.0);
            EXPECT_EQ(peakOf(after.right), 0.0);
        }
    }
}

// A plucked string (196 Hz, 40 harmonics, the upper ones dying first),
// struck again every half second, its peak at `peak`.
Track pluckedString(double peak)
{
    constexpr double kHz = 196.0;
    auto shape = std::make_shared<std::vector<float>>(std::size_t(kRate / 2));
    double largest = 0.0;
    for (std::size_t i = 0; i < shape->size(); ++i) {
        const double t = double(i) / kRate;
        double s = 0.0;
        for (int n = 1; n <= 40; ++n)
            s += std::sin(2.0 * M_PI * kHz * n * t) / n * std::exp(-t * (2.0 + 0.5 * n));
        (*shape)[i] = float(s);
        largest = std::max(largest, std::fabs(s));
    }
    const double scale = peak / largest;
    return [=](long frame) {
        const float s = float(scale * (*shape)[std::size_t(frame) % shape->size()]);
        return std::pair{s, s};
    };
}

// The automatic wah on a track at the levels a musician records at: it
// passes the playing at about its own level and opens with the loudness,
// and a full-scale track stays below the output's ceiling.
TEST_F(EffectOnTrack, TheFollowerWahPassesTrackLevelsAndOpensWithLoudness)
{
    std::ifstream file(SORVELIN_SOURCE_DIR "/data/input-follower-filter.qyx", std::ios::binary);
    const std::string patch{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(patch.empty());
    effect->setChunk(patch.data(), patch.size());  // answers 0 either way: the name tells
    ASSERT_EQ(effect->programName(), "Input Follower Filter");

    struct Case {
        double dbfs;   // the track's peaks
        bool ranked;   // one of the levels that must brighten in turn
    };
    const Case cases[] = {{-30, true}, {-20, true}, {-12, true}, {-6, true}, {0, false}};
    double darker = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbfs);
        const double peak = std::pow(10.0, c.dbfs / 20.0);
        const Track track = pluckedString(peak);
        effect->suspend();
        effect->resume();
        // The first pluck settles the follower; two more are measured.
        const Stereo out = play(track, 0, long(1.5 * kRate));
        std::vector<float> in;
        for (long i = long(kRate / 2); i < long(1.5 * kRate); ++i)
            in.push_back(track(i).first);
        const std::vector<float> left(out.left.begin() + long(kRate / 2), out.left.end());

        const double gainDb = 20.0 * std::log10(rmsOf(left) / rmsOf(in));
        EXPECT_GT(gainDb, -10.0) << "the track is lost";
        EXPECT_LT(gainDb, 10.0);
        EXPECT_LT(peakOf(out.left), 1.0) << "clips";
        EXPECT_LT(peakOf(out.right), 1.0) << "clips";
        const double centroid = spectralCentroid(left, kRate, 40.0, 10000.0);
        if (c.ranked) {
            EXPECT_GT(centroid, 1.08 * darker) << "a louder track did not open the filter further";
            darker = centroid;
        }
    }
}

// The track stops: the effect's output comes to exact 0 (the gate its
// follower opened shuts, the reverb's tail empties), so the host and the
// plug-ins after it see silence.
TEST_F(EffectOnTrack, AfterTheTrackStopsTheOutputEndsInExactSilence)
{
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        effect->suspend();
        effect->setSampleRate(rate);
        effect->resume();
        auto noise = std::make_shared<std::mt19937>(3);
        const Track track = [noise](long) {
            const float s = std::uniform_real_distribution<float>(-0.5f, 0.5f)(*noise);
            return std::pair{s, s};
        };
        const Stereo heard = play(track, 0, long(2.0 * rate));
        ASSERT_GT(peakOf(heard.left), 0.01);
        const Stereo after = play(silence(), 0, long(30.0 * rate));
        long lastSound = -1;
        for (std::size_t i = 0; i < after.left.size(); ++i)
            if (after.left[i] != 0.0f || after.right[i] != 0.0f)
                lastSound = long(i);
        // The reverb takes longest: its tail is emptied some 12 s after its
        // input ended.
        EXPECT_LT(lastSound, long(20.0 * rate)) << "still sounding " << double(lastSound) / rate << " s after";
    }
}
