#include "instrument/midi_map_list.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "DSP/controller_map.h"
#include "patch_library/file_io.h"
#include "patch_library/folder_lock.h"
#include "patch_library/text_helpers.h"

#include <algorithm>

std::vector<std::string> parseMidiMapNames(std::string text)
{
    std::vector<std::string> names;
    char* line = text.data();
    while (line && *line) {
        char* next = advance_to_eol(line);
        std::string name(line);
        // Only trailing white space goes: a name keeps its leading blanks, as
        // the list has always been read.
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        if (!name.empty())
            names.push_back(std::move(name));
        line = next;
    }
    return names;
}

namespace {

// A file no list names is never written over: it is kept aside for the user.
bool moveAside(const std::string& path, std::string& aside)
{
    aside = moveAsideAsUnlisted(path);
    if (aside.empty())
        return false;
    std::printf("MIDI maps: %s is in no list, kept as %s\n", path.c_str(), aside.c_str());
    return true;
}

}  // namespace

std::string midiMapFilePath(const std::string& dataFolder, int number)
{
    return dataFolder + std::to_string(number) + ".mmap";
}

bool saveMidiMapToFolder(const std::string& dataFolder, const std::string& name, const std::string& mapText,
                         std::vector<std::string>& names, int& index)
{
    if (dataFolder.empty() || name.empty())
        return false;
    LibraryFolderLock lock(dataFolder);
    const std::string listPath = dataFolder + "midiMapList";
    std::string text;
    std::vector<std::string> onDisk;
    struct stat st;
    if (readTextFile(listPath, text))
        onDisk = parseMidiMapNames(std::move(text));
    else if (::lstat(listPath.c_str(), &st) == 0)
        return false;  // there but unreadable: its names must not be written over
    bool madeDefault = false;
    if (onDisk.empty() && name != kDefaultMidiMapName) {
        const std::string defaultPath = midiMapFilePath(dataFolder, 0);
        if (::stat(defaultPath.c_str(), &st) != 0) {
            if (!writeFileAtomically(defaultPath, midi_map().controller_map_text()))
                return false;
            madeDefault = true;
        }
        onDisk.push_back(kDefaultMidiMapName);
    }
    auto undoDefault = [&] {
        if (madeDefault)
            std::remove(midiMapFilePath(dataFolder, 0).c_str());
    };
    const auto found = std::find(onDisk.begin(), onDisk.end(), name);
    const bool isNew = found == onDisk.end();
    const int number = int(found - onDisk.begin());
    const std::string mapPath = midiMapFilePath(dataFolder, number);
    // A new name's map file may already be there, unlisted (a list cut short
    // or emptied): it is kept aside, not replaced.
    std::string aside;
    if (isNew && ::lstat(mapPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !moveAside(mapPath, aside)) {
        undoDefault();
        return false;
    }
    auto restoreAside = [&] {
        if (!aside.empty())
            ::rename(aside.c_str(), mapPath.c_str());
    };
    if (!writeFileAtomically(mapPath, mapText)) {
        restoreAside();
        undoDefault();
        return false;
    }
    if (isNew) {
        onDisk.push_back(name);
        std::string list;
        for (const std::string& n : onDisk)
            list += n + "\n";
        if (!writeFileAtomically(listPath, list)) {
            if (aside.empty())
                std::remove(mapPath.c_str());
            restoreAside();
            undoDefault();
            return false;
        }
    }
    names = std::move(onDisk);
    index = number;
    return true;
}
