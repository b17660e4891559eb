// The instrument's files in the data folder: tunings and controller maps.
// Files are read before the render lock is taken, so the audio thread never
// waits on the disk; only the parsed result is applied under the lock.

#include "DSP/controller_map.h"
#include "instrument/instrument.h"
#include "patch_library/file_io.h"

bool Sorvelin_Instrument::handleBulkTuningDump(const uint8_t* data, size_t length)
{
    std::lock_guard lock(renderLock);
    return applyBulkTuningDump(tuning, data, length);
}

void Sorvelin_Instrument::LoadTuning(long number)
{
    if (number < 0 || dataFolder.empty())
        return;
    std::vector<uint8_t> dump;
    if (!readTuningFile(tuningFilePath(dataFolder, number), dump))
        return;
    handleBulkTuningDump(dump.data(), dump.size());
}

void Sorvelin_Instrument::BuildMidiMapList()
{
    std::string text;
    if (dataFolder.empty() || !readTextFile(dataFolder + "midiMapList", text))
        return;
    std::vector<std::string> names = parseMidiMapNames(std::move(text));
    std::lock_guard lock(renderLock);
    mapCollection.names.swap(names);
}

void Sorvelin_Instrument::LoadMidiMap(int number)
{
    std::string text;
    if (number < 0 || dataFolder.empty() || !readTextFile(midiMapFilePath(dataFolder, number), text))
        return;
    std::lock_guard lock(renderLock);
    if (!midiMap->load_controller_map_from_text(text))
        return;  // a malformed map file leaves the map in use as it was
    reserveControllerRoom();
    if (number < static_cast<int>(mapCollection.names.size()))
        mapCollection.currentName = mapCollection.names[number];
    mapCollection.currentMap = midiMap.get();
}
