#pragma once

// Random libraries whose patch notes hold whatever a user or another program
// could put there (marker lines, every kind of line break, NUL, long lines),
// and the check that export then import, and copy then paste, give every
// patch back exactly. Shared by the dump property test and the dump fuzzer.

#include "patch_library/patch_library.h"
#include "patch_library/text_helpers.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dump_round_trip {

// A number below n (n > 0).
using Pick = std::function<std::size_t(std::size_t n)>;

// What a library held when it was made: names and patch copies, to compare
// with what comes back (and to notice an export that changed its source).
struct ExpectedCategory {
    std::string name;
    std::vector<QYXUKTMk7Patch> patches;
};
struct ExpectedGroup {
    std::string name;
    std::vector<ExpectedCategory> categories;
};

namespace detail {

inline const char* const kMarkers[] = {
    "Start Patch: ",   "End Patch: ",        "Category Dump: ",      "End Category Dump: ",
    "Group Dump: ",    "End Group Dump: ",   "Multi Group: 2",       "End Multi Group:",
    "Multi Category: 1", "End Multi Category: ", "Multi Patch: 1",   "End Multi Patch: ",
    "7 : PatchNotes = ", "18 : PatchNotesExact = \\r\\", "4 : PatchName = x",
    "Sorvelin Mk7 Version 1.0 Dump",
};

inline std::string oneOf(const Pick& pick, std::initializer_list<const char*> words)
{
    return *(words.begin() + pick(words.size()));
}

// Display names: one line each (names with line breaks are flattened on
// purpose), but otherwise anything, markers included.
inline std::string randomName(const Pick& pick, const std::vector<std::string>& context)
{
    std::string name;
    std::size_t pieces = 1 + pick(4);
    for (std::size_t i = 0; i < pieces; ++i) {
        switch (pick(6)) {
        case 0: name += kMarkers[pick(std::size(kMarkers))]; break;
        case 1: if (!context.empty()) name += context[pick(context.size())]; break;
        case 2: name += oneOf(pick, {" ", "  ", "\t", "\\", "=", ":", "-", " - "}); break;
        case 3: {
            char c = char(1 + pick(255));
            if (c != '\r' && c != '\n')
                name += c;
            break;
        }
        default: name += oneOf(pick, {"Bass", "Lead", "Pad", "Kick", "Strings", "1", "\xC3\xA9"}); break;
        }
    }
    return name;
}

inline std::string hostileNotes(const Pick& pick, const std::vector<std::string>& context)
{
    std::string notes;
    std::size_t pieces = pick(12);
    for (std::size_t i = 0; i < pieces; ++i) {
        switch (pick(9)) {
        case 0: notes += oneOf(pick, {"\r", "\n", "\r\n", "\n\r", "\r\r"}); break;
        case 1: notes += oneOf(pick, {"", " ", "   ", "\t", "\v", "\f"});
                notes += kMarkers[pick(std::size(kMarkers))];
                break;
        case 2: if (!context.empty()) notes += context[pick(context.size())]; break;
        case 3: notes += oneOf(pick, {" ", "\t", "\v", "\f", "  "}); break;
        case 4: notes += std::string(1, '\0'); break;
        case 5: notes += oneOf(pick, {"\\", "\\n", "\\r", "\\0", "\\\\", "\\x"}); break;
        case 6: {  // now and then a line longer than any line buffer
            std::size_t length = pick(8) == 0 ? 10000 + pick(2000) : 1 + pick(200);
            notes += std::string(length, char('a' + pick(26)));
            break;
        }
        case 7: {
            std::size_t bytes = 1 + pick(8);
            for (std::size_t b = 0; b < bytes; ++b)
                notes += char(pick(256));
            break;
        }
        default: notes += oneOf(pick, {"A warm bass.", "Hold a chord", "VCO 1 saw", "="}); break;
        }
    }
    return notes;
}

inline void randomCode(const Pick& pick, char code[4])
{
    static const char* const kCodes[] = {"vo1c", "vo1f", "vffc", "plg1", "pl47", "mlt4",
                                         "v1sa", "nois", "Key ", "shgt", "vcnt", "ab c"};
    std::string chosen = kCodes[pick(std::size(kCodes))];
    if (chosen == "ab c") {  // four random letters and digits
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (char& c : chosen)
            c = kChars[pick(sizeof kChars - 1)];
    }
    std::memcpy(code, chosen.data(), 4);
}

// A real value a patch can hold: decimals and binary fractions over a wide range.
inline double randomReal(const Pick& pick)
{
    double mantissa = double(pick(2000001)) - 1000000.0;
    return mantissa * std::pow(10.0, double(pick(13)) - 9.0) + double(pick(64)) / 64.0;
}

inline QYXUKTMk7Patch randomPatch(const Pick& pick, const std::string& name, int program,
                                  const std::vector<std::string>& context)
{
    std::vector<std::string> words = context;
    words.push_back(name);
    QYXUKTMk7Patch patch("0", name, "/nonexistent", '/', trim(randomName(pick, words)),
                         trim(randomName(pick, words)), hostileNotes(pick, words));
    std::size_t items = pick(10);
    std::size_t volumeAt = pick(items + 1);  // every patch read back carries a master volume
    for (std::size_t i = 0; i <= items; ++i) {
        item_setting item;
        if (i == volumeAt) {
            std::memcpy(item.tag, "mvol", 4);
            item.type = ITEM_REAL;
            item.realValue = double(pick(101)) / 100.0;
            patch.items.push_back(item);
            continue;
        }
        randomCode(pick, item.tag);
        item.type = std::int32_t(pick(4));
        if (std::memcmp(item.tag, "mvol", 4) == 0)
            continue;
        switch (item.type) {
        case ITEM_INTEGER: item.intValue = std::int64_t(pick(2000000001)) - 1000000000; break;
        case ITEM_REAL: item.realValue = randomReal(pick); break;
        case ITEM_CORD: randomCode(pick, item.cable); break;
        default: break;
        }
        patch.items.push_back(item);
    }
    for (std::size_t c = pick(4); c > 0; --c) {
        controller_map r;
        r.channel = int(pick(16));
        r.controller = int(pick(129));
        r.parameterId = 1 + int(pick(179));
        r.sources = int(pick(8)) * 2;
        r.velLow = float(pick(128)), r.velHigh = float(pick(128));
        r.modLow = float(pick(128)), r.modHigh = float(pick(128));
        r.atLow = float(pick(128)), r.atHigh = float(pick(128));
        r.velCurve = int(pick(3)), r.modCurve = int(pick(3)), r.atCurve = int(pick(3));
        r.velInvert = int(pick(2)), r.modInvert = int(pick(2)), r.atInvert = int(pick(2));
        patch.controllers.push_back(r);
    }
    patch.clockSync = int(pick(2));
    patch.clockPulses = 1 + int(pick(96));
    patch.lfoSync = int(pick(2));
    patch.lfoPulses = 1 + int(pick(96));
    patch.clockBeatOffset = float(int(pick(129)) - 64) / 16.0f;
    patch.lfoBeatOffset = float(int(pick(129)) - 64) / 16.0f;
    patch.locked = int(pick(2));
    patch.showNotes = int(pick(2));
    patch.midiProgram = program;
    return patch;
}

// A name not in `taken` (the dump keeps duplicates apart by suffixes, which
// would make the comparison guess). Group and category names are stored in
// list files, which keep names trimmed and never blank: `listed` asks for such
// a name.
inline std::string freshName(const Pick& pick, std::set<std::string>& taken,
                             const std::vector<std::string>& context, bool listed)
{
    std::string name = randomName(pick, context);
    if (listed) {
        name = trim(name);
        if (name.empty())
            name = "Untitled";
    }
    while (!taken.insert(name).second)
        name += " #";
    return name;
}

}  // namespace detail

