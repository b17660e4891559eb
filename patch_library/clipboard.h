#pragma once

// The patch manager's clipboard: a dump named "clipboard" in the data folder
// and its level (-1 none, 0 groups, 1 categories, 2 patches) as a decimal
// number in "clipboardtype".

#include "patch_library.h"

#include <string>
#include <vector>

std::string clipboardPath(const QYXUKTMk7PatchLibrary& library);
std::string clipboardTypePath(const QYXUKTMk7PatchLibrary& library);

// The level a copy of this selection has: groups when no category is
// selected, else patches when a patch is, else categories.
int clipboardLevelFor(const std::vector<int>& groupSelection,
                      const std::vector<int>& categorySelection,
                      const std::vector<int>& patchSelection);

// Writes "clipboardtype" ("%d", no line end). False when it cannot be written.
bool writeClipboardType(const QYXUKTMk7PatchLibrary& library, int level);

// Reads "clipboardtype" into level; false (level unchanged) when it is
// missing or holds no level from -1 to 2.
bool readClipboardType(const QYXUKTMk7PatchLibrary& library, int& level);

// Copy: the selection's dump to "clipboard", then its level to
// "clipboardtype". Returns the level, or DUMP_LEVEL_NONE when a file could
// not be written (a cut must then remove nothing).
int copyToClipboard(QYXUKTMk7PatchLibrary& library, const std::vector<int>& groupSelection,
                    const std::vector<int>& categorySelection,
                    const std::vector<int>& patchSelection);

// Paste of the clipboard at its level into group g / category c.
int pasteClipboard(QYXUKTMk7PatchLibrary& library, int level, int groupPosition,
                   int categoryPosition);

// Every instance on the data folder shares the clipboard, under the folder's
// lock. Items cut are removed from the library at the next sync while the
// clipboard may hold their only copy: such a clipboard is marked (the file
// "clipboardcut" names the cut) until the cut is pasted and written, or
// undone; a copy or cut over a marked clipboard first keeps the cut items as
// a dump file of their own, which Import brings back.
struct ClipboardWrite {
    bool written = false;
    std::string cutId;          // the cut this write made, when it was one
    std::string keptCutFile;    // where an earlier cut, not pasted, was kept
};
ClipboardWrite writeClipboard(const QYXUKTMk7PatchLibrary& library, const std::string& dumpText,
                              int level, bool cut);
// The clipboard dump and the cut it holds ("" for a copy); false when there
// is no clipboard to read.
bool readClipboard(const QYXUKTMk7PatchLibrary& library, std::string& dumpText, std::string& cutId);
// The cut `cutId` was pasted and written, or undone: the clipboard need no
// longer keep it (when it still holds that cut).
void settleClipboardCut(const QYXUKTMk7PatchLibrary& library, const std::string& cutId);
std::string clipboardCutPath(const QYXUKTMk7PatchLibrary& library);
