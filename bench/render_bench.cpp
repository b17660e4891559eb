// render_bench: 60 s of nine-voice chords at 48 kHz through sorvelin-render,
// once with our plug-in (on its nine-voice string patch) and once with
// amsynth's VST; prints both real-time factors and their ratio. Then renders
// the same song through our plug-in in this process with the audio-thread
// watch on, counting heap allocations inside its audio calls (must be 0).
//
// With --line it also plays a one-key line, and with --voices a chord sweep,
// both on the factory's first patch ("Duo Lead"); --rounds repeats every
// render, ours and the peer's in turn, and reports medians.
//
// --two-instances plays two instances of ours at once in this process.
//
// usage: render_bench [--seconds S] [--peer PLUGIN.so] [--rounds R] [--line] [--voices LIST]
//                     [--two-instances]
// Last line: render_bench: ours_rtf=R peer_rtf=P ratio=X allocs=A path=P

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DSP/synth_graph.h"
#include "instrument/parameter_table.h"
#include "tools/make-demo-midi/smf_writer.h"
#include "tools/sorvelin-render/smf_reader.h"
#include "tools/sorvelin-validate/audio_guard.h"
#include "tools/vsthost/plugin_instance.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// The voice count parameter: 0 is one voice, 1 is nine.
constexpr int kVoicesParameter = kParamVoices;
constexpr int kMaxVoices = 9;

float voicesValue(int voices)
{
    return float(voices - 1) / float(kMaxVoices - 1);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The patch text of one patch of a library dump.
std::string patchFromDump(const std::string& dump, const std::string& name)
{
    std::string start = "Start Patch: " + name + "\n", end = "End Patch: " + name + "\n";
    size_t a = dump.find(start);
    if (a == std::string::npos)
        return {};
    a += start.size();
    size_t b = dump.find(end, a);
    return b == std::string::npos ? std::string() : dump.substr(a, b - a);
}

const char* const kUsage =
    "usage: render_bench [--seconds S] [--peer PLUGIN.so] [--rounds R] [--line] [--voices LIST]\n"
    "                    [--two-instances]\n"
    "Renders S seconds (default 60) of nine-voice chords at 48 kHz, block 512, through\n"
    "sorvelin-render: once with our plug-in on its nine-voice string patch, once with\n"
    "the peer plug-in (default: Debian's amsynth VST). Then plays the song through our\n"
    "plug-in in this process, counting heap allocations and frees in its audio calls.\n"
    "  --line        also a one-key line (single notes, as a lead is played) on the\n"
    "                factory's first patch, \"Duo Lead\", and its allocations\n"
    "  --voices LIST also chords of N notes on \"Duo Lead\" set to N voices, for each\n"
    "                N of LIST (e.g. 1,2,4,8,9); a line each\n"
    "  --two-instances  two instances of ours in this process, each on its own thread\n"
    "                as a host runs two tracks side by side: the line on \"Duo Lead\" with\n"
    "                its cut-off and VCO 1's level automated every block, and a held\n"
    "                nine-note chord on the strings; each alone, then both at once,\n"
    "                then two string tracks at once; the two threads take the first\n"
    "                two cores of the process's set (give it two: taskset -c N,M)\n"
    "  --rounds R    renders everything R times (default 1), ours and the peer's in\n"
    "                turn; figures are the medians. Run it on one core: taskset -c N\n"
    "Lines (--line, --voices, --two-instances), then the last line:\n"
    "  render_bench line: ours_rtf=R peer_rtf=P ratio=X\n"
    "  render_bench voices=N: ours_rtf=R peer_rtf=P ratio=X\n"
    "  render_bench two_instances: lead_alone=L lead_beside=L2 lead_ratio=X\n"
    "                strings_alone=S strings_beside=S2 strings_ratio=Y strings_pair_ratio=Z\n"
    "                (CPU ns per frame of each instance's thread in its process calls;\n"
    "                Z: two string tracks at once, what running together costs anyway)\n"
    "  render_bench: ours_rtf=R peer_rtf=P ratio=X allocs=A path=P   (the strings)\n"
    "  ours_rtf, peer_rtf  CPU seconds of the rendering thread per second of audio\n"
    "                      (0.05 = 5% of one core; lower is better; -1 = that render failed)\n"
    "  ratio               ours_rtf / peer_rtf (below 1: ours costs less); with\n"
    "                      rounds, the median of each round's ratio\n"
    "  allocs              allocations and frees in our audio calls (must be 0;\n"
    "                      -1 = the heap could not be watched)\n"
    "Exit status: 0 done, 1 a render failed or our audio calls allocated, 2 usage error.\n";

// Runs sorvelin-render with an argument vector; the real-time factor it
// reports, or -1. Its output is shown when `show` is set or it failed.
double renderFactor(const std::vector<std::string>& arguments, bool show)
{
    std::vector<char*> argv;
    std::string program = SORVELIN_RENDER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0)
        return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        std::fprintf(stderr, "render_bench: cannot run %s: %s\n", program.c_str(), std::strerror(spawned));
        return -1.0;
    }
    FILE* output = ::fdopen(fds[0], "r");
    double factor = -1.0;
    std::string shown;
    char line[1024];
    while (output && std::fgets(line, sizeof line, output)) {
        shown += line;
        double value = 0.0;
        if (std::sscanf(line, "real-time factor %lf", &value) == 1)
            factor = value;
    }
    if (output)
        std::fclose(output);
    else
        ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool rendered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (show || !rendered)
        std::fputs(shown.c_str(), stdout);
    return rendered ? factor : -1.0;
}

