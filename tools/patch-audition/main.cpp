// patch-audition: builds the factory library from its description and checks
// every factory patch by playing it through the plug-in.
//
//   patch-audition build LIBRARY.txt OUTDIR
//       writes OUTDIR/defaultLibrary, OUTDIR/qreset.qyx and the patches
//       the description names a file for
//   patch-audition check --plugin PLUGIN.so LIBRARY.txt [--rate HZ]
//       plays every patch; prints peak, RMS and dominant frequency; exit 1
//       when a patch is silent, clips (its audition notes, or as many keys
//       as it has voices struck hard) or produces a non-finite sample;
//       --only NAME plays one patch, --wave FILE keeps its left channel as
//       raw 32-bit floats

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/patch-audition/audition.h"
#include "tools/patch-audition/factory_library.h"

namespace {

// Binary mode passes carriage returns and other bytes through unchanged. False means the file
// could not be opened; an empty file succeeds with an empty text.
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// Prints its own error, so both commands just return 1 on failure. Building starts only after a
// successful parse, and a true result means the patch texts are filled.
bool loadLibrary(const std::string& path, FactoryLibrary& library)
{
    std::string text, error;
    if (!readFile(path, text)) {
        std::fprintf(stderr, "patch-audition: cannot read %s\n", path.c_str());
        return false;
    }
    if (!parseFactoryLibrary(text, library, error) || !buildFactoryPatches(library, error)) {
        std::fprintf(stderr, "patch-audition: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Writes the dump, the reset patch and then the patches that name a file, stopping at the first
// failure; files written before it stay in place. The count printed at the end covers the whole
// library, not just patches with their own file.
int build(const std::string& description, const std::string& folder)
{
    FactoryLibrary library;
    if (!loadLibrary(description, library))
        return 1;
    if (!writeFile(folder + "/defaultLibrary", factoryDump(library)) ||
        !writeFile(folder + "/qreset.qyx", library.reset.text)) {
        std::fprintf(stderr, "patch-audition: cannot write into %s\n", folder.c_str());
        return 1;
    }
    int patches = 0;
    for (const auto& group : library.groups)
        for (const auto& category : group.categories) {
            patches += int(category.patches.size());
            for (const auto& patch : category.patches)
                if (!patch.file.empty() && !writeFile(folder + "/" + patch.file, patch.text)) {
                    std::fprintf(stderr, "patch-audition: cannot write %s/%s\n", folder.c_str(), patch.file.c_str());
                    return 1;
                }
        }
    std::printf("factory library: %zu groups, %d patches, and the reset patch\n", library.groups.size(),
                patches);
    return 0;
}

int check(const std::string& pluginPath, const std::string& description, double rate,
          const std::string& only, const std::string& wavePath)
{
    FactoryLibrary library;
    if (!loadLibrary(description, library))
        return 1;
    // Done after loadLibrary, which points the same environment variable at a scratch folder of
    // its own and deletes that folder. The new value must be in place before the plug-in is
    // opened.
    std::string scratch = (std::filesystem::temp_directory_path() / "sorvelin-audition-XXXXXX").string();
    if (!::mkdtemp(scratch.data()))
        return 1;
    ::setenv("SORVELIN_DATA_DIR", scratch.c_str(), 1);

    std::string error;
    auto pluginLibrary = vsthost::PluginLibrary::open(pluginPath, error);
    // Skipped when the library did not open, so `error` still holds that first message for the
    // report.
    auto plugin = pluginLibrary ? vsthost::PluginInstance::create(pluginLibrary, error) : nullptr;
    if (!plugin) {
        std::fprintf(stderr, "patch-audition: %s\n", error.c_str());
        return 1;
    }
    plugin->startUp(rate, 512);

    int failed = 0;
    // Plays a patch twice on the shared plug-in, with its audition notes and then as a full chord,
    // and counts at most one failure for it. --only is compared with the bare patch name rather
    // than the label, so namesakes in different categories are both played. A patch without
    // audition notes gets note 57.
    auto play = [&](const std::string& label, const FactoryPatch& patch) {
        if (!only.empty() && patch.name != only)
            return;
        std::vector<int> notes = patch.auditionNotes.empty() ? std::vector<int>{57} : patch.auditionNotes;
        std::vector<float> left;
        AuditionResult r = auditionPatch(*plugin, patch.text, notes, patch.auditionHold, &left, patch.auditionInput);
        if (!only.empty()) {
            // Leaves out the release so that the partials describe the held sound: a 2 second hold
            // at 44100 Hz keeps the first 88200 samples. The min keeps the end iterator inside the
            // recording.
            std::vector<float> held(left.begin(), left.begin() + long(std::min(left.size(), size_t(patch.auditionHold * rate))));
            for (auto [hz, db] : strongestPartials(held, rate, 10))
                std::printf("     partial %8.1f Hz %6.1f dB\n", hz, db);
        }
        if (!wavePath.empty()) {
            // Opened afresh for each patch played, so without --only the file ends up holding the
            // last one.
            FILE* f = std::fopen(wavePath.c_str(), "wb");
            if (f) {
                std::fwrite(left.data(), sizeof(float), left.size(), f);
                std::fclose(f);
            }
        }
        // The full chord struck hard must not clip either.
        AuditionResult chord = auditionPatch(*plugin, patch.text, fullChord(patch), 1.0, nullptr,
                                             patch.auditionInput, 127);
        // The full chord is judged on its peak and finiteness alone; the loudness test applies to
        // the audition notes.
        bool ok = auditionPassed(r) && chord.finite && chord.peak < 1.0;
        failed += ok ? 0 : 1;
        std::printf("%-4s %-40s peak %5.3f  rms %6.1f dBFS  dominant %7.1f Hz  full chord peak %5.3f\n",
                    ok ? "ok" : "FAIL", label.c_str(), r.peak, r.rmsDb, r.dominantHz, chord.peak);
    };
    play("Reset", library.reset);
    for (const auto& group : library.groups)
        for (const auto& category : group.categories)
            for (const auto& patch : category.patches)
                play(group.name + " / " + category.name + " / " + patch.name, patch);
    // The plug-in is destroyed while the data folder it was pointed at still exists.
    plugin.reset();
    std::filesystem::remove_all(scratch);
    std::printf("%d patch(es) failed\n", failed);
    return failed ? 1 : 0;
}

}  // namespace

// Returns 0 on success, 1 when a command fails and 2, after the usage text, for arguments it
// cannot use.
int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "build" && argc == 4)
        return build(argv[2], argv[3]);
    if (mode == "check") {
        std::string plugin, description, only, wave;
        double rate = 44100.0;
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--plugin" && i + 1 < argc)
                plugin = argv[++i];
            else if (arg == "--rate" && i + 1 < argc)
                rate = std::atof(argv[++i]);
            else if (arg == "--only" && i + 1 < argc)
                only = argv[++i];
            else if (arg == "--wave" && i + 1 < argc)
                wave = argv[++i];
            else
                description = arg;
        }
        // atof yields 0 for text that is not a number, so such a --rate ends at the usage text.
        if (!plugin.empty() && !description.empty() && rate > 0)
            return check(plugin, description, rate, only, wave);
    }
    std::fprintf(stderr,
                 "usage: patch-audition build LIBRARY.txt OUTDIR\n"
                 "       patch-audition check --plugin PLUGIN.so LIBRARY.txt [--rate HZ] [--only NAME]"
                 " [--wave FILE]\n");
    return 2;
}
