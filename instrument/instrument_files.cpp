// The instrument's files in the data folder: tunings and controller maps.
// Files are read before the render lock is taken, so the audio thread never
// waits on the disk; only the parsed result is applied under the lock.

#include <limits>

#include "DSP/controller_map.h"
#include "instrument/instrument.h"
#include "patch_library/file_io.h"

bool Sorvelin_Instrument::handleBulkTuningDump(const uint8_t* data, size_t length)
{
    std::lock_guard lock(renderLock);
    if (!applyBulkTuningDump(tuning, data, length))
        return false;
    forgetKeyVoltages();
    return true;
}

bool Sorvelin_Instrument::handleSingleNoteTuningDump(const uint8_t* data, size_t length)
{
    std::lock_guard lock(renderLock);
    if (!applySingleNoteTuning(tuning, data, length))
        return false;
    forgetKeyVoltages();
    // F0 7F is the real-time form: notes already sounding take their new
    // pitch now, not at the next key event.
    if (data[1] == 0x7F) {
        bool retuned[kNumNotes] = {};
        for (size_t j = 0; j < data[6]; ++j)
            retuned[data[7 + 4 * j]] = true;
        retuneSoundingKeys(retuned);
    }
    return true;
}

bool Sorvelin_Instrument::LoadTuning(long number)
{
    if (number < 0 || number > std::numeric_limits<int>::max() || dataFolder.empty())
        return false;
    waitForStoredTunings();  // a dump received just before is the file to read
    std::vector<uint8_t> dump;
    if (!readTuningFile(tuningFilePath(dataFolder, number), dump))
        return false;
    if (!handleBulkTuningDump(dump.data(), dump.size()))
        return false;
    tuningNumber.store(int(number), std::memory_order_relaxed);
    return true;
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

bool Sorvelin_Instrument::LoadMidiMap(int number)
{
    std::string text;
    if (number < 0 || dataFolder.empty() || !readTextFile(midiMapFilePath(dataFolder, number), text))
        return false;
    std::lock_guard lock(renderLock);
    if (!midiMap->load_controller_map_from_text(text))
        return false;  // a malformed map file leaves the map in use as it was
    reserveControllerRoom();
    if (number < static_cast<int>(mapCollection.names.size()))
        mapCollection.currentName = mapCollection.names[number];
    mapCollection.currentMap = midiMap.get();
    return true;
}

void Sorvelin_Instrument::mapControllerFromEditor(int controller, int channel, int id, int sources,
                                                  const float ranges[8], const int curvesAndInverts[8])
{
    if (id < 1 || id >= kNumParameters)
        return;
    const int* c = curvesAndInverts;
    std::lock_guard lock(renderLock);
    midiMap->map_controller(0, controller, channel, id, sources, ranges[0], ranges[1], ranges[2], ranges[3],
                            ranges[4], ranges[5], ranges[6], ranges[7], c[0], c[1], c[2], c[3], c[4], c[5],
                            c[6], c[7]);
    reserveControllerRoom();
}

bool Sorvelin_Instrument::copyControllerMap(int id, controller_map* out) const
{
    std::lock_guard lock(renderLock);
    const controller_map* record = midiMap->find_controller_map(id);
    if (!record || !out)
        return false;
    *out = *record;
    return true;
}
