// sorvelin-render: plays a Standard MIDI File through any VST 2.4 plug-in
// and writes what it renders to a WAV file; a sound file given with --in is
// fed to the plug-in's inputs, as a host feeds an effect its track.

#include "tools/command-line/command_line.h"
#include "tools/sorvelin-render/render_session.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "usage: sorvelin-render --plugin PATH (--midi FILE | --in FILE) --out WAV [options]\n"
    "       sorvelin-render --plugin PATH --list-params\n"
    "  --plugin PATH       VST 2.4 plug-in (.so) to load\n"
    "  --midi FILE         Standard MIDI File to play (format 0 or 1)\n"
    "  --in FILE           sound file fed to the plug-in's audio inputs (mono feeds\n"
    "                      every input); renders at its rate unless --rate is given\n"
    "  --out WAV           WAV file to write (replaced only once the render succeeds)\n"
    "  --rate HZ           sample rate, 8000..384000 (default 44100)\n"
    "  --block N           frames per process call, 1..65536 (default 512)\n"
    "  --tail SECONDS      rendering after the last event, 0..3600 (default 2)\n"
    "  --state-in FILE     restore a saved state (the file's bytes) before playing\n"
    "  --state-out FILE    save the plug-in's state after playing\n"
    "  --param ID=VALUE    set parameter ID (number or name) to VALUE in 0..1; repeatable\n"
    "  --data DIR          data folder for the plug-in (sets SORVELIN_DATA_DIR, made absolute)\n"
    "  --format F          float (default: 32-bit float), pcm16 or pcm24\n"
    "  --double            64-bit processing when the plug-in offers it (default 32-bit)\n"
    "  --list-params       print the plug-in's parameters and exit\n"
    "  --quiet             no progress display (shown by default for renders over 20 s)\n"
    "  --help              this text\n"
    "The real-time factor is the rendering thread's CPU time in the plug-in over the\n"
    "audio's length (below 1 is faster than real time); the wall-clock one follows.\n"
    "Exit status: 0 rendered; 1 failed (a file could not be read or written, the\n"
    "plug-in could not be loaded or refused the state); 2 usage error (unknown option,\n"
    "missing or bad value, a parameter the plug-in does not have).\n";

// What the command line asked for. An empty string means that the option was not given. The params
// stay as text pairs because a name can be resolved only once the plug-in is loaded.
struct Options {
    std::string plugin, midi, in, out, stateIn, stateOut, dataDir;
    std::vector<std::pair<std::string, std::string>> params;
    render::Settings settings;
    int format = SF_FORMAT_FLOAT;
    bool useDouble = false;
    bool listParams = false;
    bool quiet = false;
    // Tells an explicit --rate 44100 from the default of the same value; only without --rate may
    // the input file set the rate.
    bool rateGiven = false;
};

using cli::kFailed;
using cli::kUsageError;
using cli::parseNumber;

// A parameter's value from the command line: a number in 0..1.
bool parseParameterValue(const std::string& text, double& value)
{
    // Both comparisons are false for NaN, so it cannot pass as a value.
    return parseNumber(text, value) && value >= 0.0 && value <= 1.0;
}

