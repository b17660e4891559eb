#include "DSP/controller_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct next_result {
    int id;
    float low, high;
    int curve, invert;
};

next_result next(const midi_map& map, int& it, int source, int controller, int channel)
{
    next_result r{};
    r.id = map.get_next_id(it, source, controller, channel, r.low, r.high, r.curve, r.invert);
    return r;
}

// map_controller with every source's values set to one recognisable pattern.
void map_all(midi_map& map, int keep, int controller, int channel, int id, int sources, float base,
             int curve, int invert)
{
    map.map_controller(keep, controller, channel, id, sources, base, base + 1, base + 2, base + 3,
                       base + 4, base + 5, base + 6, base + 7, curve, curve, curve, curve, invert,
                       invert, invert, invert);
}

TEST(ControllerMap, BuiltInRecordsAnswerControllerWalks)
{
    midi_map map;
    ASSERT_EQ(map.maps.size(), 12u);
    int it = 0;
    next_result r = next(map, it, SOURCE_CONTROLLER, 74, 0);
    EXPECT_EQ(r.id, 23);
    EXPECT_EQ(r.low, 0.0f);
    EXPECT_EQ(r.high, 127.0f);
    EXPECT_EQ(next(map, it, SOURCE_CONTROLLER, 74, 0).id, 0);

    it = 0;
    EXPECT_EQ(next(map, it, SOURCE_CONTROLLER, 74, 1).id, 0);

    it = 0;
    r = next(map, it, SOURCE_CONTROLLER, PITCH_WHEEL_CONTROLLER, 0);
    EXPECT_EQ(r.id, 71);
    EXPECT_EQ(r.low, 53.0f);
    EXPECT_EQ(r.high, 74.0f);

    it = 0;
    EXPECT_EQ(next(map, it, SOURCE_VELOCITY, 0, 0).id, 0) << "no built-in velocity source";
}

TEST(ControllerMap, PatchSourcesMatchWhateverChannelAndController)
{
    midi_map map;
    map_all(map, 1, 0, 0, 40, SOURCE_VELOCITY, 10, 1, 1);
    map_all(map, 1, 0, 0, 41, SOURCE_VELOCITY | SOURCE_AFTERTOUCH, 20, 2, 0);
    int it = 0;
    next_result r = next(map, it, SOURCE_VELOCITY, 99, 9);
    EXPECT_EQ(r.id, 40);
    EXPECT_EQ(r.low, 12.0f);
    EXPECT_EQ(r.high, 13.0f);
    EXPECT_EQ(r.curve, 1);
    EXPECT_EQ(r.invert, 1);
    EXPECT_EQ(next(map, it, SOURCE_VELOCITY, 0, 0).id, 41);
    EXPECT_EQ(next(map, it, SOURCE_VELOCITY, 0, 0).id, 0);
    it = 0;
    r = next(map, it, SOURCE_AFTERTOUCH, 0, 0);
    EXPECT_EQ(r.id, 41);
    EXPECT_EQ(r.low, 26.0f);
}

TEST(ControllerMap, MergeKeepsOrReplacesSourcesByMask)
{
    midi_map map;
    // Keep mask 1 with sources 2 on a controller record: controller source stays.
    map_all(map, 1, 5, 3, 23, SOURCE_VELOCITY, 10, 1, 1);
    const controller_map* r = map.find_controller_map(23);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sources, 3);
    EXPECT_EQ(r->controller, 74);
    EXPECT_EQ(r->channel, 0);
    EXPECT_EQ(r->ctlLow, 0.0f);
    EXPECT_EQ(r->ctlHigh, 127.0f);
    EXPECT_EQ(r->velLow, 12.0f);
    EXPECT_EQ(r->velCurve, 1);

    // Keep mask 0 with the controller only: the record gets exactly that source,
    // while the velocity fields stay as they were.
    map_all(map, 0, 9, 2, 23, SOURCE_CONTROLLER, 30, 2, 0);
    EXPECT_EQ(r->sources, SOURCE_CONTROLLER);
    EXPECT_EQ(r->controller, 9);
    EXPECT_EQ(r->channel, 2);
    EXPECT_EQ(r->ctlLow, 30.0f);
    EXPECT_EQ(r->ctlCurve, 2);
    EXPECT_EQ(r->velLow, 12.0f);

    // A new id is appended with every value passed, whatever the sources.
    map_all(map, 1, 7, 1, 50, SOURCE_MOD_WHEEL, 40, 0, 1);
    ASSERT_EQ(map.maps.size(), 13u);
    EXPECT_EQ(map.maps.back().controller, 7);
    EXPECT_EQ(map.maps.back().ctlLow, 40.0f);
    EXPECT_EQ(map.maps.back().modHigh, 45.0f);
}

