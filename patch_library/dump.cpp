// The dump format: export, import and paste of groups, categories and patches.

#include "DSP/controller_map_text.h"
#include "dump_text.h"
#include "file_io.h"
#include "patch_library.h"
#include "tree_guard.h"

#include <algorithm>
#include <utility>

namespace {

// Readers find dumps by marker lines, searching across patch bodies; only a
// notes line can look like one.
bool looksLikeMarker(std::string_view line)
{
    for (std::string_view marker : {"Start Patch: ", "End Patch: ", "Category Dump: ",
                                    "End Category Dump: ", "Group Dump: ", "End Group Dump: ",
                                    "Multi ", "End Multi "})
        if (line.starts_with(marker))
            return true;
    return false;
}

bool blanksThenMarker(std::string_view line)
{
    std::size_t text = line.find_first_not_of(' ');
    return text != 0 && text != std::string_view::npos && looksLikeMarker(line.substr(text));
}

// In a dump every notes line that starts like a marker, after any blanks,
// gets one blank more, and reading takes one off again: no notes line can
// open or close a dump, and the notes come back as they were. (Earlier
// writers added the blank only to lines without blanks, so their dumps read
// back to the notes they were made from too.)
std::string escapeNotesLines(std::string_view notes, char lineBreak)
{
    std::string out;
    out.reserve(notes.size());
    std::size_t start = 0;
    while (true) {
        std::size_t end = notes.find(lineBreak, start);
        std::string_view line = notes.substr(start, end == std::string_view::npos ? end : end - start);
        if (start > 0 && (looksLikeMarker(line) || blanksThenMarker(line)))
            out += ' ';
        out += line;
        if (end == std::string_view::npos)
            return out;
        out += lineBreak;
        start = end + 1;
    }
}

std::string unescapeNotesLines(std::string_view notes, char lineBreak)
{
    std::string out;
    out.reserve(notes.size());
    std::size_t start = 0;
    while (true) {
        std::size_t end = notes.find(lineBreak, start);
        std::string_view line = notes.substr(start, end == std::string_view::npos ? end : end - start);
        if (start > 0 && blanksThenMarker(line))
            line.remove_prefix(1);
        out += line;
        if (end == std::string_view::npos)
            return out;
        out += lineBreak;
        start = end + 1;
    }
}

// The notes record can only carry notes that are already in the form reading
// gives them (CR line breaks, no NUL, nothing to trim at either end). Other
// notes travel whole in a record of their own before it, which readers that
// do not know it skip; the notes record then still holds a readable copy.
constexpr std::string_view kNotesRecord = "7 : PatchNotes = ";
constexpr std::string_view kExactNotesRecord = "18 : PatchNotesExact = ";

std::string encodeExactNotes(std::string_view notes)
{
    std::string out;
    out.reserve(notes.size() + 16);
    for (char c : notes) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string decodeExactNotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[i + 1]) {
        case '\\': out += '\\'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '0': out += '\0'; break;
        default: out += text[i]; continue;  // not an escape: kept as it stands
        }
        ++i;
    }
    return out;
}

// What the patch reader and unescapeNotesLines make of a notes record's text.
std::string notesAsRead(std::string_view recordText)
{
    std::string notes = trim(recordText);
    std::replace(notes.begin(), notes.end(), '\n', '\r');
    return unescapeNotesLines(notes, '\r');
}

void writePatchDump(std::string& out, const QYXUKTMk7Patch& patch)
{
    out += markerLine("Start Patch: ", patch.patchName);
    // The patch text without its notes, then the notes records. Nothing in
    // the patch changes: a dump is formatted without the tree guard.
    const std::string& notes = patch.patchNotes;
    std::string text = patch.formatPatchText({});
    std::string emptyNotes = std::string(kNotesRecord) + "\n";
    if (text.ends_with(emptyNotes))
        text.resize(text.size() - emptyNotes.size());
    std::string record = notes;
    std::replace(record.begin(), record.end(), '\r', '\n');
    std::replace(record.begin(), record.end(), '\0', ' ');
    record = escapeNotesLines(record, '\n');
    if (notesAsRead(record) != notes) {
        text += kExactNotesRecord;
        text += encodeExactNotes(notes);
        text += '\n';
    }
    text += kNotesRecord;
    text += record;
    text += '\n';
    out += text;
    out += markerLine("End Patch: ", patch.patchName);
}

