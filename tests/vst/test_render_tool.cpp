// The MIDI file reader and sorvelin-render end to end: MIDI file in, WAV out,
// through the test synth.

#include "tests/vst/command_run.h"
#include "tools/sorvelin-render/smf_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name)
{
    const char* root = std::getenv("SORVELIN_TEST_FIXTURES");
    return std::string(root != nullptr ? root : SORVELIN_SOURCE_FIXTURES) + "/vst/" + name;
}

// A file that cannot be opened gives an empty vector, so callers have to check for that before
// indexing.
std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// The arguments reach the shell as written, so a caller must quote words that may hold blanks.
// Error output is merged into the result, which lets tests search one string.
CommandRun runRender(const std::string& arguments)
{
    return runCommand(shellQuoted(RENDER_TOOL_PATH) + " --quiet " + arguments);
}

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> left;
};

// When the file cannot be opened the default Wav comes back, and its zero rate and empty samples
// fail the callers' checks.
Wav readWav(const std::string& path)
{
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    std::vector<float> frames(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // Samples are interleaved, so channel 0 of frame i sits at i * channels: in stereo, frame 3 is
    // at index 6.
    for (sf_count_t i = 0; i < info.frames; ++i)
        wav.left.push_back(frames[std::size_t(i) * std::size_t(info.channels)]);
    return wav;
}

// The range is half-open and clipped to the data. An empty one gives 0, the same as silence.
float peak(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// Unlike peak, this does not clip: from must be below to, and to must lie within the data.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// Frequency from upward zero crossings, interpolated.
double frequency(const std::vector<float>& s, std::size_t from, std::size_t to, int rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            // Places the crossing where a straight line between the two samples meets zero: -0.25
            // followed by 0.75 gives an offset of -0.25 / -1.0 = 0.25 samples.
            const double at = double(i - 1) + s[i - 1] / double(s[i - 1] - s[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 whole periods: 11 crossings spread over 1000 frames at 48000 Hz
    // give 10 * 48000 / 1000 = 480 Hz. Fewer than two leave no period to measure and give 0.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run in parallel out of each other's
        // folder.
        dir = fs::temp_directory_path() /
              ("sorvelin-render-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The fixed rate is what lets tests turn seconds into frame numbers, 1 s being frame 48000.
    std::string base() const
    {
        return "--plugin " + shellQuoted(TEST_SYNTH_PATH) + " --rate 48000 --block 256 ";
    }

    fs::path dir;
};

}  // namespace

TEST(SmfReader, TempoMapRunningStatusAndTrackMerge)
{
    smf::Song song;
    std::string error;
    ASSERT_TRUE(smf::readSmfFile(fixture("tempo_map.mid"), song, error)) << error;
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.tracks, 2);
    ASSERT_EQ(song.events.size(), 6u);
    const double expectSeconds[] = {0.0, 0.5, 1.0, 2.0, 2.0, 2.5};
    const int expectNotes[] = {69, 69, 69, 69, 76, 76};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(song.events[i].seconds, expectSeconds[i], 1e-9) << i;
        EXPECT_EQ(song.events[i].data1, expectNotes[i]) << i;
        // The mask drops the channel. Only the last event has a note-off status; the five before
        // it all read as 0x90.
        EXPECT_EQ(song.events[i].status & 0xF0, i == 5 ? 0x80 : 0x90) << i;
    }
    EXPECT_NEAR(song.lengthSeconds, 2.5, 1e-9);
    EXPECT_DOUBLE_EQ(song.tempoAt(0.9), 120.0);
    EXPECT_DOUBLE_EQ(song.tempoAt(1.0), 60.0);
    // One second at 120 BPM is 2 quarters, and the next half second at 60 BPM adds 0.5.
    EXPECT_NEAR(song.quartersAt(1.5), 2.5, 1e-9);
    EXPECT_EQ(song.signatureAt(0.0).numerator, 3);
    EXPECT_EQ(song.signatureAt(0.0).denominator, 4);
    // Positions here are in quarters. In 3/4, bars begin at 0, 3 and 6, so 3.5 belongs to the bar
    // at 3 and 2.9 still to the first.
    EXPECT_NEAR(song.barStartAt(3.5), 3.0, 1e-9);
    EXPECT_NEAR(song.barStartAt(2.9), 0.0, 1e-9);
}

TEST(SmfReader, FormatZeroWithSysexAndVelocityZeroNoteOffs)
{
    smf::Song song;
    std::string error;
    ASSERT_TRUE(smf::readSmfFile(fixture("format0.mid"), song, error)) << error;
    EXPECT_EQ(song.format, 0);
    ASSERT_EQ(song.events.size(), 7u);
    EXPECT_EQ(song.events[3].status, 0xF0);
    EXPECT_EQ(song.events[3].sysex, (std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_NEAR(song.events[3].seconds, 0.3, 1e-9);
    EXPECT_NEAR(song.events[6].seconds, 0.6, 1e-9);
    EXPECT_EQ(song.events[6].data2, 0);
}

// The division byte 0xE7 is -25 as a signed byte, which marks frame-based timing. Delta times
// carry seven bits a byte: 0x87 0x68 is 7 * 128 + 104 = 1000 and 0x83 0x74 is 3 * 128 + 116 = 500.
// The tempo must not shift the seconds but still sets the count of quarters.
TEST(SmfReader, SmpteDivisionCountsTicksInSeconds)
{
    // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo.
    const std::vector<std::uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 40,
        'M', 'T', 'r', 'k', 0, 0, 0, 21,
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 60 BPM
        0x87, 0x68, 0x90, 60, 100,                 // 1000 ticks: note on at 1 s
        0x83, 0x74, 0x80, 60, 0,                   // 500 ticks later: off at 1.5 s
        0x00, 0xFF, 0x2F, 0x00};
    smf::Song song;
    std::string error;
    ASSERT_TRUE(smf::readSmf(bytes, song, error)) << error;
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_NEAR(song.events[0].seconds, 1.0, 1e-9);
    EXPECT_NEAR(song.events[1].seconds, 1.5, 1e-9);
    EXPECT_NEAR(song.events[1].quarters, 1.5, 1e-9);  // one quarter a second at 60 BPM
}

// Apart from the empty input, each case is a copy of a good file damaged in one spot, and the
// message searched for shows that the reader refused it for that reason.
TEST(SmfReader, RefusesDamagedFiles)
{
    const std::vector<std::uint8_t> good = fileBytes(fixture("tempo_map.mid"));
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not a Standard MIDI File"});
    cases.push_back({"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 10), "runs past"});
    auto format2 = good;
    // Header fields are big-endian: bytes 8 and 9 hold the format, 10 and 11 the track count.
    format2[9] = 2;
    cases.push_back({"format 2", format2, "format 2"});
    auto fewerTracks = good;
    fewerTracks[11] = 3;
    cases.push_back({"missing track", fewerTracks, "ends after 2 of 3"});
    auto noStatus = good;
    // 0x45 has its top bit clear, so it reads as data, and a running status from track 1 must not
    // carry over into track 2.
    noStatus[0x3A] = 0x45;  // first event of track 2 loses its status byte
    cases.push_back({"data without status", noStatus, "without a status"});
    auto zeroTempo = good;
    zeroTempo[0x22] = zeroTempo[0x23] = zeroTempo[0x24] = 0;
    cases.push_back({"zero tempo", zeroTempo, "tempo of zero"});
    auto longLength = good;
    // Top byte of the length that follows the first MTrk tag at offset 14; the claim becomes at
    // least 0x7F000000 bytes.
    longLength[0x12] = 0x7f;  // first track claims far more bytes than the file has
    cases.push_back({"track length", longLength, "runs past"});

    for (const Case& c : cases) {
        smf::Song song;
        std::string error;
        EXPECT_FALSE(smf::readSmf(c.bytes, song, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(RenderTool, RendersTheTempoMapAtTheRightFramesAndPitch)
{
    // The song lasts 2.5 s and the tail adds 0.5 s, hence 3.000 s in the report and 3 * 48000 =
    // 144000 frames in the file.
    const CommandRun run = runRender(base() + "--tail 0.5 --midi " + shellQuoted(fixture("tempo_map.mid")) +
                              " --out " + path("out.wav"));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* line : {"rendered 3.000 s", "peak ", "RMS ch1", "\nreal-time factor", "wall-clock"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    const Wav wav = readWav(path("out.wav"));
    ASSERT_EQ(wav.rate, 48000);
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.left.size(), 144000u);
    // The note at 1.0 s (after the tempo change) starts exactly at frame 48000;
    // the first note's release (0.1 s) has ended well before.
    EXPECT_EQ(peak(wav.left, 30000, 48001), 0.0f);
    // Frame 48000 is the note's first but still exactly zero, which is why the silent range above
    // ends at 48001 and sound is expected from there.
    EXPECT_GT(peak(wav.left, 48001, 48010), 0.0f);
    EXPECT_NEAR(frequency(wav.left, 48000, 96000, 48000), 440.0, 0.5);
    // Note 76 sounds from frame 96000 to 120000. Measuring from 101000 skips the 0.1 s release of
    // note 69, which ends at 96000 + 4800 = 100800.
    EXPECT_NEAR(frequency(wav.left, 101000, 120000, 48000), 659.26, 0.5);
    // 0.25 x velocity 100/127 x gain 0.5 gives an RMS of about 0.0696.
    EXPECT_NEAR(rms(wav.left, 50000, 90000), 0.25 * 100 / 127 * 0.5 / std::sqrt(2.0), 0.002);
}

TEST_F(RenderTool, ParametersAndStateRoundTrip)
{
    // Tune by name to +12 semitones and gain by number; save the state.
    CommandRun run = runRender(base() + "--tail 0.2 --midi " + shellQuoted(fixture("format0.mid")) +
                        " --param Tune=1 --param 0=0.25 --out " + path("a.wav") +
                        " --state-out " + path("state.bin"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("parameter 1 (Tune) = 1 -> 12 semi"), std::string::npos) << run.output;
    ASSERT_TRUE(fs::exists(path("state.bin")));

    // No --param this time: the tuning and gain can only come from the saved state.
    run = runRender(base() + "--tail 0.2 --midi " + shellQuoted(fixture("format0.mid")) + " --state-in " +
                    path("state.bin") + " --out " + path("b.wav"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("state: loaded "), std::string::npos) << run.output;
    // A third run with neither option shows the defaults, so the test would notice a state that
    // changes nothing.
    run = runRender(base() + "--tail 0.2 --midi " + shellQuoted(fixture("format0.mid")) + " --out " +
                    path("c.wav"));
    ASSERT_EQ(run.status, 0) << run.output;
    const Wav a = readWav(path("a.wav"));
    const Wav b = readWav(path("b.wav"));
    const Wav c = readWav(path("c.wav"));
    ASSERT_EQ(a.left.size(), 38400u);  // 0.6 s + 0.2 s
    EXPECT_EQ(a.left, b.left) << "the restored state renders differently";
    // Two silent renders would also compare equal, so real sound is required.
    EXPECT_GT(peak(b.left, 0, 28000), 0.01f);
    // The default gain (0.5) is twice the saved 0.25.
    EXPECT_NEAR(peak(c.left, 0, 28000), 2.0f * peak(b.left, 0, 28000), 0.02f);
}

TEST_F(RenderTool, RefusesBadInputAndKeepsExistingFiles)
{
    {
        // The enclosing braces close the named streams, so their contents are written out before
        // the tool reads them.
        std::ofstream keep(path("keep.wav"));
        keep << "old";
        std::ofstream junk(path("junk.mid"));
        junk << "not midi";
        std::ofstream state(path("junk.state"));
        state << "not the test synth's state";
        std::ofstream empty(path("empty.state"));
        // 44 bytes: one quarter a tick at 16.8 s a quarter, a note 2^28 ticks
        // in, so centuries of audio, more than a WAV file holds.
        const unsigned char far[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1,
                                     'M', 'T', 'r', 'k', 0, 0, 0, 22,
                                     0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40,
                                     0x00, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
        std::ofstream(path("far.mid"), std::ios::binary).write(reinterpret_cast<const char*>(far), sizeof far);
    }
    struct Case {
        std::string arguments;
        // Exit status 2 is expected for a faulty command line, 1 for files or folders that cannot
        // be used.
        int status;
        std::string message;
    };
    const std::string midi = " --midi " + shellQuoted(fixture("tempo_map.mid"));
    const Case cases[] = {
        {" --midi " + path("junk.mid") + " --out " + path("keep.wav"), 1, "not a Standard MIDI File"},
        {" --midi " + path("far.mid") + " --out " + path("keep.wav"), 1, "a WAV file holds at most"},
        // A device that never ends is refused, not read until memory runs out.
        {" --midi /dev/zero --out " + path("keep.wav"), 1, "/dev/zero is larger than 64 MiB"},
        {midi + " --out " + path("keep.wav") + " --state-in /dev/zero", 1, "/dev/zero is larger than 256 MiB"},
        {midi + " --out " + path("keep.wav") + " --param 7=0.5", 2, "no parameter 7"},
        {midi + " --out " + path("keep.wav") + " --param Loudness=0.5", 2, "no parameter Loudness"},
        {midi + " --out " + path("keep.wav") + " --param Gain=2", 2, "not in 0..1"},
        {midi + " --out " + path("keep.wav") + " --state-in " + path("missing.bin"), 1,
         "cannot read state"},
        {midi + " --out " + path("keep.wav") + " --state-in " + path("empty.state"), 1, "is empty"},
        {midi + " --out " + path("keep.wav") + " --state-in " + path("junk.state"), 1,
         "refused the state"},
        {midi + " --out " + path("keep.wav") + " --rate 48000x", 2, "--rate"},
        {midi + " --out " + path("keep.wav") + " --loud", 2, "unknown option --loud"},
        {midi + " --out " + path("keep.wav") + " --block 0", 2, "--block"},
        {midi, 2, "required"},
    };
    // base() names a working plug-in, so the failure has to come from the arguments under test.
    for (const Case& c : cases) {
        const CommandRun run = runRender(base() + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // One look after the loop covers every case that named keep.wav: had a refused run opened it
    // for writing, the old content would be gone.
    std::ifstream kept(path("keep.wav"));
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "old");

    const CommandRun plugin = runRender("--plugin " + path("junk.mid") + midi + " --out " + path("x.wav"));
    EXPECT_EQ(plugin.status, 1);
    EXPECT_NE(plugin.output.find("cannot load"), std::string::npos) << plugin.output;
    EXPECT_FALSE(fs::exists(path("x.wav")));

    // Arguments are checked before the plug-in loads: a plug-in that cannot
    // load is never reached.
    const Case early[] = {
        {midi + " --out " + path("no/such/folder/x.wav"), 1,
         "the folder " + path("no/such/folder") + " does not exist"},
        {midi + " --out " + path("x.wav") + " --state-out " + path("none/s.bin"), 1, "does not exist"},
        {midi + " --out " + path("x.wav") + " --param Gain=-1", 2, "not in 0..1"},
        {midi + " --out " + path("x.wav") + " --param -3=0.5", 2, "no parameter -3"},
    };
    for (const Case& c : early) {
        const CommandRun run = runRender("--plugin " + path("junk.mid") + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // The plug-in is the same unloadable file as above: had the tool tried it first, this text
        // would show up.
        EXPECT_EQ(run.output.find("cannot load"), std::string::npos) << run.output;
    }
}
