/*
 * Keeps a list of records in `maps` that tie controllers, velocity, mod wheel and aftertouch to
 * parameters, each record holding a separate range, curve and invert per source. It starts from a
 * built-in table, map_controller adds or changes records, and callers step through the matches of
 * an incoming value with get_next_id. The controller half of the records can be saved as text
 * lines and read back; a load replaces that half and leaves the patch's sources alone. Writing to
 * a file first applies the check the loader applies to each line.
 */
#include "controller_map.h"

#include "controller_map_text.h"

#include <cmath>
#include <cstring>

namespace {

// Holds just the fields in which the built-in records differ; the constructor and the defaults of
// controller_map supply the rest.
struct default_record {
    int controller;
    int parameterId;
    float ctlLow, ctlHigh;
};

// Built-in mappings, all on channel 0 with only the controller source.
constexpr default_record default_map[] = {
    {82, 33, 0, 127},  // ADSR Attack Time
    {83, 34, 0, 127},  // ADSR Decay Time
    {28, 35, 0, 127},  // ADSR Sustain Level
    {29, 36, 0, 127},  // ADSR Release Time
    {81, 31, 0, 127},  // VCF ADSR CV Level
    {74, 23, 0, 127},  // VCF Coarse Freq
    {71, 25, 0, 127},  // VCF Resonance
    {1, 67, 0, 127},   // Vibrato Depth (controller 1 reaches mod-wheel sources only)
    {2, 3, 0, 127},    // Ring Mod 1
    {3, 4, 0, 127},    // Ring Mod 2
    {10, 45, 0, 127},  // Mixer Pan
    {PITCH_WHEEL_CONTROLLER, 71, 53, 74},  // Pitch Bend
};

// Both ends must lie in 0 to 127, but low may be above high: 127 to 0 passes.
bool range_is_valid(float low, float high)
{
    return std::isfinite(low) && std::isfinite(high) && low >= 0.0f && low <= 127.0f &&
           high >= 0.0f && high <= 127.0f;
}

bool curve_is_valid(int curve)
{
    return curve >= 0 && curve <= 2;
}

// One parsed line of a map file: the controller source of one parameter.
struct map_line {
    // The defaults matter: kinds 1 and 2 don't carry all the fields, so a kind-1 line keeps the
    // range 0 to 127, curve 0 and no inversion set here.
    int channel = 0, controller = 0, parameterId = 0, sources = 1;
    float low = 0.0f, high = 127.0f;
    int curve = 0, invert = 0;
};

// Skips blanks, then consumes `c` if it comes next. On failure `p` has still moved past the
// blanks, which does no harm as the caller then gives up on the line.
bool expect(const char*& p, char c)
{
    p = ukt_text::skip_blanks(p);
    if (*p != c)
        return false;
    ++p;
    return true;
}

// Blank and skipped lines let a load go on without adding anything; a single malformed one makes
// it fail as a whole.
enum class line_result { blank, skipped, parsed, malformed };

// The fields a map file carries, checked as a record would be.
bool line_is_valid(const map_line& l)
{
    // The velocity, mod-wheel and aftertouch fields stay at their defaults, since a line doesn't
    // carry them. The invert flag isn't checked: a line may hold any integer there.
    controller_map probe;
    probe.channel = l.channel;
    probe.controller = l.controller;
    probe.parameterId = l.parameterId;
    probe.sources = l.sources;
    probe.ctlLow = l.low;
    probe.ctlHigh = l.high;
    probe.ctlCurve = l.curve;
    return controller_map_is_valid(probe);
}

// Reduces a record to what a line can hold, so that the writer can put it through the reader's
// check. Its velocity, mod-wheel and aftertouch ranges are left out and can't make it unwritable.
map_line line_of(const controller_map& r)
{
    map_line l;
    l.channel = r.channel, l.controller = r.controller, l.parameterId = r.parameterId;
    l.sources = r.sources, l.low = r.ctlLow, l.high = r.ctlHigh;
    l.curve = r.ctlCurve, l.invert = r.ctlInvert;
    return l;
}

// Parses "<kind>: f1, f2, ..." with the fields of kinds 1 to 4.
line_result parse_map_line(const std::string& line, map_line& out)
{
    const char* p = ukt_text::skip_blanks(line.c_str());
    if (*p == '\0')
        return line_result::blank;
    std::int32_t kind = 0;
    if (!ukt_text::parse_int32(p, kind) || !expect(p, ':'))
        return line_result::malformed;
    // The rest of such a line isn't looked at, so it may hold anything without making the load
    // fail.
    if (kind < 1 || kind > 4)
        return line_result::skipped;  // contributes no fields

    std::int32_t sources = 0;
    bool ok = ukt_text::parse_int32(p, out.channel) && expect(p, ',') &&
              ukt_text::parse_int32(p, out.controller) && expect(p, ',') &&
              ukt_text::parse_int32(p, out.parameterId) && expect(p, ',') &&
              ukt_text::parse_int32(p, sources);
    // The fields build up by kind: 1 has the four integers, 2 adds the range, 3 and 4 also add
    // curve and invert.
    if (ok && kind >= 2)
        ok = expect(p, ',') && ukt_text::parse_real(p, out.low) && expect(p, ',') &&
             ukt_text::parse_real(p, out.high);
    if (ok && kind >= 3)
        ok = expect(p, ',') && ukt_text::parse_int32(p, out.curve) && expect(p, ',') &&
             ukt_text::parse_int32(p, out.invert);
    // Extra fields are refused as well as absent ones: "1: 0, 74, 23, 1, 0, 127" is malformed,
    // because a kind-1 line must end after its fourth integer.
    if (!ok || *ukt_text::skip_blanks(p) != '\0')
        return line_result::malformed;

    // A kind-1 line carries sources but they are not used: it maps the controller only.
    out.sources = kind == 1 ? SOURCE_CONTROLLER : sources;
    // Checked after the sources were replaced, so the fourth field of a kind-1 line must be an
    // integer but its value can't make the line fail: "1: 0, 74, 23, 999" parses as controller 74
    // on channel 0 for parameter 23.
    return line_is_valid(out) ? line_result::parsed : line_result::malformed;
}

}  // namespace

