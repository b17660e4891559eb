/*
 * Turns the text description of the factory library into a tree of groups, categories and patches,
 * then into finished patch texts and one dump. Parsing stores codes and numbers as written,
 * building replays them on a live instrument and keeps the captured text in the patch, and the
 * dump joins those texts. The steps must run in that order, since the dump reads what the build
 * leaves behind. One instrument serves all patches, so each capture begins by clearing what the
 * previous one set.
 */
#include "tools/patch-audition/factory_library.h"

#include <algorithm>

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "DSP/controller_map.h"
#include "instrument/instrument.h"
#include "patch_library/patch_library.h"

namespace {

// Codes are looked up as exactly four characters: "ab" is padded with two spaces on the right, and
// "abcde" is cut to "abcd".
jack_id_t codeOf(const std::string& text)
{
    char chars[5] = "    ";
    for (size_t i = 0; i < 4 && i < text.size(); ++i)
        chars[i] = text[i];
    return fourcc(chars);
}

// Appends the source only once all five fields are read. The caller depends on this: after a true
// result, sources.back() is the record just parsed and its code can be checked.
bool parseSource(std::istringstream& in, const std::string& kind, FactoryPatch& patch)
{
    FactoryPatch::Source s;
    s.kind = kind;
    if (!(in >> s.code >> s.low >> s.high >> s.curve >> s.invert))
        return false;
    patch.sources.push_back(s);
    return true;
}

}  // namespace

// `patch` is the state carried between lines: it points at the patch being filled and is null
// before the first one and after "end". Words that open or close a patch are handled ahead of the
// null check, so the branches below it can use the pointer. The first error ends parsing, and what
// was read so far stays in `library`. Notes lines a, b, an empty one and c become "a b", a
// carriage return and "c".
bool parseFactoryLibrary(const std::string& text, FactoryLibrary& library, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    FactoryPatch* patch = nullptr;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || word[0] == '#')
            continue;
        std::string rest;
        std::getline(in >> std::ws, rest);
        std::istringstream args(rest);
        if (word == "reset") {
            patch = &library.reset;
            patch->name = "Reset";
        } else if (word == "group") {
            library.groups.push_back({rest, {}});
        } else if (word == "category") {
            if (library.groups.empty())
                return fail("category outside a group");
            library.groups.back().categories.push_back({rest, {}});
        } else if (word == "patch") {
            if (library.groups.empty() || library.groups.back().categories.empty())
                return fail("patch outside a category");
            auto& patches = library.groups.back().categories.back().patches;
            patches.emplace_back();
            // Taken again for each patch, because emplace_back may move the earlier elements.
            patch = &patches.back();
            patch->name = rest;
        } else if (word == "end") {
            patch = nullptr;
        } else if (!patch) {
            return fail("'" + word + "' outside a patch");
        } else if (word == "author") {
            patch->author = rest;
        } else if (word == "date") {
            patch->date = rest;
        } else if (word == "notes") {
            // The notes area wraps the text to its own width: lines of the
            // description run on, and only an empty notes line breaks them.
            if (rest.empty())
                patch->notes += '\r';
            else if (patch->notes.empty() || patch->notes.back() == '\r')
                patch->notes += rest;
            else
                patch->notes += ' ' + rest;
        } else if (word == "program") {
            if (!(args >> patch->program))
                return fail("program needs a number");
        } else if (word == "set") {
            FactoryPatch::Setting s;
            if (!(args >> s.code >> s.value) || findPluginIndexFromOSType(codeOf(s.code)) < 2)
                return fail("set needs a known item code and a value");
            patch->settings.push_back(s);
        } else if (word == "cord") {
            FactoryPatch::Cord c;
            if (!(args >> c.jack >> c.source) || findCableIndexFromOSType(codeOf(c.jack)) < 1 ||
                findCableIndexFromOSType(codeOf(c.source)) < 1)
                return fail("cord needs two jacks");
            patch->cords.push_back(c);
        } else if (word == "velocity" || word == "modwheel" || word == "aftertouch") {
            if (!parseSource(args, word, *patch) || findPluginIndexFromOSType(codeOf(patch->sources.back().code)) < 2)
                return fail(word + " needs CODE LOW HIGH CURVE INVERT");
        } else if (word == "clock") {
            if (!(args >> patch->clockSync >> patch->clockPulses))
                return fail("clock needs SYNC PULSES");
        } else if (word == "lfo") {
            if (!(args >> patch->lfoSync >> patch->lfoPulses))
                return fail("lfo needs SYNC PULSES");
        } else if (word == "file") {
            if (rest.empty() || rest.find('/') != std::string::npos)
                return fail("file needs a plain file name");
            patch->file = rest;
        } else if (word == "audition") {
            std::string token;
            // Tokens may come in any order, and a second audition line adds to the notes. "60 64
            // hold 1.5 input" gives notes 60 and 64, a 1.5 second hold and input chords.
            while (args >> token) {
                if (token == "input") {
                    patch->auditionInput = true;
                } else if (token == "hold") {
                    if (!(args >> patch->auditionHold))
                        return fail("hold needs seconds");
                } else {
                    patch->auditionNotes.push_back(std::stoi(token));
                }
            }
        } else {
            return fail("unknown word '" + word + "'");
        }
    }
    return true;
}