// The notes of a patch read from a dump body: the exact record when there is
// one before the notes record, else the notes record's lines unescaped.
void restoreDumpNotes(QYXUKTMk7Patch& patch, std::string_view body)
{
    LineSplitter lines(body);
    for (std::size_t start = 0; start < body.size();) {
        std::size_t end = lines.lineEnd(start);
        std::string_view line = body.substr(start, end - start);
        std::size_t text = line.find_first_not_of(" \t\n\v\f\r");
        if (text != std::string_view::npos) {
            line.remove_prefix(text);
            if (line.starts_with(kExactNotesRecord)) {
                patch.patchNotes = decodeExactNotes(line.substr(kExactNotesRecord.size()));
                return;
            }
            // The patch reader stops at the notes record: so does the search.
            std::string head(line.substr(0, 16));
            const char* p = head.c_str();
            std::int32_t code = 0;
            if (ukt_text::parse_int32(p, code) && code == 7)
                break;
        }
        start = end + 1;
    }
    patch.patchNotes = unescapeNotesLines(patch.patchNotes, '\r');
}

// The dump header: "Sorvelin Mk7 Version <number> Dump"; the number is not compared.
bool hasDumpHeader(DumpText& dump)
{
    std::string first(dump.line(0));
    float version = 0.0f;
    return scanRecord(first.c_str(), "Sorvelin Mk7 Version %f", {&version}) == 1;
}

// A block opening line, "Multi <kind>: <count>", white space before it allowed.
bool blockOpening(std::string_view line, const char* pattern, long long& count)
{
    std::string text(trim(line));
    std::int64_t value = 0;
    if (scanRecord(text.c_str(), pattern, {&value}) != 1)
        return false;
    count = value;
    return true;
}

// A name line of a block (a CRLF text leaves the LF at its start).
std::string nameLine(DumpText& dump, std::size_t from)
{
    std::string_view line = dump.line(from);
    if (!line.empty() && line.front() == '\n')
        line.remove_prefix(1);
    return std::string(line);
}

// Body of a category or patch block from `from` up to the line starting with
// `closing`; false when that line is missing.
bool blockBody(DumpText& dump, std::size_t from, std::string_view closing, std::string_view& body)
{
    std::size_t close = dump.findLineStartingWith(from, closing);
    if (close == std::string_view::npos)
        return false;
    std::size_t end = close > from ? close - 1 : from;
    body = dump.text().substr(from, end - from);
    return true;
}

std::vector<int> validPositions(const std::vector<int>& selection, std::size_t count)
{
    std::vector<int> valid;
    for (int position : selection)
        if (position >= 0 && std::size_t(position) < count)
            valid.push_back(position);
    return valid;
}

using Groups = std::vector<std::unique_ptr<QYXUKTMk7Group>>;
using Categories = std::vector<std::unique_ptr<QYXUKTMk7Category>>;
using Patches = std::vector<std::unique_ptr<QYXUKTMk7Patch>>;

// Readers place each node at `landing` plus its index in the list read: where
// it lands when the list it joins has not grown in between.

// The group dump at `position`, read into `groups`; returns the position after
// it, or `position` when there is none.
std::size_t readGroupDump(DumpText& dump, std::size_t position, const std::string& root,
                          char separator, std::size_t landing, Groups& groups)
{
    DumpText::Nested group;
    if (!dump.findNested(position, "Group Dump: ", "End Group Dump: ", group))
        return position;
    auto added = QYXUKTMk7Group::fromText(std::to_string(landing + groups.size()), group.name, root,
                                          separator, group.body);
    added->setDirty(1);
    groups.push_back(std::move(added));
    return group.after;
}

