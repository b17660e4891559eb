/*
 * Turns the bytes of a Standard MIDI File into a Song. readSmf checks the header and passes each
 * MTrk chunk to readTrack, which collects events, tempos and signatures stamped with absolute
 * ticks; the tracks are then joined and sorted by tick. A Timeline built from the tempos of all
 * tracks turns ticks into seconds and quarters, so it has to exist before signatures and events
 * can be placed. The Song methods answer later lookups by binary search, relying on the sorted,
 * non-empty tempo map and signature list that readSmf leaves behind.
 */
#include "tools/sorvelin-render/smf_reader.h"

#include "tools/command-line/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace smf {

namespace {

// Bounds-checked reading of one chunk.
struct Reader {
    // The whole file image, not just the chunk: pos and end are file offsets, so positions in
    // error messages are too. pos must not pass end, because skip subtracts them.
    const std::uint8_t* data;
    std::size_t pos;
    std::size_t end;

    bool byte(std::uint8_t& out)
    {
        if (pos >= end)
            return false;
        out = data[pos++];
        return true;
    }
    // Variable-length quantity: at most four bytes, seven bits each.
    bool vlq(std::uint32_t& out)
    {
        out = 0;
        // For example 0x81 0x48 gives (1 << 7) | 0x48 = 200. Four bytes hold 28 bits, so the
        // result always fits; a fourth byte that still has its top bit set fails.
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b))
                return false;
            out = (out << 7) | (b & 0x7f);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
    bool skip(std::size_t n, std::size_t& start)
    {
        // Compared with what is left rather than by adding n to pos, so a huge length cannot wrap
        // around.
        if (n > end - pos)
            return false;
        start = pos;
        pos += n;
        return true;
    }
};