TEST(ControllerMap, ClearingDropsOnlyOneKindOfSource)
{
    midi_map map;
    map_all(map, 1, 0, 0, 23, SOURCE_VELOCITY | SOURCE_MOD_WHEEL, 10, 1, 1);
    map.clear_patch_info();
    const controller_map* r = map.find_controller_map(23);
    EXPECT_EQ(r->sources, SOURCE_CONTROLLER);
    EXPECT_EQ(r->velLow, 0.0f);
    EXPECT_EQ(r->velHigh, 127.0f);
    EXPECT_EQ(r->modCurve, 0);
    EXPECT_EQ(r->controller, 74);

    map_all(map, 1, 0, 0, 23, SOURCE_AFTERTOUCH, 10, 1, 1);
    map.clear_controller_info();
    EXPECT_EQ(r->sources, SOURCE_AFTERTOUCH);
    EXPECT_EQ(r->controller, 0);
    EXPECT_EQ(r->atLow, 16.0f);
    EXPECT_EQ(map.maps.size(), 12u) << "records are never removed";
}

TEST(ControllerMap, FreshMapWritesTwelveKindFourLines)
{
    midi_map map;
    std::string text = map.controller_map_text();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "4: 0, 82, 33, 1, 0.000000, 127.000000, 0, 0\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_NE(text.find("4: 0, 128, 71, 1, 53.000000, 74.000000, 0, 0\n"), std::string::npos);
}

TEST(ControllerMap, FileRoundTripKeepsEveryRecord)
{
    midi_map written;
    map_all(written, 0, 20, 4, 60, SOURCE_CONTROLLER | SOURCE_VELOCITY, 1.5f, 2, 1);
    written.maps[0].ctlLow = 12.25f;

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(written.write_controller_map_to_file(file));
    std::rewind(file);
    midi_map read;
    ASSERT_TRUE(read.load_controller_map_from_file(file));
    std::fclose(file);

    ASSERT_EQ(read.maps.size(), written.maps.size());
    for (std::size_t i = 0; i < read.maps.size(); ++i) {
        SCOPED_TRACE(i);
        const controller_map& a = written.maps[i];
        const controller_map& b = read.maps[i];
        EXPECT_EQ(a.parameterId, b.parameterId);
        EXPECT_EQ(a.channel, b.channel);
        EXPECT_EQ(a.controller, b.controller);
        EXPECT_EQ(a.sources & SOURCE_CONTROLLER, b.sources);
        EXPECT_EQ(a.ctlLow, b.ctlLow);
        EXPECT_EQ(a.ctlHigh, b.ctlHigh);
        EXPECT_EQ(a.ctlCurve, b.ctlCurve);
        EXPECT_EQ(a.ctlInvert, b.ctlInvert);
    }
    // The patch's velocity source stays with the patch.
    midi_map controllersOnly = written;
    controllersOnly.clear_patch_info();
    EXPECT_EQ(read.controller_map_text(), controllersOnly.controller_map_text());
}