// "Multi Group: n": up to n group dumps, then the closing line. Returns the
// position to go on from; `closed` tells whether the closing line was there.
std::size_t readGroupBlock(DumpText& dump, std::size_t from, long long count, const std::string& root,
                           char separator, std::size_t landing, Groups& groups, bool& closed)
{
    std::size_t position = from;
    for (long long i = 0; i < count; ++i) {
        std::size_t next = readGroupDump(dump, position, root, separator, landing, groups);
        if (next == position)
            break;  // no further group dump: a huge count must not spin
        position = next;
    }
    std::size_t closing = position;
    while (closing < dump.size() && ukt_text::is_blank(dump.text()[closing]))
        ++closing;
    closed = dump.text().substr(closing).starts_with("End Multi Group:");
    return closed ? dump.nextLine(closing) : position;
}

// The category dumps of a paste, new and dirty.
void readCategoryDumps(std::string_view text, const std::string& groupFolder, char separator,
                       std::size_t landing, Categories& categories)
{
    DumpText dump(text);
    DumpText::Nested found;
    for (std::size_t position = 0;
         dump.findNested(position, "Category Dump: ", "End Category Dump: ", found);
         position = found.after) {
        auto category = QYXUKTMk7Category::fromText(std::to_string(landing + categories.size()),
                                                    found.name, groupFolder, separator, found.body);
        category->setDirty(1);
        categories.push_back(std::move(category));
    }
}

// The patch dumps of a paste, new and dirty.
void readPatchDumps(std::string_view text, const std::string& categoryFolder, char separator,
                    std::size_t landing, Patches& patches)
{
    DumpText dump(text);
    DumpText::Nested found;
    for (std::size_t position = 0;
         dump.findNested(position, "Start Patch: ", "End Patch: ", found); position = found.after) {
        auto patch = std::make_unique<QYXUKTMk7Patch>(std::to_string(landing + patches.size()),
                                                      found.name, categoryFolder, separator,
                                                      found.body.data(), found.body.size());
        restoreDumpNotes(*patch, found.body);
        patch->setDirty(1);
        patches.push_back(std::move(patch));
    }
}

// Splicing moves a node read for another place (the list grew meanwhile):
// its folder, and every path below it, follow. Nothing changes otherwise.
void placeGroup(QYXUKTMk7Group& group, std::size_t position)
{
    std::string directory = std::to_string(position);
    if (group.directory != directory)
        group.setGroupDirectory(std::move(directory));
}

void placeCategory(QYXUKTMk7Category& category, std::size_t position, const std::string& groupFolder)
{
    std::string directory = std::to_string(position);
    if (category.directory == directory && category.path == groupFolder)
        return;
    category.directory = std::move(directory);
    category.setCategoryPath(groupFolder);
}

void placePatch(QYXUKTMk7Patch& patch, std::size_t position, const std::string& categoryFolder)
{
    std::string file = std::to_string(position);
    if (patch.patchFilename != file)
        patch.setPatchFilename(std::move(file));
    if (patch.patchPath != categoryFolder)
        patch.setPatchPath(categoryFolder);
}

QYXUKTMk7Group* groupAt(const Groups& groups, int position)
{
    return position >= 0 && std::size_t(position) < groups.size() ? groups[std::size_t(position)].get()
                                                                  : nullptr;
}

QYXUKTMk7Category* categoryAt(const QYXUKTMk7Group* group, int position)
{
    return group && position >= 0 && std::size_t(position) < group->categories.size()
               ? group->categories[std::size_t(position)].get()
               : nullptr;
}

}  // namespace

std::string patchDumpText(const QYXUKTMk7Patch& patch)
{
    std::string out;
    writePatchDump(out, patch);
    return out;
}

// ---- categories