std::uint32_t be32(const std::uint8_t* p)
{
    // Widened before the shift: a top byte of 0x80 or more would otherwise be shifted into the
    // sign bit of an int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

struct RawEvent {
    std::uint64_t tick;
    MidiEvent event;
};

struct RawTempo {
    std::uint64_t tick;
    std::uint32_t microsPerQuarter;
};

struct RawSignature {
    std::uint64_t tick;
    int numerator;
    int denominator;
};

struct TrackContents {
    std::vector<RawEvent> events;
    std::vector<RawTempo> tempos;
    std::vector<RawSignature> signatures;
    // Where the track stops, which may lie after its last event, so silence before the
    // end-of-track mark counts towards the song's length.
    std::uint64_t endTick = 0;
};

std::string where(int track, std::size_t offset)
{
    char text[64];
    std::snprintf(text, sizeof text, " (track %d, byte %zu)", track + 1, offset);
    return text;
}

// Reads one track's events until its end-of-track mark or the end of the chunk, adding up deltas
// into absolute ticks. Any malformed event fails the whole track.
bool readTrack(Reader r, int track, TrackContents& out, std::string& error)
{
    std::uint64_t tick = 0;
    // Status byte of the last channel message, reused when the next one omits its own. Zero means
    // there is none to reuse.
    std::uint8_t running = 0;
    while (r.pos < r.end) {
        // Kept so that a message points at the event's delta time, not at the byte where reading
        // stopped.
        const std::size_t at = r.pos;
        std::uint32_t delta;
        std::uint8_t first;
        if (!r.vlq(delta) || !r.byte(first)) {
            error = "truncated event" + where(track, at);
            return false;
        }
        tick += delta;
        if (first == 0xFF) {
            std::uint8_t type;
            std::uint32_t length;
            std::size_t start;
            if (!r.byte(type) || !r.vlq(length) || !r.skip(length, start)) {
                error = "truncated meta event" + where(track, at);
                return false;
            }
            // Meta and System Exclusive events cancel running status: a channel message after them
            // must bring its own status byte.
            running = 0;
            const std::uint8_t* d = r.data + start;
            if (type == 0x2F)
                break;  // end of track
            if (type == 0x51 && length >= 3) {
                // Big-endian, 24 bits: 07 A1 20 is 500000 microseconds per quarter, or 120 bpm.
                // Zero is refused because the tempo map divides by this value.
                const std::uint32_t micros = std::uint32_t(d[0]) << 16 | d[1] << 8 | d[2];
                if (micros == 0) {
                    error = "tempo of zero microseconds per quarter note" + where(track, at);
                    return false;
                }
                out.tempos.push_back({tick, micros});
            } else if (type == 0x58 && length >= 2) {
                // The denominator is stored as a power of two: 6/8 arrives as 6 and 3, and 1 << 3
                // is 8. A numerator of zero would give bars of no length, by which barStartAt
                // divides.
                if (d[0] == 0 || d[1] > 6) {
                    error = "invalid time signature" + where(track, at);
                    return false;
                }
                out.signatures.push_back({tick, d[0], 1 << d[1]});
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            std::uint32_t length;
            std::size_t start;
            if (!r.vlq(length) || !r.skip(length, start)) {
                error = "truncated System Exclusive event" + where(track, at);
                return false;
            }
            running = 0;
            // F7 packets continue or escape earlier data: not sent on.
            if (first == 0xF0) {
                RawEvent raw{tick, {}};
                raw.event.status = 0xF0;
                // The length in the file leaves out the leading F0, so it is put back here; a
                // closing F7 comes with the payload.
                raw.event.sysex.reserve(length + 1);
                raw.event.sysex.push_back(0xF0);
                raw.event.sysex.insert(raw.event.sysex.end(), r.data + start,
                                       r.data + start + length);
                out.events.push_back(std::move(raw));
            }
            continue;
        }

        std::uint8_t status = first;
        std::uint8_t data[2] = {0, 0};
        int have = 0;
        // Running status: after 90 3C 64, the bytes 00 40 64 are a delta of zero and another 0x90
        // message, whose first data byte has already been read as `first`.
        if (first < 0x80) {
            if (running == 0) {
                error = "data byte without a status byte" + where(track, at);
                return false;
            }
            status = running;
            data[have++] = first;
        } else if (first >= 0xF1) {
            error = "unexpected status byte in a file" + where(track, at);
            return false;
        }
        running = status;
        const int kind = status & 0xF0;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        const int needed = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        while (have < needed) {
            if (!r.byte(data[have])) {
                error = "truncated channel message" + where(track, at);
                return false;
            }
            ++have;
        }
        // An unused second byte is still zero and passes.
        if (data[0] >= 0x80 || data[1] >= 0x80) {
            error = "data byte above 127" + where(track, at);
            return false;
        }
        RawEvent raw{tick, {}};
        raw.event.status = status;
        raw.event.data1 = data[0];
        raw.event.data2 = data[1];
        out.events.push_back(std::move(raw));
    }
    out.endTick = tick;
    return true;
}

// One stretch of constant tempo.
struct Segment {
    // seconds and quarters are the totals reached at this tick; the tempo holds from here to the
    // next segment.
    std::uint64_t tick;
    double seconds;
    double quarters;
    double microsPerQuarter;
};

// Converts ticks to seconds and quarters. Segments are in strictly rising tick order, each holding
// the time already elapsed at its start, so a lookup needs just one of them.
class Timeline {
public:
    Timeline(std::uint16_t division, std::vector<RawTempo> tempos)
    {
        // The top bit marks frame-based time: the high byte is the negated frame rate, the low
        // byte the ticks per frame. 0xE728 means 25 frames of 40 ticks, so 1 ms per tick.
        // ticksPerQuarter_ then stays zero, which is how at() tells the two modes apart.
        if ((division & 0x8000) != 0) {
            const int fps = -int(std::int8_t(division >> 8));
            const int ticksPerFrame = division & 0xFF;
            secondsPerTick_ = 1.0 / (double(fps == 29 ? 29.97 : fps) * ticksPerFrame);
        } else {
            ticksPerQuarter_ = division;
        }
        // Stable, so among tempos on one tick the later track, or the later place in a track,
        // comes last and wins below.
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
        // 120 bpm holds until the first tempo event. Starting at tick 0 also ensures that at()
        // finds a segment for every tick.
        segments_.push_back({0, 0.0, 0.0, 500000.0});
        for (const RawTempo& t : tempos) {
            // Uses the segments built so far. As the tempos are sorted, this tick falls in the
            // last one, whose tempo is already final.
            const Segment start = at(t.tick);
            if (start.tick == segments_.back().tick)
                segments_.back().microsPerQuarter = t.microsPerQuarter;  // the later one wins
            else
                segments_.push_back({t.tick, start.seconds, start.quarters, double(t.microsPerQuarter)});
        }
    }

    // Seconds and quarters at a tick (fields of the returned segment).
    Segment at(std::uint64_t tick) const
    {
        // Finds the first segment that starts after the tick; the one before it holds the tick.
        auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                   [](std::uint64_t t, const Segment& s) { return t < s.tick; });
        const Segment& s = *(it - 1);
        const double ticks = double(tick - s.tick);
        Segment out = s;
        out.tick = tick;
        if (ticksPerQuarter_ > 0) {
            // With 480 ticks per quarter at 120 bpm, tick 720 is 1.5 quarters and 0.75 seconds.
            out.quarters = s.quarters + ticks / ticksPerQuarter_;
            out.seconds = s.seconds + ticks / ticksPerQuarter_ * s.microsPerQuarter * 1e-6;
        } else {
            // Here ticks fix the seconds and the tempo only affects the quarters: 1000 ticks of 1
            // ms at 120 bpm are 1 second and 2 quarters.
            const double seconds = ticks * secondsPerTick_;
            out.seconds = s.seconds + seconds;
            out.quarters = s.quarters + seconds * 1e6 / s.microsPerQuarter;
        }
        return out;
    }

    const std::vector<Segment>& segments() const { return segments_; }

private:
    int ticksPerQuarter_ = 0;
    double secondsPerTick_ = 0.0;
    std::vector<Segment> segments_;
};

}  // namespace

