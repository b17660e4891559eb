#pragma once

// Standard MIDI File reader (formats 0 and 1): every track merged into one
// time-ordered list of channel and System Exclusive messages, with the tempo
// map and time signatures, and times in seconds and quarter notes.

#include <cstdint>
#include <string>
#include <vector>

namespace smf {

struct MidiEvent {
    double seconds = 0.0;       // from the start, tempo map applied
    double quarters = 0.0;      // musical position
    std::uint8_t status = 0;    // channel status, or 0xF0 for System Exclusive
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::vector<std::uint8_t> sysex;  // F0 ... F7, System Exclusive only
};

struct TempoChange {
    double seconds = 0.0;
    double quarters = 0.0;
    double bpm = 120.0;
};

struct TimeSignature {
    double quarters = 0.0;      // where it takes effect
    int numerator = 4;
    int denominator = 4;
};

struct Song {
    int format = 0;
    int tracks = 0;
    std::vector<MidiEvent> events;            // in time order
    std::vector<TempoChange> tempoMap;        // never empty; starts at 0
    std::vector<TimeSignature> signatures;    // never empty; starts at 0
    double lengthSeconds = 0.0;               // last event or end of track

    double quartersAt(double seconds) const;
    double tempoAt(double seconds) const;
    const TimeSignature& signatureAt(double quarters) const;
    // Quarter-note position of the bar holding `quarters`.
    double barStartAt(double quarters) const;
};

// Parses a whole file image. On failure returns false with a message that
// says what is wrong and where; song is then unspecified.
bool readSmf(const std::vector<std::uint8_t>& bytes, Song& song, std::string& error);
bool readSmfFile(const std::string& path, Song& song, std::string& error);

}  // namespace smf
