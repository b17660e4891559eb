// render_bench: 60 s of nine-voice chords at 48 kHz through sorvelin-render,
// once with our plug-in (on its nine-voice string patch) and once with
// amsynth's VST; prints both real-time factors and their ratio. Then renders
// the same song through our plug-in in this process with the audio-thread
// watch on, counting heap allocations inside its audio calls (must be 0).
//
// usage: render_bench [--seconds S] [--peer PLUGIN.so]
// Last line: render_bench: ours_rtf=R peer_rtf=P ratio=X allocs=A path=P

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// Runs sorvelin-render; the real-time factor it reports, or -1.
double renderFactor(const std::string& arguments)
{
    std::string command = std::string(SORVELIN_RENDER_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1.0;
    double factor = -1.0;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::fputs(line, stdout);
        double value = 0.0;
        if (std::sscanf(line, "real-time factor %lf", &value) == 1)
            factor = value;
    }
    int status = ::pclose(pipe);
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
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--peer") == 0)
            peer = argv[i + 1];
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

    const std::string common = " --midi " + midi + " --rate 48000 --block 512 --tail 1 --quiet --out ";
    std::printf("== ours: %s\n", SORVELIN_PLUGIN_PATH);
    double ours = renderFactor(std::string("--plugin ") + SORVELIN_PLUGIN_PATH + common + folder +
                               "/ours.wav --data " + data + " --state-in " + state + " --param 81=1");
    std::printf("== peer: %s\n", peer.c_str());
    double theirs = renderFactor("--plugin " + peer + common + folder + "/peer.wav");

    smf::Song song;
    std::string error;
    long allocations = -1;
    if (smf::readSmfFile(midi, song, error))
        allocations = countAudioAllocations(SORVELIN_PLUGIN_PATH, strings, song);
    std::filesystem::remove_all(folder);

    const double ratio = ours > 0 && theirs > 0 ? ours / theirs : -1.0;
    // The plug-in chooses its engine path as this process does (same
    // environment, same CPU).
    std::printf("render_bench: ours_rtf=%.4f peer_rtf=%.4f ratio=%.3f allocs=%ld path=%s\n", ours, theirs, ratio,
                allocations, synth_graph::frame_path_name());
    return ours > 0 && theirs > 0 && allocations == 0 ? 0 : 1;
}