double Song::quartersAt(double seconds) const
{
    // A time exactly on a tempo change belongs to the new tempo. A time before zero is
    // extrapolated backwards from the first entry.
    auto it = std::upper_bound(tempoMap.begin(), tempoMap.end(), seconds,
                               [](double s, const TempoChange& t) { return s < t.seconds; });
    const TempoChange& t = it == tempoMap.begin() ? tempoMap.front() : *(it - 1);
    return t.quarters + (seconds - t.seconds) * t.bpm / 60.0;
}

double Song::tempoAt(double seconds) const
{
    // The same search as in quartersAt, so both agree on which tempo rules at a change.
    auto it = std::upper_bound(tempoMap.begin(), tempoMap.end(), seconds,
                               [](double s, const TempoChange& t) { return s < t.seconds; });
    return it == tempoMap.begin() ? tempoMap.front().bpm : (it - 1)->bpm;
}

const TimeSignature& Song::signatureAt(double quarters) const
{
    // The small allowance lets a position that rounding left just short of a signature change
    // still get the new signature.
    auto it = std::upper_bound(signatures.begin(), signatures.end(), quarters + 1e-9,
                               [](double q, const TimeSignature& s) { return q < s.quarters; });
    return it == signatures.begin() ? signatures.front() : *(it - 1);
}

double Song::barStartAt(double quarters) const
{
    const TimeSignature& s = signatureAt(quarters);
    // Bar length in quarters: 6/8 gives 3. If that signature starts at quarter 4, position 8.5 is
    // floor(4.5 / 3) = 1 bar in, so its bar starts at 7. The 1e-9 keeps a position a rounding
    // error short of a bar line from falling back a whole bar.
    const double bar = s.numerator * 4.0 / s.denominator;
    return s.quarters + std::floor((quarters - s.quarters) / bar + 1e-9) * bar;
}

