// sorvelin-render plays a MIDI file through the built plug-in into a WAV file.

#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "plugin_fixture.h"
#include "tests/vst/command_run.h"
#include "tests/signal_edges.h"
#include "tools/make-demo-midi/smf_writer.h"
#include "tools/patch-audition/audition.h"

namespace {

struct Wave {
    std::vector<float> left, right;
    int rate = 0;
};

Wave readWave(const std::string& path)
{
    Wave wave;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return wave;
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    wave.rate = info.samplerate;
    for (sf_count_t i = 0; i < info.frames; ++i) {
        wave.left.push_back(frames[size_t(i) * size_t(info.channels)]);
        if (info.channels > 1)
            wave.right.push_back(frames[size_t(i) * size_t(info.channels) + 1]);
    }
    return wave;
}

int run(const std::string& command, std::string& output)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(PluginTest, RenderingAMidiFileGivesNote69At440Hz)
{
    plugin.reset();  // the tool loads its own copy
    SmfWriter smf;
    smf.tempo(0, 120);
    smf.note(0.5, 3.0, 69, 100);  // 1.5 s held from 0.25 s
    const std::string midi = dataFolder + "a440.mid";
    const std::string state = dataFolder + "tone.qyx";
    const std::string wav = dataFolder + "a440.wav";
    ASSERT_TRUE(smf.write(midi));
    std::string text = readFixture("tone.qyx");
    FILE* f = std::fopen(state.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    std::string output;
    int status = run(shellQuoted(SORVELIN_RENDER_PATH) + " --plugin " + shellQuoted(SORVELIN_PLUGIN_PATH) +
                         " --midi " + midi + " --out " + wav + " --rate 48000 --block 256 --tail 0.5 --quiet --data " +
                         dataFolder + " --state-in " + state,
                     output);
    ASSERT_EQ(status, 0) << output;
    Wave wave = readWave(wav);
    ASSERT_EQ(wave.rate, 48000);
    ASSERT_GT(wave.left.size(), size_t(48000 * 2));
    std::vector<float> held(wave.left.begin() + 24000, wave.left.begin() + 24000 + 48000);
    EXPECT_NEAR(dominantFrequency(held, 48000, 50, 5000), 440.0, 0.5);
    double sum = 0, peak = 0;
    for (float v : held) {
        sum += double(v) * v;
        peak = std::max(peak, double(std::fabs(v)));
    }
    double rmsDb = 10 * std::log10(sum / double(held.size()));
    EXPECT_GT(rmsDb, -20.0);
    EXPECT_LT(peak, 1.0);
    // Before the note there is silence.
    for (int i = 0; i < 11000; ++i)
        ASSERT_LT(std::fabs(wave.left[size_t(i)]), 1e-4f) << i;
    EXPECT_NE(output.find("peak"), std::string::npos) << output;
}

TEST_F(PluginTest, ARelativeDataFolderIsTakenFromTheCurrentFolder)
{
    plugin.reset();  // the tool loads its own copy
    std::string output;
    const int status = run("cd " + dataFolder + " && " + shellQuoted(SORVELIN_RENDER_PATH) + " --plugin " +
                               shellQuoted(SORVELIN_PLUGIN_PATH) + " --list-params --data relative/data",
                           output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(dataFolder + "relative/data/defaultLibrary")) << output;
    EXPECT_NE(output.find(dataFolder + "relative/data"), std::string::npos) << output;
    // The list has a header over its columns.
    EXPECT_NE(output.find("\n  id  name "), std::string::npos) << output;
}

namespace {

struct OnsetErrors {
    double maxMs = 0.0, meanMs = 0.0;
};

// Each edge against the beat it belongs to (in seconds), in milliseconds.
OnsetErrors onsetErrors(const std::vector<long>& edges, const std::vector<double>& beats, int rate)
{
    OnsetErrors e;
    const size_t n = std::min(edges.size(), beats.size());
    for (size_t k = 0; k < n; ++k) {
        const double ms = std::fabs(double(edges[k]) / rate - beats[k]) * 1000.0;
        e.maxMs = std::max(e.maxMs, ms);
        e.meanMs += ms / double(n);
    }
    return e;
}

}  // namespace

// The host's tempo and position to the synced clock and keyboard LFO: pulses
// on the beat, before and after a tempo change, whatever the host's block size.
TEST_F(PluginTest, SyncedClockAndLfoPulseOnTheBeatAtEveryBlockSize)
{
    plugin.reset();  // the tool loads its own copy
    // At 48 kHz a beat of 117.1875 BPM is 24576 frames (6 blocks of 4096), so
    // the change at beat 8 falls on a block start at every size; 140 BPM
    // puts the later beats between frames.
    constexpr int kRate = 48000;
    constexpr double kFirstTempo = 117.1875, kChangeBeat = 8.0, kBeats = 16.0;
    const double secondTempo = 60e6 / std::lround(60e6 / 140.0);  // as the file stores it
    SmfWriter smf;
    smf.tempo(0, kFirstTempo);
    smf.tempo(kChangeBeat, 140.0);
    smf.note(kBeats, 0.5, 60, 100);
    const std::string midi = dataFolder + "tempo-change.mid";
    ASSERT_TRUE(smf.write(midi));
    auto secondsAt = [&](double beat) {
        return beat <= kChangeBeat ? beat * 60.0 / kFirstTempo
                                   : kChangeBeat * 60.0 / kFirstTempo + (beat - kChangeBeat) * 60.0 / secondTempo;
    };
    // The clock (one pulse a beat) to the left output jack, the LFO square
    // (one a beat, a quarter beat early by its offset) to the right; the
    // voices silent.
    std::vector<double> clockBeats, lfoBeats;
    for (int b = 1; b < int(kBeats); ++b) {
        clockBeats.push_back(secondsAt(b));
        lfoBeats.push_back(secondsAt(b - 0.25));
    }
    // Sync on at 24 pulses (one cycle a beat) with the clock's offset 0, whatever the patch holds.
    const std::string pulses24 = "0.00023000230002300023";  // (24 - 1) / (100000 - 1)
    const std::string parameters = " --param 75=0 --param 82=1 --param 83=" + pulses24 +
                                   " --param 73=0.5 --param 84=1 --param 85=" + pulses24 +
                                   " --param 74=0.75 --param 160=0.048 --param 164=0.081";

    struct Case {
        int block;
    };
    const Case cases[] = {{64}, {512}, {4096}};
    std::vector<long> firstClock, firstLfo;
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        const std::string wav = dataFolder + "pulses-" + std::to_string(c.block) + ".wav";
        std::string output;
        const int status = run(shellQuoted(SORVELIN_RENDER_PATH) + " --plugin " +
                                   shellQuoted(SORVELIN_PLUGIN_PATH) + " --midi " + midi + " --out " + wav +
                                   " --rate " + std::to_string(kRate) + " --block " + std::to_string(c.block) +
                                   " --tail 0 --quiet --data " + dataFolder + parameters,
                               output);
        ASSERT_EQ(status, 0) << output;
        const Wave wave = readWave(wav);
        ASSERT_EQ(wave.rate, kRate);
        std::vector<long> clock = risingEdges(wave.left);
        std::vector<long> lfo = risingEdges(wave.right);
        clock.resize(std::min(clock.size(), clockBeats.size()));
        lfo.resize(std::min(lfo.size(), lfoBeats.size()));
        const OnsetErrors clockErrors = onsetErrors(clock, clockBeats, kRate);
        const OnsetErrors lfoErrors = onsetErrors(lfo, lfoBeats, kRate);
        std::printf("block %4d: clock onsets max %.3f ms mean %.3f ms; LFO max %.3f ms mean %.3f ms\n", c.block,
                    clockErrors.maxMs, clockErrors.meanMs, lfoErrors.maxMs, lfoErrors.meanMs);
        ASSERT_EQ(clock.size(), clockBeats.size());
        ASSERT_EQ(lfo.size(), lfoBeats.size());
        // To the frame: the first frame at or after the beat (well inside
        // the millisecond a musician hears).
        EXPECT_LT(clockErrors.maxMs, 1000.0 / kRate);
        EXPECT_LT(lfoErrors.maxMs, 1000.0 / kRate);
        if (firstClock.empty()) {
            firstClock = clock;
            firstLfo = lfo;
        } else {
            EXPECT_EQ(clock, firstClock);
            EXPECT_EQ(lfo, firstLfo);
        }
    }
}

// A host looping 1.0 to 4.75 quarter notes that does not end its calls at the
// loop's end: its position jumps back within a call. The synced clock (one
// pulse a beat, on the left output) rises at the loop's start as the host
// plays it, to the frame, and on every beat the loop plays.
TEST_F(PluginTest, SyncedClockPulsesAtTheLoopStartWithinACall)
{
    constexpr int kRate = 48000, kBlock = 512;
    constexpr double kTempo = 120.0, kLoopStart = 1.0, kLoopEnd = 4.75;
    plugin->startUp(kRate, kBlock);
    plugin->setParameter(75, 0.0f);                // voices silent
    plugin->setParameter(82, 1.0f);                // clock sync
    plugin->setParameter(83, 23.0f / 99999.0f);    // 24 pulses: one cycle a beat
    plugin->setParameter(73, 0.5f);                // no beat offset
    plugin->setParameter(160, 0.048f);             // the clock to the left output
    vsthost::Transport& transport = plugin->transport();
    transport.tempo = kTempo;
    transport.cycling = true;
    transport.cycleStartPos = kLoopStart;
    transport.cycleEndPos = kLoopEnd;
    const double beatsPerFrame = kTempo / 60.0 / kRate;
    auto played = [&](double beat) {
        return beat >= kLoopEnd ? kLoopStart + std::fmod(beat - kLoopStart, kLoopEnd - kLoopStart) : beat;
    };
    vsthost::AudioBuffers buffers(2, 2, kBlock);
    vsthost::EventList events;
    std::vector<float> left;
    const long frames = long((kLoopStart + 3 * (kLoopEnd - kLoopStart)) / beatsPerFrame);  // three passes
    for (long start = 0; start < frames; start += kBlock) {
        transport.ppqPos = played(double(start) * beatsPerFrame);
        buffers.process(*plugin, events, kBlock);
        for (int i = 0; i < kBlock; ++i)
            left.push_back(buffers.sample(*plugin, 0, i));
    }
    // Where the clock rises as the host plays: high for the first half of
    // each beat, so at every whole beat and at each jump back from the
    // loop's end (low there) to its start.
    auto high = [&](long frame) {
        const double beat = played(double(frame) * beatsPerFrame);
        return beat - std::floor(beat) < 0.5;
    };
    std::vector<long> beats;
    for (long i = 1; i < long(left.size()); ++i)
        if (high(i) && !high(i - 1))
            beats.push_back(i);
    const std::vector<long> edges = risingEdges(left);
    ASSERT_EQ(edges.size(), beats.size());
    for (size_t k = 0; k < edges.size(); ++k)
        EXPECT_LE(std::labs(edges[k] - beats[k]), 1) << "beat " << k << " at frame " << beats[k];
}
