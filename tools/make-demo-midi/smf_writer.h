#pragma once

// Writes Standard MIDI Files (format 0, one track) from events placed in beats.

#include <cstdint>
#include <string>
#include <vector>

class SmfWriter {
public:
    explicit SmfWriter(int ticksPerQuarter = 480);

    void tempo(double beat, double beatsPerMinute);
    void event(double beat, uint8_t status, uint8_t data1, uint8_t data2);
    void note(double beat, double lengthBeats, int note, int velocity, int channel = 0);
    void programChange(double beat, int program, int channel = 0);
    void controller(double beat, int controller, int value, int channel = 0);

    std::vector<uint8_t> bytes() const;
    bool write(const std::string& path) const;

private:
    struct Event {
        int64_t tick;
        int order;  // insertion order: ties keep it, so note-offs can precede note-ons
        std::vector<uint8_t> data;
    };
    int64_t ticks(double beat) const;
    int ticksPerQuarter_;
    int next_ = 0;
    std::vector<Event> events_;
};

// The pieces this project ships and measures with.
// A short demonstration: duophonic lines on the current patch, then (after a
// program change to the nine-voice patch) nine-note chords.
SmfWriter demoPiece();
// `seconds` of nine-note chords at 120 BPM, changing every two beats; with
// fewer `voices`, the top notes of each chord.
SmfWriter chordSequence(double seconds, int voices = 9);
// `seconds` of a lead line at 120 BPM: single notes, one key at a time.
SmfWriter leadLine(double seconds);