// The pitch wheel takes the highest controller number allowed, so it is mapped like any other
// controller. Parameter ids start at 1, which leaves 0 free as get_next_id's "no match". A record
// with no source bits at all is valid.
bool controller_map_is_valid(const controller_map& r)
{
    return r.parameterId >= 1 && r.parameterId <= MAX_MAPPED_PARAMETER_ID && r.channel >= 0 &&
           r.channel <= 15 && r.controller >= 0 && r.controller <= PITCH_WHEEL_CONTROLLER &&
           (r.sources & ~SOURCE_ALL) == 0 && range_is_valid(r.ctlLow, r.ctlHigh) &&
           range_is_valid(r.velLow, r.velHigh) && range_is_valid(r.modLow, r.modHigh) &&
           range_is_valid(r.atLow, r.atHigh) && curve_is_valid(r.ctlCurve) &&
           curve_is_valid(r.velCurve) && curve_is_valid(r.modCurve) && curve_is_valid(r.atCurve);
}

midi_map::midi_map()
{
    for (const default_record& d : default_map) {
        controller_map r;
        r.controller = d.controller;
        r.parameterId = d.parameterId;
        r.sources = SOURCE_CONTROLLER;
        r.ctlLow = d.ctlLow;
        r.ctlHigh = d.ctlHigh;
        maps.push_back(r);
    }
}

// The first match is enough, because map_controller and the loader look a parameter up here before
// they add a record for it. Returns -1 when there is none.
int midi_map::find_controller_map_index(int parameterId) const
{
    for (std::size_t i = 0; i < maps.size(); ++i)
        if (maps[i].parameterId == parameterId)
            return static_cast<int>(i);
    return -1;
}

// The result points into `maps`, so writing through it changes the map itself; null when the
// parameter has no record.
controller_map* midi_map::find_controller_map(int parameterId)
{
    int index = find_controller_map_index(parameterId);
    return index < 0 ? nullptr : &maps[static_cast<std::size_t>(index)];
}

const controller_map* midi_map::find_controller_map(int parameterId) const
{
    int index = find_controller_map_index(parameterId);
    return index < 0 ? nullptr : &maps[static_cast<std::size_t>(index)];
}

