#pragma once

#include "category.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A folder of categories: "<library root><directory>", whose "catagoryList"
// (spelled so on disk) names the category folders 0, 1, ... in order.
class QYXUKTMk7Group {
public:
    // From disk: reads the category list and everything below.
    QYXUKTMk7Group(std::string directory, std::string name, std::string path, char separator);
    // New, with one empty category, in memory: the library's sync writes it.
    QYXUKTMk7Group(std::string directory, std::string name, std::string path, char separator,
                   const std::string& firstCategoryName);
    // From the category dumps of a group dump's body; nothing touches disk.
    static std::unique_ptr<QYXUKTMk7Group> fromText(std::string directory, std::string name,
                                                    std::string path, char separator,
                                                    std::string_view text);
    // One category "0" named categoryName holding the patch dumps of text.
    static std::unique_ptr<QYXUKTMk7Group> fromPatchText(std::string directory, std::string name,
                                                         std::string path, char separator,
                                                         std::string categoryName,
                                                         std::string_view text);

    std::string folder() const { return path + directory; }
    std::string categoryFolder(std::size_t position) const;

    int buildCategoryList();
    void setDirty(int flag);
    void setGroupDirectory(std::string directory);
    int testCategoryName(const std::string& name) const;
    bool anyDirty() const;

    // Slot p refers to the patch holding MIDI program p; the first patch in
    // category order keeps a number, later ones lose it.
    void buildMidiPatchIndex();
    // The same in two steps: working out what the index changes reads the
    // tree only, so it can run with the tree guard let go; applying it only
    // stores what was worked out (no allocation).
    struct MidiIndexPlan {
        std::array<QYXUKTMk7Patch*, 128> index{};
        std::vector<QYXUKTMk7Patch*> losingProgram;
        std::vector<std::pair<std::string*, std::string>> listNames;
    };
    // `replaced`: patches whose program and name are to be read from another
    // patch (one read anew, not swapped in yet).
    MidiIndexPlan planMidiPatchIndex(
        const std::unordered_map<const QYXUKTMk7Patch*, const QYXUKTMk7Patch*>* replaced = nullptr);
    void applyMidiPatchIndex(MidiIndexPlan& plan);

    void writeGroup(std::string& out) const;
    // Appends categories read from a paste, names made unique; returns how many.
    int pasteCategories(std::vector<std::unique_ptr<QYXUKTMk7Category>>& pasted);

    std::string directory;
    std::string name;
    std::string path;
    char separator;
    int dirty = 0;
    std::array<QYXUKTMk7Patch*, 128> midiPatchIndex{};
    int currentCategory = 0;
    std::vector<std::string> categoryNames;
    std::vector<std::unique_ptr<QYXUKTMk7Category>> categories;

    // The folder this group was read from or last written to (empty: never on
    // disk) and the names its "catagoryList" held then.
    std::string diskFolder;
    std::vector<std::string> diskNames;

    std::string categoryListText() const;
    std::string categoryListPath() const { return folder() + separator + "catagoryList"; }

private:
    QYXUKTMk7Group(std::string directory, std::string name, std::string path, char separator,
                   std::nullptr_t);
    void appendCategoryDumps(std::string_view text);
};