std::unique_ptr<QYXUKTMk7Category> QYXUKTMk7Category::fromText(std::string directory,
                                                               std::string name, std::string path,
                                                               char separator, std::string_view text)
{
    auto category = std::make_unique<QYXUKTMk7Category>(std::move(directory), std::move(name),
                                                        std::move(path), separator, 0);
    category->appendPatchDumps(text);
    return category;
}

void QYXUKTMk7Category::appendPatchDumps(std::string_view text)
{
    DumpText dump(text);
    DumpText::Nested found;
    for (std::size_t position = 0;
         dump.findNested(position, "Start Patch: ", "End Patch: ", found); position = found.after) {
        auto patch = std::make_unique<QYXUKTMk7Patch>(std::to_string(patches.size()), found.name,
                                                      folder(), separator, found.body.data(),
                                                      found.body.size());
        restoreDumpNotes(*patch, found.body);
        patchNames.push_back(found.name);
        patches.push_back(std::move(patch));
    }
}

void QYXUKTMk7Category::writeCategory(std::string& out) const
{
    out += markerLine("Category Dump: ", name);
    for (auto& patch : patches)
        writePatchDump(out, *patch);
    out += markerLine("End Category Dump: ", name);
}

// ---- groups

std::unique_ptr<QYXUKTMk7Group> QYXUKTMk7Group::fromText(std::string directory, std::string name,
                                                         std::string path, char separator,
                                                         std::string_view text)
{
    std::unique_ptr<QYXUKTMk7Group> group(new QYXUKTMk7Group(
        std::move(directory), std::move(name), std::move(path), separator, nullptr));
    group->appendCategoryDumps(text);
    group->buildMidiPatchIndex();
    return group;
}

std::unique_ptr<QYXUKTMk7Group> QYXUKTMk7Group::fromPatchText(std::string directory,
                                                              std::string name, std::string path,
                                                              char separator,
                                                              std::string categoryName,
                                                              std::string_view text)
{
    std::unique_ptr<QYXUKTMk7Group> group(new QYXUKTMk7Group(
        std::move(directory), std::move(name), std::move(path), separator, nullptr));
    group->categories.push_back(
        QYXUKTMk7Category::fromText("0", categoryName, group->folder(), separator, text));
    group->categoryNames.push_back(std::move(categoryName));
    group->buildMidiPatchIndex();
    return group;
}

void QYXUKTMk7Group::appendCategoryDumps(std::string_view text)
{
    DumpText dump(text);
    DumpText::Nested found;
    for (std::size_t position = 0;
         dump.findNested(position, "Category Dump: ", "End Category Dump: ", found);
         position = found.after) {
        categories.push_back(QYXUKTMk7Category::fromText(std::to_string(categories.size()), found.name,
                                                         folder(), separator, found.body));
        categoryNames.push_back(found.name);
    }
}

void QYXUKTMk7Group::writeGroup(std::string& out) const
{
    out += markerLine("Group Dump: ", name);
    for (auto& category : categories)
        category->writeCategory(out);
    out += markerLine("End Group Dump: ", name);
}

// ---- library

// Where the nodes read from a dump land: the first free position of the list
// they join and the folder of that list (read under the tree guard).
struct QYXUKTMk7PatchLibrary::Landing {
    std::size_t position = 0;
    std::string folder;
};

// A dump read outside the tree: new nodes named as the dump names them (made
// unique on splicing) and placed from a Landing.
struct QYXUKTMk7PatchLibrary::ParsedDump {
    bool read = false;            // a dump was there: splicing refreshes the MIDI index
    int level = DUMP_LEVEL_NONE;  // of the block read, none when nothing is to be added
    Groups groups;
    Categories categories;
    Patches patches;
};

std::string QYXUKTMk7PatchLibrary::uniqueGroupName(const std::string& name) const
{
    return UniqueNamer(groupNames).take(name);
}

