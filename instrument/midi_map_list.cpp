#include "instrument/midi_map_list.h"

#include <cctype>

#include "patch_library/text_helpers.h"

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

std::string midiMapFilePath(const std::string& dataFolder, int number)
{
    return dataFolder + std::to_string(number) + ".mmap";
}