// Returns the next parameter driven by `source`, with that source's range, curve and inversion, or
// 0 when no more match. Start with `iterator` at 0 or below and pass it back unchanged until 0
// comes back. In a fresh map, controller 74 on channel 0 matches the record at index 5: the call
// returns 23 and sets `iterator` to 6, and the next call finds nothing and returns 0. The outputs
// and `iterator` are written only on a match.
int midi_map::get_next_id(int& iterator, int source, int controller, int channel, float& low,
                          float& high, int& curve, int& invert) const
{
    for (int i = iterator < 0 ? 0 : iterator; i < static_cast<int>(maps.size()); ++i) {
        const controller_map& r = maps[static_cast<std::size_t>(i)];
        if (!(r.sources & source))
            continue;
        switch (source) {
        case SOURCE_CONTROLLER:
            // Controller and channel are compared for this source alone; for the others the two
            // arguments have no effect. The `continue` moves on to the next record, not out of the
            // switch.
            if (r.controller != controller || r.channel != channel)
                continue;
            low = r.ctlLow, high = r.ctlHigh, curve = r.ctlCurve, invert = r.ctlInvert;
            break;
        case SOURCE_VELOCITY:
            low = r.velLow, high = r.velHigh, curve = r.velCurve, invert = r.velInvert;
            break;
        case SOURCE_MOD_WHEEL:
            low = r.modLow, high = r.modHigh, curve = r.modCurve, invert = r.modInvert;
            break;
        case SOURCE_AFTERTOUCH:
            low = r.atLow, high = r.atHigh, curve = r.atCurve, invert = r.atInvert;
            break;
        default:
            // Reached when `source` combines several bits, since one set of outputs can't describe
            // more than one source.
            return 0;  // not a single source
        }
        // Resume after this record, so that one controller can drive several parameters, one per
        // call.
        iterator = i + 1;
        return r.parameterId;
    }
    return 0;
}

// Sets the sources of one parameter's record, adding the record if there is none. Nothing is
// range-checked here; write_controller_map_to_file checks the controller fields later.
void midi_map::map_controller(int keepMask, int controller, int channel, int parameterId,
                              int sources, float ctlLow, float ctlHigh, float velLow,
                              float velHigh, float modLow, float modHigh, float atLow, float atHigh,
                              int ctlCurve, int velCurve, int modCurve, int atCurve, int ctlInvert,
                              int velInvert, int modInvert, int atInvert)
{
    controller_map* r = find_controller_map(parameterId);
    if (!r) {
        // A new record takes all the ranges, even those of sources not turned on, and `keepMask`
        // plays no part.
        maps.push_back({channel, controller, parameterId, sources, ctlLow, ctlHigh, velLow,
                        velHigh, modLow, modHigh, atLow, atHigh, ctlCurve, velCurve, modCurve,
                        atCurve, ctlInvert, velInvert, modInvert, atInvert});
        return;
    }
    // `keepMask` names the old source bits that survive: 0 replaces the sources with `sources`,
    // SOURCE_ALL only adds to them. A source that is kept but not in `sources` also keeps its old
    // range, curve and inversion, as the blocks below write only what `sources` names.
    r->sources = (r->sources & keepMask) | sources;
    if (sources & SOURCE_CONTROLLER) {
        r->channel = channel, r->controller = controller;
        r->ctlLow = ctlLow, r->ctlHigh = ctlHigh, r->ctlCurve = ctlCurve, r->ctlInvert = ctlInvert;
    }
    if (sources & SOURCE_VELOCITY)
        r->velLow = velLow, r->velHigh = velHigh, r->velCurve = velCurve, r->velInvert = velInvert;
    if (sources & SOURCE_MOD_WHEEL)
        r->modLow = modLow, r->modHigh = modHigh, r->modCurve = modCurve, r->modInvert = modInvert;
    if (sources & SOURCE_AFTERTOUCH)
        r->atLow = atLow, r->atHigh = atHigh, r->atCurve = atCurve, r->atInvert = atInvert;
}

// Turns off everything but the controller source and puts the other ranges back to full, uncurved
// and not inverted. The records stay in the list, even those left with no source.
void midi_map::clear_patch_info()
{
    for (controller_map& r : maps) {
        if (!(r.sources & SOURCE_PATCH_MASK))
            continue;
        r.sources &= SOURCE_CONTROLLER;
        r.velLow = r.modLow = r.atLow = 0.0f;
        r.velHigh = r.modHigh = r.atHigh = 127.0f;
        r.velCurve = r.modCurve = r.atCurve = 0;
        r.velInvert = r.modInvert = r.atInvert = 0;
    }
}

// The counterpart for the controller source. A record left without sources stays in the list but
// can't match in get_next_id, and a later load finds it by parameter and fills it again.
void midi_map::clear_controller_info()
{
    for (controller_map& r : maps) {
        if (!(r.sources & SOURCE_CONTROLLER))
            continue;
        r.sources &= SOURCE_PATCH_MASK;
        r.controller = 0;
    }
}

// Reads from the file's current position to its end and leaves closing it to the caller.
bool midi_map::load_controller_map_from_file(std::FILE* file)
{
    if (!file)
        return false;
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    // fread returns 0 both at the end and on an error. Without this test a text cut short by a
    // read error could parse well and replace the map.
    if (std::ferror(file))
        return false;
    return load_controller_map_from_text(text);
}