// Fills `library` (emptied first, nothing on disk) with 1 to 2 groups of 1 to
// 3 categories of 0 to 3 random patches; returns what it holds.
inline std::vector<ExpectedGroup> fillLibrary(QYXUKTMk7PatchLibrary& library, const Pick& pick)
{
    library.groups.clear();
    library.groupNames.clear();
    library.currentGroup = 0;
    std::vector<ExpectedGroup> expected;
    std::set<std::string> groupNames;
    for (std::size_t g = 1 + pick(2); g > 0; --g) {
        ExpectedGroup group;
        group.name = detail::freshName(pick, groupNames, {}, true);
        auto made = QYXUKTMk7Group::fromText(std::to_string(library.groups.size()), group.name,
                                             library.path, library.separator, "");
        std::set<std::string> categoryNames;
        int program = 0;
        for (std::size_t c = 1 + pick(3); c > 0; --c) {
            ExpectedCategory category;
            category.name = detail::freshName(pick, categoryNames, {group.name}, true);
            auto holder = QYXUKTMk7Category::fromText(std::to_string(made->categories.size()),
                                                      category.name, made->folder(),
                                                      library.separator, "");
            std::set<std::string> patchNames;
            for (std::size_t p = pick(4); p > 0; --p) {
                std::string name = detail::freshName(pick, patchNames, {group.name, category.name}, false);
                // MIDI programs stay unique within the group: the index would
                // take a repeated one away.
                int midiProgram = pick(2) ? program++ : -1;
                category.patches.push_back(detail::randomPatch(pick, name, midiProgram,
                                                               {group.name, category.name}));
                holder->patchNames.push_back(name);
                holder->patches.push_back(std::make_unique<QYXUKTMk7Patch>(category.patches.back()));
            }
            made->categoryNames.push_back(category.name);
            made->categories.push_back(std::move(holder));
            group.categories.push_back(std::move(category));
        }
        made->buildMidiPatchIndex();
        library.groupNames.push_back(group.name);
        library.groups.push_back(std::move(made));
        expected.push_back(std::move(group));
    }
    return expected;
}

