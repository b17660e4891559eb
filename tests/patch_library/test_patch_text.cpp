/*
 * Checks how a patch turns into text and back: which records the reader accepts, what it puts in
 * place of missing or malformed ones, and the exact bytes the writer produces. Tests on text in
 * memory go through patchFromText or readPatch and compare fields, the text written again, or the
 * one-line summary made by describe. Tests on files make a folder of their own under /tmp, build
 * patches that read from it and remove it at the end. The last two tests call the scanning and
 * line-splitting helpers directly. No test depends on another having run before it.
 */
#include "library_test_support.h"

#include "patch_library/text_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace library_test;

namespace {

// Packs four characters into one number with the first character highest, so code("mvol") is
// 0x6D766F6C. The parameter is a reference to an array of five, so a literal that is not four
// characters long plus its NUL does not compile; short codes must be written as hex with zero
// bytes.
constexpr std::uint32_t code(const char (&s)[5])
{
    // The cast to uint8_t comes first because char may be signed: a byte above 127 would otherwise
    // widen with its sign and set the bits of the other characters.
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Uses the constructor that takes a text and its length, where a name passed in beats the one in
// record 4. Tests that compare a whole written text must therefore pass the name they expect to
// see in it.
QYXUKTMk7Patch patchFromText(const std::string& text, std::string name = "given")
{
    return QYXUKTMk7Patch("0", name, "/nonexistent", '/', text.data(), text.size());
}

// Replaces every occurrence of from, which must not be empty: an empty string is found at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text. Turning "\n" into "\r\n" would otherwise find
    // the LF it has just put in, again and again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What the reader made of a text, compactly.
std::string describe(const QYXUKTMk7Patch& patch)
{
    std::string out;
    // Holds one numeric piece at a time. The names and notes can be of any length, so they are
    // appended to the string directly and never pass through this buffer.
    char buffer[160];
    for (const item_setting& item : patch.items) {
        // A tag fills its four bytes without a NUL, hence %.4s; an empty cable prints as nothing,
        // which leaves the blank before the bar in "1 vo1c 0 0.25 |". Seventeen digits are enough
        // to tell any two doubles apart.
        std::snprintf(buffer, sizeof buffer, "%d %.4s %lld %.17g %.4s|", item.type, item.tag,
                      static_cast<long long>(item.intValue), item.realValue, item.cable);
        out += buffer;
    }
    for (const controller_map& c : patch.controllers) {
        // The values stand in the order of a record 14, so an expected string can be checked
        // against its input from left to right.
        std::snprintf(buffer, sizeof buffer, "c %d %d %d %d %g %g %g %g %g %g %d %d %d %d %d %d|", c.channel,
                      c.controller, c.parameterId, c.sources, c.velLow, c.velHigh, c.modLow, c.modHigh, c.atLow,
                      c.atHigh, c.velCurve, c.velInvert, c.modCurve, c.modInvert, c.atCurve, c.atInvert);
        out += buffer;
    }
    // The h piece gives clock sync and pulses, LFO sync and pulses, lock, notes shown, program and
    // the two beat offsets. With no such records in the text it reads "h 0 24 0 24 0 0 -1 0 0".
    std::snprintf(buffer, sizeof buffer, "h %d %d %d %d %d %d %d %g %g|", patch.clockSync, patch.clockPulses,
                  patch.lfoSync, patch.lfoPulses, patch.locked, patch.showNotes, patch.midiProgram,
                  patch.clockBeatOffset, patch.lfoBeatOffset);
    out += buffer;
    out += "[" + patch.patchName + "][" + patch.patchAuthor + "][" + patch.patchDate + "][" + patch.patchNotes + "]";
    return out;
}

TEST(PatchText, GoldenTextRoundTripsByteForByte)
{
    std::string golden = fixture("golden_patch.qyx");
    ASSERT_FALSE(golden.empty());
    QYXUKTMk7Patch patch = patchFromText(golden, "Warm Bass");
    // Compared before any field is looked at: the fixture is in the writer's own form, so reading
    // and writing it must not change a single byte, number formats and record order included.
    EXPECT_EQ(patch.createPatchText(), golden);

    // What the reader made of it.
    ASSERT_EQ(patch.items.size(), 8u);
    EXPECT_EQ(patch.items[0].tagCode(), code("Key ")) << "a code ending in a blank reads whole";
    EXPECT_EQ(patch.items[2].intValue, 9);
    EXPECT_EQ(patch.findItem(code("mvol"))->realValue, 0.75);
    EXPECT_EQ(patch.findItem(code("vo1c"))->realValue, 0.2);
    EXPECT_EQ(patch.findItem(code("plg1"))->type, ITEM_CORD);
    EXPECT_EQ(patch.findItem(code("plg1"))->cableCode(), code("v1sa"));
    EXPECT_EQ(patch.findItem(code("plg2"))->type, ITEM_CORD_UNPLUGGED);
    // An unplugged cord keeps its tag but has no source, and a cable code of 0 stands for that.
    EXPECT_EQ(patch.findItem(code("plg2"))->cableCode(), 0u);
    ASSERT_EQ(patch.controllers.size(), 2u);
    EXPECT_EQ(patch.controllers[0].parameterId, 23);
    EXPECT_EQ(patch.controllers[0].velHigh, 120.0f);
    EXPECT_EQ(patch.controllers[0].velCurve, 1);
    EXPECT_EQ(patch.controllers[1].modHigh, 64.5f);
    EXPECT_EQ(patch.controllers[1].modInvert, 1);
    EXPECT_EQ(patch.clockSync, 1);
    EXPECT_EQ(patch.clockPulses, 48);
    EXPECT_EQ(patch.showNotes, 1);
    EXPECT_EQ(patch.midiProgram, 5);
    EXPECT_EQ(patch.clockBeatOffset, 0.25f);
    EXPECT_EQ(patchFromText(golden, "given").patchName, "given") << "the name given wins over record 4";
    EXPECT_EQ(patch.patchAuthor, "A. Player");
    // Breaks inside the notes are CR in memory although the file has LF, so code that compares
    // notes with file text has to convert one of them.
    EXPECT_EQ(patch.patchNotes, "First line of the notes.\rSecond line, after a break.");
}

TEST(PatchText, LineEndVariantsReadTheSamePatch)
{
    std::string lf = fixture("golden_patch.qyx");
    QYXUKTMk7Patch reference = patchFromText(lf, "n");
    // The text written from the LF version serves as reference, not the fixture itself, because
    // the patch is named "n" here and record 4 differs.
    std::string expected = reference.createPatchText();

    QYXUKTMk7Patch cr = patchFromText(replaceAll(lf, "\n", "\r"), "n");
    EXPECT_EQ(cr.createPatchText(), expected);

    // CRLF: everything reads the same, except that each break inside the
    // notes becomes two CRs.
    QYXUKTMk7Patch crlf = patchFromText(replaceAll(lf, "\n", "\r\n"), "n");
    EXPECT_EQ(crlf.patchNotes, "First line of the notes.\r\rSecond line, after a break.");
    // With the one known difference put right, comparing the whole text shows that nothing else
    // changed.
    crlf.patchNotes = reference.patchNotes;
    EXPECT_EQ(crlf.createPatchText(), expected);
}

TEST(PatchText, MissingRecordsGiveDefaultsAndMasterVolume)
{
    QYXUKTMk7Patch patch("0", "p", "/nonexistent", '/', "", "", "");
    // Set to 1 before reading, since 0 could not show whether the reader kept the value or reset
    // it.
    patch.locked = 1;
    patch.showNotes = 1;
    patch.readPatch("0 : shgt = 1  //\n");
    EXPECT_EQ(patch.clockPulses, 24);
    EXPECT_EQ(patch.lfoPulses, 24);
    EXPECT_EQ(patch.midiProgram, -1);
    EXPECT_EQ(patch.clockBeatOffset, 0.0f);
    EXPECT_EQ(patch.locked, 1) << "missing records 11 and 12 keep their values";
    EXPECT_EQ(patch.showNotes, 1);
    // One item came from the text. The second is the master volume, which the reader appends at
    // full level when the text has none.
    ASSERT_EQ(patch.items.size(), 2u);
    EXPECT_EQ(patch.items[1].tagCode(), code("mvol"));
    EXPECT_EQ(patch.items[1].type, ITEM_REAL);
    EXPECT_EQ(patch.items[1].realValue, 1.0);

    // Reading again into the same patch starts the item list afresh: shgt from the first read is
    // gone and only the added master volume is left.
    patch.readPatch("");
    ASSERT_EQ(patch.items.size(), 1u);
    EXPECT_EQ(patch.items[0].tagCode(), code("mvol"));
}

TEST(PatchText, WriterOrderAndRecordRules)
{
    QYXUKTMk7Patch patch("0", "Name", "/nonexistent", '/', "me", "today", "a\nb\rc");
    patch.updateItemSetting(ITEM_REAL, code("vo1c"), 0, 0.5, 0);
    patch.updateItemSetting(ITEM_INTEGER, code("shgt"), 12, 0, 0);
    patch.updateItemSetting(ITEM_REAL, code("vo1c"), 0, 0.25, 0);  // keeps its position
    // The arguments are not in the order of the text. Controller comes before channel, and the
    // four curves (2, 1, 0, 2) come before the four inverts (1, 0, 1, 0), while the record has
    // channel first and pairs each curve with its invert: 1, 0, 0, 1, 2, 0. The controller's own
    // range 9 to 99, its curve 2 and its invert 1 are dropped, and the sources value 3 is written
    // as 2.
    patch.addController(5, 2, 40, 3, 9, 99, 1, 2, 3, 4, 5, 6, 2, 1, 0, 2, 1, 0, 1, 0);
    EXPECT_TRUE(patch.dirty);
    ASSERT_EQ(patch.controllers.size(), 1u);
    EXPECT_EQ(patch.controllers[0].controller, 5);
    EXPECT_EQ(patch.controllers[0].channel, 2);
    EXPECT_EQ(patch.controllers[0].ctlLow, 0.0f) << "controller source never carried";
    EXPECT_EQ(patch.controllers[0].ctlHigh, 127.0f);
    EXPECT_EQ(patch.controllers[0].ctlCurve, 0);

    std::string text = patch.createPatchText();
    // Items keep the order in which they were first set, whatever their type. The notes must come
    // last, because the reader takes everything after record 7 as part of them.
    EXPECT_EQ(text,
              "1 : vo1c = 0.2500000000000000000000000000000000000000\n"
              "0 : shgt = 12  //\n"
              "14 : 2, 5, 40, 2, 1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000, 1, 0, 0, 1, 2, 0\n"
              "10 : 0, 24, 0, 24\n11 : 0\n12 : 0\n15 : -1\n16 : 0.000000, 0.000000\n"
              "4 : PatchName = Name\n5 : PatchAuthor = me\n6 : PatchDate = today\n"
              "7 : PatchNotes = a\nb\nc\n");
    // Making the text changes the patch: the LF that the constructor was given has become a CR
    // here.
    EXPECT_EQ(patch.patchNotes, "a\rb\rc") << "notes are CR-separated in memory after writing";

    QYXUKTMk7Patch back = patchFromText(text);
    EXPECT_EQ(back.findItem(code("shgt"))->intValue, 12) << "integers above 9 survive";
    EXPECT_EQ(back.controllers[0].sources, 2);

    // Flags read as stored, bit 0 included; written without it.
    QYXUKTMk7Patch flags = patchFromText(
        "14 : 0, 1, 40, 3, 0, 127, 0, 127, 0, 127, 0, 0, 0, 0, 0, 0\n17 : 1.000000\n");
    ASSERT_EQ(flags.controllers.size(), 1u);
    EXPECT_EQ(flags.controllers[0].sources, 3);
    EXPECT_NE(flags.createPatchText().find("14 : 0, 1, 40, 2, "), std::string::npos);
    EXPECT_EQ(flags.createPatchText().find("17 :"), std::string::npos) << "no record 17 here";
    EXPECT_EQ(flags.voicePerChannel, 0.0f);
}

// Record 4 ends at its line end, so a break kept inside a name would make the rest of the name a
// record of its own: "11 : 1" would lock the patch and "15 : 3" would set its program. The writer
// puts a blank in place of each break.
TEST(PatchText, NamesWithLineBreaksCannotInjectRecords)
{
    QYXUKTMk7Patch patch("0", "Evil\n11 : 1\r15 : 3", "/nonexistent", '/', "a\rb", "c\nd", "");
    std::string text = patch.createPatchText();
    QYXUKTMk7Patch back = patchFromText(text, "x");
    EXPECT_EQ(back.locked, 0);
    EXPECT_EQ(back.midiProgram, -1);
    EXPECT_EQ(back.patchAuthor, "a b");
    EXPECT_EQ(back.patchDate, "c d");
    // One line each for records 10, 11, 12, 15, 16, 4, 5, 6 and 7. A tenth would mean that a break
    // from a name got through.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

TEST(PatchText, ReaderNeverWritesItsInputAndHasNoLineLimit)
{
    std::string longNotes(30000, 'n');
    std::string longName(20000, 'x');
    QYXUKTMk7Patch big("0", longName, "/nonexistent", '/', "", "", longNotes);
    for (int i = 0; i < 3000; ++i) {
        // Counts through the three leading letters, from "Aaaz" for 0 to "Eljz" for 2999. The tags
        // must all differ, because setting a tag a second time overwrites its item instead of
        // adding one, and none may be mvol, so that the reader still has to add it.
        const char tag[5] = {char('A' + i / 676 % 26), char('a' + i / 26 % 26), char('a' + i % 26), 'z', 0};
        // 1e300 is written out with all its 301 digits before the point, which is what makes the
        // text so large.
        big.updateItemSetting(ITEM_REAL, code(tag), 0, 1e300, 0);
    }
    std::string text = big.createPatchText();
    EXPECT_GT(text.size(), 100000u) << "no 50,000-byte limit";

    const std::string original = text;
    // The length stops five bytes short, inside the long notes at the end, so no item is lost by
    // the cut.
    QYXUKTMk7Patch back("0", "n", "/nonexistent", '/', text.data(), text.size() - 5);
    EXPECT_EQ(text, original) << "the caller's buffer is left as it was";
    ASSERT_EQ(back.items.size(), 3001u) << "every item and the master volume";
    EXPECT_EQ(back.items[2999].realValue, 1e300);

    // Reading only up to the given length: a buffer without a NUL after it.
    std::vector<char> exact(original.begin(), original.begin() + 20);
    // Twenty bytes reach into the digits of the first item's value. That item still counts, and
    // the added master volume makes two.
    QYXUKTMk7Patch prefix("0", "n", "/nonexistent", '/', exact.data(), exact.size());
    EXPECT_EQ(prefix.items.size(), 2u);

    char small[100];
    // A buffer that is too small gets an empty string and a result of 0, not the start of the
    // text, so a caller cannot take a cut patch for a whole one.
    EXPECT_EQ(big.createPatchText(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

TEST(PatchText, MalformedLinesAreSkippedSafely)
{
    // Each line has one defect, and the valid records stand between and after them: a bad line
    // must cost only itself and not end the reading.
    QYXUKTMk7Patch patch = patchFromText(
        "garbage line\n"
        "\n"
        "   \n"
        "0 :\n"                     // no tag: an all-zero code would address a real parameter
        "0 : shgt\n"                // no value: reads as 0
        "1 : vo1c = nan\n"          // not a finite number: reads as 0
        "1 : vo2c = 1e999\n"
        "2 : plg1 = ab\n"           // short jack id
        "14 : 0, 0, 0, 2\n"         // placeholder id would end every controller walk
        "14 : 0, 0, 50, 2, 0, 500, 0, 127, 0, 127, 0, 0, 0, 0, 0, 0\n"  // range beyond MIDI units
        "14 : 99, 0, 50, 2, 0, 127, 0, 127, 0, 127, 0, 0, 0, 0, 0, 0\n"  // channel
        "8 : 1, 7, 50, 2, 0, 100, 0, 127, 0, 127\n"                      // older record, valid
        "10 : 1, 0, 1, -5\n"        // pulses the instrument would divide by
        "99999999999999 : x\n"
        "-3 : y\n"
        "13 : z\n");
    // shgt, vo1c, vo2c and plg1, then the added master volume. An item with a usable tag stays
    // even if its value is unreadable; only the one without a tag is dropped.
    ASSERT_EQ(patch.items.size(), 5u);
    EXPECT_EQ(patch.items[0].tagCode(), code("shgt"));
    EXPECT_EQ(patch.items[0].intValue, 0);
    EXPECT_EQ(patch.items[1].realValue, 0.0);
    EXPECT_EQ(patch.items[2].realValue, 0.0);
    // The two missing characters are zero bytes, not blanks: 0x61, 0x62, 0, 0.
    EXPECT_EQ(patch.items[3].cableCode(), 0x61620000u);
    EXPECT_EQ(patch.items[4].tagCode(), code("mvol"));
    // All three records 14 are refused whole; the older record 8 is the one left. Values out of
    // range are not clamped, they cost the entire controller.
    ASSERT_EQ(patch.controllers.size(), 1u);
    EXPECT_EQ(patch.controllers[0].controller, 7);
    EXPECT_EQ(patch.controllers[0].velHigh, 100.0f);
    // The record is taken field by field: both sync flags hold, while 0 and -5 are replaced by the
    // default of 24 pulses.
    EXPECT_EQ(patch.clockSync, 1);
    EXPECT_EQ(patch.clockPulses, 24);
    EXPECT_EQ(patch.lfoSync, 1);
    EXPECT_EQ(patch.lfoPulses, 24);
}

TEST(PatchText, ShortAndBlankPaddedCodesReadBackAsWritten)
{
    QYXUKTMk7Patch patch("0", "p", "/nonexistent", '/', "", "", "");
    // Blanks and zero bytes at the end of a code are different values, so "a   " and the
    // two-letter "ab" must not be turned into each other's padding. "=1g!" begins with the very
    // character that separates a tag from its value.
    const std::uint32_t codes[] = {code("Key "), 0x61620000u /* "ab" */, code("a   "), code("=1g!")};
    // The same code is used as tag and as source, since the reader finds the end of each in a
    // different place of the line.
    for (std::uint32_t c : codes)
        patch.updateItemSetting(ITEM_CORD, c, 0, 0, c);
    std::string text = patch.createPatchText();
    QYXUKTMk7Patch back = patchFromText(text, "p");
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.items[i].tagCode(), codes[i]);
        EXPECT_EQ(back.items[i].cableCode(), codes[i]);
    }
    // A short code followed by more text is not padded into a longer one.
    QYXUKTMk7Patch odd = patchFromText("2 : `v ==1g! /\n");
    // The tag reads as the two bytes 0x60 and 0x76 with zeros behind them. What is written from it
    // must then be stable: reading and writing that text once more gives the same text.
    std::string once = odd.createPatchText();
    EXPECT_EQ(odd.items[0].tagCode(), 0x60760000u);
    EXPECT_EQ(patchFromText(once, "given").createPatchText(), once);
}

TEST(PatchText, NotesRunToTheEndAndStopReading)
{
    // Blanks and line ends before the first word and after the last are dropped. Those in between
    // stay, so the blank after "one" is kept and the two LFs become two CRs.
    QYXUKTMk7Patch patch = patchFromText("7 : PatchNotes =   \n line one \n\n11 : 1\n  \n");
    EXPECT_EQ(patch.patchNotes, "line one \r\r11 : 1");
    EXPECT_EQ(patch.locked, 0) << "nothing after the notes is read";

    // Without an equals sign a notes record has no value, and the words after its code are not
    // taken for one.
    QYXUKTMk7Patch bare = patchFromText("4 : PatchName\n5 : PatchAuthor =\n7 : no equals sign");
    EXPECT_EQ(bare.patchAuthor, "");
    EXPECT_EQ(bare.patchNotes, "");
}

TEST(PatchText, SaveWritesOnlyDirtyPatchesWithPlainFileMode)
{
    // An array and not a pointer to a literal, because mkdtemp writes the folder's name over the X
    // characters.
    char pattern[] = "/tmp/sorvelin-patch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    // The file mode depends on the umask, which belongs to the whole process. It is fixed so that
    // 0644 can be expected on any machine, and put back at the end for the tests that follow.
    mode_t old = umask(022);

    QYXUKTMk7Patch patch("3", "Saved", folder, '/', "", "", "");
    // Added to the list directly because updateItemSetting would mark the patch dirty, and the
    // first save has to meet a clean one.
    patch.items.push_back({{'m', 'v', 'o', 'l'}, {}, 0.5, 0, ITEM_REAL});
    EXPECT_TRUE(patch.savePatch());
    EXPECT_FALSE(exists(folder + "/3.qyx")) << "a clean patch writes nothing";
    patch.setDirty(1);
    EXPECT_TRUE(patch.savePatch());
    EXPECT_EQ(fileMode(folder + "/3.qyx"), 0644u);
    EXPECT_TRUE(patch.dirty) << "the category sync clears it";

    // This constructor reads 3.qyx from the folder. Here the name in the file wins over the one
    // passed in, the reverse of the constructor that takes a text.
    QYXUKTMk7Patch loaded("3", "from list", folder, '/');
    EXPECT_EQ(loaded.patchName, "Saved");
    EXPECT_EQ(loaded.createPatchText(), patch.createPatchText());

    // With no file there is no text to read, so even the master volume is not added and the name
    // from the list stays.
    QYXUKTMk7Patch missing("4", "from list", folder, '/');
    EXPECT_EQ(missing.patchName, "from list");
    EXPECT_TRUE(missing.items.empty());

    umask(old);
    std::filesystem::remove_all(folder);
}

// Texts at the edges of the reader's rules (every kind of blank, bytes above
// 127, numbers with trailing characters or none, clamped integers, signed
// codes, odd line ends, a NUL), with what the reader has always made of them.
TEST(PatchText, EdgeTextsReadAsTheyAlwaysHave)
{
    struct Case {
        const char* what;
        std::string text;
        std::string read;
    };
    // Reading a number stops at the first character that cannot belong to it and keeps what came
    // before: "0.5abc" gives 0.5, "0x1p3" gives 0. In a record with several values the stop ends
    // the whole record, so "0.25x, 0.5" sets the first offset and leaves the second at 0. Integers
    // clamp to their field: 4294967296 becomes 2147483647 for the program. The NUL case passes its
    // lengths explicitly, as a plain literal would end at the NUL, and keeps "\0" and "7" in
    // separate literals so that they do not merge into one octal escape.
    const std::vector<Case> cases = {
        {"blanks of every kind between fields", "1\v:\fvo1c\t=\v0.25\r0\t:\tshgt\f=\f3  //\n10 :\t1,\v48, 0,\f12\n",
         "1 vo1c 0 0.25 |0 shgt 3 0 |1 mvol 0 1 |h 1 48 0 12 0 0 -1 0 0|[][][][]"},
        {"bytes above 127 are never blanks", "1 : \xA0vo1 = 0.5\n1 : vo2\x85 = 0.75\n4 : PatchName = \xA0Name\x85\n5 : PatchAuthor = \x8e\xA0\n",
         "1 \xa0vo1 0 0.5 |1 vo2\x85 0 0.75 |1 mvol 0 1 |h 0 24 0 24 0 0 -1 0 0|[\xa0Name\x85][\x8e\xa0][][]"},
        {"numbers end where their characters do", "1 : vo1c = 0.5abc\n1 : vo2c = -.5\n1 : vo3c = +-1\n1 : vo4c = 1e3\n1 : vo5c = 0x1p3\n1 : vo6c = 1.5 trailing\n",
         "1 vo1c 0 0.5 |1 vo2c 0 -0.5 |1 vo3c 0 0 |1 vo4c 0 1000 |1 vo5c 0 0 |1 vo6c 0 1.5 |1 mvol 0 1 |h 0 24 0 24 0 0 -1 0 0|[][][][]"},
        {"numbers that do not read", "1 : vo1c = inf\n1 : vo2c = nan(123)\n1 : vo3c = 1e999\n1 : vo4c =    \n1 : vo5c = \n16 : 0.25x, 0.5\n",
         "1 vo1c 0 0 |1 vo2c 0 0 |1 vo3c 0 0 |1 vo4c 0 0 |1 vo5c 0 0 |1 mvol 0 1 |h 0 24 0 24 0 0 -1 0.25 0|[][][][]"},
        {"integers clamp and want ASCII digits", "0 : shgt = 99999999999999999999  //\n0 : shg2 = -5  //\n0 : shg3 = \xd9\xa3  //\n15 : 4294967296\n11 : -\n12 : +7\n",
         "0 shgt 9223372036854775807 0 |0 shg2 -5 0 |0 shg3 0 0 |1 mvol 0 1 |h 0 24 0 24 0 7 2147483647 0 0|[][][][]"},
        {"codes with signs and leading line ends", "\n\n+1 : vo1c = 0.5\r\n-0 : shgt = 2\r\n 2 : plg1 = v1sa\r\n3 : plg2 = 0\r\n",
         "1 vo1c 0 0.5 |0 shgt 2 0 |2 plg1 0 0 v1sa|3 plg2 0 0 |1 mvol 0 1 |h 0 24 0 24 0 0 -1 0 0|[][][][]"},
        {"controller records with odd reals", "14 : 1, 7, 23, 2, 0e0, 64.5E0, 0, 127, 0, 127, 1, 0, 0, 0, 0, 0\n8 : 0, 1, 23, 4, 0, 127, 1.5x, 127, 0, 127\n",
         "1 mvol 0 1 |c 1 7 23 2 0 64.5 0 127 0 127 1 0 0 0 0 0|c 0 1 23 4 0 127 1.5 0 0 0 0 0 0 0 0 0|h 0 24 0 24 0 0 -1 0 0|[][][][]"},
        {"CR only, notes with CR and LF", "1 : mvol = 0.5\r4 : PatchName = A\r7 : PatchNotes = one\rtwo\nthree\r\n",
         "1 mvol 0 0.5 |h 0 24 0 24 0 0 -1 0 0|[A][][][one\rtwo\rthree]"},
        {"notes without an equals sign", "1 : mvol = 0.5\n7 : PatchNotes\nnot read\n1 : vo1c = 1\n",
         "1 mvol 0 0.5 |h 0 24 0 24 0 0 -1 0 0|[][][][]"},
        {"a NUL ends the text", std::string("1 : vo1c = 0.5\n1 : vo2c = 0.", 28) + std::string("\0" "7\n1 : vo3c = 1\n", 15),
         "1 vo1c 0 0.5 |1 vo2c 0 0 |1 mvol 0 1 |h 0 24 0 24 0 0 -1 0 0|[][][][]"},
        {"names trimmed of every blank", "4 : PatchName = \t\v Name \f\r\n5 : PatchAuthor =\n6 : PatchDate = x\n",
         "1 mvol 0 1 |h 0 24 0 24 0 0 -1 0 0|[Name][][x][]"},
        {"last line without a line end", "1 : vo1c = 0.125",
         "1 vo1c 0 0.125 |1 mvol 0 1 |h 0 24 0 24 0 0 -1 0 0|[][][][]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The patch starts without a name, author, date or notes, so whatever stands between the
        // brackets was read from the text.
        QYXUKTMk7Patch patch("0", "", "/nonexistent", '/', "", "", "");
        patch.readPatch(c.text);
        EXPECT_EQ(describe(patch), c.read);
    }
}

// A patch read from its file counts as changed here exactly when its text
// would differ from the file's: the check another instance's rewrite meets.
TEST(PatchText, ChangedSinceDiskFollowsEveryValueTheTextCarries)
{
    char pattern[] = "/tmp/sorvelin-patch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    std::string golden = fixture("golden_patch.qyx");
    // Must be on disk before a patch is built, as the constructor reads it then.
    writeFile(folder + "/0.qyx", golden);

    struct Case {
        const char* what;
        std::function<void(QYXUKTMk7Patch&)> edit;
        bool changed;
    };
    // Most edits set a field directly and leave the dirty flag alone, so the answer has to come
    // from the values. The first three rows leave the text as it was: LF and CR in the notes are
    // written alike.
    const std::vector<Case> cases = {
        {"nothing", [](QYXUKTMk7Patch&) {}, false},
        {"notes with LF for CR", [](QYXUKTMk7Patch& p) { std::replace(p.patchNotes.begin(), p.patchNotes.end(), '\r', '\n'); }, false},
        {"text made", [](QYXUKTMk7Patch& p) { p.createPatchText(); }, false},
        {"real item", [](QYXUKTMk7Patch& p) { p.items[4].realValue += 1e-9; }, true},
        {"integer item", [](QYXUKTMk7Patch& p) { p.items[2].intValue += 1; }, true},
        {"item tag", [](QYXUKTMk7Patch& p) { p.items[2].tag[0] = 'X'; }, true},
        {"item type", [](QYXUKTMk7Patch& p) { p.items[3].type = ITEM_CORD_UNPLUGGED; }, true},
        {"cord source", [](QYXUKTMk7Patch& p) { p.updateItemSetting(ITEM_CORD, code("plg1"), 0, 0.0, code("v2sa")); }, true},
        {"item removed", [](QYXUKTMk7Patch& p) { p.items.pop_back(); }, true},
        {"controller range", [](QYXUKTMk7Patch& p) { p.controllers[0].modHigh = 100.0f; }, true},
        {"controller curve", [](QYXUKTMk7Patch& p) { p.controllers[1].atCurve = 2; }, true},
        {"controller removed", [](QYXUKTMk7Patch& p) { p.controllers.pop_back(); }, true},
        {"clock pulses", [](QYXUKTMk7Patch& p) { p.clockPulses = 96; }, true},
        {"LFO sync", [](QYXUKTMk7Patch& p) { p.lfoSync = 1; }, true},
        {"lock", [](QYXUKTMk7Patch& p) { p.locked = 1; }, true},
        {"notes shown", [](QYXUKTMk7Patch& p) { p.showNotes = 0; }, true},
        {"program", [](QYXUKTMk7Patch& p) { p.midiProgram = -1; }, true},
        {"beat offset", [](QYXUKTMk7Patch& p) { p.lfoBeatOffset = 0.5f; }, true},
        {"voice-per-channel record", [](QYXUKTMk7Patch& p) { p.carriesVoicePerChannel = true; }, true},
        {"name", [](QYXUKTMk7Patch& p) { p.patchName += "!"; }, true},
        {"author", [](QYXUKTMk7Patch& p) { p.patchAuthor.clear(); }, true},
        {"date", [](QYXUKTMk7Patch& p) { p.patchDate = "today"; }, true},
        {"notes", [](QYXUKTMk7Patch& p) { p.patchNotes += "."; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QYXUKTMk7Patch patch("0", "listed", folder, '/');
        ASSERT_EQ(patch.patchName, "Warm Bass");
        ASSERT_EQ(patch.controllers.size(), 2u);
        c.edit(patch);
        EXPECT_EQ(patch.changedSinceDisk(), c.changed);
        // Once written, the text written is what counts.
        patch.setDirty(1);
        // Marked dirty first, because a clean patch would write nothing and the comparison would
        // still be with the text read at the start.
        ASSERT_TRUE(patch.savePatch());
        EXPECT_FALSE(patch.changedSinceDisk());
        // The save has put the edited patch on disk; the next case needs the original again.
        writeFile(folder + "/0.qyx", golden);
    }
    std::filesystem::remove_all(folder);
}

// Edits the text cannot show (reals too small for 40 decimals, controller
// ranges below six, values of a field the item's type does not write) leave
// the patch as unchanged as its text.
TEST(PatchText, ChangedSinceDiskIgnoresWhatTheTextCannotShow)
{
    char pattern[] = "/tmp/sorvelin-patch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    QYXUKTMk7Patch source("0", "Fine", folder, '/', "", "", "");
    source.updateItemSetting(ITEM_REAL, code("zero"), 0, 0.0, 0);
    // At 2^-78 one step of a double is just large enough to show in 40 decimals: the step down is
    // 2^-131, about 3.7e-40, and the step up is twice that. Both must count as changes.
    source.updateItemSetting(ITEM_REAL, code("edge"), 0, 0x1p-78, 0);
    source.updateItemSetting(ITEM_REAL, code("half"), 0, 0.5, 0);
    source.updateItemSetting(ITEM_INTEGER, code("shgt"), 3, 0.0, 0);
    source.addController(1, 2, 3, 2, 0, 127, 0, 127, 0, 127, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::string text = source.createPatchText();
    writeFile(folder + "/0.qyx", text);

    // Returns a reference so that a case can assign to the item's value.
    auto real = [](QYXUKTMk7Patch& p, const char (&tag)[5]) -> double& {
        for (item_setting& item : p.items)
            if (item.tagCode() == code(tag))
                return item.realValue;
        // There is no reference to return for a missing tag, and the exception fails the test
        // instead of letting a case edit nothing.
        throw std::runtime_error("no item");
    };
    struct Case {
        const char* what;
        std::function<void(QYXUKTMk7Patch&)> edit;
        bool changed;
    };
    // What counts is the written form. 1e-50 prints the same zeros as 0.0, but -1e-50 and -0.0
    // print a minus sign and so are changes. A controller range or beat offset has six decimals,
    // so 1e-7 prints as 0.000000.
    const std::vector<Case> cases = {
        {"a real far below 1e-40", [&](QYXUKTMk7Patch& p) { real(p, "zero") = 1e-50; }, false},
        {"a negative real far below 1e-40", [&](QYXUKTMk7Patch& p) { real(p, "zero") = -1e-50; }, true},
        {"minus zero", [&](QYXUKTMk7Patch& p) { real(p, "zero") = -0.0; }, true},
        {"2^-78 one step down", [&](QYXUKTMk7Patch& p) { real(p, "edge") = std::nextafter(0x1p-78, 0.0); }, true},
        {"2^-78 one step up", [&](QYXUKTMk7Patch& p) { real(p, "edge") = std::nextafter(0x1p-78, 1.0); }, true},
        {"a half one step up", [&](QYXUKTMk7Patch& p) { real(p, "half") = std::nextafter(0.5, 1.0); }, true},
        {"an integer item's real", [&](QYXUKTMk7Patch& p) { p.items[3].realValue = 0.75; }, false},
        {"a real item's integer", [&](QYXUKTMk7Patch& p) { p.items[2].intValue = 9; }, false},
        {"a controller range below six decimals", [](QYXUKTMk7Patch& p) { p.controllers[0].velLow = 1e-7f; }, false},
        {"a beat offset below six decimals", [](QYXUKTMk7Patch& p) { p.lfoBeatOffset = 1e-9f; }, false},
        {"one NaN for another, once written",
         [&](QYXUKTMk7Patch& p) {
             real(p, "half") = std::numeric_limits<double>::quiet_NaN();
             // Saved with the first NaN so that both sides of the comparison hold one. A NaN is
             // unequal even to itself, so comparing with == would report a change here.
             p.setDirty(1);
             ASSERT_TRUE(p.savePatch());
             real(p, "half") = -std::numeric_limits<double>::quiet_NaN();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QYXUKTMk7Patch patch("0", "listed", folder, '/');
        // Four items from the file and the master volume added by the reader. That addition must
        // not count as a change, or the rows expecting false would fail.
        ASSERT_EQ(patch.items.size(), 5u);
        c.edit(patch);
        EXPECT_EQ(patch.changedSinceDisk(), c.changed);
        writeFile(folder + "/0.qyx", text);
    }
    std::filesystem::remove_all(folder);
}

// Reals are read as their decimal value, whatever zeros end their fraction,
// and reading goes on right after the whole number.
TEST(TextHelpers, RealsReadWholeWhateverZerosEndThem)
{
    const char* cases[] = {
        "0.5000000000000000000000000000000000000000",
        "0.1000000000000000055511151231257827021182",
        "0.0000000000000000000000000000000000000000",
        "-0.0000",
        "1.0000e2",
        "1.50E-3",
        "5.",
        "5.000",
        ".2500",
        "42",
        "3.14159265358979323846264338327950288419716939937510",
        "0.000000000000000000000000000000000000000000000000000000000000001000",
        "123456789012345678901234567890.000000000000000000000000000000",
    };
    for (const char* number : cases) {
        SCOPED_TRACE(number);
        // The integer behind the comma is the probe: it reads as 7 only if the scan took in the
        // whole number, trailing zeros included, and stopped right at the comma.
        const std::string text = std::string(number) + ", 7";
        double value = 0;
        float single = 0;
        std::int32_t after = 0;
        EXPECT_EQ(scanRecord(text.c_str(), "%lf, %d", {&value, &after}), 2);
        EXPECT_EQ(after, 7);
        const double expected = std::strtod(number, nullptr);
        // Compared byte by byte because == treats -0.0 and 0.0 as equal, and "-0.0000" has to keep
        // its sign.
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " for " << expected;
        // strtof sets errno on a range error but does not clear it on success, so an older value
        // would make the check below skip a good case.
        errno = 0;
        const float expectedSingle = std::strtof(number, nullptr);
        if (errno == ERANGE)
            continue;  // beyond a float: not read as one
        // Reset so that the 7 left by the first scan cannot pass for a result of the second.
        after = 0;
        EXPECT_EQ(scanRecord(text.c_str(), "%f, %d", {&single, &after}), 2);
        EXPECT_EQ(after, 7);
        EXPECT_EQ(single, expectedSingle);
    }
}

TEST(TextHelpers, AdvanceToEolSplitsLikeTheStoredFiles)
{
    // Writable arrays, because the helper ends the line by writing a NUL over its line end and
    // returns the start of the next one.
    char lf[] = "a\nb\n";
    char* next = advance_to_eol(lf);
    EXPECT_STREQ(lf, "a");
    EXPECT_STREQ(next, "b\n");

    char crlf[] = "a\r\nb";
    next = advance_to_eol(crlf);
    EXPECT_STREQ(next, "\nb") << "the LF of a CRLF pair starts the next line";
    // Past the LF only "b" is left, without a line end. A null result says that no line follows,
    // and passing null in gives null again, so a loop can feed the result straight back.
    EXPECT_EQ(advance_to_eol(next + 1), nullptr);
    EXPECT_EQ(advance_to_eol(nullptr), nullptr);

    EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
    // CR and LF each end a line, so CRLF yields an empty piece between them. Empty and blank
    // pieces are dropped, which makes all kinds of line ends give the same names.
    EXPECT_EQ(splitListNames("  One \r\n\r\n   \r Two\rThree"),
              (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(splitListNames("One\n\n  \nTwo  \n"), (std::vector<std::string>{"One", "Two"}));
}

}  // namespace
