#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DSP/ukt_signal.h"

class QYXUKTMk7Patch;

// A patch as the instrument applies it, copied out of the library into storage
// the instrument owns. Its capacity is reserved up front, so copying a patch on
// the audio thread (a MIDI program change) allocates nothing; a patch beyond
// that capacity is cut there (names, notes) or loses its excess items.
struct PatchSnapshot {
    struct Item {
        jack_id_t tag = 0;
        jack_id_t cable = 0;
        double realValue = 0.0;
        int64_t intValue = 0;
        int32_t type = 0;
    };
    struct Controller {
        int32_t channel = 0, controller = 0, parameterId = 0, sources = 0;
        float velLow = 0, velHigh = 127, modLow = 0, modHigh = 127, atLow = 0, atHigh = 127;
        int32_t velCurve = 0, modCurve = 0, atCurve = 0;
        int32_t velInvert = 0, modInvert = 0, atInvert = 0;
    };

    static constexpr size_t kTextCapacity = 1024;
    static constexpr size_t kNotesCapacity = 65536;
    static constexpr size_t kItemCapacity = 1024;
    static constexpr size_t kControllerCapacity = 256;

    PatchSnapshot();

    // Copies `patch`. With `mayAllocate` (any thread but the audio thread) the
    // storage grows to hold all of it.
    void copyFrom(const QYXUKTMk7Patch& patch, bool mayAllocate);

    std::string patchName, patchAuthor, patchDate, patchNotes;
    int32_t clockSync = 0, clockPulses = 24, lfoSync = 0, lfoPulses = 24;
    float clockBeatOffset = 0.0f, lfoBeatOffset = 0.0f;
    float voicePerChannel = 0.0f;
    int32_t midiProgram = -1, showNotes = 0;
    std::vector<Item> items;
    std::vector<Controller> controllers;
};

// Copies at most the capacity `dst` already has unless `mayAllocate`.
void copyBounded(std::string& dst, const std::string& src, bool mayAllocate);
