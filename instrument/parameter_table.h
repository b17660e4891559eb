#pragma once

#include <cstdint>

#include "DSP/ukt_signal.h"

// The instrument's parameter vocabulary: 179 parameters addressed by number
// from the host, the editor, the MIDI controller map and the patch files.
// Ids 0..89 are panel settings, 90..178 one cord parameter per jack.

// One row of the parameter table (160 bytes, laid out as the editor copies it).
struct ParInfoRecord {
    char name[52];
    char unitLabel[30];
    int32_t clumpID;
    char name2[52];
    int32_t unit;
    float minValue;
    float maxValue;
    float defaultValue;
    uint32_t flags;
};
static_assert(sizeof(ParInfoRecord) == 160);

constexpr uint32_t kParamFlagLogarithmic = 0x10;
constexpr uint32_t kParamFlagHighResolution = 0x20;

constexpr int kNumParameters = 179;      // ids 0..178
constexpr int kParameterTableRows = 180; // plus the terminator row
constexpr int kFirstCordParameter = 90;
constexpr int kLastCordParameter = 178;
constexpr int kNumCablePositions = 90;   // 0 = no connection, 1..89 the jacks

// Parameter ids the instrument refers to by name.
enum ParameterId : int {
    kParamPlaceHolder = 0,
    kParamMasterBypass = 1,
    kParamLagProcessorRate = 55,
    kParamSampleHoldRate = 57,
    kParamVco3KeyboardOverride = 60,
    kParamLfoSpeed = 65,
    kParamPitchBend = 71,
    kParamVcfKeyboardLevel = 72,
    kParamClockBeatOffset = 73,
    kParamLfoBeatOffset = 74,
    kParamMasterVolume = 75,
    kParamIntervalLatch = 76,
    kParamVoices = 81,
    kParamClockSync = 82,
    kParamClockPulses = 83,
    kParamLfoSync = 84,
    kParamLfoPulses = 85,
    kParamGroupList = 86,  // the library's group, category and patch lists
    kParamCategoryList = 87,
    kParamPatchList = 88,
    kParamMidiLed = 89,
    kParamVco3SineJack = 174,
};

// The library's selection lists and the MIDI light: the editor's state, not
// settings of a patch.
inline bool isLibrarySelectionParameter(int id) { return id >= kParamGroupList && id <= kParamMidiLed; }

// Storage modes of a parameter in a patch.
enum ParameterStorageMode : int {
    kStoreInteger = 0,
    kStoreReal = 1,
    kStoreCord = 3,
};

// The tables never change: they are constant-initialised, so every instance
// in the process shares them read-only without any start-up race.
extern const ParInfoRecord asParInfo[kParameterTableRows];
extern const jack_id_t ostypemap[kParameterTableRows];  // id -> patch item code (0 = none)
extern const int modemap[kParameterTableRows];          // id -> ParameterStorageMode
extern const jack_id_t cablemap[kNumCablePositions];    // cord value -> jack id

constexpr jack_id_t kNoConnection = fourcc("noco");

// Number of parameters: rows before the first one whose range is 0..0.
int countParameters(const ParInfoRecord* table);

// Copy of row `id`; ids outside 0..179 give the terminator row.
ParInfoRecord getParamInfo(int id);

// Smallest id 0..178 whose item code is `code`, else -1.
int findPluginIndexFromOSType(jack_id_t code);

// Position 0..89 of `code` in cablemap, else -1.
int findCableIndexFromOSType(jack_id_t code);

// The position switch `id` acts on at engine value e; e itself for any
// other id. latchAboveHalf: the Audio Unit build's interval latch rule.
float switchPositionThatPlays(int id, float e, bool latchAboveHalf);

inline bool isCordParameter(int id) { return id >= kFirstCordParameter && id <= kLastCordParameter; }