namespace {

// Lays one description over what the instrument already holds. buildText calls it for the reset
// patch first and then for the patch, so where both name the same setting or cord, the patch's
// value stands.
void applySettings(Sorvelin_Instrument& instrument, const FactoryPatch& patch)
{
    for (const auto& s : patch.settings)
        instrument.setParameterDenormal(findPluginIndexFromOSType(codeOf(s.code)), s.value);
    for (const auto& c : patch.cords)
        instrument.setParameterDenormal(findPluginIndexFromOSType(codeOf(c.jack)),
                                        float(findCableIndexFromOSType(codeOf(c.source))));
    for (const auto& s : patch.sources) {
        int id = findPluginIndexFromOSType(codeOf(s.code));
        // Ranges, curves and inverts of velocity, mod wheel and aftertouch.
        float range[3][2] = {{0, 127}, {0, 127}, {0, 127}};
        int curve[3] = {}, invert[3] = {};
        // Picks the slot for the kind: modwheel gives 1, so range[1], curve[1] and invert[1] take
        // the line's values and the source bit is SOURCE_VELOCITY << 1. The other two slots keep 0
        // to 127 with zero curve and invert. The parser admits three kinds, so what remains is
        // aftertouch.
        int k = s.kind == "velocity" ? 0 : s.kind == "modwheel" ? 1 : 2;
        range[k][0] = s.low;
        range[k][1] = s.high;
        curve[k] = s.curve;
        invert[k] = s.invert;
        instrument.controllerMap().map_controller(1, 0, 0, id, SOURCE_VELOCITY << k, 0, 127, range[0][0],
                                                  range[0][1], range[1][0], range[1][1], range[2][0],
                                                  range[2][1], 0, curve[0], curve[1], curve[2], 0, invert[0],
                                                  invert[1], invert[2]);
    }
}

// The patch text of `patch` laid over the reset patch, captured from the
// instrument after every setting started from the table's default.
std::string buildText(Sorvelin_Instrument& instrument, const FactoryPatch& reset, const FactoryPatch& patch)
{
    // Removes the previous patch's values from the shared instrument. Ids 82 to 89 are passed over
    // and keep their current values here.
    for (int id = 2; id <= kLastCordParameter; ++id)
        if (id < 82 || id > 89)
            instrument.setParameterDenormal(id, asParInfo[id].defaultValue);
    instrument.controllerMap().clear_patch_info();
    applySettings(instrument, reset);
    // Compared by address: for the reset patch both arguments are the same object, whose settings
    // are already applied.
    if (&patch != &reset)
        applySettings(instrument, patch);
    // These come from the patch alone, so clock and lfo lines of the reset patch are not
    // inherited; a patch without them gets sync 0 and 24 pulses.
    instrument.setParameterDenormal(kParamClockSync, float(patch.clockSync));
    instrument.setParameterDenormal(kParamClockPulses, float(patch.clockPulses));
    instrument.setParameterDenormal(kParamLfoSync, float(patch.lfoSync));
    instrument.setParameterDenormal(kParamLfoPulses, float(patch.lfoPulses));

    QYXUKTMk7Patch out(patch.name, patch.name, "", '/', patch.author, patch.date, patch.notes);
    instrument.FillPatch(&out);
    // Assigned after FillPatch so that these values stand whatever the capture wrote.
    out.patchName = patch.name;
    out.midiProgram = patch.program;
    out.showNotes = patch.notes.empty() ? 0 : 1;
    // Only the patch's own sources: records without any stay out of the text.
    std::vector<controller_map> kept;
    for (const controller_map& c : out.controllers)
        if (c.sources & SOURCE_PATCH_MASK)
            kept.push_back(c);
    out.controllers = kept;
    return out.createPatchText();
}

}  // namespace

bool buildFactoryPatches(FactoryLibrary& library, std::string& error)
{
    std::string scratch = (std::filesystem::temp_directory_path() / "sorvelin-factory-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        error = "no scratch folder";
        return false;
    }
    ::setenv("SORVELIN_DATA_DIR", scratch.c_str(), 1);
    {
        // The inner block destroys the instrument before its data folder is deleted. The
        // environment variable is set ahead of the constructor and still names that folder after
        // this function returns.
        Sorvelin_Instrument instrument(44100.0f);
        library.reset.text = buildText(instrument, library.reset, library.reset);
        for (auto& group : library.groups)
            for (auto& category : group.categories)
                for (auto& patch : category.patches)
                    patch.text = buildText(instrument, library.reset, patch);
    }
    std::filesystem::remove_all(scratch);
    return true;
}

// The last vcss setting of the patch decides: a value of 3 means four voices and the keys 36, 43,
// 48 and 52. Without one the count of 1 is raised to 2, and larger counts stop at 9, the length of
// the table.
std::vector<int> fullChord(const FactoryPatch& patch)
{
    static const int voicing[9] = {36, 43, 48, 52, 55, 60, 64, 67, 72};
    int voices = 1;
    for (const auto& s : patch.settings)
        if (s.code == "vcss")
            voices = int(s.value) + 1;
    voices = std::clamp(voices, 2, 9);
    return std::vector<int>(voicing, voicing + voices);
}

// Needs the texts that buildFactoryPatches fills in. The group count precedes the groups, and each
// group and category is closed by a line repeating its name.
std::string factoryDump(const FactoryLibrary& library)
{
    std::string out = "Sorvelin Mk7 Version 1.0 Dump\n";
    out += "Multi Group: " + std::to_string(library.groups.size()) + "\n";
    for (const auto& group : library.groups) {
        out += "Group Dump: " + group.name + "\n";
        for (const auto& category : group.categories) {
            out += "Category Dump: " + category.name + "\n";
            for (const auto& patch : category.patches) {
                // Written as the library writes a patch dump, so notes of any
                // kind read back as they are.
                QYXUKTMk7Patch written("0", patch.name, "", '/', patch.text.data(), patch.text.size());
                out += patchDumpText(written);
            }
            out += "End Category Dump: " + category.name + "\n";
        }
        out += "End Group Dump: " + group.name + "\n";
    }
    out += "End Multi Group:\n";
    return out;
}
