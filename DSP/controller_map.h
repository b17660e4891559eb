#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Source flags of a controller_map record.
enum controller_source : std::int32_t {
    SOURCE_CONTROLLER = 1,
    SOURCE_VELOCITY = 2,
    SOURCE_MOD_WHEEL = 4,
    SOURCE_AFTERTOUCH = 8,
    SOURCE_PATCH_MASK = SOURCE_VELOCITY | SOURCE_MOD_WHEEL | SOURCE_AFTERTOUCH,
    SOURCE_ALL = SOURCE_CONTROLLER | SOURCE_PATCH_MASK,
};

constexpr std::int32_t PITCH_WHEEL_CONTROLLER = 128;

// Highest parameter id of either plug-in build (the Audio Unit table has one
// row more than the VST table). Id 0 is the table's placeholder row.
constexpr std::int32_t MAX_MAPPED_PARAMETER_ID = 179;

// How one parameter follows MIDI. The controller source is global (map files);
// velocity, mod wheel and aftertouch belong to the patch. Every field is
// 32 bits wide and the order is fixed: editors address records in place.
struct controller_map {
    std::int32_t channel = 0;     // 0..15, controller source only
    std::int32_t controller = 0;  // 0..127, 128 = pitch wheel
    std::int32_t parameterId = 0;
    std::int32_t sources = 0;     // controller_source bits
    float ctlLow = 0.0f, ctlHigh = 127.0f;
    float velLow = 0.0f, velHigh = 127.0f;
    float modLow = 0.0f, modHigh = 127.0f;
    float atLow = 0.0f, atHigh = 127.0f;
    std::int32_t ctlCurve = 0, velCurve = 0, modCurve = 0, atCurve = 0;  // 0 lin, 1 exp, 2 log
    std::int32_t ctlInvert = 0, velInvert = 0, modInvert = 0, atInvert = 0;
};

// True when every field lies in the range the MIDI handlers can use safely:
// a known parameter id, channel 0..15, controller 0..128, source bits only,
// finite ranges within 0..127 and curves 0..2.
bool controller_map_is_valid(const controller_map& record);

// The ordered list of MIDI mappings, one record per parameter id.
class midi_map {
public:
    midi_map();  // the twelve built-in records

    int find_controller_map_index(int parameterId) const;
    controller_map* find_controller_map(int parameterId);
    const controller_map* find_controller_map(int parameterId) const;

    // Walks the records from `iterator` for one source (1 controller, 2
    // velocity, 4 mod wheel, 8 aftertouch); source 1 also matches controller
    // and channel. Returns the parameter id (0 when none is left) and that
    // source's range, curve and invert; the iterator moves past the match.
    int get_next_id(int& iterator, int source, int controller, int channel, float& low,
                    float& high, int& curve, int& invert) const;

    // Adds the record of `parameterId`, or merges into it: sources become
    // (old AND keepMask) OR sources, and only the sources named in `sources`
    // take the values passed.
    void map_controller(int keepMask, int controller, int channel, int parameterId, int sources,
                        float ctlLow, float ctlHigh, float velLow, float velHigh, float modLow,
                        float modHigh, float atLow, float atHigh, int ctlCurve, int velCurve,
                        int modCurve, int atCurve, int ctlInvert, int velInvert, int modInvert,
                        int atInvert);

    void clear_patch_info();       // drop velocity, mod-wheel and aftertouch sources
    void clear_controller_info();  // drop every controller source

    // Reads a ".mmap" file. The whole file is checked first: a line with a
    // missing field, stray text or a value out of range refuses the file,
    // returns false and leaves the map as it was. Lines of an unknown kind
    // are skipped.
    bool load_controller_map_from_file(std::FILE* file);
    bool load_controller_map_from_text(std::string_view text);

    // Writes every record as a kind-4 line. A record whose controller-source
    // fields the reader would refuse makes it write nothing and return false,
    // with that record's index in `refusedRecord` (-1 otherwise) and a
    // diagnostic line; false also when the stream failed.
    bool write_controller_map_to_file(std::FILE* file, int* refusedRecord = nullptr) const;
    // Index of the first record that cannot be written so, or -1.
    int first_unwritable_record() const;
    // The kind-4 lines of every record, whether the reader would take them or not.
    std::string controller_map_text() const;

    std::vector<controller_map> maps;
};
