#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Per-note tuning tables: the keyboard turns a MIDI note into a control
// voltage by lookup. Micro-tunings arrive as MIDI Tuning Standard bulk dumps.

constexpr int kNumNotes = 128;
constexpr size_t kBulkTuningDumpSize = 408;  // F0 7E dev 08 01 prog name[16] 128x3 sum F7
// The bytes that carry the 128 entries: a dump without its checksum or its
// final F7 still tunes every note.
constexpr size_t kBulkTuningEntriesEnd = 406;
constexpr size_t kMaxTuningFileSize = 65536;

struct TuningTables {
    float equiTemperedHz[kNumNotes];  // reference, never changed after start-up
    float tunedHz[kNumNotes];         // the current tuning
    float keyVoltage[kNumNotes];      // log2(tunedHz / 10): 1 V per octave, 0 V at 10 Hz
    int32_t tuningProgram = 0;
};

void BuildEquiTemperedTables(TuningTables& tables);

// True when `data` starts like an MTS bulk tuning dump and holds all 128
// entries as 7-bit data bytes (checksum and final byte may be missing).
bool isBulkTuningDump(const uint8_t* data, size_t length);

// Applies one bulk dump; measured from equal temperament, entries 7F 7F 7F keep
// the note as it is. A dump that ends before its last entry, or whose program
// or entries hold a byte above 127, is refused (false) and changes nothing.
bool applyBulkTuningDump(TuningTables& tables, const uint8_t* data, size_t length);

// Applies an MTS single-note tuning change (F0 7F dev 08 02 prog count, then
// count entries key semitone msb lsb). Refused (false, nothing changes) when
// the message is shorter than 7 + 4 x count bytes or a key or semitone is
// above 127; entries 7F 7F 7F keep their key.
bool applySingleNoteTuning(TuningTables& tables, const uint8_t* data, size_t length);

// Reads a tuning file whole; refuses files that are missing, larger than
// kMaxTuningFileSize or not a bulk dump. Never called on the audio thread.
bool readTuningFile(const std::string& path, std::vector<uint8_t>& dump);

// "%sTunings/%d.tun" of the data folder.
std::string tuningFilePath(const std::string& dataFolder, long number);

// Stores a received bulk dump as tuning file `number`: the "Tunings" folder is
// made when missing and the file replaced whole or not at all. Refused (false,
// nothing written) without an absolute data folder, or when readTuningFile
// would not take the dump back (too long, not a bulk dump).
bool storeTuningDump(const std::string& dataFolder, long number, const uint8_t* data, size_t length);
