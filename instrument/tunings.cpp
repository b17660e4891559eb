#include "instrument/tunings.h"

#include <cmath>
#include <cstdio>

#include "patch_library/file_io.h"

void BuildEquiTemperedTables(TuningTables& tables)
{
    for (int note = 0; note < kNumNotes; ++note) {
        float f = 13.75f * std::pow(2.0f, static_cast<float>(note - 9) / 12.0f);
        tables.equiTemperedHz[note] = f;
        tables.tunedHz[note] = f;
        tables.keyVoltage[note] = std::log2(f / 10.0f);
    }
}

namespace {

// The program and the 128 entries are MIDI data bytes. One with its top bit
// set cannot come from a dump as sent: the file or message is damaged, and
// masking the bit would play some other tuning. The name is never used, so
// it is not checked.
bool entriesAreDataBytes(const uint8_t* data)
{
    if (data[5] & 0x80)
        return false;
    for (size_t i = 22; i < kBulkTuningEntriesEnd; ++i)
        if (data[i] & 0x80)
            return false;
    return true;
}

}  // namespace

bool isBulkTuningDump(const uint8_t* data, size_t length)
{
    return data && length >= kBulkTuningEntriesEnd && data[0] == 0xF0 && data[1] == 0x7E &&
           data[3] == 0x08 && data[4] == 0x01 && entriesAreDataBytes(data);
}

bool applyBulkTuningDump(TuningTables& tables, const uint8_t* data, size_t length)
{
    if (!data || length < kBulkTuningEntriesEnd || !entriesAreDataBytes(data))
        return false;
    tables.tuningProgram = data[5];
    for (int k = 0; k < kNumNotes; ++k) {
        const uint8_t* entry = data + 22 + 3 * k;
        int semitone = entry[0];
        int msb = entry[1];
        int lsb = entry[2];
        if (semitone == 0x7F && msb == 0x7F && lsb == 0x7F)
            continue;
        int fraction = msb * 128 + lsb;
        float ratio = 1.0f;
        if (fraction != 0) {
            float cents = fraction * 100.0f / 16384.0f;
            ratio = std::pow(2.0f, cents / 1200.0f);
        }
        tables.tunedHz[k] = tables.equiTemperedHz[semitone] * ratio;
        tables.keyVoltage[k] = std::log2(tables.tunedHz[k] / 10.0f);
    }
    return true;
}

namespace {

float tuningRatio(int msb, int lsb)
{
    const int fraction = msb * 128 + lsb;
    return fraction == 0 ? 1.0f : std::pow(2.0f, static_cast<float>(fraction) / 196608.0f);
}

}  // namespace

bool applySingleNoteTuning(TuningTables& tables, const uint8_t* data, size_t length)
{
    if (!data || length < 7)
        return false;
    // The count is a data byte like the entries: a status byte there means
    // a broken message, not 128 or more changes.
    const size_t count = data[6];
    if (count > 127 || length < 7 + 4 * count)
        return false;
    for (size_t j = 0; j < count; ++j) {
        const uint8_t* e = data + 7 + 4 * j;
        if (e[0] > 127 || e[1] > 127 || e[2] > 127 || e[3] > 127)
            return false;
    }
    for (size_t j = 0; j < count; ++j) {
        const uint8_t* e = data + 7 + 4 * j;
        if (e[1] == 0x7F && e[2] == 0x7F && e[3] == 0x7F)
            continue;
        tables.tunedHz[e[0]] = tables.equiTemperedHz[e[1]] * tuningRatio(e[2], e[3]);
        tables.keyVoltage[e[0]] = std::log2(tables.tunedHz[e[0]] * 0.1f);
    }
    return true;
}

bool readTuningFile(const std::string& path, std::vector<uint8_t>& dump)
{
    // A regular file only, opened without blocking (a FIFO must not stall the caller).
    std::string bytes;
    if (!readTextFile(path, bytes, kMaxTuningFileSize) ||
        !isBulkTuningDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        dump.clear();
        return false;
    }
    dump.assign(bytes.begin(), bytes.end());
    return true;
}

std::string tuningFilePath(const std::string& dataFolder, long number)
{
    return dataFolder + "Tunings/" + std::to_string(number) + ".tun";
}

bool storeTuningDump(const std::string& dataFolder, long number, const uint8_t* data, size_t length)
{
    // Only into a data folder, and only what readTuningFile takes back.
    if (dataFolder.empty() || dataFolder.front() != '/' || dataFolder.back() != '/' || number < 0)
        return false;
    if (length > kMaxTuningFileSize || !isBulkTuningDump(data, length))
        return false;
    if (!makeFolder(dataFolder + "Tunings"))
        return false;
    return writeFileAtomically(tuningFilePath(dataFolder, number),
                               std::string_view(reinterpret_cast<const char*>(data), length));
}
