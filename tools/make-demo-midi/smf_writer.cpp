/*
 * Collects MIDI events placed in beats and turns them into a one-track Standard MIDI File. The
 * adding methods convert beats to ticks and append to one shared list in call order, so events may
 * be added in any time order. Sorting and delta times wait until bytes(), which works on a copy,
 * so a piece can be extended and serialised again. write() stores that result on disk.
 */
#include "tools/make-demo-midi/smf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

SmfWriter::SmfWriter(int ticksPerQuarter) : ticksPerQuarter_(ticksPerQuarter) {}

int64_t SmfWriter::ticks(double beat) const
{
    return static_cast<int64_t>(std::llround(beat * ticksPerQuarter_));
}

void SmfWriter::tempo(double beat, double beatsPerMinute)
{
    // The tempo event holds microseconds per quarter note in three bytes, high byte first: 100 BPM
    // gives 600000, or 09 27 C0.
    uint32_t microseconds = static_cast<uint32_t>(std::lround(60000000.0 / beatsPerMinute));
    events_.push_back({ticks(beat), next_++,
                       {0xFF, 0x51, 0x03, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8),
                        uint8_t(microseconds)}});
}

void SmfWriter::event(double beat, uint8_t status, uint8_t data1, uint8_t data2)
{
    std::vector<uint8_t> data{status, uint8_t(data1 & 0x7F)};
    const int kind = status & 0xF0;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; a second would be
    // read as the next delta time.
    if (kind != 0xC0 && kind != 0xD0)
        data.push_back(uint8_t(data2 & 0x7F));
    events_.push_back({ticks(beat), next_++, std::move(data)});
}

void SmfWriter::note(double beat, double lengthBeats, int note, int velocity, int channel)
{
    event(beat, uint8_t(0x90 | channel), uint8_t(note), uint8_t(velocity));
    event(beat + lengthBeats, uint8_t(0x80 | channel), uint8_t(note), 0);
}

void SmfWriter::programChange(double beat, int program, int channel)
{
    event(beat, uint8_t(0xC0 | channel), uint8_t(program), 0);
}

void SmfWriter::controller(double beat, int controller, int value, int channel)
{
    event(beat, uint8_t(0xB0 | channel), uint8_t(controller), uint8_t(value));
}

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void putVariable(std::vector<uint8_t>& out, uint64_t v)
{
    // Ten groups of seven bits hold any 64-bit value. They are gathered low group first and
    // written high group first, with the top bit set on all but the last: 200 becomes 81 48.
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1)
        out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

std::vector<uint8_t> SmfWriter::bytes() const
{
    std::vector<Event> sorted = events_;
    // At equal times note-offs go first, so a repeated note is released
    // before it is struck again.
    auto isOff = [](const Event& e) {
        int kind = e.data[0] & 0xF0;
        return kind == 0x80 || (kind == 0x90 && e.data.size() > 2 && e.data[2] == 0);
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Event& a, const Event& b) {
        if (a.tick != b.tick)
            return a.tick < b.tick;
        if (isOff(a) != isOff(b))
            return isOff(a);
        return a.order < b.order;
    });
    std::vector<uint8_t> track;
    int64_t last = 0;
    for (const Event& e : sorted) {
        putVariable(track, uint64_t(e.tick - last));
        last = e.tick;
        track.insert(track.end(), e.data.begin(), e.data.end());
    }
    putVariable(track, 0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    put32(out, 6);
    out.insert(out.end(), {0, 0, 0, 1, uint8_t(ticksPerQuarter_ >> 8), uint8_t(ticksPerQuarter_)});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The length counts the end-of-track event too, so the track is built before its header.
    put32(out, uint32_t(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

bool SmfWriter::write(const std::string& path) const
{
    std::vector<uint8_t> data = bytes();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so the file is closed even after a short write; its result also reports
    // failures while flushing.
    return std::fclose(f) == 0 && ok;
}