bool readSmf(const std::vector<std::uint8_t>& bytes, Song& song, std::string& error)
{
    song = Song{};
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    // 14 bytes are the 8-byte chunk header and the six header bytes read below.
    if (size < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd") {
        error = "not a Standard MIDI File (no MThd header)";
        return false;
    }
    const std::uint32_t headerLength = be32(data + 4);
    // A header longer than six bytes is accepted, and its extra bytes are stepped over when pos is
    // set.
    if (headerLength < 6 || headerLength > size - 8) {
        error = "damaged MThd header";
        return false;
    }
    song.format = be16(data + 8);
    const int declaredTracks = be16(data + 10);
    const std::uint16_t division = be16(data + 12);
    if (song.format > 1) {
        error = "MIDI file format " + std::to_string(song.format) +
                " (independent sequences) is not supported; use format 0 or 1";
        return false;
    }
    // Either zero would leave a tick without a usable length in Timeline.
    if (division == 0 || ((division & 0x8000) != 0 && (division & 0xFF) == 0)) {
        error = "MIDI file has a time division of zero";
        return false;
    }

    std::vector<TrackContents> tracks;
    std::size_t pos = 8 + headerLength;
    // Only MTrk chunks count towards the declared number; anything after the last declared track
    // is not read.
    while (int(tracks.size()) < declaredTracks && pos < size) {
        if (size - pos < 8) {
            error = "truncated chunk header at byte " + std::to_string(pos);
            return false;
        }
        const std::uint32_t length = be32(data + pos + 4);
        // Subtraction cannot go below zero here, since at least 8 bytes are known to remain.
        if (length > size - pos - 8) {
            error = "chunk at byte " + std::to_string(pos) + " runs past the end of the file";
            return false;
        }
        if (std::string(bytes.begin() + long(pos), bytes.begin() + long(pos) + 4) == "MTrk") {
            TrackContents track;
            Reader r{data, pos + 8, pos + 8 + length};
            if (!readTrack(r, int(tracks.size()), track, error))
                return false;
            tracks.push_back(std::move(track));
        }
        pos += 8 + length;  // unknown chunks are skipped
    }
    if (int(tracks.size()) < declaredTracks) {
        error = "the file ends after " + std::to_string(tracks.size()) + " of " +
                std::to_string(declaredTracks) + " tracks";
        return false;
    }
    song.tracks = int(tracks.size());

    std::vector<RawTempo> tempos;
    std::vector<RawSignature> signatures;
    std::vector<RawEvent> events;
    std::uint64_t endTick = 0;
    for (TrackContents& t : tracks) {
        tempos.insert(tempos.end(), t.tempos.begin(), t.tempos.end());
        signatures.insert(signatures.end(), t.signatures.begin(), t.signatures.end());
        std::move(t.events.begin(), t.events.end(), std::back_inserter(events));
        endTick = std::max(endTick, t.endTick);
    }
    // Same tick: earlier tracks first, file order within a track.
    std::stable_sort(events.begin(), events.end(),
                     [](const RawEvent& a, const RawEvent& b) { return a.tick < b.tick; });
    // Stable for the same reason as the tempos: on a shared tick the last signature replaces the
    // others.
    std::stable_sort(signatures.begin(), signatures.end(),
                     [](const RawSignature& a, const RawSignature& b) { return a.tick < b.tick; });

    const Timeline timeline(division, std::move(tempos));
    for (const Segment& s : timeline.segments())
        song.tempoMap.push_back({s.seconds, s.quarters, 60e6 / s.microsPerQuarter});
    // 4/4 from the start until the file says otherwise; a signature at tick 0 overwrites this
    // entry.
    song.signatures.push_back({});
    for (const RawSignature& s : signatures) {
        // A signature at practically the same position replaces the previous one but keeps its
        // place, so positions keep rising as signatureAt's search needs.
        const double q = timeline.at(s.tick).quarters;
        if (q <= song.signatures.back().quarters + 1e-9)
            song.signatures.back() = {song.signatures.back().quarters, s.numerator, s.denominator};
        else
            song.signatures.push_back({q, s.numerator, s.denominator});
    }
    song.events.reserve(events.size());
    for (RawEvent& raw : events) {
        // Later ticks never convert to earlier times, so the events stay in time order.
        const Segment at = timeline.at(raw.tick);
        raw.event.seconds = at.seconds;
        raw.event.quarters = at.quarters;
        song.events.push_back(std::move(raw.event));
    }
    song.lengthSeconds = timeline.at(endTick).seconds;
    if (!song.events.empty())
        song.lengthSeconds = std::max(song.lengthSeconds, song.events.back().seconds);
    return true;
}

bool readSmfFile(const std::string& path, Song& song, std::string& error)
{
    // Far more than any real song; its events would take several times this.
    constexpr std::size_t kMostBytes = std::size_t(64) << 20;
    std::vector<std::uint8_t> bytes;
    if (!cli::readWholeFile(path, kMostBytes, bytes, error))
        return false;
    if (!readSmf(bytes, song, error)) {
        // Parse errors do not know the file's name, so it is put in front here.
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace smf