// A map saved while one patch drove records by velocity, mod wheel or
// pressure is read while another patch plays: the file gives controllers only,
// and the patch keeps the sources it has (or has not).
TEST(ControllerMap, AMapFileBringsNoPatchSourcesWithIt)
{
    struct Case {
        const char* what;
        int patchSources;  // the current patch's sources on parameter 40 (0: none)
        const char* line;  // the file's line for parameter 40
        int expected;      // sources of the record after the read
    };
    const Case cases[] = {
        {"velocity bit on a record the patch leaves alone", 0, "4: 0, 20, 40, 3, 0.000000, 127.000000, 0, 0\n",
         SOURCE_CONTROLLER},
        {"every patch bit on a record the patch leaves alone", 0, "4: 2, 21, 40, 15, 0.000000, 127.000000, 0, 0\n",
         SOURCE_CONTROLLER},
        {"patch bits only, no controller", 0, "4: 0, 0, 40, 12, 0.000000, 127.000000, 0, 0\n", 0},
        {"kind 3 with a mod-wheel bit", 0, "3: 0, 22, 40, 5, 0, 127, 0, 0\n", SOURCE_CONTROLLER},
        {"the patch's own aftertouch stays, the file's velocity does not", SOURCE_AFTERTOUCH,
         "4: 0, 20, 40, 3, 0.000000, 127.000000, 0, 0\n", SOURCE_CONTROLLER | SOURCE_AFTERTOUCH},
        {"a record new to the map", -1, "4: 0, 23, 90, 11, 0.000000, 127.000000, 0, 0\n", SOURCE_CONTROLLER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        midi_map map;
        if (c.patchSources > 0)
            map_all(map, 1, 0, 0, 40, c.patchSources, 10, 1, 0);
        else if (c.patchSources == 0)
            map_all(map, 1, 0, 0, 40, SOURCE_VELOCITY, 10, 1, 0), map.clear_patch_info();
        ASSERT_TRUE(map.load_controller_map_from_text(c.line));
        const int id = c.patchSources < 0 ? 90 : 40;
        const controller_map* r = map.find_controller_map(id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->sources, c.expected);
        int it = 0;
        EXPECT_EQ(next(map, it, SOURCE_VELOCITY, 0, 0).id, 0) << "velocity drives nothing";
        it = 0;
        EXPECT_EQ(next(map, it, SOURCE_MOD_WHEEL, 0, 0).id, 0) << "the mod wheel drives nothing";
    }
}

TEST(ControllerMap, AMapWithARecordTheReaderWouldRefuseIsNotWrittenAtAll)
{
    std::string text;
    auto written = [&](const midi_map& map, int& refused) {
        std::FILE* file = std::tmpfile();
        bool ok = map.write_controller_map_to_file(file, &refused);
        std::rewind(file);
        text.clear();
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += char(c);
        std::fclose(file);
        return ok;
    };

    // Only the patch sources are out of range: they are not part of the
    // file, so the record is written with the others.
    midi_map map;
    map_all(map, 0, 20, 3, 60, SOURCE_CONTROLLER | SOURCE_VELOCITY, 1.0f, 0, 0);
    map.find_controller_map(60)->velHigh = 500.0f;
    int refused = 99;
    EXPECT_TRUE(written(map, refused));
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);

    // A controller source out of range: nothing is written and the caller
    // learns which record, rather than a file that silently lacks it.
    struct Case {
        const char* what;
        void (*spoil)(controller_map&);
    };
    for (Case c : {Case{"channel", [](controller_map& r) { r.channel = 16; }},
                   Case{"controller", [](controller_map& r) { r.controller = 129; }},
                   Case{"range", [](controller_map& r) { r.ctlHigh = 128.0f; }},
                   Case{"curve", [](controller_map& r) { r.ctlCurve = 3; }},
                   Case{"parameter", [](controller_map& r) { r.parameterId = 0; }}}) {
        SCOPED_TRACE(c.what);
        midi_map bad = map;
        c.spoil(bad.maps[12]);
        EXPECT_EQ(bad.first_unwritable_record(), 12);
        EXPECT_FALSE(written(bad, refused));
        EXPECT_EQ(refused, 12);
        EXPECT_EQ(text, "");
        EXPECT_EQ(bad.maps.size(), 13u) << "the map itself keeps the record";
    }
}

