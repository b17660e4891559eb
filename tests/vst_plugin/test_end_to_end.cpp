// sorvelin-render plays a MIDI file through the built plug-in into a WAV file.

#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "plugin_fixture.h"
#include "tools/make-demo-midi/smf_writer.h"
#include "tools/patch-audition/audition.h"

namespace {

struct Wave {
    std::vector<float> left;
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
    for (sf_count_t i = 0; i < info.frames; ++i)
        wave.left.push_back(frames[size_t(i) * size_t(info.channels)]);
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
    int status = run(std::string(SORVELIN_RENDER_PATH) + " --plugin " + SORVELIN_PLUGIN_PATH + " --midi " +
                         midi + " --out " + wav + " --rate 48000 --block 256 --tail 0.5 --quiet --data " +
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
    const int status = run("cd " + dataFolder + " && " + SORVELIN_RENDER_PATH + " --plugin " + SORVELIN_PLUGIN_PATH +
                               " --list-params --data relative/data",
                           output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(dataFolder + "relative/data/defaultLibrary")) << output;
    EXPECT_NE(output.find(dataFolder + "relative/data"), std::string::npos) << output;
    // The list has a header over its columns.
    EXPECT_NE(output.find("\n  id  name "), std::string::npos) << output;
}