// The song's channel events that fall in the block starting at frame
// `done`, from event `next` on.
void addBlockEvents(const smf::Song& song, size_t& next, long done, vsthost::EventList& events)
{
    events.clear();
    while (next < song.events.size() && long(song.events[next].seconds * kRate) < done + kBlock) {
        const smf::MidiEvent& e = song.events[next++];
        if (e.status >= 0x80 && e.status < 0xF0)
            events.addMidi(VstInt32(std::max(0L, long(e.seconds * kRate) - done)), e.status, e.data1, e.data2);
    }
}

// Plays the song through the plug-in with the watch on around each audio
// call; the allocations counted, or -1 when the heap cannot be watched.
long countAudioAllocations(const std::string& pluginPath, const std::string& state, float voicesValue,
                           const smf::Song& song)
{
    const bool heapWatched = audio_guard::install();
    std::string error;
    auto library = vsthost::PluginLibrary::open(pluginPath, error);
    auto plugin = library ? vsthost::PluginInstance::create(library, error) : nullptr;
    if (!plugin) {
        std::fprintf(stderr, "render_bench: %s\n", error.c_str());
        return -1;
    }
    plugin->startUp(kRate, kBlock);
    plugin->setChunk(state.data(), state.size());
    plugin->setParameter(kVoicesParameter, voicesValue);
    vsthost::AudioBuffers buffers(plugin->numInputs(), plugin->numOutputs(), kBlock);
    vsthost::EventList events;
    buffers.process(*plugin, events, kBlock);  // first call outside the watch
    audio_guard::reset();

    size_t next = 0;
    const long total = long((song.lengthSeconds + 1.0) * kRate);
    for (long done = 0; done < total; done += kBlock) {
        addBlockEvents(song, next, done, events);
        audio_guard::AudioCallScope scope;
        buffers.process(*plugin, events, kBlock);
        plugin->transport().advance(kBlock, kRate);
    }
    audio_guard::Tally tally = audio_guard::tally();
    plugin.reset();
    if (!heapWatched)
        return -1;
    return tally.count[audio_guard::kAllocate] + tally.count[audio_guard::kFree];
}

