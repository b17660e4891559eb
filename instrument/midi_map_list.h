#pragma once

#include <cstdint>
#include <string>
#include <vector>

class midi_map;

// The named controller maps of the data folder: "midiMapList" names them,
// line i naming map file "i.mmap". The editor reads and writes these fields in
// place, so they stay together in this order.
struct midi_map_collection {
    std::vector<std::string> names;
    std::string currentName;
    int32_t currentMapIndex = 0;
    midi_map* currentMap = nullptr;
};

// The names of a "midiMapList" text: one per line (CR, LF or CRLF line ends),
// trailing white space removed, empty lines skipped.
std::vector<std::string> parseMidiMapNames(std::string text);

// "%s%d.mmap" of the data folder.
std::string midiMapFilePath(const std::string& dataFolder, int number);
