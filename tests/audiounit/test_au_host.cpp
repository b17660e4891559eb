// sorvelin-auhost end to end: a MIDI file through the built component into a
// WAV file (pitch by FFT, level), System Exclusive from the file, and saved
// states through .aupreset files, including a VST build's patch text.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/signal_edges.h"
#include "tools/auhost/au_component.h"
#include "tools/make-demo-midi/smf_writer.h"
#include "tools/patch-audition/audition.h"

// These tests drive the Audio Unit host on small MIDI files and judge it by exit status, printed
// text, rendered audio and saved state. All but the transport test start the host as a separate
// process through runHost, working in a temporary folder that the fixture makes for each test and
// deletes afterwards. Tests that need a known sound first call tonePreset, which has the host save
// a base preset, swaps in the fixture's patch text and hands the new preset back for --state-in.
// The transport test loads the component into its own process instead, because it calls the host
// library's callbacks and renders slice by slice.
extern char** environ;

namespace {

// The status stays -1 when the host could not be started or did not exit normally, for example
// when a signal ended it, so no expected exit code can match by accident.
struct HostRun {
    int status = -1;
    std::string output;
};

// Runs the host with an argument vector (no shell); output collected from a file.
HostRun runHost(std::vector<std::string> args, const std::string& folder)
{
    // posix_spawn does no PATH search and runs argv[0] as a path, so the host's path has to go in
    // front. The vector was passed by value, which leaves the caller's list unchanged.
    args.insert(args.begin(), SORVELIN_AUHOST_PATH);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change or go away between here
    // and the spawn. The loop takes references because pointers into copies would dangle.
    for (std::string& a : args)
        argv.push_back(a.data());
    // The argument vector has no count, so the null pointer is what ends it.
    argv.push_back(nullptr);
    const std::string log = folder + "host.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added: descriptor 1 is opened on the log first, then
    // 2 is made a copy of it. Swapped, error messages would go to the test's own stdout and be
    // missing from the output. O_TRUNC keeps the text of an earlier run in the same folder out of
    // this one.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    HostRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting for the exit before the log is opened below makes sure that the output is
        // complete, and it also reaps the child.
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(log);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// Gives the first channel of a WAV file as floats. When the file can't be opened the result is
// empty and rate is left as it was, so callers start it at 0 and compare it before they index into
// the samples.
std::vector<float> readLeft(const std::string& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> left;
    if (!file)
        return left;
    // Samples are interleaved, so the buffer holds frames times channels, while sf_readf_float
    // counts in frames. In a stereo file the first channel is at indexes 0, 2, 4 and so on.
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    rate = info.samplerate;
    for (sf_count_t i = 0; i < info.frames; ++i)
        left.push_back(frames[size_t(i) * size_t(info.channels)]);
    return left;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The patch text under the state key of a preset file.
std::string stateText(const std::string& presetPath)
{
    std::string error;
    CFPropertyListRef list = auhost::readPresetFile(presetPath, error);
    // An unreadable preset and one without the state key both give an empty string, so a caller
    // that compares two results has to rule out empty ones first.
    if (!list)
        return {};
    CFStringRef key = CFStringCreateWithStdString("SorvelinMk7-DATA-KEY");
    auto data = static_cast<CFDataRef>(static_cast<CFTypeRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), key)));
    // CFDictionaryGetValue hands out a reference that still belongs to the dictionary. The bytes
    // are therefore copied into text before the list is released, and data itself is not released
    // here.
    std::string text = data ? std::string(data->bytes.begin(), data->bytes.end()) : std::string();
    CFRelease(key);
    CFRelease(list);
    return text;
}