// 0 when parsed, -1 after --help, else the exit status.
int parseOptions(int argc, char** argv, Options& o)
{
    // The first list holds options whose value the loop below does not read, the second those
    // whose value it does. A new option needs an entry here as well as a branch.
    cli::OptionReader reader("sorvelin-render", argc, argv, {"--double", "--list-params", "--quiet", "--help", "-h"},
                             {"--plugin", "--midi", "--in", "--out", "--state-in", "--state-out", "--data",
                              "--rate", "--block", "--tail", "--param", "--format"});
    std::string arg, value;
    while (reader.next(arg, value)) {
        double number = 0.0;
        long whole = 0;
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so options after --help are not looked at and the required ones are
            // not asked for.
            std::fputs(kUsage, stdout);
            return -1;
        } else if (arg == "--plugin") {
            o.plugin = value;
        } else if (arg == "--midi") {
            o.midi = value;
        } else if (arg == "--in") {
            o.in = value;
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--state-in") {
            o.stateIn = value;
        } else if (arg == "--state-out") {
            o.stateOut = value;
        } else if (arg == "--data") {
            o.dataDir = value;
        } else if (arg == "--rate") {
            if (!parseNumber(value, number) || number < 8000.0 || number > 384000.0)
                return reader.usageError("--rate must be between 8000 and 384000 Hz");
            o.settings.sampleRate = number;
            o.rateGiven = true;
        } else if (arg == "--block") {
            if (!cli::parseWholeNumber(value, 1, 65536, whole))
                return reader.usageError("--block must be a whole number from 1 to 65536");
            o.settings.blockSize = int(whole);
        } else if (arg == "--tail") {
            if (!parseNumber(value, number) || number < 0.0 || number > 3600.0)
                return reader.usageError("--tail must be between 0 and 3600 seconds");
            o.settings.tailSeconds = number;
        } else if (arg == "--param") {
            // The first '=' splits, so "a=b=0.5" gives the ID "a" and the value "b=0.5", which is
            // then refused as a number. A leading '=' would leave no ID at all.
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                return reader.usageError("--param takes ID=VALUE");
            const std::string id = value.substr(0, eq), text = value.substr(eq + 1);
            if (!parseParameterValue(text, number))
                return reader.usageError("parameter value " + text + " is not in 0..1 (--param " + value + ")");
            // Only numeric IDs can be judged before the plug-in is loaded: "-1" and "1.5" are
            // refused here, while "3" and names pass on to applyParameters, which knows how many
            // parameters there are.
            if (parseNumber(id, number) && (number < 0.0 || number != std::floor(number)))
                return reader.usageError("no parameter " + id + " (numbers count from 0)");
            // Order and duplicates are kept, so when a parameter is given twice the later value is
            // the one that stays.
            o.params.emplace_back(id, text);
        } else if (arg == "--format") {
            if (value == "float")
                o.format = SF_FORMAT_FLOAT;
            else if (value == "pcm16")
                o.format = SF_FORMAT_PCM_16;
            else if (value == "pcm24")
                o.format = SF_FORMAT_PCM_24;
            else
                return reader.usageError("--format is float, pcm16 or pcm24");
        } else if (arg == "--double") {
            o.useDouble = true;
        } else if (arg == "--list-params") {
            o.listParams = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        }
    }
    // The loop stops whenever next gives false, so a failure has to be told from the normal end
    // here, before the required options are judged.
    if (reader.failed())
        return kUsageError;
    if (o.plugin.empty())
        return reader.usageError("--plugin is required");
    // Listing parameters needs nothing but the plug-in.
    if (!o.listParams && ((o.midi.empty() && o.in.empty()) || o.out.empty()))
        return reader.usageError("--out and at least one of --midi and --in are required");
    return 0;
}


// Resolves --param entries to parameter indices and sets them; 0 or the
// exit status.
int applyParameters(vsthost::PluginInstance& plugin, const Options& o)
{
    // Stops at the first unknown parameter; the ones before it have been set by then, which does
    // no harm because run exits on a non-zero status.
    for (const auto& [id, text] : o.params) {
        double number = 0.0;
        int index = -1;
        // A whole number is taken as an index, even if some parameter has that name. With 8
        // parameters "7" gives 7 and "8" gives -1. The range is compared as double before the
        // cast, since a number too large for int must not be converted.
        if (parseNumber(id, number) && number == std::floor(number))
            index = number >= 0.0 && number < plugin.numParams() ? int(number) : -1;
        else
            index = plugin.findParameter(id);
        if (index < 0) {
            std::fprintf(stderr,
                         "sorvelin-render: no parameter %s (the plug-in has %d, numbered from 0; "
                         "--list-params shows them)\n",
                         id.c_str(), plugin.numParams());
            return kUsageError;
        }
        double value = 0.0;
        parseParameterValue(text, value);  // checked with the other options
        plugin.setParameter(index, float(value));
        std::printf("parameter %d (%s) = %g -> %s %s\n", index, plugin.parameterName(index).c_str(),
                    value, plugin.parameterDisplay(index).c_str(),
                    plugin.parameterLabel(index).c_str());
    }
    return 0;
}