// Empty when `got` is `want` in every field a dump carries; else what differs.
inline std::string patchDifference(const QYXUKTMk7Patch& want, const QYXUKTMk7Patch& got)
{
    auto differs = [&](const char* what) { return std::string(what) + " of patch \"" + want.patchName + "\""; };
    if (got.patchName != want.patchName)
        return differs("name") + " (got \"" + got.patchName + "\")";
    if (got.patchNotes != want.patchNotes)
        return differs("notes");
    if (got.patchAuthor != want.patchAuthor || got.patchDate != want.patchDate)
        return differs("author or date");
    if (got.items.size() != want.items.size())
        return differs("item count");
    for (std::size_t i = 0; i < want.items.size(); ++i) {
        const item_setting& a = want.items[i];
        const item_setting& b = got.items[i];
        if (std::memcmp(a.tag, b.tag, 4) != 0 || std::memcmp(a.cable, b.cable, 4) != 0 ||
            a.type != b.type || a.intValue != b.intValue ||
            std::memcmp(&a.realValue, &b.realValue, sizeof(double)) != 0)
            return differs("item ") + std::to_string(i);
    }
    if (got.controllers.size() != want.controllers.size() ||
        (!want.controllers.empty() &&
         std::memcmp(got.controllers.data(), want.controllers.data(),
                     want.controllers.size() * sizeof(controller_map)) != 0))
        return differs("controller records");
    if (got.clockSync != want.clockSync || got.clockPulses != want.clockPulses ||
        got.lfoSync != want.lfoSync || got.lfoPulses != want.lfoPulses ||
        got.clockBeatOffset != want.clockBeatOffset || got.lfoBeatOffset != want.lfoBeatOffset ||
        got.locked != want.locked || got.showNotes != want.showNotes ||
        got.midiProgram != want.midiProgram)
        return differs("header");
    return {};
}