// Writes a preset file like `basePreset` with `text` under the state key.
bool writeStateWithText(const std::string& basePreset, const std::string& text, const std::string& out)
{
    std::string error;
    // Starting from a preset the host itself saved keeps its other keys as they were, and only the
    // value under the state key is replaced.
    CFPropertyListRef list = auhost::readPresetFile(basePreset, error);
    if (!list)
        return false;
    CFStringRef key = CFStringCreateWithStdString("SorvelinMk7-DATA-KEY");
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    // The dictionary just read is changed in place, hence the const_cast. Both releases below give
    // up only this function's own references, as the dictionary must still hold the data when the
    // file is written.
    CFDictionarySetValue(const_cast<CFDictionaryObject*>(static_cast<CFDictionaryRef>(list)), key, data);
    CFRelease(data);
    CFRelease(key);
    // The result is kept in a variable so that the list is released whether or not the write
    // succeeds.
    const bool ok = auhost::writePresetFile(out, list, error);
    CFRelease(list);
    return ok;
}

// Each test gets its own folder, so presets, logs and audio from one test can't be picked up by
// another.
class AuHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string that ends
        // in them. It returns a pointer into that same buffer, which the assignment copies into
        // folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-auhost-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        // The tests build paths by plain concatenation, such as folder + "a440.mid", and depend on
        // this trailing slash.
        folder += "/";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A preset file holding the VST build's test tone patch (a plain saw on A).
    std::string tonePreset()
    {
        // Without --midi the host only saves the component's state. That gives a valid preset to
        // put the patch text into, and --data keeps the component's files inside the test's
        // folder.
        HostRun base = runHost({"--component", SORVELIN_AU_PATH, "--data", folder + "data", "--state-out",
                            folder + "base.aupreset"},
                           folder);
        // The checks here are EXPECT rather than ASSERT because ASSERT can only be used in
        // functions that return void. A failure is reported and the test goes on with whatever
        // path comes back.
        EXPECT_EQ(base.status, 0) << base.output;
        const std::string tone = fileText(std::string(SORVELIN_FIXTURES) + "/instrument/tone.qyx");
        EXPECT_FALSE(tone.empty());
        EXPECT_TRUE(writeStateWithText(folder + "base.aupreset", tone, folder + "tone.aupreset"));
        return folder + "tone.aupreset";
    }

    std::string folder;
};