// The median, or -1 when one of the values is (a render failed).
double median(std::vector<double> values)
{
    if (values.empty() || std::find_if(values.begin(), values.end(), [](double v) { return !(v > 0); }) != values.end())
        return -1.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// ---- Two instances in one process --------------------------------------------
// A host with two tracks of the instrument, each track on its own thread as
// hosts process tracks side by side on several cores: one plays the lead line
// on "Duo Lead" with its cut-off and a level automated every block, the other
// holds a nine-note chord on the strings.

// Automated every block: the filter's coarse cut-off (a smoothed module
// parameter) and VCO 1's level into the filter (a signal gain); both ramp.
constexpr int kAutomatedParameters[] = {23, 27};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Track {
    std::string state;  // patch text
    int voices = 1;
    smf::Song song;
    bool automated = false;
};

// Opens an instance on the track (on `core` when not -1), waits until every
// party is ready, then plays `seconds`; CPU ns per frame of this thread in
// the process calls, or -1 when the plug-in did not open.
double playTrack(const Track& track, double seconds, int core, std::atomic<int>& ready, int parties)
{
    if (core >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
    }
    std::string error;
    auto library = vsthost::PluginLibrary::open(SORVELIN_PLUGIN_PATH, error);
    auto plugin = library ? vsthost::PluginInstance::create(library, error) : nullptr;
    if (!plugin) {
        ready.fetch_add(1);
        std::fprintf(stderr, "render_bench: %s\n", error.c_str());
        return -1.0;
    }
    plugin->startUp(kRate, kBlock);
    plugin->setChunk(track.state.data(), track.state.size());
    plugin->setParameter(kVoicesParameter, voicesValue(track.voices));
    float automatedFrom[std::size(kAutomatedParameters)];
    for (size_t k = 0; k < std::size(kAutomatedParameters); ++k)
        automatedFrom[k] = std::clamp(plugin->getParameter(kAutomatedParameters[k]), 0.1f, 0.9f);
    vsthost::AudioBuffers buffers(plugin->numInputs(), plugin->numOutputs(), kBlock);
    vsthost::EventList events;
    buffers.process(*plugin, events, kBlock);
    ready.fetch_add(1);
    while (ready.load() < parties)
        std::this_thread::yield();

    size_t next = 0;
    const long total = long(seconds * kRate);
    double cpu = 0.0;
    for (long done = 0; done < total; done += kBlock) {
        addBlockEvents(track.song, next, done, events);
        const double start = threadCpuSeconds();
        if (track.automated)
            for (size_t k = 0; k < std::size(kAutomatedParameters); ++k)
                plugin->setParameter(kAutomatedParameters[k],
                                     automatedFrom[k] + 0.05f * float(std::sin(6.283185307 * 0.5 * double(done) / kRate)));
        buffers.process(*plugin, events, kBlock);
        cpu += threadCpuSeconds() - start;
        plugin->transport().advance(kBlock, kRate);
    }
    return cpu * 1e9 / double(total);
}

struct PairFigures {
    double first = -1.0, second = -1.0;  // CPU ns per frame
};

// Plays one track, or two at once, each on a thread of its own pinned to
// one of the first two cores of the process's set when it has two (this
// thread keeps its set).
PairFigures playPair(const Track* first, const Track* second, double seconds)
{
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    const int firstCore = cores.size() == 2 ? cores[0] : -1, secondCore = cores.size() == 2 ? cores[1] : -1;

    std::atomic<int> ready{0};
    const int parties = second ? 2 : 1;
    PairFigures f;
    std::thread one([&] { f.first = playTrack(*first, seconds, firstCore, ready, parties); });
    std::thread other;
    if (second)
        other = std::thread([&] { f.second = playTrack(*second, seconds, secondCore, ready, parties); });
    one.join();
    if (second)
        other.join();
    return f;
}

// One song played by ours (a patch text as the saved state, at a voice
// count) and by the peer, R times in turn.
struct Comparison {
    std::string label;  // "line", "voices=N", "" for the strings
    std::string midi;
    std::string state;  // file holding the patch text
    int voices = kMaxVoices;
    std::vector<double> ours, theirs;

    double oursRtf() const { return median(ours); }
    double peerRtf() const { return median(theirs); }
    // Each round's ours over the peer's just after it: drift in the
    // machine's load between rounds cancels.
    double ratio() const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size(); ++i)
            ratios.push_back(ours[i] > 0 && theirs[i] > 0 ? ours[i] / theirs[i] : -1.0);
        return median(ratios);
    }
};