std::size_t QYXUKTMk7PatchLibrary::parseGroup(std::string_view text, std::size_t position)
{
    DumpText dump(text);
    ParsedDump parsed;
    std::size_t after = readGroupDump(dump, position, path, separator, groups.size(), parsed.groups);
    spliceGroups(parsed);
    return after;
}

QYXUKTMk7PatchLibrary::Landing QYXUKTMk7PatchLibrary::landingFor(int level, int groupPosition,
                                                                 int categoryPosition) const
{
    Landing landing;
    QYXUKTMk7Group* group = groupAt(groups, groupPosition);
    if (level == DUMP_LEVEL_GROUPS) {
        landing = {groups.size(), path};
    } else if (level == DUMP_LEVEL_CATEGORIES && group) {
        landing = {group->categories.size(), group->folder()};
    } else if (QYXUKTMk7Category* category = categoryAt(group, categoryPosition);
               level == DUMP_LEVEL_PATCHES && category) {
        landing = {category->patches.size(), category->folder()};
    }
    return landing;
}

int QYXUKTMk7PatchLibrary::spliceGroups(ParsedDump& parsed)
{
    UniqueNamer names(groupNames);
    for (auto& group : parsed.groups) {
        group->name = names.take(group->name);
        placeGroup(*group, groups.size());
        groupNames.push_back(group->name);
        groups.push_back(std::move(group));
    }
    int added = int(parsed.groups.size());
    parsed.groups.clear();
    return added;
}

int QYXUKTMk7Group::pasteCategories(std::vector<std::unique_ptr<QYXUKTMk7Category>>& pasted)
{
    UniqueNamer names(categoryNames);
    const std::string groupFolder = folder();
    for (auto& category : pasted) {
        category->name = names.take(category->name);
        placeCategory(*category, categories.size(), groupFolder);
        categoryNames.push_back(category->name);
        categories.push_back(std::move(category));
    }
    int added = int(pasted.size());
    pasted.clear();
    buildMidiPatchIndex();
    return added;
}

int QYXUKTMk7Category::pastePatches(std::vector<std::unique_ptr<QYXUKTMk7Patch>>& pasted)
{
    if (patches.empty())
        patchNames.clear();  // drops the placeholder
    UniqueNamer names(patchNames);
    const std::string categoryFolder = folder();
    for (auto& patch : pasted) {
        patch->patchName = names.take(patch->patchName);
        placePatch(*patch, patches.size(), categoryFolder);
        patchNames.push_back(patch->patchName);
        patches.push_back(std::move(patch));
    }
    int added = int(pasted.size());
    pasted.clear();
    return added;
}

int QYXUKTMk7PatchLibrary::splicePaste(ParsedDump& parsed, int groupPosition, int categoryPosition)
{
    if (!parsed.read)
        return 0;
    QYXUKTMk7Group* group = groupAt(groups, groupPosition);
    QYXUKTMk7Category* category = categoryAt(group, categoryPosition);
    int added = 0;
    if (parsed.level == DUMP_LEVEL_GROUPS) {
        added = spliceGroups(parsed);
    } else if (parsed.level == DUMP_LEVEL_CATEGORIES && group) {
        added = group->pasteCategories(parsed.categories);
    } else if (parsed.level == DUMP_LEVEL_PATCHES && category) {
        added = category->pastePatches(parsed.patches);
        group->buildMidiPatchIndex();
    }
    rebuildCurrentMidiIndex();
    return added;
}

