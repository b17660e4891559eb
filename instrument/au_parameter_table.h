#pragma once

#include <cstdint>

#include "instrument/parameter_table.h"

// The parameter table as the Audio Unit build describes it: the instrument's
// table with one row inserted at id 76 (voice-per-channel reception), so ids
// from 76 on are the instrument's id plus one, in the parameters' own units
// with the Audio Unit's flag sets. Derived once from the instrument's table.

constexpr int kAuNumParameters = 180;  // ids 0..179, then a terminator row
constexpr int kAuVoicePerChannel = 76;
constexpr int kAuFirstJack = 91;
constexpr int kAuLastJack = 179;
constexpr int kAuNumClumps = 15;

// Flag sets: writable, readable, CF name, clump; B adds high resolution, C
// also display-logarithmic (which the controller map reads as its log curve).
constexpr uint32_t kAuFlagsA = 0xC8100000u;
constexpr uint32_t kAuFlagsB = 0xC8900000u;
constexpr uint32_t kAuFlagsC = 0xC8D00000u;
constexpr uint32_t kAuFlagDisplayLogarithmic = 0x00400000u;

enum AuParameterUnit : uint32_t { kAuUnitGeneric = 0, kAuUnitIndexed = 1, kAuUnitBoolean = 2, kAuUnitSeconds = 4, kAuUnitHertz = 8 };

struct AuParameterRow {
    char name[52];
    const char* unitName;  // null for none
    uint32_t clump;
    const char* cfName;
    uint32_t unit;
    float minValue;
    float maxValue;
    float defaultValue;
    uint32_t flags;
};

// Rows 0..180 (180 is the terminator "<noname>").
const AuParameterRow* auParameterTable();

// Instrument id of an Audio Unit id; -1 for 76 and ids outside 0..179.
constexpr int coreIdFromAuId(int auId)
{
    if (auId < 0 || auId >= kAuNumParameters || auId == kAuVoicePerChannel)
        return -1;
    return auId < kAuVoicePerChannel ? auId : auId - 1;
}

// Audio Unit id of an instrument id; -1 outside 0..178.
constexpr int auIdFromCoreId(int coreId)
{
    if (coreId < 0 || coreId > kLastCordParameter)
        return -1;
    return coreId < kAuVoicePerChannel ? coreId : coreId + 1;
}

// The value an Audio Unit parameter value plays, in the row's units: clamped
// to the row (and to the instrument's own range), a switch at the position
// it acts on, a jack at the index it truncates to. The unit reports the value
// as it was set; a view shows this one.
float auValuePlayed(int auId, float value);

// The 90 jack value names: "No Connection", then the jacks in cable order.
const char* const* auJackValueNames();

// Clump 1..15; null otherwise.
const char* auClumpName(int clump);
