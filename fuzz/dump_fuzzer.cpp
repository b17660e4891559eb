// Dumps from outside (import files, the clipboard, the first-run library):
// import and paste at every level must never fail, and an exported library
// must import back to the same dump. The same bytes also make a random
// library whose notes hold anything: its export, import and paste must give
// every patch back exactly.

#include "patch_library/patch_library.h"
#include "tests/patch_library/dump_round_trip.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// A temporary folder for one library, removed when the run ends.
std::string scratchFolder()
{
    static std::vector<std::string> made;
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    if (made.empty())
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& folder : made)
                std::filesystem::remove_all(folder, ignored);
        });
    made.push_back(pattern);
    return pattern + "/";
}

// One library on an empty temporary folder, with one group holding one
// category, kept for the whole run; each input is undone in memory.
QYXUKTMk7PatchLibrary& baseLibrary()
{
    static QYXUKTMk7PatchLibrary* library = [] {
        std::string root = scratchFolder();
        auto* made = new QYXUKTMk7PatchLibrary(root, '/');
        if (made->addEmptyGroup("Group", "Category") != 1)
            std::abort();
        return made;
    }();
    return *library;
}

// An empty library on a folder of its own.
QYXUKTMk7PatchLibrary& emptyLibrary()
{
    return *new QYXUKTMk7PatchLibrary(scratchFolder(), '/');
}

void checkRandomLibrary(const std::uint8_t* data, std::size_t size)
{
    static QYXUKTMk7PatchLibrary& source = emptyLibrary();
    static QYXUKTMk7PatchLibrary& scratch = emptyLibrary();
    FuzzedDataProvider bytes(data, size);
    dump_round_trip::Pick pick = [&](std::size_t n) {
        return bytes.ConsumeIntegralInRange<std::size_t>(0, n - 1);
    };
    auto expected = dump_round_trip::fillLibrary(source, pick);
    std::string difference = dump_round_trip::checkRoundTrips(source, expected, scratch);
    if (!difference.empty()) {
        std::fprintf(stderr, "dump round trip lost data: %s\n", difference.c_str());
        std::abort();
    }
    source.groups.clear();
    source.groupNames.clear();
}

void undo(QYXUKTMk7PatchLibrary& library)
{
    library.groups.resize(1);
    library.groupNames.resize(1);
    auto& group = *library.groups[0];
    group.categories.resize(1);
    group.categoryNames.resize(1);
    group.categories[0]->patches.clear();
    group.categories[0]->patchNames.clear();
    group.buildMidiPatchIndex();
    library.currentGroup = 0;
}

std::vector<int> allPositions(std::size_t count)
{
    std::vector<int> positions;
    for (std::size_t i = 0; i < count; ++i)
        positions.push_back(int(i));
    return positions;
}

// Groups after the base group, exported as one group block.
std::string exportAdded(QYXUKTMk7PatchLibrary& library)
{
    std::vector<int> added = allPositions(library.groups.size());
    added.erase(added.begin());
    return added.empty() ? std::string() : library.exportText(added, {}, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkRandomLibrary(data, size);

    QYXUKTMk7PatchLibrary& library = baseLibrary();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int level = 0; level < 3; ++level) {
        library.pasteFromText(text, level, 0, 0);
        library.exportText(allPositions(library.groups.size()), {}, {});
        undo(library);
    }

    library.importFromText(text);
    std::string first = exportAdded(library);
    undo(library);
    if (first.empty())
        return 0;
    // Names and texts settle after one export; from then on a dump imports
    // back to itself.
    library.importFromText(first);
    std::string second = exportAdded(library);
    undo(library);
    library.importFromText(second);
    std::string third = exportAdded(library);
    undo(library);
    if (third != second) {
        std::fprintf(stderr, "dump not stable:\n--- second\n%s--- third\n%s", second.c_str(),
                     third.c_str());
        std::abort();
    }
    return 0;
}