// Sets one parameter to another value, so that the plug-in's state is no
// longer `held`. Returns the parameter (its old value in `previous`), or -1
// when no parameter moves the state.
int moveStateAway(vsthost::PluginInstance& plugin, const std::vector<std::uint8_t>& held, float& previous)
{
    // Each try costs a parameter change and a full read of the state, so the limit bounds the work
    // on plug-ins with very many parameters.
    const int count = std::min(plugin.numParams(), 256);
    for (int index = 0; index < count; ++index) {
        previous = plugin.getParameter(index);
        // Goes to the far end of the range, so the value moves by at least a half: 0.3 becomes 1
        // and 0.7 becomes 0. A small step might not show in the state.
        plugin.setParameter(index, previous < 0.5f ? 1.0f : 0.0f);
        // Returns with the parameter still moved; putting it back is up to the caller.
        if (plugin.getChunk() != held)
            return index;
        // Undone before the next try, so that no more than one parameter is away from its old
        // value.
        plugin.setParameter(index, previous);
    }
    return -1;
}

// Hands the saved state to the plug-in. VST plug-ins need not say whether
// they took it (ours answers 0 either way), so the state is read back. A
// state that stayed as it was, and is not the file's, was either refused or
// already held: moved elsewhere first, a state the plug-in takes brings it
// back, one it refuses leaves it where it was moved (and it is put back).
bool loadState(vsthost::PluginInstance& plugin, const std::vector<std::uint8_t>& state,
               const std::string& path)
{
    const std::vector<std::uint8_t> before = plugin.getChunk();
    const bool answered = plugin.setChunk(state.data(), state.size());
    const std::vector<std::uint8_t> after = plugin.getChunk();
    // One sign is enough: the plug-in says yes, it reads back the file's exact bytes, or its state
    // changed. The last covers a plug-in that takes the state but writes it out differently.
    if (answered || after == state || after != before) {
        std::printf("state: loaded %zu bytes from %s\n", state.size(), path.c_str());
        return true;
    }
    float previous = 0.0f;
    // Here the state equals `before`, so that is what a moved parameter must differ from.
    const int moved = moveStateAway(plugin, before, previous);
    // With -1 nothing could tell a refusal from a state already held, and the result is reported
    // as a refusal.
    if (moved >= 0) {
        const std::vector<std::uint8_t> away = plugin.getChunk();
        plugin.setChunk(state.data(), state.size());
        // The comparison is with `away` and not with the file, because a plug-in may write the
        // same settings as other bytes. The moved parameter is not restored on this path, since
        // the state just taken replaces it.
        if (plugin.getChunk() != away) {
            std::printf("state: loaded %zu bytes from %s (the plug-in already held these settings)\n",
                        state.size(), path.c_str());
            return true;
        }
        plugin.setParameter(moved, previous);
    }
    std::fprintf(stderr,
                 "sorvelin-render: the plug-in refused the state in %s (%zu bytes); its state did "
                 "not change\n",
                 path.c_str(), state.size());
    return false;
}

// Called by renderSong after each block with frame counts. It writes to stderr, which leaves
// stdout to the report, and remembers the last percentage shown, so one object has to serve the
// whole render.
class ProgressDisplay {
public:
    ProgressDisplay(bool enabled, double sampleRate)
        : enabled_(enabled), tty_(isatty(STDERR_FILENO) != 0), rate_(sampleRate)
    {
    }

