// The dump format: export, import and paste of groups, categories and patches.

#include "DSP/controller_map_text.h"
#include "dump_text.h"
#include "file_io.h"
#include "patch_library.h"

#include <algorithm>
#include <optional>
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

void writePatchDump(std::string& out, QYXUKTMk7Patch& patch)
{
    out += markerLine("Start Patch: ", patch.patchName);
    // The patch text without its notes (which formatting would rewrite in
    // memory), then the notes records.
    const std::string notes = std::exchange(patch.patchNotes, std::string());
    std::string text = patch.createPatchText();
    patch.patchNotes = notes;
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

std::size_t parseGroupInto(QYXUKTMk7PatchLibrary& library, DumpText& dump, std::size_t position,
                           UniqueNamer& names)
{
    DumpText::Nested group;
    if (!dump.findNested(position, "Group Dump: ", "End Group Dump: ", group))
        return position;
    std::string name = names.take(group.name);
    auto added = QYXUKTMk7Group::fromText(std::to_string(library.groups.size()), name, library.path,
                                          library.separator, group.body);
    added->setDirty(1);
    library.groupNames.push_back(name);
    library.groups.push_back(std::move(added));
    return group.after;
}

// "Multi Group: n": up to n group dumps, then the closing line. Returns the
// position to go on from; `closed` tells whether the closing line was there.
std::size_t readGroupBlock(QYXUKTMk7PatchLibrary& library, DumpText& dump, std::size_t from,
                           long long count, int& added, bool& closed)
{
    UniqueNamer names(library.groupNames);
    std::size_t position = from;
    for (long long i = 0; i < count; ++i) {
        std::size_t next = parseGroupInto(library, dump, position, names);
        if (next == position)
            break;  // no further group dump: a huge count must not spin
        position = next;
        ++added;
    }
    std::size_t closing = position;
    while (closing < dump.size() && ukt_text::is_blank(dump.text()[closing]))
        ++closing;
    closed = dump.text().substr(closing).starts_with("End Multi Group:");
    return closed ? dump.nextLine(closing) : position;
}

}  // namespace

std::string patchDumpText(QYXUKTMk7Patch& patch)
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
    category->appendPatchDumps(text, false);
    return category;
}

void QYXUKTMk7Category::appendPatchDumps(std::string_view text, bool uniqueNames)
{
    DumpText dump(text);
    std::optional<UniqueNamer> names;
    if (uniqueNames)
        names.emplace(patches.empty() ? std::vector<std::string>() : patchNames);
    DumpText::Nested found;
    for (std::size_t position = 0;
         dump.findNested(position, "Start Patch: ", "End Patch: ", found); position = found.after) {
        std::string patchName = names ? names->take(found.name) : found.name;
        auto patch = std::make_unique<QYXUKTMk7Patch>(std::to_string(patches.size()), patchName,
                                                      folder(), separator, found.body.data(),
                                                      found.body.size());
        restoreDumpNotes(*patch, found.body);
        if (uniqueNames)
            patch->setDirty(1);
        patchNames.push_back(std::move(patchName));
        patches.push_back(std::move(patch));
    }
}

void QYXUKTMk7Category::pastePatches(std::string_view text)
{
    if (patches.empty())
        patchNames.clear();  // drops the placeholder
    appendPatchDumps(text, true);
}

void QYXUKTMk7Category::writeCategory(std::string& out)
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
    group->appendCategoryDumps(text, false);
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

void QYXUKTMk7Group::appendCategoryDumps(std::string_view text, bool uniqueNames)
{
    DumpText dump(text);
    std::optional<UniqueNamer> names;
    if (uniqueNames)
        names.emplace(categoryNames);
    DumpText::Nested found;
    for (std::size_t position = 0;
         dump.findNested(position, "Category Dump: ", "End Category Dump: ", found);
         position = found.after) {
        std::string categoryName = names ? names->take(found.name) : found.name;
        auto category = QYXUKTMk7Category::fromText(std::to_string(categories.size()), categoryName,
                                                    folder(), separator, found.body);
        if (uniqueNames)
            category->setDirty(1);
        categoryNames.push_back(std::move(categoryName));
        categories.push_back(std::move(category));
    }
}

void QYXUKTMk7Group::pasteCategories(std::string_view text)
{
    appendCategoryDumps(text, true);
    buildMidiPatchIndex();
}

void QYXUKTMk7Group::writeGroup(std::string& out)
{
    out += markerLine("Group Dump: ", name);
    for (auto& category : categories)
        category->writeCategory(out);
    out += markerLine("End Group Dump: ", name);
}

