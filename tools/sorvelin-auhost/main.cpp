// sorvelin-auhost: opens an Audio Unit music device through its entry, plays a
// Standard MIDI File through it into a WAV file, and saves and restores its
// state as a preset file (.aupreset).

#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/auhost/au_component.h"
#ifdef SORVELIN_AUHOST_EDITOR
#include "tools/editor-driver/editor_driver.h"
#include "tools/sorvelin-auhost/au_editor.h"
#endif
#include "tools/command-line/command_line.h"
#include "tools/sorvelin-render/render_session.h"
#include "tools/sorvelin-render/smf_reader.h"

namespace {

// Runs one pass from command line to exit status. The options land in a single Options record, the
// song is read and the output folders are tried, and then the component is opened, set up, given
// its saved state and last its single parameter values. From there the run lists parameters, hands
// over to the editor, or renders the song block by block into a temporary WAV that is renamed when
// complete, and finally saves the state. The order carries meaning: parameters set before the
// preset would be overwritten by it, and the state is saved after playing. Failures print one
// message and return at once.
const char* kUsage =
    "usage: sorvelin-auhost --component PATH [--midi FILE --out WAV] [options]\n"
    "  --component PATH    Audio Unit component library (.so) with entry Sorvelin_AUEntry\n"
    "  --midi FILE         Standard MIDI File to play (format 0 or 1); System Exclusive\n"
    "                      messages go through the component's System Exclusive call\n"
    "  --out WAV           WAV file to write\n"
    "  --rate HZ           sample rate, 8000..384000 (default 44100)\n"
    "  --block N           frames per render call, 1..4096 (default 512)\n"
    "  --tail SECONDS      rendering after the last event, 0..600 (default 2)\n"
    "  --state-in FILE     restore a preset file (.aupreset) before playing\n"
    "  --state-out FILE    save the state as a preset file after playing\n"
    "  --param ID=VALUE    set parameter ID to VALUE in its own units; repeatable\n"
    "  --data DIR          data folder for the component (sets SORVELIN_DATA_DIR, made absolute)\n"
    "  --format F          float (default), pcm16 or pcm24\n"
    "  --list-params       print the component's parameters and exit\n"
    "  --quiet             no summary (length, peak and RMS in dBFS, real-time factor)\n"
    "Editor mode (X11; the view the component names in its view property):\n"
    "  --editor            open the component's view in a window instead of playing\n"
    "  --screenshot FILE   write a PNG of the window once it has settled\n"
    "  --script FILE       replay pointer actions and parameter checks (as vst-editor-host)\n"
    "  --reopen N          close and reopen the view N times\n"
    "  --settle N          idle steps before the screenshot (default 25)\n"
    "  --expect-nonblank   fail when the window shows a single colour\n"
    "  --busy-host         meanwhile an audio thread plays MIDI and another thread sets\n"
    "                      parameters and restores saved states\n"
    "Exit status: 0 done; 1 failed (a file could not be read or written, the component\n"
    "could not be loaded or refused its set-up or state); 2 usage error (unknown option,\n"
    "missing or bad value, a parameter the component does not have); 3 no editor.\n";

// An empty path means the step was not asked for, and main tests for that before each step. The
// initial values are the defaults that the usage text promises, so the two must be changed
// together.
struct Options {
    std::string component, midi, out, stateIn, stateOut, dataDir;
    // Kept in command-line order and applied in that order, so of two entries with the same ID the
    // later one wins.
    std::vector<std::pair<UInt32, float>> params;
    double rate = 44100.0;
    UInt32 block = 512;
    double tail = 2.0;
    // Holds only the libsndfile sample subtype. The WAV container flag is added when the file is
    // opened.
    int format = SF_FORMAT_FLOAT;
    bool listParams = false;
    bool quiet = false;
    bool editor = false;
    bool expectNonBlank = false;
    bool busyHost = false;
    std::string screenshot, script;
    int reopen = 0, settle = 25;
};

using cli::kFailed;
using cli::kUsageError;

// 0 when parsed, -1 after --help, else the exit status.
int parseOptions(int argc, char** argv, Options& o)
{
    // The first list holds switches and the second holds options that take a value. The chain of
    // branches below has no final else, so an option added here without a branch of its own would
    // be read and dropped without a message.
    cli::OptionReader reader("sorvelin-auhost", argc, argv,
                             {"--help", "-h", "--list-params", "--quiet", "--editor", "--expect-nonblank", "--busy-host"},
                             {"--component", "--plugin", "--screenshot", "--script", "--reopen", "--settle",
                              "--midi", "--out", "--state-in", "--state-out", "--data", "--rate", "--block",
                              "--tail", "--param", "--format"});
    std::string arg, value;
    while (reader.next(arg, value)) {
        double number = 0;
        long whole = 0;
        if (arg == "--help" || arg == "-h") {
            // Acts as soon as it is reached: options after it are not looked at, while a bad one
            // before it has already ended the run. For example, "--rate 5 --help" is a usage
            // error.
            std::fputs(kUsage, stdout);
#ifdef SORVELIN_AUHOST_EDITOR
            std::fputs(kScriptHelp, stdout);
#endif
            return -1;
        } else if (arg == "--list-params") {
            o.listParams = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--editor") {
            o.editor = true;
        } else if (arg == "--expect-nonblank") {
            o.expectNonBlank = true;
        } else if (arg == "--busy-host") {
            o.busyHost = true;
        } else if (arg == "--component" || arg == "--plugin") {
            o.component = value;
        } else if (arg == "--screenshot") {
            o.screenshot = value;
        } else if (arg == "--script") {
            o.script = value;
        } else if (arg == "--reopen" || arg == "--settle") {
            // Both options share one range, so one branch parses them and the option's name picks
            // the field to fill.
            if (!cli::parseWholeNumber(value, 0, 10000, whole))
                return reader.usageError(arg + " takes a whole number from 0 to 10000");
            (arg == "--reopen" ? o.reopen : o.settle) = int(whole);
        } else if (arg == "--midi") {
            o.midi = value;
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--state-in") {
            o.stateIn = value;
        } else if (arg == "--state-out") {
            o.stateOut = value;
        } else if (arg == "--data") {
            o.dataDir = value;
        } else if (arg == "--rate") {
            if (!cli::parseNumber(value, number) || number < 8000 || number > 384000)
                return reader.usageError("--rate takes a rate from 8000 to 384000 Hz");
            o.rate = number;
        } else if (arg == "--block") {
            if (!cli::parseWholeNumber(value, 1, 4096, whole))
                return reader.usageError("--block takes a whole number from 1 to 4096");
            o.block = static_cast<UInt32>(whole);
        } else if (arg == "--tail") {
            if (!cli::parseNumber(value, number) || number < 0 || number > 600)
                return reader.usageError("--tail takes 0 to 600 seconds");
            o.tail = number;
        } else if (arg == "--param") {
            // Splits at the first equals sign, so "7=0.5" becomes ID 7 and value 0.5. Only the
            // form is checked here. Whether the component has that ID can be known only after it
            // is loaded, so main checks it there.
            const auto sep = value.find('=');
            long id = 0;
            double v = 0;
            if (sep == std::string::npos || !cli::parseWholeNumber(value.substr(0, sep), 0, 0xFFFFFFFFL, id) ||
                !cli::parseNumber(value.substr(sep + 1), v))
                return reader.usageError("--param takes ID=VALUE");
            o.params.emplace_back(static_cast<UInt32>(id), static_cast<float>(v));
        } else if (arg == "--format") {
            if (value == "float")
                o.format = SF_FORMAT_FLOAT;
            else if (value == "pcm16")
                o.format = SF_FORMAT_PCM_16;
            else if (value == "pcm24")
                o.format = SF_FORMAT_PCM_24;
            else
                return reader.usageError("--format is float, pcm16 or pcm24");
        }
    }
    // The loop ends on a bad option as well as at the end of the arguments, and this tells the two
    // apart.
    if (reader.failed())
        return kUsageError;
    if (o.component.empty())
        return reader.usageError("--component is required");
    // The comparison is true when exactly one of the two is given. Giving neither is allowed, for
    // instance to turn one preset file into another, and listing parameters needs neither.
    if (!o.listParams && o.midi.empty() != o.out.empty())
        return reader.usageError("--midi and --out go together");
    return 0;
}

// The component's parameter ids.
std::vector<AudioUnitParameterID> parameterIds(auhost::AuComponent& c)
{
    // Asks twice: first with no buffer to learn the size in bytes, then for the IDs themselves.
    // Because the size starts at zero, a component that leaves it untouched yields an empty list.
    UInt32 size = 0;
    AudioUnitGetProperty(c.unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, nullptr, &size);
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    AudioUnitGetProperty(c.unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
    return ids;
}

// A parameter that gives no info is left out, so there can be fewer rows than the count in the
// heading, which comes from the ID list.
void listParameters(auhost::AuComponent& c)
{
    const std::vector<AudioUnitParameterID> ids = parameterIds(c);
    std::printf("%zu parameters:\n%3s  %-34s %10s .. %-10s %-16s %s\n", ids.size(), "id", "name", "min", "max",
                "default", "value");
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info;
        UInt32 infoSize = sizeof info;
        if (AudioUnitGetProperty(c.unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                                 &infoSize) != noErr)
            continue;
        std::printf("%3u  %-34s %10g .. %-10g default %-8g value %g\n", id, info.name, double(info.minValue),
                    double(info.maxValue), double(info.defaultValue), double(c.parameter(id)));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    // Zero goes on with the run. The negative value stands for help already printed, which counts
    // as success and so exits with 0.
    if (int status = parseOptions(argc, argv, o))
        return status < 0 ? 0 : status;
    std::string why;
    // Must come before the component is opened, because the component can read the environment
    // variable as soon as it loads.
    if (!o.dataDir.empty() && !cli::useDataFolder(o.dataDir, why)) {
        std::fprintf(stderr, "sorvelin-auhost: %s\n", why.c_str());
        return kFailed;
    }

    // Stays empty without --midi. That does no harm, since rendering needs --out and parseOptions
    // accepts --out for a playing run only together with --midi.
    smf::Song song;
    if (!o.midi.empty()) {
        std::string error;
        if (!smf::readSmfFile(o.midi, song, error)) {
            std::fprintf(stderr, "sorvelin-auhost: %s\n", error.c_str());
            return kFailed;
        }
    }
    // Checked before the component loads, so that a typo costs no render.
    if (!o.listParams && !o.editor) {
        for (const std::string* path : {&o.out, &o.stateOut}) {
            if (!path->empty() && !cli::folderTakesFile(*path, why)) {
                std::fprintf(stderr, "sorvelin-auhost: cannot write %s: %s\n", path->c_str(), why.c_str());
                return kFailed;
            }
        }
    }

    std::string error;
    auto component = auhost::AuComponent::open(o.component, error);
    if (!component) {
        std::fprintf(stderr, "sorvelin-auhost: %s\n", error.c_str());
        return kFailed;
    }
    // Rate and slice limit have to be in place before initialize, as an initialized unit refuses a
    // new slice limit. Each step runs only if the one before succeeded, so the code printed below
    // belongs to the first refusal.
    OSStatus r = component->setSampleRate(o.rate);
    if (r == noErr)
        r = component->setMaxFramesPerSlice(o.block);
    if (r == noErr)
        r = component->initialize();
    if (r != noErr) {
        std::fprintf(stderr, "sorvelin-auhost: the component refused its set-up (%d)\n", int(r));
        return kFailed;
    }
    // Restored before the --param values are applied, so that those override single values of the
    // preset rather than being wiped by it.
    if (!o.stateIn.empty()) {
        CFPropertyListRef state = auhost::readPresetFile(o.stateIn, error);
        if (!state) {
            std::fprintf(stderr, "sorvelin-auhost: %s\n", error.c_str());
            return kFailed;
        }
        r = component->restoreState(state);
        // The list read from the file is owned here. Releasing it before the result is looked at
        // covers the success and the failure path alike.
        CFRelease(state);
        if (r != noErr) {
            std::fprintf(stderr, "sorvelin-auhost: the component refused the state in %s (%d)\n", o.stateIn.c_str(),
                         int(r));
            return kFailed;
        }
    }
    const std::vector<AudioUnitParameterID> ids = parameterIds(*component);
    for (const auto& [id, value] : o.params) {
        // A parameter the component does not have, or a value it refuses, is
        // a usage error, as in sorvelin-render.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            std::fprintf(stderr, "sorvelin-auhost: no parameter %u (--list-params shows them)\n", id);
            return kUsageError;
        }
        if (component->setParameter(id, value) != noErr) {
            std::fprintf(stderr, "sorvelin-auhost: parameter %u refused %g\n", id, double(value));
            return kUsageError;
        }
    }
    // Comes after the preset and the --param values, so the value column shows their effect and
    // not only the component's defaults.
    if (o.listParams) {
        listParameters(*component);
        return 0;
    }
    // Both branches return, so neither the WAV nor the state file below is written in editor mode.
    if (o.editor) {
#ifdef SORVELIN_AUHOST_EDITOR
        AuEditorOptions editor;
        editor.screenshotPath = o.screenshot;
        editor.scriptPath = o.script;
        editor.reopen = o.reopen;
        editor.settle = o.settle;
        editor.expectNonBlank = o.expectNonBlank;
        editor.busyHost = o.busyHost;
        return runAuEditor(component->unit(), editor);
#else
        std::fprintf(stderr, "sorvelin-auhost: built without the editor mode (no X11/XTest)\n");
        return 3;
#endif
    }

    if (!o.out.empty()) {
        render::Settings settings;
        settings.sampleRate = o.rate;
        settings.tailSeconds = o.tail;
        // Feeds the size check below, made before any rendering because a WAV stores its sizes in
        // 32 bits. Stereo float at 44100 Hz takes 2 * 4 * 44100 = 352800 bytes a second, which
        // reaches 4 GiB after about 3.4 hours.
        const int bytesPerSample = o.format == SF_FORMAT_PCM_16 ? 2 : o.format == SF_FORMAT_PCM_24 ? 3 : 4;
        if (!render::fitsInWav(render::renderFrames(song, settings), 2, bytesPerSample, o.rate, error)) {
            std::fprintf(stderr, "sorvelin-auhost: cannot write %s: %s\n", o.out.c_str(), error.c_str());
            return kFailed;
        }
        SF_INFO info{};
        info.samplerate = static_cast<int>(o.rate);
        info.channels = 2;
        // The container and the sample subtype are combined in one value. The samples are handed
        // over as float whatever the subtype, and libsndfile converts them for pcm16 and pcm24.
        info.format = SF_FORMAT_WAV | o.format;
        // Into a temporary file first, as sorvelin-render does: an existing
        // file stays intact when the render fails.
        const std::string partial = o.out + ".part" + std::to_string(getpid());
        // The temporary name is the output path plus a suffix, so both lie in the same folder and
        // the later rename need not cross file systems. The process ID in it keeps two runs with
        // the same output apart.
        SNDFILE* wav = sf_open(partial.c_str(), SFM_WRITE, &info);
        if (!wav) {
            std::fprintf(stderr, "sorvelin-auhost: cannot write %s: %s\n", o.out.c_str(), sf_strerror(nullptr));
            return kFailed;
        }
        const uint64_t totalFrames = static_cast<uint64_t>(render::renderFrames(song, settings));
        std::vector<float> left(o.block), right(o.block), interleaved(2 * size_t(o.block));
        size_t next = 0;
        render::Stats stats;
        stats.reset(2, o.rate);
        // The last block is shortened to what is left: 1200 frames in blocks of 512 render as 512,
        // 512 and 176.
        for (uint64_t done = 0; done < totalFrames; done += o.block) {
            const UInt32 n = static_cast<UInt32>(std::min<uint64_t>(o.block, totalFrames - done));
            // Computed from the frame count each time, so no rounding error builds up. Beat and
            // tempo are passed once per block, so a tempo change inside a block reaches the
            // component with the next one.
            const double blockStart = double(done) / o.rate;
            component->setHostBeat(song.quartersAt(blockStart), song.tempoAt(blockStart));
            component->setTransport(true, double(done));  // the song plays from its start to the end
            // The index carries on from block to block, and the loop stops at the first event past
            // this block, so it relies on events in time order. An event at 0.5 s and 44100 Hz
            // falls on frame 22050. With blocks of 512 it goes out in the block starting at 22016,
            // at offset 34.
            while (next < song.events.size()) {
                const smf::MidiEvent& e = song.events[next];
                const uint64_t frame = static_cast<uint64_t>(std::llround(e.seconds * o.rate));
                if (frame >= done + n)
                    break;
                // The comparison guards the unsigned subtraction, which would wrap to a huge
                // offset for an event that lies before the block.
                const UInt32 offset = frame > done ? UInt32(frame - done) : 0;
                // The System Exclusive call takes no offset, so such a message is handed over
                // before the block renders and its position within the block is not kept.
                if (e.status == 0xF0)
                    component->sysex(e.sysex);
                else
                    component->midi(e.status, e.data1, e.data2, offset);
                ++next;
            }
            // Only the component's render call sits inside the timed part, which keeps
            // interleaving and file writing out of the measured time.
            stats.timeProcessing([&] { r = component->render(left.data(), right.data(), n); });
            if (r != noErr) {
                std::fprintf(stderr, "sorvelin-auhost: render failed (%d)\n", int(r));
                sf_close(wav);
                std::remove(partial.c_str());
                return kFailed;
            }
            for (UInt32 i = 0; i < n; ++i) {
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
            stats.addBlock(interleaved.data(), std::int64_t(done), int(n));
            // The call counts frames, not single samples, so the result is compared with n and not
            // with 2 * n. A smaller count means a short write.
            if (sf_writef_float(wav, interleaved.data(), n) != sf_count_t(n)) {
                std::fprintf(stderr, "sorvelin-auhost: writing %s failed\n", o.out.c_str());
                sf_close(wav);
                std::remove(partial.c_str());
                return kFailed;
            }
        }
        // Closing can still fail while the last data and the header are written, so its result
        // counts too. The rename is tried only after a good close, and it replaces an existing
        // output in one step.
        if (sf_close(wav) != 0 || std::rename(partial.c_str(), o.out.c_str()) != 0) {
            std::fprintf(stderr, "sorvelin-auhost: writing %s failed\n", o.out.c_str());
            std::remove(partial.c_str());
            return kFailed;
        }
        if (!o.quiet)
            render::printSummary(stats, o.out,
                                 o.format == SF_FORMAT_PCM_16   ? "pcm16"
                                 : o.format == SF_FORMAT_PCM_24 ? "pcm24"
                                                                : nullptr);
    }

    // Runs last, so changes the song's messages made to the state can be in the file. It does not
    // depend on --out, so --state-in with --param and --state-out edits a preset without
    // rendering.
    if (!o.stateOut.empty()) {
        CFPropertyListRef state = nullptr;
        r = component->saveState(&state);
        if (r != noErr || !state) {
            std::fprintf(stderr, "sorvelin-auhost: the component gave no state (%d)\n", int(r));
            return kFailed;
        }
        const bool written = auhost::writePresetFile(o.stateOut, state, error);
        CFRelease(state);
        if (!written) {
            std::fprintf(stderr, "sorvelin-auhost: %s\n", error.c_str());
            return kFailed;
        }
    }
    return 0;
}