    // Long renders only: more than 20 s of audio.
    void operator()(std::int64_t done, std::int64_t total)
    {
        // At 44100 Hz the limit is 882000 frames. Returning here also keeps a total of zero away
        // from the division below.
        if (!enabled_ || total < std::int64_t(20.0 * rate_))
            return;
        const int percent = int(100 * done / total);
        // A terminal line is redrawn at each new percent; a log gets a line about every ten
        // percent.
        const int step = tty_ ? 1 : 10;
        // Integer division groups the percentages: with a step of 10, 20 to 29 count as one. The
        // initial -1 also divides to 0 then, so a log starts at 10% or later, while a terminal
        // shows 0%. The final call is let through in any case.
        if (percent / step == shown_ / step && done != total)
            return;
        shown_ = percent;
        // The carriage return writes over the previous text on a terminal, so the line is ended
        // only once, when done reaches total.
        std::fprintf(stderr, tty_ ? "\rrendering %3d%% (%.1f of %.1f s)" : "rendering %3d%% (%.1f of %.1f s)\n",
                     percent, double(done) / rate_, double(total) / rate_);
        if (tty_ && done == total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool tty_;
    double rate_;
    int shown_ = -1;
};

// Shows the values the plug-in has after opening, as run calls this before any state or --param is
// applied. The result is the exit status.
int listParameters(vsthost::PluginInstance& plugin)
{
    std::printf("%d parameters:\n", plugin.numParams());
    std::printf("%4s  %-24s %-6s  %s\n", "id", "name", "value", "display and label");
    for (int i = 0; i < plugin.numParams(); ++i)
        std::printf("%4d  %-24s %.4f  %s %s\n", i, plugin.parameterName(i).c_str(),
                    double(plugin.getParameter(i)), plugin.parameterDisplay(i).c_str(),
                    plugin.parameterLabel(i).c_str());
    return 0;
}

// Input files and output folders are checked before the plug-in is loaded, so that a wrong path
// fails early and not after a long render. The plug-in is then set up, given its state and
// parameters, rendered into a temporary file, and asked for its state last.
int run(Options o)  // a copy: an input file may set the rate
{
    std::string why;
    // Comes before the plug-in is loaded, so that the folder is in place whenever its code first
    // asks for it.
    if (!o.dataDir.empty() && !cli::useDataFolder(o.dataDir, why)) {
        std::fprintf(stderr, "sorvelin-render: %s\n", why.c_str());
        return kFailed;
    }

    smf::Song song;
    std::string error;
    if (!o.listParams && !o.midi.empty() && !smf::readSmfFile(o.midi, song, error)) {
        std::fprintf(stderr, "sorvelin-render: %s\n", error.c_str());
        return kFailed;
    }
    // renderSong asks the song for tempo and time signature at every block, so both lists get one
    // default entry. The length is left alone, and the input and the tail decide how long the
    // render lasts.
    if (o.midi.empty()) {  // no notes: a song of nothing at the default tempo
        song.tempoMap.emplace_back();
        song.signatures.emplace_back();
    }
    render::InputAudio input;
    if (!o.listParams && !o.in.empty()) {
        if (!render::readInputAudio(o.in, input, error)) {
            std::fprintf(stderr, "sorvelin-render: %s\n", error.c_str());
            return 1;
        }
        // Frame for frame: the input is never resampled.
        if (input.sampleRate < 8000.0 || input.sampleRate > 384000.0) {
            std::fprintf(stderr, "sorvelin-render: %s is at %.0f Hz; rates from 8000 to 384000 Hz "
                                 "are rendered\n", o.in.c_str(), input.sampleRate);
            return 1;
        }
        // A 48000 Hz file without --rate is rendered at 48000 Hz, not at the default 44100.
        if (!o.rateGiven) {
            o.settings.sampleRate = input.sampleRate;
        } else if (input.sampleRate != o.settings.sampleRate) {
            std::fprintf(stderr, "sorvelin-render: %s is at %.0f Hz, not the --rate of %.0f Hz\n",
                         o.in.c_str(), input.sampleRate, o.settings.sampleRate);
            return 1;
        }
    }
    std::vector<std::uint8_t> state;
    // Any plug-in's state: room for one that carries samples.
    constexpr std::size_t kMostStateBytes = std::size_t(256) << 20;
    if (!o.stateIn.empty() && !cli::readWholeFile(o.stateIn, kMostStateBytes, state, why)) {
        std::fprintf(stderr, "sorvelin-render: cannot read state file %s (%s)\n", o.stateIn.c_str(), why.c_str());
        return kFailed;
    }
    if (!o.stateIn.empty() && state.empty()) {
        std::fprintf(stderr, "sorvelin-render: the state file %s is empty\n", o.stateIn.c_str());
        return kFailed;
    }
    // Finds an unwritable folder now rather than after the render. An empty path is an option not
    // given.
    if (!o.listParams) {
        for (const std::string* path : {&o.out, &o.stateOut}) {
            if (!path->empty() && !cli::folderTakesFile(*path, why)) {
                std::fprintf(stderr, "sorvelin-render: cannot write %s: %s\n", path->c_str(), why.c_str());
                return kFailed;
            }
        }
    }

    // Kept mapped to the end, so that a leak report can name the plug-in.
    auto library = vsthost::PluginLibrary::open(o.plugin, error, true);
    if (library == nullptr) {
        std::fprintf(stderr, "sorvelin-render: %s\n", error.c_str());
        return kFailed;
    }
    auto plugin = vsthost::PluginInstance::create(library, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "sorvelin-render: %s\n", error.c_str());
        return kFailed;
    }
    // The output count sizes the WAV header, the frame size and the render buffers, so it must be
    // at least one.
    if (plugin->numOutputs() < 1) {
        std::fprintf(stderr, "sorvelin-render: the plug-in has no audio outputs\n");
        return kFailed;
    }
    // VST 2.4 expects the sample rate and block size while the plug-in is suspended, so both are
    // set before resume. No later block may be longer than the size announced here.
    plugin->open();
    plugin->setSampleRate(o.settings.sampleRate);
    plugin->setBlockSize(o.settings.blockSize);
    if (o.listParams)
        return listParameters(*plugin);
    // The result tells what is really used, which may be 32-bit although --double was given.
    const bool usesDouble = plugin->setDoublePrecision(o.useDouble);

    std::string name = plugin->effectName();
    if (name.empty())
        name = plugin->productString();
    std::printf("plug-in: %s (%s, entry %s), %d in, %d out, %d parameters\n", name.c_str(),
                o.plugin.c_str(), library->entryName(), plugin->numInputs(), plugin->numOutputs(),
                plugin->numParams());

    if (!o.stateIn.empty()) {
        // With this flag a VST 2.4 plug-in declares that it saves its state as chunks, which
        // loadState relies on.
        if (!plugin->hasFlag(effFlagsProgramChunks)) {
            std::fprintf(stderr, "sorvelin-render: the plug-in keeps no saved state (no chunks)\n");
            return kFailed;
        }
        if (!loadState(*plugin, state, o.stateIn))
            return kFailed;
    }
    // Parameters follow the state, so --param adjusts the restored settings; the other way round
    // the state would overwrite them.
    if (const int status = applyParameters(*plugin, o); status != 0)
        return status;
    if (!o.in.empty() && plugin->numInputs() < 1) {
        std::fprintf(stderr, "sorvelin-render: --in given, but the plug-in has no audio inputs\n");
        return kFailed;
    }

    // Stereo takes 4 bytes a frame in pcm16, 6 in pcm24 and 8 in float.
    const int bytesPerSample = o.format == SF_FORMAT_PCM_16 ? 2 : o.format == SF_FORMAT_PCM_24 ? 3 : 4;
    // The length is known beforehand, so a render too large for a WAV file is turned down before
    // anything is written.
    if (!render::fitsInWav(render::renderFrames(song, o.settings, o.in.empty() ? nullptr : &input),
                           plugin->numOutputs(), bytesPerSample, o.settings.sampleRate, error)) {
        std::fprintf(stderr, "sorvelin-render: cannot write %s: %s\n", o.out.c_str(), error.c_str());
        return kFailed;
    }

    SF_INFO info{};
    // The header holds a whole rate: with --rate 44099.6 it says 44100, while the plug-in still
    // runs at 44099.6.
    info.samplerate = int(std::lround(o.settings.sampleRate));
    info.channels = plugin->numOutputs();
    info.format = SF_FORMAT_WAV | o.format;
    // Into a temporary file first: an existing file stays intact when the
    // render fails.
    const std::string partial = o.out + ".part" + std::to_string(getpid());
    // The temporary name lies beside the --out file, so the later rename stays within one file
    // system, and the process ID keeps two simultaneous runs apart.
    SNDFILE* wav = sf_open(partial.c_str(), SFM_WRITE, &info);
    if (wav == nullptr) {
        std::fprintf(stderr, "sorvelin-render: cannot write %s: %s\n", o.out.c_str(),
                     sf_strerror(nullptr));
        return kFailed;
    }
    // Makes libsndfile limit samples beyond full scale when it converts to integers; otherwise
    // they could wrap round to the opposite sign.
    sf_command(wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    plugin->resume();
    plugin->startProcess();
    // The render lasts as long as the longer of song and input, then the tail.
    const double playedSeconds = std::max(song.lengthSeconds, o.in.empty() ? 0.0 : input.seconds());
    std::printf("rendering %s: %zu events, %.2f s + %.2f s tail at %.0f Hz, block %d%s\n",
                o.midi.empty() ? "(no MIDI)" : o.midi.c_str(), song.events.size(), playedSeconds,
                o.settings.tailSeconds, o.settings.sampleRate, o.settings.blockSize, usesDouble ? ", 64-bit" : "");
    if (!o.in.empty())
        std::printf("input: %s, %d channel%s, %.2f s into %d plug-in inputs\n", o.in.c_str(),
                    input.channels, input.channels == 1 ? "" : "s", input.seconds(),
                    plugin->numInputs());
    // Progress goes to stderr, so the buffered lines are pushed out first to keep the order on
    // screen.
    std::fflush(stdout);

    ProgressDisplay progress(!o.quiet, o.settings.sampleRate);
    render::Stats stats;
    // A short write makes the sink return false, which ends the render. The progress object goes
    // by reference, since a copy would keep its own shown percentage.
    const bool rendered = render::renderSong(
        *plugin, song, o.settings,
        [&](const float* samples, int frames, int) {
            return sf_writef_float(wav, samples, frames) == frames;
        },
        std::ref(progress), stats, error, o.in.empty() ? nullptr : &input);
    // Stopping the plug-in and closing the file happen after a failed render too.
    plugin->shutDown();
    const int closeStatus = sf_close(wav);
    // The rename runs only after a complete render and a good close, as closing finishes the
    // header. When the first two tests pass, errno therefore comes from the rename.
    if (!rendered || closeStatus != 0 || std::rename(partial.c_str(), o.out.c_str()) != 0) {
        std::fprintf(stderr, "sorvelin-render: %s: %s\n", o.out.c_str(),
                     !rendered ? error.c_str() : closeStatus != 0 ? "closing the file failed"
                                                                  : std::strerror(errno));
        std::remove(partial.c_str());
        return kFailed;
    }

    // Float gets no format name, and so no clipping warning, because it can hold values above 1.
    render::printSummary(stats, o.out,
                         o.format == SF_FORMAT_PCM_16   ? "pcm16"
                         : o.format == SF_FORMAT_PCM_24 ? "pcm24"
                                                        : nullptr);

    // Read after playing, so changes made by the song are included. The WAV file is already in
    // place by now and stays there if saving the state fails.
    if (!o.stateOut.empty()) {
        const std::vector<std::uint8_t> saved = plugin->getChunk();
        if (saved.empty()) {
            std::fprintf(stderr, "sorvelin-render: the plug-in gave no state to save\n");
            return kFailed;
        }
        if (!cli::writeFileReplacing(o.stateOut, saved.data(), saved.size())) {
            std::fprintf(stderr, "sorvelin-render: cannot write %s\n", o.stateOut.c_str());
            return kFailed;
        }
        std::printf("state: %zu bytes saved to %s\n", saved.size(), o.stateOut.c_str());
    }
    plugin->close();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int status = parseOptions(argc, argv, options);
    // Turns the -1 of --help into success; a usage error passes through as it is.
    if (status != 0)
        return status < 0 ? 0 : status;
    return run(options);
}