std::string QYXUKTMk7PatchLibrary::exportText(const std::vector<int>& groupSelection,
                                              const std::vector<int>& categorySelection,
                                              const std::vector<int>& patchSelection) const
{
    // Categories and patches come from the selected group when there is one
    // only, else from the first; likewise the category within it.
    std::vector<int> selectedGroups = validPositions(groupSelection, groups.size());
    std::size_t g = selectedGroups.size() == 1 ? std::size_t(selectedGroups[0]) : 0;
    QYXUKTMk7Group* group = g < groups.size() ? groups[g].get() : nullptr;
    std::vector<int> selectedCategories =
        group ? validPositions(categorySelection, group->categories.size()) : std::vector<int>();
    std::size_t c = selectedCategories.size() == 1 ? std::size_t(selectedCategories[0]) : 0;
    QYXUKTMk7Category* category =
        group && c < group->categories.size() ? group->categories[c].get() : nullptr;
    std::vector<int> selectedPatches =
        category ? validPositions(patchSelection, category->patches.size()) : std::vector<int>();
    std::size_t groupCount = selectedGroups.size();
    std::size_t categoryCount = selectedCategories.size();
    std::size_t patchCount = selectedPatches.size();

    std::string out(kDumpHeader);
    if (categoryCount == 0 && groupCount > 0) {
        out += "Multi Group: " + std::to_string(groupCount) + "\n";
        for (int selected : selectedGroups)
            groups[std::size_t(selected)]->writeGroup(out);
        out += "End Multi Group:\n";
    } else if (group && (categoryCount > 1 || patchCount == 0)) {
        out += "Multi Category: " + std::to_string(categoryCount) + "\n" + listLine(group->name);
        for (int selected : selectedCategories)
            group->categories[std::size_t(selected)]->writeCategory(out);
        out += markerLine("End Multi Category: ", group->name);
    } else if (category && groupCount >= 1 && categoryCount >= 1 && patchCount >= 1) {
        out += "Multi Patch: " + std::to_string(patchCount) + "\n" + listLine(group->name) +
               listLine(category->name);
        for (int selected : selectedPatches)
            writePatchDump(out, *category->patches[std::size_t(selected)]);
        out += "End Multi Patch: " + singleLine(group->name) + " - " + singleLine(category->name) +
               "\n";
    }
    return out;
}

bool QYXUKTMk7PatchLibrary::exportSelectedItems(const std::string& file,
                                                const std::vector<int>& groupSelection,
                                                const std::vector<int>& categorySelection,
                                                const std::vector<int>& patchSelection, int)
{
    return writeFileAtomically(file, exportText(groupSelection, categorySelection, patchSelection));
}

int QYXUKTMk7PatchLibrary::importFromFile(const std::string& file, int)
{
    std::string text;
    if (!readTextFile(file, text))
        return 0;
    return importFromText(text);
}

int QYXUKTMk7PatchLibrary::importFromText(std::string_view text)
{
    std::lock_guard diskWork(diskWork_);
    Landing landing;
    {
        TreeGuardScope guard(treeGuard);
        landing = landingFor(DUMP_LEVEL_GROUPS, 0, 0);
    }
    ParsedDump parsed = readImport(text, landing);
    if (!parsed.read)
        return 0;
    TreeGuardScope guard(treeGuard);
    int added = spliceGroups(parsed);
    rebuildCurrentMidiIndex();
    return added;
}