inline std::string categoryDifference(const ExpectedCategory& want, const QYXUKTMk7Category& got)
{
    if (got.name != want.name)
        return "category name \"" + want.name + "\" (got \"" + got.name + "\")";
    if (got.patches.size() != want.patches.size() || got.patchNames.size() != want.patches.size())
        return "patch count of category \"" + want.name + "\"";
    for (std::size_t p = 0; p < want.patches.size(); ++p) {
        // Menu names show the MIDI program a patch answers to.
        const QYXUKTMk7Patch& patch = want.patches[p];
        std::string listed = patch.midiProgram >= 0
                                 ? std::to_string(patch.midiProgram + 1) + ": " + patch.patchName
                                 : patch.patchName;
        if (got.patchNames[p] != listed)
            return "listed name of patch \"" + want.patches[p].patchName + "\" (got \"" + got.patchNames[p] + "\")";
        if (std::string d = patchDifference(want.patches[p], *got.patches[p]); !d.empty())
            return d;
    }
    return {};
}

inline std::string groupDifference(const ExpectedGroup& want, const QYXUKTMk7Group& got)
{
    if (got.name != want.name)
        return "group name \"" + want.name + "\" (got \"" + got.name + "\")";
    if (got.categories.size() != want.categories.size())
        return "category count of group \"" + want.name + "\"";
    for (std::size_t c = 0; c < want.categories.size(); ++c)
        if (std::string d = categoryDifference(want.categories[c], *got.categories[c]); !d.empty())
            return d;
    return {};
}

inline std::vector<int> positions(std::size_t count)
{
    std::vector<int> all;
    for (std::size_t i = 0; i < count; ++i)
        all.push_back(int(i));
    return all;
}

// Exports `source` as a group block, a category block and a patch block,
// imports each into `scratch` (emptied each time) and pastes the patch block
// into an empty category; everything must come back as `expected` says, and
// the groups read back must export to the very same dump. Empty when all
// held; else the first difference.
inline std::string checkRoundTrips(QYXUKTMk7PatchLibrary& source,
                                   const std::vector<ExpectedGroup>& expected,
                                   QYXUKTMk7PatchLibrary& scratch)
{
    auto clear = [&] {
        scratch.groups.clear();
        scratch.groupNames.clear();
        scratch.currentGroup = 0;
    };

    // Groups.
    clear();
    std::string groupDump = source.exportText(positions(source.groups.size()), {}, {});
    if (scratch.importFromText(groupDump) != int(expected.size()) || scratch.groups.size() != expected.size())
        return "group block: wrong number of groups imported";
    for (std::size_t g = 0; g < expected.size(); ++g)
        if (std::string d = groupDifference(expected[g], *scratch.groups[g]); !d.empty())
            return "group block: " + d;
    if (scratch.exportText(positions(scratch.groups.size()), {}, {}) != groupDump)
        return "group block: exporting what was imported gives another dump";

    // Categories of the first group.
    clear();
    const ExpectedGroup& first = expected[0];
    std::string categoryDump =
        source.exportText({0}, positions(first.categories.size()), {});
    if (scratch.importFromText(categoryDump) != 1)
        return "category block: not imported";
    if (std::string d = groupDifference(first, *scratch.groups[0]); !d.empty())
        return "category block: " + d;

    // Patches of the first category, imported and pasted.
    const ExpectedCategory& category = first.categories[0];
    if (category.patches.empty())
        return {};
    clear();
    std::string patchDump = source.exportText({0}, {0}, positions(category.patches.size()));
    if (scratch.importFromText(patchDump) != 1)
        return "patch block: not imported";
    if (std::string d = categoryDifference(category, *scratch.groups[0]->categories[0]); !d.empty())
        return "patch block: " + d;
    clear();
    scratch.groups.push_back(QYXUKTMk7Group::fromPatchText("0", "Target", scratch.path,
                                                           scratch.separator, category.name, ""));
    scratch.groupNames.push_back("Target");
    if (scratch.pasteFromText(patchDump, DUMP_LEVEL_PATCHES, 0, 0) != int(category.patches.size()))
        return "patch paste: wrong number of patches";
    if (std::string d = categoryDifference(category, *scratch.groups[0]->categories[0]); !d.empty())
        return "patch paste: " + d;
    clear();
    return {};
}

}  // namespace dump_round_trip
