// render_bench: 60 s of nine-voice chords at 48 kHz through sorvelin-render,
// once with our plug-in (on its nine-voice string patch) and once with
// amsynth's VST; prints both real-time factors and their ratio. Then renders
// the same song through our plug-in in this process with the audio-thread
// watch on, counting heap allocations inside its audio calls (must be 0).
//
// usage: render_bench [--seconds S] [--peer PLUGIN.so]
// Last line: render_bench: ours_rtf=R peer_rtf=P ratio=X allocs=A path=P

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DSP/synth_graph.h"
#include "tools/make-demo-midi/smf_writer.h"
#include "tools/sorvelin-render/smf_reader.h"
#include "tools/sorvelin-validate/audio_guard.h"
#include "tools/vsthost/plugin_instance.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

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
    "usage: render_bench [--seconds S] [--peer PLUGIN.so]\n"
    "Renders S seconds (default 60) of nine-voice chords at 48 kHz, block 512, through\n"
    "sorvelin-render: once with our plug-in on its nine-voice string patch, once with\n"
    "the peer plug-in (default: Debian's amsynth VST). Then plays the song through our\n"
    "plug-in in this process, counting heap allocations and frees in its audio calls.\n"
    "Last line:\n"
    "  ours_rtf, peer_rtf  CPU seconds of the rendering thread per second of audio\n"
    "                      (0.05 = 5% of one core; lower is better; -1 = that render failed)\n"
    "  ratio               ours_rtf / peer_rtf (below 1: ours costs less)\n"
    "  allocs              allocations and frees in our audio calls (must be 0;\n"
    "                      -1 = the heap could not be watched)\n"
    "Exit status: 0 done, 1 a render failed or our audio calls allocated, 2 usage error.\n";

// Runs sorvelin-render with an argument vector, its output shown; the
// real-time factor it reports, or -1.
double renderFactor(const std::vector<std::string>& arguments)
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
    char line[1024];
    while (output && std::fgets(line, sizeof line, output)) {
        std::fputs(line, stdout);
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? factor : -1.0;
}

// Plays the song through the plug-in with the watch on around each audio
// call; the allocations counted, or -1 when the heap cannot be watched.
long countAudioAllocations(const std::string& pluginPath, const std::string& state, const smf::Song& song)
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
    plugin->setParameter(81, 1.0f);
    vsthost::AudioBuffers buffers(plugin->numInputs(), plugin->numOutputs(), kBlock);
    vsthost::EventList events;
    buffers.process(*plugin, events, kBlock);  // first call outside the watch
    audio_guard::reset();

    size_t next = 0;
    const long total = long((song.lengthSeconds + 1.0) * kRate);
    for (long done = 0; done < total; done += kBlock) {
        events.clear();
        while (next < song.events.size() && long(song.events[next].seconds * kRate) < done + kBlock) {
            const smf::MidiEvent& e = song.events[next++];
            if (e.status >= 0x80 && e.status < 0xF0)
                events.addMidi(VstInt32(std::max(0L, long(e.seconds * kRate) - done)), e.status, e.data1,
                               e.data2);
        }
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

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60.0;
    std::string peer = "/usr/lib/vst/amsynth_vst.so";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((arg != "--seconds" && arg != "--peer") || i + 1 >= argc) {
            std::fprintf(stderr, "render_bench: %s %s\n%s", arg.c_str(),
                         arg == "--seconds" || arg == "--peer" ? "needs a value" : "is not an option", kUsage);
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--peer") {
            peer = value;
            continue;
        }
        char* end = nullptr;
        seconds = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(seconds >= 1.0 && seconds <= 3600.0)) {
            std::fprintf(stderr, "render_bench: --seconds must be between 1 and 3600\n");
            return 2;
        }
    }

    std::string folder = (std::filesystem::temp_directory_path() / "render-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return 1;
    const std::string midi = folder + "/chords.mid";
    const std::string state = folder + "/strings.qyx";
    const std::string data = folder + "/data";
    std::filesystem::create_directories(data);
    ::setenv("SORVELIN_DATA_DIR", data.c_str(), 1);

    if (!chordSequence(seconds).write(midi))
        return 1;
    const std::string strings =
        patchFromDump(readText(std::string(SORVELIN_SOURCE_DIR) + "/data/defaultLibrary"), "Nine Voice Strings");
    if (strings.empty()) {
        std::fprintf(stderr, "render_bench: no nine-voice patch in the factory library\n");
        return 1;
    }
    std::ofstream(state, std::ios::binary) << strings;

    const std::vector<std::string> common = {"--midi", midi, "--rate", "48000", "--block", "512",
                                             "--tail", "1", "--quiet"};
    std::vector<std::string> oursArguments = {"--plugin", SORVELIN_PLUGIN_PATH, "--out", folder + "/ours.wav",
                                              "--data", data, "--state-in", state, "--param", "81=1"};
    std::vector<std::string> peerArguments = {"--plugin", peer, "--out", folder + "/peer.wav"};
    oursArguments.insert(oursArguments.end(), common.begin(), common.end());
    peerArguments.insert(peerArguments.end(), common.begin(), common.end());
    std::printf("== ours: %s\n", SORVELIN_PLUGIN_PATH);
    double ours = renderFactor(oursArguments);
    std::printf("== peer: %s\n", peer.c_str());
    double theirs = renderFactor(peerArguments);

    smf::Song song;
    std::string error;
    long allocations = -1;
    if (smf::readSmfFile(midi, song, error))
        allocations = countAudioAllocations(SORVELIN_PLUGIN_PATH, strings, song);
    std::filesystem::remove_all(folder);

    const double ratio = ours > 0 && theirs > 0 ? ours / theirs : -1.0;
    std::printf("== %.0f s of audio; real-time factors are CPU seconds of the rendering thread per "
                "second of audio (lower is better)\n",
                seconds);
    if (ours > 0)
        std::printf("ours: %.2f%% of one core, %.0f ns per sample frame\n", ours * 100.0, ours * 1e9 / kRate);
    if (theirs > 0)
        std::printf("peer: %.2f%% of one core, %.0f ns per sample frame\n", theirs * 100.0,
                    theirs * 1e9 / kRate);
    std::printf("allocations and frees in our audio calls: %ld (must be 0)\n", allocations);
    // The plug-in chooses its engine path as this process does (same
    // environment, same CPU).
    std::printf("render_bench: ours_rtf=%.4f peer_rtf=%.4f ratio=%.3f allocs=%ld path=%s\n", ours, theirs,
                ratio, allocations, synth_graph::frame_path_name());
    return ours > 0 && theirs > 0 && allocations == 0 ? 0 : 1;
}