// ---- library

std::string QYXUKTMk7PatchLibrary::uniqueGroupName(const std::string& name) const
{
    return UniqueNamer(groupNames).take(name);
}

std::size_t QYXUKTMk7PatchLibrary::parseGroup(std::string_view text, std::size_t position)
{
    DumpText dump(text);
    UniqueNamer names(groupNames);
    return parseGroupInto(*this, dump, position, names);
}

std::string QYXUKTMk7PatchLibrary::exportText(const std::vector<int>& groupSelection,
                                              const std::vector<int>& categorySelection,
                                              const std::vector<int>& patchSelection)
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
    text = text.substr(0, text.find('\0'));
    DumpText dump(text);
    if (!hasDumpHeader(dump))
        return 0;
    int added = 0;
    bool lastBlockRead = false;
    for (std::size_t position = dump.nextLine(0); position < dump.size();) {
        std::string_view line = dump.line(position);
        long long count = 0;
        if (trim(line).empty()) {
            position = dump.nextLine(position);
        } else if (blockOpening(line, "Multi Group: %ld", count)) {
            position = readGroupBlock(*this, dump, dump.nextLine(position), count, added,
                                      lastBlockRead);
        } else if (blockOpening(line, "Multi Category: %ld", count)) {
            // One new group named after the source group; nothing after the
            // block is read.
            std::size_t nameAt = dump.nextLine(position);
            std::size_t bodyAt = dump.nextLine(nameAt);
            std::string_view body;
            if (nameAt < dump.size() && blockBody(dump, bodyAt, "End Multi Category:", body)) {
                auto group = QYXUKTMk7Group::fromText(std::to_string(groups.size()),
                                                      uniqueGroupName(nameLine(dump, nameAt)), path,
                                                      separator, body);
                group->setDirty(1);
                groupNames.push_back(group->name);
                groups.push_back(std::move(group));
                ++added;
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
                    std::to_string(groups.size()), uniqueGroupName(nameLine(dump, groupNameAt)),
                    path, separator, nameLine(dump, categoryNameAt), body);
                group->setDirty(1);
                groupNames.push_back(group->name);
                groups.push_back(std::move(group));
                ++added;
            }
            break;
        } else if (lastBlockRead) {
            position = dump.nextLine(position);
        } else {
            break;
        }
    }
    rebuildCurrentMidiIndex();
    return added;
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
    text = text.substr(0, text.find('\0'));
    DumpText dump(text);
    if (!hasDumpHeader(dump))
        return 0;
    QYXUKTMk7Group* group = groupPosition >= 0 && std::size_t(groupPosition) < groups.size()
                                ? groups[std::size_t(groupPosition)].get()
                                : nullptr;
    QYXUKTMk7Category* category =
        group && categoryPosition >= 0 && std::size_t(categoryPosition) < group->categories.size()
            ? group->categories[std::size_t(categoryPosition)].get()
            : nullptr;

    int added = 0;
    std::size_t position = dump.nextLine(0);
    while (position < dump.size() && trim(dump.line(position)).empty())
        position = dump.nextLine(position);
    if (position >= dump.size())
        return 0;
    // A clipboard holds one block; only a block of the level asked for is pasted.
    std::string_view line = dump.line(position);
    long long count = 0;
    std::string_view body;
    if (blockOpening(line, "Multi Group: %ld", count)) {
        bool closed = false;
        if (level == DUMP_LEVEL_GROUPS)
            readGroupBlock(*this, dump, dump.nextLine(position), count, added, closed);
    } else if (blockOpening(line, "Multi Category: %ld", count)) {
        std::size_t bodyAt = dump.nextLine(dump.nextLine(position));
        if (level == DUMP_LEVEL_CATEGORIES && group &&
            blockBody(dump, bodyAt, "End Multi Category:", body)) {
            std::size_t before = group->categories.size();
            group->pasteCategories(body);
            added = int(group->categories.size() - before);
        }
    } else if (blockOpening(line, "Multi Patch: %ld", count)) {
        std::size_t bodyAt = dump.nextLine(dump.nextLine(dump.nextLine(position)));
        if (level == DUMP_LEVEL_PATCHES && category &&
            blockBody(dump, bodyAt, "End Multi Patch:", body)) {
            std::size_t before = category->patches.size();
            category->pastePatches(body);
            added = int(category->patches.size() - before);
            group->buildMidiPatchIndex();
        }
    }
    rebuildCurrentMidiIndex();
    return added;
}
