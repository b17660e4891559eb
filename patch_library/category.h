#pragma once

#include "patch.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The display name an empty category shows in place of patches.
inline constexpr const char* kNoPatchName = "No Patch";

// A folder of patches: "<group folder><separator><directory>", whose
// "patchList" names the patches "0.qyx", "1.qyx", ... in order.
class QYXUKTMk7Category {
public:
    // From disk: reads the patch list and every patch.
    QYXUKTMk7Category(std::string directory, std::string name, std::string path, char separator);
    // New and empty; makes its folder when makeFolder is non-zero.
    QYXUKTMk7Category(std::string directory, std::string name, std::string path, char separator,
                      int makeFolder);
    // From the patch dumps of a category dump's body; nothing touches disk.
    static std::unique_ptr<QYXUKTMk7Category> fromText(std::string directory, std::string name,
                                                       std::string path, char separator,
                                                       std::string_view text);

    std::string folder() const { return path + separator + directory; }

    void buildPatchList();
    void setDirty(int flag);
    void setCategoryDirectory(std::string directory);
    void setCategoryPath(std::string path);
    int testPatchName(const std::string& name) const;
    bool anyDirty() const;

    // Dump text of this category (category dump with its patch dumps).
    void writeCategory(std::string& out) const;
    // Appends patches read from a paste, names made unique; returns how many.
    int pastePatches(std::vector<std::unique_ptr<QYXUKTMk7Patch>>& pasted);

    std::string directory;
    std::string name;
    std::string path;
    char separator;
    int dirty = 0;
    int currentPatch = 0;
    std::vector<std::string> patchNames;
    std::vector<std::unique_ptr<QYXUKTMk7Patch>> patches;

    // The folder this category was read from or last written to (empty: never
    // on disk) and the names its "patchList" held then.
    std::string diskFolder;
    std::vector<std::string> diskNames;

    // Text of the patch list: one name per line, each patch's own name.
    std::string patchListText() const;
    std::string patchListPath() const { return folder() + separator + "patchList"; }

private:
    // Reads patch dumps from text and appends them.
    void appendPatchDumps(std::string_view text);
};
