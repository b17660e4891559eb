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
