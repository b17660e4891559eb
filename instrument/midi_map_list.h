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

// The name of map 0, the one every instance starts with.
inline constexpr const char* kDefaultMidiMapName = "Default Map";

// Saves a controller map under `name` in the data folder: under the folder's
// lock, from the list as it is on disk now, so maps other instances saved stay
// listed. A new name takes the next line (the map file first, the list after);
// a listed name replaces its map. The first map saved into an empty list goes
// in after map 0 "Default Map", which keeps the built-in map (or an unlisted
// "0.mmap" already there): every instance still starts with it and it stays
// loadable. A file already at a new name's number, which the list no longer
// names, is kept as "<n>.mmap.unlisted". `names` becomes the list as written
// and `index` the map's number. False (nothing listed) when a file cannot be
// written or the list is there but cannot be read.
bool saveMidiMapToFolder(const std::string& dataFolder, const std::string& name, const std::string& mapText,
                         std::vector<std::string>& names, int& index);