// Whole counts in 1..9, comma separated.
bool parseVoiceList(const std::string& text, std::vector<int>& counts)
{
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string word = text.substr(start, comma - start);
        char* end = nullptr;
        const long n = std::strtol(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || n < 1 || n > kMaxVoices)
            return false;
        counts.push_back(int(n));
        start = comma + 1;
    }
    return !counts.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60.0;
    long rounds = 1;
    bool line = false, twoInstances = false;
    std::vector<int> sweep;
    std::string peer = "/usr/lib/vst/amsynth_vst.so";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--line") {
            line = true;
            continue;
        }
        if (arg == "--two-instances") {
            twoInstances = true;
            continue;
        }
        const bool takesValue = arg == "--seconds" || arg == "--peer" || arg == "--rounds" || arg == "--voices";
        if (!takesValue || i + 1 >= argc) {
            std::fprintf(stderr, "render_bench: %s %s\n%s", arg.c_str(), takesValue ? "needs a value" : "is not an option",
                         kUsage);
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--peer") {
            peer = value;
            continue;
        }
        if (arg == "--voices") {
            if (!parseVoiceList(value, sweep)) {
                std::fprintf(stderr, "render_bench: --voices takes voice counts 1..9, comma separated\n");
                return 2;
            }
            continue;
        }
        char* end = nullptr;
        if (arg == "--rounds") {
            rounds = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || rounds < 1 || rounds > 100) {
                std::fprintf(stderr, "render_bench: --rounds must be between 1 and 100\n");
                return 2;
            }
            continue;
        }
        seconds = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(seconds >= 1.0 && seconds <= 3600.0)) {
            std::fprintf(stderr, "render_bench: --seconds must be between 1 and 3600\n");
            return 2;
        }
    }

    std::string folder = (std::filesystem::temp_directory_path() / "render-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return 1;
    const std::string data = folder + "/data";
    std::filesystem::create_directories(data);
    ::setenv("SORVELIN_DATA_DIR", data.c_str(), 1);

    const std::string library = readText(std::string(SORVELIN_SOURCE_DIR) + "/data/defaultLibrary");
    const std::string strings = patchFromDump(library, "Nine Voice Strings");
    const std::string lead = patchFromDump(library, "Duo Lead");
    if (strings.empty() || lead.empty()) {
        std::fprintf(stderr, "render_bench: no \"Nine Voice Strings\" or \"Duo Lead\" in the factory library\n");
        return 1;
    }
    const std::string stringsState = folder + "/strings.qyx", leadState = folder + "/lead.qyx";
    std::ofstream(stringsState, std::ios::binary) << strings;
    std::ofstream(leadState, std::ios::binary) << lead;

    // The strings first: they keep the figures of the last line.
    std::vector<Comparison> comparisons;
    comparisons.push_back({"", folder + "/chords.mid", stringsState, kMaxVoices, {}, {}});
    if (!chordSequence(seconds).write(comparisons.back().midi))
        return 1;
    if (line) {
        comparisons.push_back({"line", folder + "/line.mid", leadState, 1, {}, {}});
        if (!leadLine(seconds).write(comparisons.back().midi))
            return 1;
    }
    for (int voices : sweep) {
        const std::string name = "voices=" + std::to_string(voices);
        comparisons.push_back({name, folder + "/chords-" + std::to_string(voices) + ".mid", leadState, voices, {}, {}});
        if (!chordSequence(seconds, voices).write(comparisons.back().midi))
            return 1;
    }

    const std::vector<std::string> common = {"--rate", "48000", "--block", "512", "--tail", "1", "--quiet"};
    char voicesText[32];
    for (long round = 0; round < rounds; ++round)
        for (Comparison& c : comparisons) {
            std::snprintf(voicesText, sizeof voicesText, "81=%.9g", double(voicesValue(c.voices)));
            std::vector<std::string> oursArguments = {"--plugin", SORVELIN_PLUGIN_PATH, "--out", folder + "/ours.wav",
                                                      "--data", data, "--state-in", c.state, "--param", voicesText,
                                                      "--midi", c.midi};
            std::vector<std::string> peerArguments = {"--plugin", peer, "--out", folder + "/peer.wav", "--midi", c.midi};
            oursArguments.insert(oursArguments.end(), common.begin(), common.end());
            peerArguments.insert(peerArguments.end(), common.begin(), common.end());
            // The first round of the strings shows sorvelin-render's own lines.
            const bool show = round == 0 && c.label.empty();
            if (show)
                std::printf("== ours: %s\n", SORVELIN_PLUGIN_PATH);
            c.ours.push_back(renderFactor(oursArguments, show));
            if (show)
                std::printf("== peer: %s\n", peer.c_str());
            c.theirs.push_back(renderFactor(peerArguments, show));
        }

    PairFigures alone, beside;
    double steadyPair = -1.0;
    if (twoInstances) {
        std::string error;
        Track leadTrack{lead, 1, {}, true}, stringsTrack{strings, kMaxVoices, {}, false};
        const std::string lineMidi = folder + "/line.mid";
        if (!leadLine(seconds).write(lineMidi) || !smf::readSmfFile(lineMidi, leadTrack.song, error))
            return 1;
        for (int note : {33, 40, 45, 48, 52, 55, 59, 60, 64}) {  // held from the start
            smf::MidiEvent on;
            on.status = 0x90;
            on.data1 = std::uint8_t(note);
            on.data2 = 90;
            stringsTrack.song.events.push_back(on);
        }
        std::vector<double> leadAlone, stringsAlone, leadBeside, stringsBeside, stringsBesideStrings;
        for (long round = 0; round < rounds; ++round) {
            leadAlone.push_back(playPair(&leadTrack, nullptr, seconds).first);
            stringsAlone.push_back(playPair(&stringsTrack, nullptr, seconds).first);
            const PairFigures both = playPair(&leadTrack, &stringsTrack, seconds);
            leadBeside.push_back(both.first);
            stringsBeside.push_back(both.second);
            // Two steady tracks: what running side by side costs by itself.
            const PairFigures steady = playPair(&stringsTrack, &stringsTrack, seconds);
            stringsBesideStrings.push_back(0.5 * (steady.first + steady.second));
        }
        alone = {median(leadAlone), median(stringsAlone)};
        beside = {median(leadBeside), median(stringsBeside)};
        steadyPair = median(stringsBesideStrings);
    }

    // Allocations are counted on the strings and the line.
    long allocations = 0;
    for (const Comparison& c : comparisons) {
        if (c.label != "" && c.label != "line")
            continue;
        smf::Song song;
        std::string error;
        const long counted = smf::readSmfFile(c.midi, song, error)
                                 ? countAudioAllocations(SORVELIN_PLUGIN_PATH, readText(c.state),
                                                         voicesValue(c.voices), song)
                                 : -1;
        if (counted < 0) {
            allocations = -1;
            break;
        }
        allocations += counted;
    }
    std::filesystem::remove_all(folder);

    const Comparison& chords = comparisons.front();
    const double ours = chords.oursRtf(), theirs = chords.peerRtf();
    std::printf("== %.0f s of audio; real-time factors are CPU seconds of the rendering thread per "
                "second of audio (lower is better)%s\n",
                seconds, rounds > 1 ? ", medians of the rounds" : "");
    if (ours > 0)
        std::printf("ours: %.2f%% of one core, %.0f ns per sample frame\n", ours * 100.0, ours * 1e9 / kRate);
    if (theirs > 0)
        std::printf("peer: %.2f%% of one core, %.0f ns per sample frame\n", theirs * 100.0,
                    theirs * 1e9 / kRate);
    std::printf("allocations and frees in our audio calls: %ld (must be 0)\n", allocations);
    bool rendered = true;
    for (const Comparison& c : comparisons) {
        rendered = rendered && c.ratio() > 0;
        if (!c.label.empty())
            std::printf("render_bench %s: ours_rtf=%.4f peer_rtf=%.4f ratio=%.3f\n", c.label.c_str(), c.oursRtf(),
                        c.peerRtf(), c.ratio());
    }
    if (twoInstances) {
        const bool played = alone.first > 0 && alone.second > 0 && beside.first > 0 && beside.second > 0 &&
                            steadyPair > 0;
        rendered = rendered && played;
        std::printf("render_bench two_instances: lead_alone=%.1f lead_beside=%.1f lead_ratio=%.3f "
                    "strings_alone=%.1f strings_beside=%.1f strings_ratio=%.3f strings_pair_ratio=%.3f\n",
                    alone.first, beside.first, played ? beside.first / alone.first : -1.0, alone.second,
                    beside.second, played ? beside.second / alone.second : -1.0,
                    played ? steadyPair / alone.second : -1.0);
    }
    // The plug-in chooses its engine path as this process does (same
    // environment, same CPU).
    std::printf("render_bench: ours_rtf=%.4f peer_rtf=%.4f ratio=%.3f allocs=%ld path=%s\n", ours, theirs,
                chords.ratio(), allocations, synth_graph::frame_path_name());
    return rendered && allocations == 0 ? 0 : 1;
}