TEST(ControllerMap, FileReplacesControllerSourcesOnly)
{
    midi_map map;
    map_all(map, 1, 0, 0, 33, SOURCE_VELOCITY, 10, 1, 0);
    // Kind 1 ignores its sources field; kinds 2 and 3 carry ranges, curves and inverts.
    ASSERT_TRUE(map.load_controller_map_from_text("1: 0, 20, 25, 9\n"
                                                  "2: 3, 21, 90, 1, 10.5, 100\r\n"
                                                  "3: 15, 128, 71, 1, 60, 70, 2, 1\r"
                                                  "\n"
                                                  "7: anything at all\n"));
    const controller_map* resonance = map.find_controller_map(25);
    EXPECT_EQ(resonance->sources, SOURCE_CONTROLLER);
    EXPECT_EQ(resonance->controller, 20);
    EXPECT_EQ(resonance->ctlHigh, 127.0f);

    const controller_map* added = map.find_controller_map(90);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->channel, 3);
    EXPECT_EQ(added->ctlLow, 10.5f);
    EXPECT_EQ(added->velHigh, 127.0f);

    const controller_map* bend = map.find_controller_map(71);
    EXPECT_EQ(bend->channel, 15);
    EXPECT_EQ(bend->ctlCurve, 2);
    EXPECT_EQ(bend->ctlInvert, 1);

    // Records the file does not name lose the controller source, keep patch sources.
    const controller_map* attack = map.find_controller_map(33);
    EXPECT_EQ(attack->sources, SOURCE_VELOCITY);
    EXPECT_EQ(attack->controller, 0);
    int it = 0;
    EXPECT_EQ(next(map, it, SOURCE_CONTROLLER, 71, 0).id, 0) << "built-in resonance mapping gone";
}

TEST(ControllerMap, MalformedFilesAreRefusedAndChangeNothing)
{
    const char* bad_files[] = {
        "4: 0, 20, 25\n",                              // missing fields
        "4: 0, 20, 25, 1, 0, 127, 0, 0 extra\n",       // stray text
        "garbage\n",                                   // no kind
        "4: 16, 20, 25, 1, 0, 127, 0, 0\n",            // channel out of range
        "4: -1, 20, 25, 1, 0, 127, 0, 0\n",            // negative channel
        "4: 0, 129, 25, 1, 0, 127, 0, 0\n",            // controller out of range
        "4: 0, 20, 0, 1, 0, 127, 0, 0\n",              // placeholder id would end every walk
        "4: 0, 20, 99999, 1, 0, 127, 0, 0\n",          // unknown parameter id
        "4: 0, 20, 25, 16, 0, 127, 0, 0\n",            // unknown source bits
        "4: 0, 20, 25, 1, 0, 128, 0, 0\n",             // range beyond MIDI units
        "4: 0, 20, 25, 1, nan, 127, 0, 0\n",           // not a number
        "4: 0, 20, 25, 1, 0, 1e40, 0, 0\n",            // beyond float
        "4: 0, 20, 25, 1, 0, 127, 3, 0\n",             // unknown curve
        "4: 0, 20, 25, 1, 0, 127, 0, 0\n2: 0, 99999999999, 25, 1, 0, 127\n",
        "1: 0, 20, 25, 1\n4\n",                        // kind without colon
        ":\n",
    };
    midi_map reference;
    for (const char* text : bad_files) {
        SCOPED_TRACE(text);
        midi_map map;
        EXPECT_FALSE(map.load_controller_map_from_text(text));
        EXPECT_EQ(map.controller_map_text(), reference.controller_map_text());
    }
    // An invert beyond the int range only means "inverted": it reads clamped.
    midi_map map;
    EXPECT_TRUE(map.load_controller_map_from_text("4: 0, 20, 25, 1, 0, 127, 0, 99999999999999999999"));
    EXPECT_NE(map.find_controller_map(25)->ctlInvert, 0);
}

TEST(ControllerMap, BinaryNoiseNeverHangsOrCrashes)
{
    std::string text;
    unsigned state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>("0123456789:, .-\n\r\0xe"[(state >> 16) % 21]);
    }
    midi_map map;
    map.load_controller_map_from_text(text);  // either outcome is fine; it must return
    EXPECT_TRUE(map.maps.size() >= 12u);
}

}  // namespace
