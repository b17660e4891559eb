/*
 * Builds the Audio Unit's parameter rows and jack names from the instrument's table, once, on the
 * first call that needs them. Each row is converted from its instrument record and then given the
 * few values that differ, while voice-per-channel reception is written by hand because the
 * instrument has no record for it. The jack names are taken from the finished rows, so they come
 * last. auValuePlayed() uses the same rows to work out what a set value sounds as.
 */
#include "instrument/au_parameter_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "instrument/parameter_table.h"

namespace {

struct AuTables {
    AuParameterRow rows[kAuNumParameters + 1];
    const char* jackNames[kNumCablePositions];
};

// The Audio Unit's rows keep a few ranges of their own.
void applyAudioUnitValues(AuParameterRow& row, int auId)
{
    switch (coreIdFromAuId(auId)) {
    case kParamPlaceHolder: row.defaultValue = 0.0f; break;
    case kParamLagProcessorRate: row.maxValue = 1600.01f; break;
    case kParamSampleHoldRate: row.maxValue = 5.1f; break;
    case kParamLfoSpeed:
        row.minValue = 0.0635f;
        row.maxValue = 100.01f;
        break;
    case kParamVco3SineJack:
        // The VCO3 sine jack carries the VCO2 name here, as hosts know it.
        std::strcpy(row.name, "VCO2 Sine Out Plug");
        // The jack name list is filled from cfName later, so this renames the jack there as well.
        row.cfName = "VCO2 Sine Out Plug";
        break;
    default: break;
    }
}

AuParameterRow rowFromCore(const ParInfoRecord& core)
{
    AuParameterRow row{};
    std::memcpy(row.name, core.name, sizeof row.name);
    // An empty label becomes null, which is how a row says it has no unit name.
    row.unitName = core.unitLabel[0] ? core.unitLabel : nullptr;
    row.clump = static_cast<uint32_t>(core.clumpID);
    row.cfName = core.name2;
    row.unit = static_cast<uint32_t>(core.unit);
    row.minValue = core.minValue;
    row.maxValue = core.maxValue;
    row.defaultValue = core.defaultValue;
    // Logarithmic counts only together with high resolution; alone it falls through to set A.
    if ((core.flags & (kParamFlagHighResolution | kParamFlagLogarithmic)) ==
        (kParamFlagHighResolution | kParamFlagLogarithmic))
        row.flags = kAuFlagsC;
    else if (core.flags & kParamFlagHighResolution)
        row.flags = kAuFlagsB;
    else
        row.flags = kAuFlagsA;
    return row;
}

const AuTables& tables()
{
    static const AuTables built = [] {
        AuTables t{};
        for (int au = 0; au < kAuNumParameters; ++au) {
            // coreIdFromAuId() gives -1 here, so this row must be handled before asParInfo is
            // indexed.
            if (au == kAuVoicePerChannel) {
                AuParameterRow& r = t.rows[au];
                std::strcpy(r.name, "Voice-Per-Channel MIDI Recv");
                r.unitName = "off/on";
                r.clump = 14;
                r.cfName = "Voice-Per-Channel MIDI Recv";
                r.unit = kAuUnitBoolean;
                r.minValue = 0.0f;
                r.maxValue = 1.0f;
                r.defaultValue = 0.0f;
                r.flags = kAuFlagsA;
                continue;
            }
            t.rows[au] = rowFromCore(asParInfo[coreIdFromAuId(au)]);
            applyAudioUnitValues(t.rows[au], au);
        }
        AuParameterRow& end = t.rows[kAuNumParameters];
        std::strcpy(end.name, "<noname>");
        end.cfName = nullptr;
        t.jackNames[0] = "No Connection";
        // Position 0 is no cable, so jacks start at 1: position 1 names row 91, position 89 row
        // 179.
        for (int k = 1; k < kNumCablePositions; ++k)
            t.jackNames[k] = t.rows[kAuFirstJack + k - 1].cfName;
        return t;
    }();
    return built;
}

}  // namespace

const AuParameterRow* auParameterTable() { return tables().rows; }

float auValuePlayed(int auId, float value)
{
    // An unknown id has no row to clamp to, and NaN or infinity has no position, so both come back
    // unchanged.
    if (auId < 0 || auId >= kAuNumParameters || !std::isfinite(value))
        return value;
    const AuParameterRow& row = auParameterTable()[auId];
    const float v = std::clamp(value, row.minValue, row.maxValue);
    if (auId == kAuVoicePerChannel)
        return v > 0.5f ? 1.0f : 0.0f;
    const int core = coreIdFromAuId(auId);
    if (isCordParameter(core))
        return std::trunc(v);
    const ParInfoRecord& own = asParInfo[core];
    // The row's range can be wider than the instrument's, hence the second clamp.
    return switchPositionThatPlays(core, std::clamp(v, own.minValue, own.maxValue), true);
}

const char* const* auJackValueNames() { return tables().jackNames; }

const char* auClumpName(int clump)
{
    static const char* const names[kAuNumClumps] = {"VCO1", "VCO2", "VCO3", "VCF", "ADSR", "AR", "S/H", "RingMod",
                                                    "Env Foll.", "VCA", "Mixer", "Reverb", "Keyboard LFO",
                                                    "Keyboard Ctrl", "General"};
    // Clumps count from 1: 14, used by the voice-per-channel row, gives "Keyboard Ctrl".
    return clump >= 1 && clump <= kAuNumClumps ? names[clump - 1] : nullptr;
}
