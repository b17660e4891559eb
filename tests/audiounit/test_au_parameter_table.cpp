// The Audio Unit parameter table, derived from the instrument's, against the
// rows hosts know (names exactly as listed, typos included).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "instrument/au_parameter_table.h"
#include "instrument/parameter_table.h"

namespace {

// Checks the Audio Unit parameter table against a list of expected rows, then the conversion
// between Audio Unit ids and the instrument's own, and the names of jacks and clumps. The expected
// rows come from an included file and are used in two ways: looked up by their id field in the row
// test, and by position in the jack test, so they have to stay in id order without gaps.
struct ExpectedRow {
    int id;
    const char* name;
    const char* unitName;
    uint32_t clump;
    const char* cfName;
    uint32_t unit;
    float minValue, maxValue, defaultValue;
    uint32_t flags;
};

const ExpectedRow kExpected[] = {
#include "tests/audiounit/expected_au_rows.inc"
};

// Makes a null pointer comparable: building a std::string from null is undefined, and this way two
// nulls match while null and a real name differ.
std::string text(const char* s) { return s ? s : "<null>"; }

TEST(AuParameterTable, EveryRowMatches)
{
    // A row added to or dropped from only one side stops the build here.
    static_assert(sizeof kExpected / sizeof kExpected[0] == kAuNumParameters);
    const AuParameterRow* rows = auParameterTable();
    for (const ExpectedRow& e : kExpected) {
        SCOPED_TRACE("id " + std::to_string(e.id));
        const AuParameterRow& r = rows[e.id];
        EXPECT_EQ(std::string(r.name), e.name);
        EXPECT_EQ(text(r.unitName), text(e.unitName));
        EXPECT_EQ(r.clump, e.clump);
        EXPECT_EQ(text(r.cfName), text(e.cfName));
        EXPECT_EQ(r.unit, e.unit);
        EXPECT_FLOAT_EQ(r.minValue, e.minValue);
        EXPECT_FLOAT_EQ(r.maxValue, e.maxValue);
        EXPECT_FLOAT_EQ(r.defaultValue, e.defaultValue);
        EXPECT_EQ(r.flags, e.flags);
    }
    // The table holds one more row after the last parameter, an end marker, so its size must be at
    // least kAuNumParameters + 1.
    const AuParameterRow& end = rows[kAuNumParameters];
    EXPECT_STREQ(end.name, "<noname>");
    EXPECT_EQ(end.minValue, 0.0f);
    EXPECT_EQ(end.maxValue, 0.0f);
    EXPECT_EQ(end.flags, 0u);
}

// Id 76 exists only on the Audio Unit side and maps to -1. Ids below it are equal in both
// numberings and those above are one higher, so 77 is core 76 and 179 is core 178.
TEST(AuParameterTable, IdsShiftByOneFromTheVoicePerChannelRow)
{
    EXPECT_EQ(coreIdFromAuId(75), 75);
    EXPECT_EQ(coreIdFromAuId(76), -1);
    EXPECT_EQ(coreIdFromAuId(77), 76);
    EXPECT_EQ(coreIdFromAuId(179), 178);
    EXPECT_EQ(coreIdFromAuId(180), -1);
    for (int core = 0; core <= kLastCordParameter; ++core)
        EXPECT_EQ(coreIdFromAuId(auIdFromCoreId(core)), core);
    // Jack parameter p is the jack at cable position p - 90 in both numberings.
    EXPECT_EQ(ostypemap[coreIdFromAuId(163)], cablemap[73]);
}

TEST(AuParameterTable, JackValueNamesAndClumps)
{
    const char* const* names = auJackValueNames();
    EXPECT_STREQ(names[0], "No Connection");
    // Value 0 means no cable, so jacks count from 1: position 1 takes its name from the first jack
    // parameter's row.
    for (int k = 1; k < kNumCablePositions; ++k)
        EXPECT_STREQ(names[k], kExpected[kAuFirstJack + k - 1].cfName) << k;
    // Two positions share this name, so a jack can't be identified by its name alone.
    EXPECT_STREQ(names[59], "VCO2 Sine Out Plug");
    EXPECT_STREQ(names[85], "VCO2 Sine Out Plug");
    const char* clumps[] = {"VCO1", "VCO2", "VCO3", "VCF", "ADSR", "AR", "S/H", "RingMod",
                            "Env Foll.", "VCA", "Mixer", "Reverb", "Keyboard LFO", "Keyboard Ctrl", "General"};
    // Clump numbers start at 1 while the array starts at 0. Numbers just outside the range, 0 and
    // 16, must give null.
    for (int c = 1; c <= 15; ++c)
        EXPECT_STREQ(auClumpName(c), clumps[c - 1]);
    EXPECT_EQ(auClumpName(0), nullptr);
    EXPECT_EQ(auClumpName(16), nullptr);
}

}  // namespace
