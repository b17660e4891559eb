/*
 * Pins the static parameter table and the lookups around it to literal values, so an edit that
 * shifts a row, renames a parameter or reassigns a code fails here. Two numberings are checked
 * against each other: parameter ids, which index asParInfo, ostypemap and modemap, and cable
 * positions, which index cablemap. Four-character codes link the two.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "instrument/parameter_table.h"

TEST(ParameterTable, CountsRowsUpToTheTerminator)
{
    EXPECT_EQ(countParameters(asParInfo), 179);
    ParInfoRecord terminator = getParamInfo(179);
    EXPECT_STREQ(terminator.name, "<noname>");
    EXPECT_EQ(terminator.maxValue, 0.0f);
    // The terminator has a maxValue of 0, so a real row with both limits at 0 would look like the
    // end of the table.
    for (int id = 0; id < kNumParameters; ++id)
        EXPECT_FALSE(asParInfo[id].minValue == 0.0f && asParInfo[id].maxValue == 0.0f) << id;
}

TEST(ParameterTable, RowsKeepTheirStoredValues)
{
    struct Row {
        int id;
        const char* name;
        const char* label;
        float min, max, def;
        uint32_t flags;
    };
    // Names and labels are compared character for character, odd spellings included, so correcting
    // one in the table breaks this test.
    const Row rows[] = {
        {0, "Place Holder", "state", 0, 1, 1, 0},
        {5, "VCO1 Coarse Freq", "Volts", 0, 1, 0.2f, 0x20},
        {33, "ADSR Attack Time", "seconds", 0.003f, 100, 0.1f, 0x30},
        {58, "VCO1 Keybaoard Override", "dB", 0, 1, 1, 0},
        {64, "Octave Control", "rpt mode", -2, 2, 0, 0},
        {75, "Master Volume", "db", 0, 1, 1, 0},
        {81, "Voices", "Voices", 0, 8, 1, 0},
        {82, "MIDIInternal Clock Sync", "off/on", 0, 1, 0, 0},
        {83, "MIDI Internal Clock Pulses", "ticks", 1, 100000, 24, 0},
        {90, "Env. Foll Input Plug", "Plug", 0, 89, 0, 0},
        {178, "Multiple 4 Plug", "Plug", 0, 89, 0, 0},
    };
    for (const Row& r : rows) {
        const ParInfoRecord& p = asParInfo[r.id];
        EXPECT_STREQ(p.name, r.name) << r.id;
        EXPECT_STREQ(p.unitLabel, r.label) << r.id;
        EXPECT_EQ(p.minValue, r.min) << r.id;
        EXPECT_EQ(p.maxValue, r.max) << r.id;
        EXPECT_EQ(p.defaultValue, r.def) << r.id;
        EXPECT_EQ(p.flags, r.flags) << r.id;
    }
    EXPECT_STREQ(asParInfo[38].unitLabel, "");
    EXPECT_STREQ(asParInfo[78].name2, "Engelope Trigger");
    EXPECT_STREQ(asParInfo[169].name2, "Triangle LFO Out  Plug");
    EXPECT_STREQ(asParInfo[26].name2, "VCF Ringmod Level");
    EXPECT_STREQ(asParInfo[27].name2, asParInfo[27].name);
}

TEST(ParameterTable, CodeLookups)
{
    EXPECT_EQ(findPluginIndexFromOSType(fourcc("vfkb")), 72);
    EXPECT_EQ(findPluginIndexFromOSType(fourcc("mvol")), 75);
    EXPECT_EQ(findPluginIndexFromOSType(fourcc("plg1")), 90);
    EXPECT_EQ(findPluginIndexFromOSType(fourcc("mlt4")), 178);
    EXPECT_EQ(findPluginIndexFromOSType(fourcc("Key ")), 0);
    EXPECT_EQ(findPluginIndexFromOSType(0), 1);  // Master Bypass: the only row without a code
    // An unknown code gives -1 because 0 is a valid result in both lookups: the row of "Key "
    // here, the position of "noco" below.
    EXPECT_EQ(findPluginIndexFromOSType(fourcc("zzzz")), -1);

    EXPECT_EQ(findCableIndexFromOSType(fourcc("noco")), 0);
    // The same code gives 90 as a parameter and 1 as a cable position.
    EXPECT_EQ(findCableIndexFromOSType(fourcc("plg1")), 1);
    EXPECT_EQ(findCableIndexFromOSType(fourcc("pl76")), 76);
    EXPECT_EQ(findCableIndexFromOSType(fourcc("kbcv")), 77);
    EXPECT_EQ(findCableIndexFromOSType(fourcc("mlt4")), 89);
    EXPECT_EQ(findCableIndexFromOSType(fourcc("vfkb")), -1);
}

TEST(ParameterTable, CordParametersNameTheirOwnJack)
{
    // The round trip also requires distinct codes: a duplicate would return one position for two
    // values of v.
    for (int v = 0; v < kNumCablePositions; ++v)
        EXPECT_EQ(findCableIndexFromOSType(cablemap[v]), v);
    for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id) {
        // Cord ids run 89 above their positions: 90 - 89 = 1 and 178 - 89 = 89. Position 0 has no
        // cord parameter.
        EXPECT_EQ(ostypemap[id], cablemap[id - 89]) << id;
        EXPECT_EQ(modemap[id], kStoreCord) << id;
        EXPECT_STREQ(asParInfo[id].unitLabel, "Plug");
    }
    // Integer items: the switches, the voice count and the sync settings.
    for (int id : {38, 58, 59, 60, 61, 62, 69, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85})
        EXPECT_EQ(modemap[id], kStoreInteger) << id;
    EXPECT_EQ(modemap[63], kStoreReal);
    EXPECT_EQ(ostypemap[1], 0u);
    // Code 0 also stands one past the last row, yet looking it up must give row 1.
    EXPECT_EQ(ostypemap[179], 0u);
}