bool midi_map::load_controller_map_from_text(std::string_view text)
{
    // Check every line before touching the map, so a bad file changes nothing.
    std::vector<map_line> lines;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        // A CR LF pair ends two pieces, the second of them empty, and that one parses as blank.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        ++lineNumber;
        std::string line(text.substr(start, end - start));
        start = end + 1;
        // parse_map_line works on a C string and would stop at a NUL, so whatever followed it
        // would be dropped unnoticed.
        if (line.find('\0') != std::string::npos) {
            std::printf("controller map: line %d holds a NUL byte; map not loaded\n", lineNumber);
            return false;
        }
        map_line parsed;
        switch (parse_map_line(line, parsed)) {
        case line_result::parsed:
            lines.push_back(parsed);
            break;
        case line_result::malformed:
            std::printf("controller map: line %d is malformed or out of range; map not loaded\n",
                        lineNumber);
            return false;
        case line_result::blank:
        case line_result::skipped:
            break;
        }
    }

    // Clearing comes first so that parameters the text doesn't mention lose their controller. A
    // text without any mapping is valid too: it leaves no record with the controller source.
    clear_controller_info();
    for (const map_line& l : lines) {
        // A map is written with whatever velocity, mod-wheel and pressure
        // sources the patch of the day gave its records. Those belong to that
        // patch: turned on here they would play the current one through full
        // ranges it never had. Only the controller source is the file's.
        const int sources = l.sources & SOURCE_CONTROLLER;
        // When two lines name the same parameter, the second finds the first one's record here and
        // its channel, controller, range, curve and inversion win.
        if (controller_map* r = find_controller_map(l.parameterId)) {
            r->channel = l.channel, r->controller = l.controller;
            r->sources |= sources;
            r->ctlLow = l.low, r->ctlHigh = l.high, r->ctlCurve = l.curve, r->ctlInvert = l.invert;
        } else {
            controller_map added;
            added.channel = l.channel, added.controller = l.controller;
            added.parameterId = l.parameterId, added.sources = sources;
            added.ctlLow = l.low, added.ctlHigh = l.high;
            added.ctlCurve = l.curve, added.ctlInvert = l.invert;
            maps.push_back(added);
        }
    }
    return true;
}

// Writes a kind-4 line per record, including records whose controller source is off. All source
// bits go out, though the loader keeps only the controller one.
std::string midi_map::controller_map_text() const
{
    std::string text;
    for (const controller_map& r : maps) {
        text += "4: ";
        ukt_text::append_int(text, r.channel);
        text += ", ";
        ukt_text::append_int(text, r.controller);
        text += ", ";
        ukt_text::append_int(text, r.parameterId);
        text += ", ";
        ukt_text::append_int(text, r.sources);
        text += ", ";
        ukt_text::append_fixed(text, r.ctlLow, 6);
        text += ", ";
        ukt_text::append_fixed(text, r.ctlHigh, 6);
        text += ", ";
        ukt_text::append_int(text, r.ctlCurve);
        text += ", ";
        ukt_text::append_int(text, r.ctlInvert);
        text += '\n';
    }
    return text;
}

// Index of the first record whose line the loader would refuse, or -1 when all can be written.
int midi_map::first_unwritable_record() const
{
    for (std::size_t i = 0; i < maps.size(); ++i)
        if (!line_is_valid(line_of(maps[i])))
            return int(i);
    return -1;
}

bool midi_map::write_controller_map_to_file(std::FILE* file, int* refusedRecord) const
{
    // Set before anything can fail, so after a false result -1 means a null file or a failed
    // write, and an index of 0 or more names the refused record.
    if (refusedRecord)
        *refusedRecord = -1;
    if (!file)
        return false;
    // A line the reader refuses would make the whole file unreadable, and
    // leaving the record out would lose part of the map: nothing is written.
    if (int bad = first_unwritable_record(); bad >= 0) {
        std::printf("controller map: record %d (parameter %d, channel %d, controller %d) is out of "
                    "range; map not written\n",
                    bad, maps[std::size_t(bad)].parameterId, maps[std::size_t(bad)].channel,
                    maps[std::size_t(bad)].controller);
        if (refusedRecord)
            *refusedRecord = bad;
        return false;
    }
    std::string text = controller_map_text();
    // The flush brings out errors that buffering would otherwise hide until the file is closed. An
    // empty map writes 0 of 0 bytes and succeeds if the flush does.
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}
