// Tunings from outside: MIDI Tuning Standard bulk dumps (tuning files and
// System Exclusive) and single-note changes. A refused message changes no
// note, an applied one leaves every note a playable frequency.

#include "instrument/tunings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TuningTables start = [] {
        TuningTables t;
        BuildEquiTemperedTables(t);
        return t;
    }();
    TuningTables tables = start;
    bool bulk = isBulkTuningDump(data, size);
    bool applied = applyBulkTuningDump(tables, data, size);
    if (bulk && !applied)
        std::abort();
    if (!applied && std::memcmp(&tables, &start, sizeof tables) != 0)
        std::abort();
    TuningTables before = tables;
    if (!applySingleNoteTuning(tables, data, size) && std::memcmp(&tables, &before, sizeof tables) != 0)
        std::abort();
    for (int note = 0; note < kNumNotes; ++note)
        if (!(tables.tunedHz[note] > 0.0f) || !std::isfinite(tables.tunedHz[note]) ||
            !std::isfinite(tables.keyVoltage[note]))
            std::abort();
    return 0;
}
