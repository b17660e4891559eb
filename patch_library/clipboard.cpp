/*
 * Moves dumps between the library and the "clipboard" file in the data folder. A copy goes from
 * exportText through writeClipboard, a paste from readClipboard into pasteFromText. Writing,
 * reading and settling each take the folder lock for their whole run, so dump, level and cut mark
 * are handled as one set. A cut's id comes back from writeClipboard and must later be handed to
 * settleClipboardCut, since pasting leaves the mark in place.
 */
#include "clipboard.h"

#include "file_io.h"
#include "folder_lock.h"
#include "text_helpers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

std::string clipboardPath(const QYXUKTMk7PatchLibrary& library)
{
    // The name is appended as is, so library.path must end with its separator.
    return library.path + "clipboard";
}

std::string clipboardTypePath(const QYXUKTMk7PatchLibrary& library)
{
    return library.path + "clipboardtype";
}

int clipboardLevelFor(const std::vector<int>&, const std::vector<int>& categorySelection,
                      const std::vector<int>& patchSelection)
{
    // Patches selected without a category still give the groups level, because this test comes
    // first.
    if (categorySelection.empty())
        return DUMP_LEVEL_GROUPS;
    return patchSelection.empty() ? DUMP_LEVEL_CATEGORIES : DUMP_LEVEL_PATCHES;
}

// Takes no folder lock itself; writeClipboard calls it with the lock held.
bool writeClipboardType(const QYXUKTMk7PatchLibrary& library, int level)
{
    if (library.path.empty())
        return false;
    return writeFileAtomically(clipboardTypePath(library), std::to_string(level));
}

bool readClipboardType(const QYXUKTMk7PatchLibrary& library, int& level)
{
    std::string text;
    if (library.path.empty() || !readTextFile(clipboardTypePath(library), text, 64))
        return false;
    std::int32_t value = 0;
    // A number outside the range, such as 3, is refused just like text with no number.
    if (scanRecord(text.c_str(), "%d", {&value}) != 1 || value < DUMP_LEVEL_NONE ||
        value > DUMP_LEVEL_PATCHES)
        return false;
    level = value;
    return true;
}

int copyToClipboard(QYXUKTMk7PatchLibrary& library, const std::vector<int>& groupSelection,
                    const std::vector<int>& categorySelection, const std::vector<int>& patchSelection)
{
    if (library.path.empty())
        return DUMP_LEVEL_NONE;
    int level = clipboardLevelFor(groupSelection, categorySelection, patchSelection);
    std::string text = library.exportText(groupSelection, categorySelection, patchSelection);
    return writeClipboard(library, text, level, false).written ? level : DUMP_LEVEL_NONE;
}

int pasteClipboard(QYXUKTMk7PatchLibrary& library, int level, int groupPosition,
                   int categoryPosition)
{
    // The cut id is dropped here, so a pasted cut stays marked. The result is the number of items
    // added, 0 also when the dump's block is of another level than `level`.
    std::string text, cutId;
    if (!readClipboard(library, text, cutId))
        return 0;
    return library.pasteFromText(text, level, groupPosition, categoryPosition);
}

std::string clipboardCutPath(const QYXUKTMk7PatchLibrary& library)
{
    return library.path + "clipboardcut";
}

namespace {

std::atomic<unsigned> cutCounter{0};

// Time, process id and counter together tell apart cuts made within the same second. The time uses
// hyphens, not colons, as the id can become part of a file name.
std::string newCutId()
{
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    return std::string(stamp) + " " + std::to_string(getpid()) + "-" + std::to_string(cutCounter++);
}

// The cut the clipboard holds, "" when none. A mark that is there but cannot
// be read as an id (damaged, emptied) still marks a cut.
std::string markedCut(const QYXUKTMk7PatchLibrary& library)
{
    const std::string path = clipboardCutPath(library);
    std::string id;
    if (readTextFile(path, id, 256))
        id = trim(id.substr(0, id.find('\0')));
    else
        id.clear();
    // The fixed text is a non-empty id like any other: writeClipboard keeps the dump, and
    // settleClipboardCut can still match and clear the mark.
    struct stat info;
    if (id.empty() && ::lstat(path.c_str(), &info) == 0)
        id = "unreadable mark";
    return id;
}

// A file in the data folder to keep an earlier cut in, named after its id
// (no separators or control characters, not too long), never an existing one.
std::string keptCutPath(const QYXUKTMk7PatchLibrary& library, const std::string& id)
{
    // Bytes are taken as unsigned, else those from 0x80 up could count as negative and be replaced
    // as control characters. With id "a/b" the names tried are "Cut a-b.dump", then "Cut a-b
    // 2.dump".
    std::string name;
    for (unsigned char c : id.substr(0, 100))
        name += c < 0x20 || c == 0x7F || c == '/' ? '-' : char(c);
    struct stat info;
    std::string path = library.path + "Cut " + name + ".dump";
    for (int n = 2; ::lstat(path.c_str(), &info) == 0 && n < 1000; ++n)
        path = library.path + "Cut " + name + " " + std::to_string(n) + ".dump";
    return path;
}

}  // namespace

ClipboardWrite writeClipboard(const QYXUKTMk7PatchLibrary& library, const std::string& dumpText,
                              int level, bool cut)
{
    ClipboardWrite result;
    if (library.path.empty())
        return result;
    LibraryFolderLock lock(library.path);
    std::string pending = markedCut(library);
    if (!pending.empty()) {
        // The clipboard holds the only copy of items cut and not pasted.
        std::string kept = keptCutPath(library, pending);
        struct stat info;
        // The mark goes only after the dump has moved. If the rename fails and a clipboard exists,
        // both stay untouched; if there is none, the mark is stale and is dropped, as after a stop
        // between the two steps.
        if (::rename(clipboardPath(library).c_str(), kept.c_str()) == 0)
            result.keptCutFile = kept;
        else if (::lstat(clipboardPath(library).c_str(), &info) == 0)
            return result;  // never written over
        ::unlink(clipboardCutPath(library).c_str());
    }
    // The dump first, its level after, the cut mark last: a clipboard whose
    // level file is new always holds a complete dump.
    if (!writeFileAtomically(clipboardPath(library), dumpText) || !writeClipboardType(library, level))
        return result;
    if (cut) {
        std::string id = newCutId();
        // On failure the new dump and level stay behind as a plain copy. keptCutFile may be set
        // even though `written` is false.
        if (!writeFileAtomically(clipboardCutPath(library), id))
            return result;  // a cut must remove nothing unless its copy is kept
        result.cutId = id;
    }
    result.written = true;
    return result;
}

bool readClipboard(const QYXUKTMk7PatchLibrary& library, std::string& dumpText, std::string& cutId)
{
    if (library.path.empty())
        return false;
    LibraryFolderLock lock(library.path);
    if (!readTextFile(clipboardPath(library), dumpText))
        return false;
    // Read under the same lock as the dump, so the id belongs to the text returned.
    cutId = markedCut(library);
    return true;
}

void settleClipboardCut(const QYXUKTMk7PatchLibrary& library, const std::string& cutId)
{
    if (library.path.empty() || cutId.empty())
        return;
    LibraryFolderLock lock(library.path);
    // Another instance may have replaced the clipboard since: settling cut A must not clear the
    // mark of a later cut B. Only the mark is removed, so the dump can be pasted again.
    if (markedCut(library) == cutId)
        ::unlink(clipboardCutPath(library).c_str());
}