QYXUKTMk7PatchLibrary::ParsedDump QYXUKTMk7PatchLibrary::readImport(std::string_view text,
                                                                    const Landing& landing) const
{
    ParsedDump parsed;
    text = text.substr(0, text.find('\0'));
    DumpText dump(text);
    if (!hasDumpHeader(dump))
        return parsed;
    parsed.read = true;
    parsed.level = DUMP_LEVEL_GROUPS;
    Groups& read = parsed.groups;
    bool lastBlockRead = false;
    for (std::size_t position = dump.nextLine(0); position < dump.size();) {
        std::string_view line = dump.line(position);
        long long count = 0;
        if (trim(line).empty()) {
            position = dump.nextLine(position);
        } else if (blockOpening(line, "Multi Group: %ld", count)) {
            position = readGroupBlock(dump, dump.nextLine(position), count, path, separator,
                                      landing.position, read, lastBlockRead);
        } else if (blockOpening(line, "Multi Category: %ld", count)) {
            // One new group named after the source group; nothing after the
            // block is read.
            std::size_t nameAt = dump.nextLine(position);
            std::size_t bodyAt = dump.nextLine(nameAt);
            std::string_view body;
            if (nameAt < dump.size() && blockBody(dump, bodyAt, "End Multi Category:", body)) {
                auto group = QYXUKTMk7Group::fromText(std::to_string(landing.position + read.size()),
                                                      nameLine(dump, nameAt), path, separator, body);
                group->setDirty(1);
                read.push_back(std::move(group));
            }
            break;
        } else if (blockOpening(line, "Multi Patch: %ld", count)) {
            // One new group holding one category named after the source category.
            std::size_t groupNameAt = dump.nextLine(position);
            std::size_t categoryNameAt = dump.nextLine(groupNameAt);
            std::size_t bodyAt = dump.nextLine(categoryNameAt);
            std::string_view body;
            if (categoryNameAt < dump.size() && blockBody(dump, bodyAt, "End Multi Patch:", body)) {
                auto group = QYXUKTMk7Group::fromPatchText(
                    std::to_string(landing.position + read.size()), nameLine(dump, groupNameAt), path,
                    separator, nameLine(dump, categoryNameAt), body);
                group->setDirty(1);
                read.push_back(std::move(group));
            }
            break;
        } else if (lastBlockRead) {
            position = dump.nextLine(position);
        } else {
            break;
        }
    }
    return parsed;
}

int QYXUKTMk7PatchLibrary::pasteFromFile(const std::string& file, int level, int groupPosition,
                                         int categoryPosition)
{
    std::string text;
    if (!readTextFile(file, text))
        return 0;
    return pasteFromText(text, level, groupPosition, categoryPosition);
}

int QYXUKTMk7PatchLibrary::pasteFromText(std::string_view text, int level, int groupPosition,
                                         int categoryPosition)
{
    std::lock_guard diskWork(diskWork_);
    Landing landing;
    {
        TreeGuardScope guard(treeGuard);
        landing = landingFor(level, groupPosition, categoryPosition);
    }
    ParsedDump parsed = readPaste(text, level, landing);
    TreeGuardScope guard(treeGuard);
    return splicePaste(parsed, groupPosition, categoryPosition);
}

QYXUKTMk7PatchLibrary::ParsedDump QYXUKTMk7PatchLibrary::readPaste(std::string_view text, int level,
                                                                   const Landing& landing) const
{
    ParsedDump parsed;
    text = text.substr(0, text.find('\0'));
    DumpText dump(text);
    if (!hasDumpHeader(dump))
        return parsed;
    std::size_t position = dump.nextLine(0);
    while (position < dump.size() && trim(dump.line(position)).empty())
        position = dump.nextLine(position);
    if (position >= dump.size())
        return parsed;
    parsed.read = true;
    // A clipboard holds one block; only a block of the level asked for is pasted.
    std::string_view line = dump.line(position);
    long long count = 0;
    std::string_view body;
    if (blockOpening(line, "Multi Group: %ld", count)) {
        bool closed = false;
        if (level == DUMP_LEVEL_GROUPS) {
            parsed.level = level;
            readGroupBlock(dump, dump.nextLine(position), count, path, separator, landing.position,
                           parsed.groups, closed);
        }
    } else if (blockOpening(line, "Multi Category: %ld", count)) {
        std::size_t bodyAt = dump.nextLine(dump.nextLine(position));
        if (level == DUMP_LEVEL_CATEGORIES && blockBody(dump, bodyAt, "End Multi Category:", body)) {
            parsed.level = level;
            readCategoryDumps(body, landing.folder, separator, landing.position, parsed.categories);
        }
    } else if (blockOpening(line, "Multi Patch: %ld", count)) {
        std::size_t bodyAt = dump.nextLine(dump.nextLine(dump.nextLine(position)));
        if (level == DUMP_LEVEL_PATCHES && blockBody(dump, bodyAt, "End Multi Patch:", body)) {
            parsed.level = level;
            readPatchDumps(body, landing.folder, separator, landing.position, parsed.patches);
        }
    }
    return parsed;
}
