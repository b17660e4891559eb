#include "clipboard.h"

#include "file_io.h"
#include "text_helpers.h"

std::string clipboardPath(const QYXUKTMk7PatchLibrary& library)
{
    return library.path + "clipboard";
}

std::string clipboardTypePath(const QYXUKTMk7PatchLibrary& library)
{
    return library.path + "clipboardtype";
}

int clipboardLevelFor(const std::vector<int>&, const std::vector<int>& categorySelection,
                      const std::vector<int>& patchSelection)
{
    if (categorySelection.empty())
        return DUMP_LEVEL_GROUPS;
    return patchSelection.empty() ? DUMP_LEVEL_CATEGORIES : DUMP_LEVEL_PATCHES;
}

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
    if (scanRecord(text.c_str(), "%d", {&value}) != 1 || value < DUMP_LEVEL_NONE ||
        value > DUMP_LEVEL_PATCHES)
        return false;
    level = value;
    return true;
}

int copyToClipboard(QYXUKTMk7PatchLibrary& library, const std::vector<int>& groupSelection,
                    const std::vector<int>& categorySelection, const std::vector<int>& patchSelection)
{
    if (library.path.empty() ||
        !library.exportSelectedItems(clipboardPath(library), groupSelection, categorySelection,
                                     patchSelection, 1))
        return DUMP_LEVEL_NONE;
    int level = clipboardLevelFor(groupSelection, categorySelection, patchSelection);
    return writeClipboardType(library, level) ? level : DUMP_LEVEL_NONE;
}

int pasteClipboard(QYXUKTMk7PatchLibrary& library, int level, int groupPosition,
                   int categoryPosition)
{
    if (library.path.empty())
        return 0;
    return library.pasteFromFile(clipboardPath(library), level, groupPosition, categoryPosition);
}