// Checks pitch, level, leading silence, printed summary and saved state from a single render.
TEST_F(AuHost, RendersNote69At440HzWithAVstBuildsState)
{
    SmfWriter smf;
    smf.tempo(0, 120);
    // Times are in quarters: at 120 a minute the note sounds from 0.25 s to 1.75 s. With the 0.5 s
    // tail that makes the 2.250 s, or 108000 frames at 48000, that the summary is checked for.
    smf.note(0.5, 3.0, 69, 100);
    ASSERT_TRUE(smf.write(folder + "a440.mid"));
    const std::string preset = tonePreset();
    HostRun run = runHost({"--component", SORVELIN_AU_PATH, "--midi", folder + "a440.mid", "--out", folder + "a440.wav",
                       "--rate", "48000", "--block", "256", "--tail", "0.5", "--data", folder + "data", "--state-in",
                       preset, "--state-out", folder + "after.aupreset"},
                      folder);
    ASSERT_EQ(run.status, 0) << run.output;
    int rate = 0;
    std::vector<float> left = readLeft(folder + "a440.wav", rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(left.size(), size_t(48000 * 2));
    // Frames 24000 to 72000 are 0.5 s to 1.5 s, well inside the note, so neither its attack nor
    // its release disturbs the pitch and level readings.
    std::vector<float> held(left.begin() + 24000, left.begin() + 72000);
    EXPECT_NEAR(dominantFrequency(held, 48000, 50, 5000), 440.0, 0.5);
    double sum = 0, peak = 0;
    for (float v : held) {
        sum += double(v) * v;
        peak = std::max(peak, double(std::fabs(v)));
    }
    // The mean of the squares is a power, so 10 times the logarithm gives the RMS level in dB
    // relative to full scale. This bound catches a render that is nearly silent, and the peak
    // check below one that reaches full scale.
    EXPECT_GT(10 * std::log10(sum / double(held.size())), -20.0);
    EXPECT_LT(peak, 1.0);
    // The note starts at 0.25 s, which is frame 12000. The first 11000 frames must be silent, with
    // 1000 frames left as a margin before the attack.
    for (int i = 0; i < 11000; ++i)
        ASSERT_LT(std::fabs(left[size_t(i)]), 1e-4f) << i;
    // The summary is sorvelin-render's: levels in dBFS, the real-time factor.
    for (const char* line : {"rendered 2.250 s (108000 frames, 2 channels)", " dBFS (", "RMS ch1 ", "real-time factor"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    // The state saved after playing holds the same sound, with record 17 added.
    const std::string text = stateText(folder + "after.aupreset");
    EXPECT_NE(text.find("\n17 : 0.000000\n"), std::string::npos);
    EXPECT_NE(text.find("4 : PatchName = "), std::string::npos);
}

// The engine runs at the host's rate whatever it is: A4 is 440 Hz at every one.
TEST_F(AuHost, PlaysInTuneAtRatesBelowAndAt44100)
{
    SmfWriter smf;
    smf.tempo(0, 120);
    smf.note(0.0, 3.0, 69, 100);
    ASSERT_TRUE(smf.write(folder + "a440.mid"));
    const std::string preset = tonePreset();
    // The preset is made once and loaded by each of the three runs, so the rate is the only
    // setting of the sound that differs.
    for (int rate : {22050, 32000, 44100}) {
        SCOPED_TRACE(rate);
        const std::string out = folder + "a440-" + std::to_string(rate) + ".wav";
        HostRun run = runHost({"--component", SORVELIN_AU_PATH, "--midi", folder + "a440.mid", "--out", out, "--rate",
                               std::to_string(rate), "--tail", "0", "--data", folder + "data", "--state-in", preset},
                              folder);
        ASSERT_EQ(run.status, 0) << run.output;
        int written = 0;
        std::vector<float> left = readLeft(out, written);
        ASSERT_EQ(written, rate);
        ASSERT_GE(left.size(), size_t(rate));
        // The window is given as fractions of the rate, so it covers 0.25 s to 1 s in each run,
        // inside the 1.5 s note. At 22050 that is frames 5512 to 22049.
        std::vector<float> held(left.begin() + rate / 4, left.begin() + rate);
        EXPECT_NEAR(dominantFrequency(held, rate, 50, 5000), 440.0, 0.5);
    }
}

// Takes the state through two saves: the first after changing two parameters, the second straight
// after loading the first. Only the text under the state key is compared, not the whole preset
// files.
TEST_F(AuHost, SavedStateRestoresByteForByte)
{
    const std::string preset = tonePreset();
    HostRun first = runHost({"--component", SORVELIN_AU_PATH, "--data", folder + "data", "--state-in", preset, "--param",
                         "82=3", "--param", "76=1", "--state-out", folder + "one.aupreset"},
                        folder);
    ASSERT_EQ(first.status, 0) << first.output;
    HostRun second = runHost({"--component", SORVELIN_AU_PATH, "--data", folder + "data", "--state-in",
                          folder + "one.aupreset", "--state-out", folder + "two.aupreset"},
                         folder);
    ASSERT_EQ(second.status, 0) << second.output;
    const std::string one = stateText(folder + "one.aupreset");
    // stateText returns an empty string on failure, so without this check two failed reads would
    // compare as equal.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one, stateText(folder + "two.aupreset"));
    // These two lines prove that the --param values were applied on top of the loaded preset and
    // reached the saved text. Otherwise the comparison above could pass with both changes lost.
    EXPECT_NE(one.find("\n17 : 1.000000\n"), std::string::npos);
    EXPECT_NE(one.find("vcss = 3"), std::string::npos);

    // A broken preset file is refused with a message.
    std::ofstream(folder + "broken.aupreset") << "<plist><dict><key>version";
    HostRun broken = runHost({"--component", SORVELIN_AU_PATH, "--data", folder + "data", "--state-in",
                          folder + "broken.aupreset"},
                         folder);
    EXPECT_NE(broken.status, 0);
    EXPECT_NE(broken.output.find("not an XML property list"), std::string::npos) << broken.output;
}

// Runs a table of bad command lines and checks the exit status and part of the message for each.
// In these cases an unknown option or parameter number ends with 2, and a problem with a file or
// folder ends with 1.
TEST_F(AuHost, RefusesBadArgumentsAsTheRenderToolDoes)
{
    SmfWriter smf;
    smf.tempo(0, 120);
    smf.note(0.0, 1.0, 60, 100);
    ASSERT_TRUE(smf.write(folder + "c.mid"));
    const std::string au = SORVELIN_AU_PATH, data = folder + "data", midi = folder + "c.mid";
    // One quarter a tick at 16.8 s a quarter, a note 2^28 ticks in: centuries
    // of audio, more than a WAV file holds.
    const unsigned char far[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1,
                                 'M', 'T', 'r', 'k', 0, 0, 0, 22,
                                 0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40,
                                 0x00, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the host opens the file.
    std::ofstream(folder + "far.mid", std::ios::binary).write(reinterpret_cast<const char*>(far), sizeof far);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--component", au, "--midi", midi, "--out", folder + "x.wav", "--loud"}, 2, "unknown option --loud"},
        {{"--component", au, "--data", data, "--param", "9999=1"}, 2, "no parameter 9999"},
        {{"--component", au, "--data", data, "--midi", folder + "far.mid", "--out", folder + "far.wav"}, 1,
         "a WAV file holds at most"},
        // A device that never ends is refused, not read until memory runs out.
        {{"--component", au, "--midi", "/dev/zero", "--out", folder + "z.wav"}, 1, "/dev/zero is larger than 64 MiB"},
        {{"--component", au, "--data", data, "--state-in", "/dev/zero", "--list-params"}, 1,
         "/dev/zero is larger than 64 MiB"},
        {{"--component", au, "--midi", midi, "--out", folder + "no/such/x.wav"}, 1,
         "the folder " + folder + "no/such does not exist"},
        // Checked before the component loads.
        {{"--component", folder + "c.mid", "--midi", midi, "--out", folder + "none/x.wav"}, 1, "does not exist"},
        {{"--component", au, "--data", midi, "--list-params"}, 1, "is not a folder"},
    };
    // One failing case does not stop the others, since the checks inside are EXPECT. Adding a case
    // means adding a row with its arguments, status and a piece of the message.
    for (const Case& c : cases) {
        const HostRun run = runHost(c.args, folder);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.says << "\n" << run.output;
    }
    // The render that is too long must be refused before an output file is created, so not even an
    // empty one may be left behind.
    EXPECT_FALSE(std::filesystem::exists(folder + "far.wav"));
}

// Makes writing fail half way, once for audio and once for a preset, and checks that the file
// already at that path still holds its old content.
TEST_F(AuHost, AFailedWriteKeepsTheExistingFile)
{
    SmfWriter smf;
    smf.tempo(0, 120);
    smf.note(0.0, 1.0, 60, 100);
    ASSERT_TRUE(smf.write(folder + "c.mid"));
    struct Case {
        std::vector<std::string> args;
        // A name without the folder, because it serves twice: as the path of the file to keep and
        // as the prefix of leftovers to look for.
        std::string file;
        std::string says;
    };
    const std::string au = SORVELIN_AU_PATH, data = folder + "data";
    const Case cases[] = {
        {{"--component", au, "--data", data, "--midi", folder + "c.mid", "--out", folder + "keep.wav"}, "keep.wav",
         "writing " + folder + "keep.wav failed"},
        {{"--component", au, "--data", data, "--state-out", folder + "keep.aupreset"}, "keep.aupreset",
         "cannot write " + folder + "keep.aupreset"},
    };
    for (const Case& c : cases) {
        // The old content is written before the limit is lowered, and it is closed at the end of
        // the statement, so it is on disk when the host starts.
        std::ofstream(folder + c.file) << "old";
        // Files may grow to 4 KiB only (less than a preset or a second of
        // audio), and the host sees writes past that fail, as on a full
        // disk, instead of being killed.
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit small = before;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise
        // the soft one again afterwards without special rights.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit and an ignored signal are both inherited by a spawned program. With SIGXFSZ
        // ignored, a write past 4096 bytes returns an error that the host can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const HostRun run = runHost(c.args, folder);
        // Both settings belong to the whole test process, so they are put back before any check
        // runs. Left in place, they would also affect later cases and tests.
        std::signal(SIGXFSZ, oldHandler);
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.says << "\n" << run.output;
        std::ifstream kept(folder + c.file);
        std::string content;
        kept >> content;
        EXPECT_EQ(content, "old") << c.file;
        // Looks for partial files next to the target: a name such as keep.wav.tmp contains
        // "keep.wav." and fails the check, while keep.wav itself does not.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(c.file + "."), std::string::npos) << entry.path();
    }
}

// Writes the MIDI file byte by byte, with a System Exclusive event ahead of the note, and checks
// that the note sounds a semitone higher than key 69 normally does.
TEST_F(AuHost, SystemExclusiveInTheMidiFileRetunes)
{
    // Format 0: a single-note tuning change (key 69 to semitone 70), then key 69.
    const std::vector<uint8_t> sysex = {0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, 69, 70, 0, 0, 0xF7};
    // In a MIDI file the F0 is followed by the count of the bytes after it, including the closing
    // F7. Here that is 11, which fits in a single length byte as it is below 128.
    std::vector<uint8_t> track = {0x00, 0xF0, uint8_t(sysex.size())};
    track.insert(track.end(), sysex.begin(), sysex.end());
    const std::vector<uint8_t> notes = {0x83, 0x60, 0x90, 69, 100, 0x8F, 0x00, 0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), notes.begin(), notes.end());
    // The track length is taken from the finished track, so events can be added without counting
    // by hand. Only its low two bytes are filled in, which limits the track to 65535 bytes.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                 'M', 'T', 'r', 'k', 0, 0, uint8_t(track.size() >> 8), uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(folder + "retune.mid", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                    std::streamsize(file.size()));
    const std::string preset = tonePreset();
    HostRun run = runHost({"--component", SORVELIN_AU_PATH, "--midi", folder + "retune.mid", "--out", folder + "r.wav",
                       "--rate", "48000", "--tail", "0.2", "--data", folder + "data", "--state-in", preset},
                      folder);
    ASSERT_EQ(run.status, 0) << run.output;
    int rate = 0;
    std::vector<float> left = readLeft(folder + "r.wav", rate);
    ASSERT_GT(left.size(), size_t(96000));
    // With 480 ticks a quarter and no tempo event, the standard 120 a minute applies. The note
    // starts 480 ticks in and lasts 1920, so it sounds from 0.5 s to 2.5 s, and this window is 1 s
    // to 2 s.
    std::vector<float> held(left.begin() + 48000, left.begin() + 96000);
    // One semitone above 440 Hz is 440 times 2^(1/12), about 466.16 Hz. An ignored tuning change
    // would leave 440 and miss by far more than the tolerance.
    EXPECT_NEAR(dominantFrequency(held, 48000, 50, 5000), 466.16, 0.6);
}

// The host library answers the component's transport-state query from the
// transport its driver sets (nothing before that: no transport yet), and a
// synced clock started from a standstill then pulses on the host's beat from
// the start's first call.
TEST_F(AuHost, TheComponentHearsTheHostsTransport)
{
    ::setenv("SORVELIN_DATA_DIR", (folder + "data/").c_str(), 1);
    // There is no --data option when the component is opened in this process, so the folder is
    // named in the environment and created before the component is opened.
    std::filesystem::create_directories(folder + "data");
    std::string error;
    std::unique_ptr<auhost::AuComponent> c = auhost::AuComponent::open(SORVELIN_AU_PATH, error);
    ASSERT_TRUE(c) << error;

    // Reads back the callbacks the host library gave to the component, so that the test can ask
    // the same questions the component would.
    HostCallbackInfo callbacks;
    UInt32 size = sizeof callbacks;
    ASSERT_EQ(AudioUnitGetProperty(c->unit(), kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                                   &callbacks, &size),
              noErr);
    ASSERT_NE(callbacks.transportStateProc, nullptr);
    Boolean playing = true, changed = false, cycling = true;
    // None of the expected positions is -1, so a value that the callback leaves unfilled fails the
    // checks below.
    Float64 sample = -1, start = -1, end = -1;
    auto ask = [&] {
        return callbacks.transportStateProc(callbacks.hostUserData, &playing, &changed, &sample, &cycling, &start,
                                            &end);
    };
    // An error is the required answer until setTransport has been called for the first time.
    EXPECT_NE(ask(), noErr);
    c->setTransport(true, 4096, true, 8, 16);
    ASSERT_EQ(ask(), noErr);
    EXPECT_TRUE(playing && changed && cycling);
    EXPECT_EQ(sample, 4096);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(end, 16);
    c->setTransport(true, 8192, true, 8, 16);
    ASSERT_EQ(ask(), noErr);
    EXPECT_FALSE(changed) << "playing on is no change";
    c->setTransport(false, 8192);
    EXPECT_EQ(callbacks.transportStateProc(callbacks.hostUserData, nullptr, &changed, nullptr, nullptr, nullptr,
                                           nullptr),
              noErr)
        << "a host fills only what it is asked";
    // Stopping counts as a change just as starting does: the transport was playing at the previous
    // call and is not now.
    EXPECT_TRUE(changed);

    const double rate = 44100.0, tempo = 120.0, beatsPerFrame = tempo / 60.0 / rate;
    const UInt32 slice = 4096;
    // An Audio Unit's rate and largest slice have to be settled before it is initialized. The
    // render calls below use exactly this slice size.
    ASSERT_EQ(c->setSampleRate(rate), noErr);
    ASSERT_EQ(c->setMaxFramesPerSlice(slice), noErr);
    ASSERT_EQ(c->initialize(), noErr);
    c->setParameter(83, 1.0f);   // MIDIInternal Clock Sync
    c->setParameter(84, 1.0f);   // MIDI Internal Clock Pulses: 24 a beat
    c->setParameter(75, 0.0f);   // Master Volume: only the cord sounds
    c->setParameter(161, 48.0f); // the clock into the Left Direct Input
    // A beat holds 24 pulses, so one comes every 918.75 frames at this rate and tempo. Standing
    // 0.2 of a pulse before beat 2 puts the first one 183.75 frames after the start, seen at frame
    // 184 of that call.
    const double standing = 2.0 - 0.2 / 24.0;  // a pulse falls early in the start's first call
    const long startFrame = 4 * long(slice), frames = 12 * long(slice);
    // The beat stands still for the first four slices and then advances with each frame. The same
    // function feeds the component and predicts the pulses, so the two can't drift apart.
    auto beatAt = [&](long f) { return standing + double(std::max(0L, f - startFrame)) * beatsPerFrame; };
    std::vector<float> left, l(slice), r(slice);
    for (long at = 0; at < frames; at += slice) {
        // Beat and transport are set before each render call and describe its first frame. Within
        // the 4096 frames the component has to work out the pulses itself, about four or five of
        // them.
        c->setHostBeat(beatAt(at), tempo);
        c->setTransport(at >= startFrame, double(at));
        ASSERT_EQ(c->render(l.data(), r.data(), slice), noErr);
        left.insert(left.end(), l.begin(), l.end());
    }
    std::vector<long> pulses, edges;
    // A pulse is expected on the frame where the beat count times 24 passes a whole number.
    // Starting one slice before the start means that an edge sounded while the transport stands
    // still shows up as one too many.
    for (long f = startFrame - long(slice); f < frames; ++f)
        if (std::floor(beatAt(f) * 24.0) != std::floor(beatAt(f - 1) * 24.0))
            pulses.push_back(f);
    for (long e : risingEdges(left))
        if (e >= startFrame - long(slice))
            edges.push_back(e);
    // The counts must match before the lists are compared by index. It also catches a missing
    // first pulse, which would shift the pairs after it.
    ASSERT_EQ(edges.size(), pulses.size());
    for (size_t k = 0; k < edges.size(); ++k)
        EXPECT_LE(std::labs(edges[k] - pulses[k]), 1) << "pulse " << k << " at frame " << pulses[k];
}

}  // namespace
