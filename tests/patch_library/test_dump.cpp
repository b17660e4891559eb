/*
 * Checks that libraries survive being written as dump text and read back, through import, paste
 * and the clipboard files. Most tests start from a golden dump, change or export a selection, read
 * the text into the same or another library, and compare names, patches or a second export.
 * Several then sync and open a second library on the same folder, which shows that the files on
 * disk agree with the tree in memory. Other tests feed in damaged text, hostile notes and random
 * libraries. The last ones change the tree between the reading of a dump and the adding of its
 * items.
 */
#include "library_test_support.h"

#include "patch_library/clipboard.h"
#include "dump_round_trip.h"

#include <functional>
#include <random>
#include <set>
#include <sstream>

using namespace library_test;

namespace {

// Ends with its line break, so kHeader.size() is the offset of the second line and substr from
// there drops exactly the header.
const std::string kHeader = "Sorvelin Mk7 Version 1.0 Dump\n";

std::string patchDump(const std::string& name, const std::string& body)
{
    return "Start Patch: " + name + "\n" + body + "End Patch: " + name + "\n";
}

// The volume is written with six decimals, so 0.25 becomes "0.250000" and reads back as exactly
// 0.25. The notes record is last and empty, which puts the End Patch line straight after it.
std::string patchBody(const std::string& recordName, double volume)
{
    return "1 : mvol = " + std::to_string(volume) + "\n4 : PatchName = " + recordName +
           "\n7 : PatchNotes = \n";
}

// The count is 9 whatever `dumps` holds. The tests pass one to three patches, so they also rely on
// the reader accepting a block that ends before its count is reached.
std::string patchBlock(const std::string& group, const std::string& category, const std::string& dumps)
{
    return kHeader + "Multi Patch: 9\n" + group + "\n" + category + "\n" + dumps +
           "End Multi Patch: " + group + " - " + category + "\n";
}

// Collects the patches' own names, which lack the program number that the menu names in patchNames
// carry, as in "7: Lead 1".
std::vector<std::string> names(const std::vector<std::unique_ptr<QYXUKTMk7Patch>>& patches)
{
    std::vector<std::string> out;
    for (const auto& p : patches)
        out.push_back(p->patchName);
    return out;
}

class Dump : public DataFolderTest {};

TEST_F(Dump, GoldenDumpImportsAndExportsByteForByte)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    EXPECT_EQ(library->exportText({0, 1}, {}, {}), fixture("golden_dump.txt"));
    // The same through a file.
    ASSERT_TRUE(library->exportSelectedItems(root + "out.dump", {0, 1}, {}, {}, 0));
    EXPECT_EQ(readFile(root + "out.dump"), fixture("golden_dump.txt"));
}

// The same file is imported twice. The first import finds "Factory" taken and becomes "Factory 1";
// the second finds both taken and becomes "Factory 2".
TEST_F(Dump, ExportThenImportAddsGroupsWithCollisionSuffixes)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    ASSERT_TRUE(library->exportSelectedItems(root + "factory.dump", {0}, {}, {}, 0));
    EXPECT_EQ(library->importFromFile(root + "factory.dump", 0), 1);
    EXPECT_EQ(library->importFromFile(root + "factory.dump", 0), 1);
    EXPECT_EQ(library->groupNames,
              (std::vector<std::string>{"Factory", "User", "Factory 1", "Factory 2"}));
    EXPECT_EQ(library->getCurrentGroup(), 0) << "importing does not select";

    // Same patch texts; the new groups are dirty until synced.
    auto& original = *library->groups[0];
    // Position 3 is the second import, after Factory, User and Factory 1.
    auto& copy = *library->groups[3];
    ASSERT_EQ(copy.categories.size(), original.categories.size());
    for (std::size_t c = 0; c < copy.categories.size(); ++c) {
        ASSERT_EQ(copy.categories[c]->patches.size(), original.categories[c]->patches.size());
        for (std::size_t p = 0; p < copy.categories[c]->patches.size(); ++p)
            EXPECT_EQ(copy.categories[c]->patches[p]->createPatchText(),
                      original.categories[c]->patches[p]->createPatchText());
    }
    EXPECT_EQ(library->testDirty(), 1);
    ASSERT_TRUE(library->syncLibrary());
    // The dump in defaultLibrary holds two groups, so group 3 can be found here only because the
    // sync wrote it.
    QYXUKTMk7PatchLibrary reread(root, '/');
    EXPECT_EQ(reread.exportText({3}, {}, {}), library->exportText({3}, {}, {}));
}

TEST_F(Dump, ExportChoosesTheBlockFromTheSelection)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    // Returns the two lines after the header, without the final break: the first search finds the
    // end of the line with the block kind and count, the second the end of the line after it.
    // These two lines tell which kind of block was chosen and what it was taken from.
    auto firstLines = [&](std::vector<int> g, std::vector<int> c, std::vector<int> p) {
        std::string text = library->exportText(g, c, p);
        std::size_t second = text.find('\n', kHeader.size());
        return second == std::string::npos ? text.substr(kHeader.size())
                                           : text.substr(kHeader.size(), text.find('\n', second + 1) - kHeader.size());
    };
    // The most detailed selection decides the block: patches give a patch block, categories alone
    // a category block, groups alone a group block. With two groups and categories selected, the
    // categories come from the first group.
    EXPECT_EQ(firstLines({1}, {}, {}), "Multi Group: 1\nGroup Dump: User");
    EXPECT_EQ(firstLines({1}, {0}, {}), "Multi Category: 1\nUser") << "one category, no patch";
    EXPECT_EQ(firstLines({0, 1}, {0, 1}, {}), "Multi Category: 2\nFactory") << "first group";
    EXPECT_EQ(firstLines({0}, {1}, {0, 1}), "Multi Patch: 2\nFactory");
    // An empty selection still gives a category block, with a count of 0, while the patch
    // selection without a group further down gives the bare header.
    EXPECT_EQ(firstLines({}, {}, {}), "Multi Category: 0\nFactory");
    EXPECT_EQ(library->exportText({}, {0}, {0}), kHeader) << "patches without a group";
    std::string patches = library->exportText({0}, {0}, {0, 1});
    EXPECT_NE(patches.find("\nBass\nStart Patch: Warm Bass\n"), std::string::npos);
    EXPECT_TRUE(patches.ends_with("\nEnd Multi Patch: Factory - Bass\n"));
}

TEST_F(Dump, PasteAtEachLevel)
{
    // Starts with Bass and Leads in group 0 and Pads in group 1. The steps build on each other, so
    // later counts include what earlier pastes added.
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    auto& leads = *library->groups[0]->categories[1];

    // Patches 0 and 2 of a category into one that already holds "Lead".
    std::string patches = patchBlock("G", "C", patchDump("Lead", patchBody("x", 0.1)) +
                                                   patchDump("Other", patchBody("y", 0.2)));
    EXPECT_EQ(library->pasteFromText(patches, DUMP_LEVEL_PATCHES, 0, 1), 2);
    // Names compare with the menu names, where "Lead 1" shows as "7: Lead 1".
    EXPECT_EQ(leads.patchNames[0], "7: Lead 1");
    // The pasted "Lead" collides with the listed "Lead" and tries "Lead 1". That is free, because
    // the older patch is listed as "7: Lead 1", so two patches end up with the same patchName.
    EXPECT_EQ(names(leads.patches), (std::vector<std::string>{"Lead 1", "Lead", "Lead 1", "Other"}));
    EXPECT_EQ(leads.patchNames.back(), "Other");
    EXPECT_TRUE(leads.patches.back()->dirty);
    // File names follow the position in the category: the fourth patch gets "3".
    EXPECT_EQ(leads.patches.back()->patchFilename, "3");

    // Wrong level: nothing.
    EXPECT_EQ(library->pasteFromText(patches, DUMP_LEVEL_CATEGORIES, 0, 1), 0);
    // Taken after the patch paste, so the Leads category in this dump already holds four patches;
    // the copy in group 1 is checked for that number below.
    std::string categories = library->exportText({0}, {0, 1}, {});
    EXPECT_EQ(library->pasteFromText(categories, DUMP_LEVEL_PATCHES, 0, 1), 0);
    EXPECT_EQ(leads.patches.size(), 4u);

    // Categories are added at the end of the target group. Neither name exists there, so they keep
    // their names.
    EXPECT_EQ(library->pasteFromText(categories, DUMP_LEVEL_CATEGORIES, 1, 0), 2);
    EXPECT_EQ(library->groups[1]->categoryNames,
              (std::vector<std::string>{"Pads", "Bass", "Leads"}));
    EXPECT_EQ(library->groups[1]->categories[2]->patches.size(), 4u);

    std::string groups = library->exportText({1}, {}, {});
    EXPECT_EQ(library->pasteFromText(groups, DUMP_LEVEL_GROUPS, 0, 0), 1);
    EXPECT_EQ(library->groupNames.back(), "User 1");

    // Into an empty category: the placeholder goes.
    ASSERT_EQ(library->addEmptyCategory(0, "Empty"), 1);
    // getCurrentPatchNames reports on the current category, so the new one, at position 2 after
    // Bass and Leads, has to be selected first.
    library->setCurrentCategory(2);
    ASSERT_EQ(library->getCurrentPatchNames(), (std::vector<std::string>{"No Patch"}));
    EXPECT_EQ(library->pasteFromText(patches, DUMP_LEVEL_PATCHES, 0, 2), 2);
    // Nothing is listed here under these names, so the same dump that gave "Lead 1" above now
    // keeps "Lead".
    EXPECT_EQ(library->groups[0]->categories[2]->patchNames,
              (std::vector<std::string>{"Lead", "Other"}));

    // Invalid targets paste nothing.
    EXPECT_EQ(library->pasteFromText(patches, DUMP_LEVEL_PATCHES, 0, 99), 0);
    EXPECT_EQ(library->pasteFromText(categories, DUMP_LEVEL_CATEGORIES, -1, 0), 0);

    ASSERT_TRUE(library->syncLibrary());
    // Reads the folder afresh and compares the whole tree, including the pasted group at position
    // 2.
    QYXUKTMk7PatchLibrary reread(root, '/');
    EXPECT_EQ(reread.exportText({0, 1, 2}, {}, {}), library->exportText({0, 1, 2}, {}, {}));
}

TEST_F(Dump, ClipboardFilesCarryTheLevel)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    int level = DUMP_LEVEL_NONE;
    // Nothing has been copied yet, so there is no level to read.
    EXPECT_FALSE(readClipboardType(*library, level));
    EXPECT_EQ(copyToClipboard(*library, {0}, {1}, {0, 1}), DUMP_LEVEL_PATCHES);
    EXPECT_EQ(readFile(root + "clipboardtype"), "2");
    ASSERT_TRUE(readClipboardType(*library, level));
    EXPECT_EQ(level, DUMP_LEVEL_PATCHES);
    // Group 1, category 0 is Pads, which holds Strings; the two patches of Leads land behind it in
    // their order.
    EXPECT_EQ(pasteClipboard(*library, level, 1, 0), 2);
    EXPECT_EQ(names(library->groups[1]->categories[0]->patches),
              (std::vector<std::string>{"Strings", "Lead 1", "Lead"}));
    EXPECT_EQ(copyToClipboard(*library, {0}, {1}, {}), DUMP_LEVEL_CATEGORIES);
    EXPECT_EQ(copyToClipboard(*library, {0, 1}, {}, {}), DUMP_LEVEL_GROUPS);
    EXPECT_EQ(readFile(root + "clipboardtype"), "0");
    // 7 is not a dump level. The read has to fail and leave `level` as it was, which is why the
    // last check still finds the patch level from before.
    writeFile(root + "clipboardtype", "7");
    EXPECT_FALSE(readClipboardType(*library, level));
    EXPECT_EQ(level, DUMP_LEVEL_PATCHES);
}

TEST_F(Dump, ImportOfCategoryAndPatchBlocksMakesOneGroup)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    // The block announces five categories but holds two, and its end line is followed by the start
    // of another block. Reading stops at the end line, so the stray "Multi Group: 1" adds nothing.
    std::string categories = kHeader + "Multi Category: 5\nSource\n" +
                             "Category Dump: One\n" + patchDump("P", patchBody("P", 0.5)) +
                             "End Category Dump: One\n" + "Category Dump: Two\nEnd Category Dump: Two\n" +
                             "End Multi Category: Source\n" + "Multi Group: 1\n";
    EXPECT_EQ(library.importFromText(categories), 1);
    EXPECT_EQ(library.groupNames, (std::vector<std::string>{"Source"}));
    EXPECT_EQ(library.groups[0]->categoryNames, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(library.groups[0]->directory, "0");

    // The dump names the patch "Named" on its Start Patch line and "Other" in record 4, so the
    // check below can tell which one was used. The group name "Source" is taken by the first
    // import, hence "Source 1".
    std::string patches = patchBlock("Source", "Cat", patchDump("Named", patchBody("Other", 0.25)));
    EXPECT_EQ(library.importFromText(patches), 1);
    EXPECT_EQ(library.groupNames.back(), "Source 1");
    auto& group = *library.groups.back();
    EXPECT_EQ(group.categoryNames, (std::vector<std::string>{"Cat"}));
    ASSERT_EQ(group.categories[0]->patches.size(), 1u);
    EXPECT_EQ(group.categories[0]->patches[0]->patchName, "Named")
        << "the Start Patch line names the patch, not record 4";
    // Item 0 is the mvol record written by patchBody. 0.25 is exact in binary, so comparing for
    // equality is sound.
    EXPECT_EQ(group.categories[0]->patches[0]->items[0].realValue, 0.25);
}

TEST_F(Dump, LineEndVariantsImportAlike)
{
    std::string lf = fixture("golden_dump.txt");
    // The imports in this test are not synced, so each further library opened on the same root
    // starts without the groups of the one before.
    QYXUKTMk7PatchLibrary reference(root, '/');
    ASSERT_EQ(reference.importFromText(lf), 2);
    std::string expected = reference.exportText({0, 1}, {}, {});
    for (const std::string& ending : {std::string("\r"), std::string("\r\n")}) {
        // Traces the length, 1 or 2, since the line breaks themselves would be unreadable in a
        // failure message.
        SCOPED_TRACE(ending.size());
        std::string text = lf;
        // The search goes on behind the inserted ending. With "\r\n" put in at 10, it resumes at
        // 12; resuming at 11 would find the new '\n' again and never finish.
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + ending.size()))
            text.replace(at, 1, ending);
        QYXUKTMk7PatchLibrary library(root, '/');
        ASSERT_EQ(library.importFromText(text), 2);
        EXPECT_EQ(library.groupNames, reference.groupNames);
        if (ending == "\r") {
            EXPECT_EQ(library.exportText({0, 1}, {}, {}), expected);
        } else {
            // CRLF: only the notes differ (each break reads as two).
            auto& patch = *library.groups[0]->categories[0]->patches[0];
            // Notes hold their line breaks as '\r', so the one break of the golden notes comes
            // back as two.
            EXPECT_EQ(patch.patchNotes, "First line of the notes.\r\rSecond line, after a break.");
            EXPECT_EQ(library.groups[0]->categories[1]->patchNames,
                      (std::vector<std::string>{"7: Lead 1", "Lead"}));
        }
    }
}

TEST_F(Dump, MalformedAndTruncatedDumpsReadAsFarAsSound)
{
    std::string golden = fixture("golden_dump.txt");
    struct Case {
        const char* what;
        std::string text;
        std::size_t groups;
    };
    // `groups` is how many groups must be imported. The count line is an upper limit, not a
    // promise: 2147483647 with one group present gives 1, and -4 gives none. A group counts once
    // its own end line is found, and an end line with a longer name, "AB" for "A", does not close
    // it.
    std::vector<Case> cases = {
        {"no header", golden.substr(kHeader.size()), 0},
        {"other header", "Sorvelin Mk7 Version x Dump\n" + golden.substr(kHeader.size()), 0},
        {"empty", "", 0},
        {"header only", kHeader, 0},
        {"count larger than the groups", kHeader + "Multi Group: 2147483647\n" +
                                             golden.substr(golden.find("Group Dump: User")),
         1},
        {"negative count", kHeader + "Multi Group: -4\nGroup Dump: A\nEnd Group Dump: A\n", 0},
        {"unclosed group", kHeader + "Multi Group: 1\nGroup Dump: A\nCategory Dump: C\n", 0},
        {"closing marker of another name", kHeader + "Multi Group: 1\nGroup Dump: A\nEnd Group Dump: AB\n", 0},
        {"category block without its end", kHeader + "Multi Category: 1\nG\nCategory Dump: C\nEnd Category Dump: C\n", 0},
        {"patch block without names", kHeader + "Multi Patch: 1\n", 0},
        {"unknown line first", kHeader + "Hello\nMulti Group: 1\nGroup Dump: A\nEnd Group Dump: A\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QYXUKTMk7PatchLibrary library(root, '/');
        EXPECT_EQ(library.importFromText(c.text), int(c.groups));
        EXPECT_EQ(library.groups.size(), c.groups);
        // Pastes the same text at each level. The results are left open, because what matters is
        // that damaged text does no harm, also when the library has no group at position 0.
        for (int level = 0; level < 3; ++level)
            library.pasteFromText(c.text, level, 0, 0);
    }
    // Truncated anywhere: never more than the whole, and never a crash.
    QYXUKTMk7PatchLibrary library(root, '/');
    // The imports pile up in one library. A prefix adds at most the two groups of the golden dump,
    // so after cut / 7 + 1 imports there are at most twice that many: at cut 14, the third import,
    // the limit is 6.
    for (std::size_t cut = 0; cut < golden.size(); cut += 7) {
        // The view ends at `cut` with no NUL there, and the rest of the dump follows in memory, so
        // the reader has to go by the length.
        library.importFromText(std::string_view(golden).substr(0, cut));
        EXPECT_LE(library.groups.size(), 2 * (cut / 7 + 1));
    }
    // groups and groupNames run in parallel by position and must be emptied together.
    library.groups.clear();
    library.groupNames.clear();
    EXPECT_EQ(library.importFromText(golden.substr(0, golden.size() - 20)), 1)
        << "the group before the one that lost its end is kept";
}

TEST_F(Dump, UnclosedPatchEndsItsCategoryButKeepsEarlierPatches)
{
    QYXUKTMk7PatchLibrary library(root, '/');
    // The middle patch has no end line of its own. The next line that looks like one is "End
    // Patch: Lead 1", which a comparison of the first characters alone would accept as the end of
    // "Lead".
    std::string dumps = patchDump("First", patchBody("First", 0.1)) + "Start Patch: Lead\n" +
                        patchBody("Lead", 0.2) + patchDump("Lead 1", patchBody("Lead 1", 0.3));
    EXPECT_EQ(library.importFromText(patchBlock("G", "C", dumps)), 1);
    // "End Patch: Lead 1" is not the end of "Lead": that patch and the rest are dropped.
    EXPECT_EQ(names(library.groups[0]->categories[0]->patches), (std::vector<std::string>{"First"}));
}

TEST_F(Dump, NamesWithLineBreaksCannotBreakTheDump)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    // Written straight into the tree, past any cleaning a normal rename might do. If the breaks
    // reached the dump, the second line would close the group and the third would open another.
    library->groups[0]->name = "Evil\nEnd Group Dump: Evil\nGroup Dump: X";
    library->groups[0]->categories[0]->patches[0]->patchName = "P\r\nEnd Patch: P";
    std::string text = library->exportText({0}, {}, {});
    // A folder of its own keeps the second library from picking up the defaultLibrary file in
    // root, so the imported group lands at position 0.
    std::filesystem::create_directory(root + "other");
    QYXUKTMk7PatchLibrary other(root + "other/", '/');
    ASSERT_EQ(other.importFromText(text), 1);
    EXPECT_EQ(other.groupNames[0], "Evil End Group Dump: Evil Group Dump: X");
    EXPECT_EQ(other.groups[0]->categories[0]->patches.size(), 2u);
    // Each break character becomes one blank, so "\r\n" leaves two where the '\n' breaks in the
    // group name left one each.
    EXPECT_EQ(other.groups[0]->categories[0]->patches[0]->patchName, "P  End Patch: P");
}

TEST_F(Dump, NotesComeBackExactlyWhateverTheyHold)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    auto& bass = *library->groups[0]->categories[0];
    // The text with a NUL is built with its length, 6 + 1 + 5 = 12, because a plain literal would
    // end at "before". The last entry has lines far longer than a usual line buffer.
    const std::vector<std::string> notes = {
        // Marker lines, also of this very patch, its category and group, and
        // a second notes record.
        "Intro\rEnd Patch: Warm Bass\r7 : PatchNotes = more\rEnd Category Dump: Bass\rMulti Group: 3",
        "Intro\r  End Group Dump: Factory\r Start Patch: Sub\r\tEnd Multi Group:",
        // Line breaks of every kind, NUL, escapes, blanks at either end.
        "a\nb\r\nc\n\rd\r",
        std::string("before\0after", 12),
        "  \\n \\\\ \\0 \\x \\",
        "",
        std::string(30000, 'x') + "\r" + std::string(20000, 'y'),
    };
    for (const std::string& text : notes) {
        bass.patches[0]->patchNotes = text;
        std::string dump = library->exportText({0}, {}, {});
        EXPECT_EQ(bass.patches[0]->patchNotes, text) << "exporting leaves the notes alone";
        // This is the folder the first run wrote for the first category. A library opened on it
        // starts without groups, so the import becomes group 0.
        QYXUKTMk7PatchLibrary other(root + "0/0/", '/');
        ASSERT_EQ(other.importFromText(dump), 1);
        auto& copy = *other.groups[0];
        // Two categories and both patch names show that no marker line inside the notes was taken
        // for structure, which would have closed the patch, category or group early.
        ASSERT_EQ(copy.categories.size(), 2u);
        EXPECT_EQ(names(copy.categories[0]->patches), (std::vector<std::string>{"Warm Bass", "Sub"}));
        EXPECT_EQ(copy.categories[0]->patches[0]->patchNotes, text);
        EXPECT_EQ(other.exportText({0}, {}, {}), dump) << "a second round trip changes nothing";
    }
}

TEST_F(Dump, DumpsOfEarlierVersionsStillRead)
{
    // Earlier writers put one blank before a notes line that starts like a
    // marker, and only there; such a dump reads back to the notes it was made
    // from. Notes that need no care are written as before.
    std::string body = "1 : mvol = 0.5\n4 : PatchName = P\n7 : PatchNotes = Intro\n"
                       " End Patch: P\n Multi Group: 2\n  indented\nlast";
    QYXUKTMk7PatchLibrary library(root, '/');
    ASSERT_EQ(library.importFromText(patchBlock("G", "C", patchDump("P", body + "\n"))), 1);
    QYXUKTMk7Patch& patch = *library.groups[0]->categories[0]->patches[0];
    // The blank before "End Patch: P" and "Multi Group: 2" is taken off, as what follows it looks
    // like a marker. "  indented" does not, so both its blanks belong to the notes.
    EXPECT_EQ(patch.patchNotes, "Intro\rEnd Patch: P\rMulti Group: 2\r  indented\rlast");
    EXPECT_EQ(patch.items[0].realValue, 0.5);

    std::string dump = library.exportText({0}, {0}, {0});
    EXPECT_NE(dump.find("7 : PatchNotes = Intro\n End Patch: P\n Multi Group: 2\n  indented\nlast\nEnd Patch: P\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("18 : "), std::string::npos) << "no second notes record when none is needed";
}

TEST_F(Dump, RandomPatchesWithHostileNotesSurviveEveryRoundTrip)
{
    std::filesystem::create_directory(root + "source");
    std::filesystem::create_directory(root + "scratch");
    QYXUKTMk7PatchLibrary source(root + "source/", '/');
    QYXUKTMk7PatchLibrary scratch(root + "scratch/", '/');
    // The fixed seed makes the rounds repeat from run to run with the same standard library, so
    // the round number in a failure is enough to get back to it.
    std::mt19937_64 random(20261214);
    dump_round_trip::Pick pick = [&](std::size_t n) {
        // The upper bound is inclusive, hence n - 1. With n = 0 it would wrap to the largest
        // value, which is why Pick asks for n > 0.
        return std::size_t(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random));
    };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        // Empties and refills the source each round, so rounds do not depend on what earlier ones
        // left in the library.
        auto expected = dump_round_trip::fillLibrary(source, pick);
        ASSERT_EQ(dump_round_trip::checkRoundTrips(source, expected, scratch), "");
        // Exporting changed nothing in the source.
        for (std::size_t g = 0; g < expected.size(); ++g)
            ASSERT_EQ(dump_round_trip::groupDifference(expected[g], *source.groups[g]), "");
    }
}

TEST_F(Dump, ManyIdenticalNamesStayQuick)
{
    // The first group keeps "Same" and the last gets suffix 19999. Trying suffixes from 1 for each
    // name would take 0 + 1 + ... + 19999 tries, about 200 million, and show up as a very slow
    // test.
    std::string text = kHeader + "Multi Group: 20000\n";
    for (int i = 0; i < 20000; ++i)
        text += "Group Dump: Same\nEnd Group Dump: Same\n";
    text += "End Multi Group:\n";
    QYXUKTMk7PatchLibrary library(root, '/');
    EXPECT_EQ(library.importFromText(text), 20000);
    EXPECT_EQ(library.groupNames[19999], "Same 19999");
}


// The library as written to its folder, one line per item from the list
// files: "2 Name" a group, "2/0 Name" a category, "2/0/1 Name" a patch
// (marked when its file is missing).
std::set<std::string> writtenTree(const std::string& root)
{
    // A break at the end of the text adds no empty last line, so the number of lines is the number
    // of entries. A missing list file reads as empty text and gives none.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    std::set<std::string> tree;
    std::vector<std::string> groups = lines(readFile(root + "groupList"));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::string group = std::to_string(g);
        tree.insert(group + " " + groups[g]);
        // The spelling "catagoryList" is the name of the file on disk. Spelled otherwise, the read
        // would give empty text and the tree would seem to have no categories.
        std::vector<std::string> categories = lines(readFile(root + group + "/catagoryList"));
        for (std::size_t c = 0; c < categories.size(); ++c) {
            std::string category = group + "/" + std::to_string(c);
            tree.insert(category + " " + categories[c]);
            std::vector<std::string> patches = lines(readFile(root + category + "/patchList"));
            for (std::size_t p = 0; p < patches.size(); ++p) {
                std::string patch = category + "/" + std::to_string(p);
                // The mark makes the line differ from the plain expected one, so a patch that is
                // listed but was not written fails the comparison.
                tree.insert(patch + " " + patches[p] + (exists(root + patch + ".qyx") ? "" : " (no file)"));
            }
        }
    }
    return tree;
}

// Nodes whose folder or file does not name their place in the tree.
std::vector<std::string> misplaced(const QYXUKTMk7PatchLibrary& library)
{
    // Folders and files are named by position, so an item that ends up at another place than
    // planned needs its own path and those of its children changed. An empty result means every
    // path fits its place.
    std::vector<std::string> out;
    for (std::size_t g = 0; g < library.groups.size(); ++g) {
        const QYXUKTMk7Group& group = *library.groups[g];
        if (group.folder() != library.groupFolder(g))
            out.push_back(group.folder());
        for (std::size_t c = 0; c < group.categories.size(); ++c) {
            const QYXUKTMk7Category& category = *group.categories[c];
            if (category.folder() != group.categoryFolder(c))
                out.push_back(category.folder());
            for (std::size_t p = 0; p < category.patches.size(); ++p)
                if (category.patches[p]->filePath() != category.folder() + "/" + std::to_string(p) + ".qyx")
                    out.push_back(category.patches[p]->filePath());
        }
    }
    return out;
}

// Imports and pastes land where they always did, under the names they always
// got: what is written afterwards, beyond the library it started from.
TEST_F(Dump, ImportsAndPastesWriteTheirItemsInPlace)
{
    // For an import, the level and the two positions are unused and left at 0. `added` lists what
    // must be on disk beyond the starting library, in the form of writtenTree.
    struct Case {
        const char* what;
        bool import;
        std::vector<int> groups, categories, patches;  // the selection dumped
        int level, groupPosition, categoryPosition;    // where a paste goes
        int count;                                     // of groups, categories or patches added
        std::set<std::string> added;
    };
    const std::vector<Case> cases = {
        {"import of a group dump", true, {0, 1}, {}, {}, 0, 0, 0, 2,
         {"2 Factory 1", "2/0 Bass", "2/0/0 Warm Bass", "2/0/1 Sub", "2/1 Leads", "2/1/0 Lead 1",
          "2/1/1 Lead", "3 User 1", "3/0 Pads", "3/0/0 Strings"}},
        {"import of a category dump", true, {0}, {1}, {}, 0, 0, 0, 1,
         {"2 Factory 1", "2/0 Leads", "2/0/0 Lead 1", "2/0/1 Lead"}},
        {"import of a patch dump", true, {1}, {0}, {0}, 0, 0, 0, 1,
         {"2 User 1", "2/0 Pads", "2/0/0 Strings"}},
        {"paste of groups", false, {1}, {}, {}, DUMP_LEVEL_GROUPS, 0, 0, 1,
         {"2 User 1", "2/0 Pads", "2/0/0 Strings"}},
        {"paste of categories into another group", false, {0}, {0, 1}, {}, DUMP_LEVEL_CATEGORIES, 1, 0, 2,
         {"1/1 Bass", "1/1/0 Warm Bass", "1/1/1 Sub", "1/2 Leads", "1/2/0 Lead 1", "1/2/1 Lead"}},
        {"paste of categories over their own names", false, {0}, {1}, {}, DUMP_LEVEL_CATEGORIES, 0, 0, 1,
         {"0/2 Leads 1", "0/2/0 Lead 1", "0/2/1 Lead"}},
        {"paste of a patch over its own name", false, {1}, {0}, {0}, DUMP_LEVEL_PATCHES, 1, 0, 1,
         {"1/0/1 Strings 1"}},
        {"paste of patches into another group", false, {0}, {0}, {1}, DUMP_LEVEL_PATCHES, 1, 0, 1,
         {"1/0/1 Sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fresh folder by running the fixture's steps by hand. `root` changes
        // here, so whatever uses it has to be made afterwards. The calls stay paired with the
        // SetUp before the test and the TearDown after it.
        TearDown();
        SetUp();
        auto library = libraryFromDump(fixture("golden_dump.txt"));
        // The constructor has already written the first import to disk, so this is the full
        // starting tree.
        const std::set<std::string> before = writtenTree(root);
        const std::string dump = library->exportText(c.groups, c.categories, c.patches);
        const int added = c.import ? library->importFromText(dump)
                                   : library->pasteFromText(dump, c.level, c.groupPosition, c.categoryPosition);
        EXPECT_EQ(added, c.count);
        EXPECT_EQ(misplaced(*library), std::vector<std::string>());
        EXPECT_EQ(library->testDirty(), 1) << "added items are unsaved until the sync";
        ASSERT_TRUE(library->syncLibrary());
        std::set<std::string> after = writtenTree(root);
        // Takes the starting lines out one by one. An erase that removes nothing means an old item
        // was lost or renamed, and what remains is exactly what the import or paste added.
        for (const std::string& line : before)
            EXPECT_EQ(after.erase(line), 1u) << "lost: " << line;
        EXPECT_EQ(after, c.added);
        QYXUKTMk7PatchLibrary reread(root, '/');
        // Some cases end with fewer than four groups; both exports get the same positions, so the
        // comparison still covers the groups that exist.
        const std::vector<int> all = {0, 1, 2, 3};
        EXPECT_EQ(reread.exportText(all, {}, {}), library->exportText(all, {}, {}));
    }
}

// A tree guard that makes the text unreadable while it is held: a reader
// working under it would find no dump.
class TextHidingGuard : public LibraryTreeGuard {
public:
    explicit TextHidingGuard(std::string& text) : text_(text) {}
    void lockTree() override
    {
        // Only the outermost lock hides the text. A nested one would save the '#' characters as
        // the text to restore.
        if (depth_++ == 0) {
            kept_ = text_;
            std::fill(text_.begin(), text_.end(), '#');
        }
        ++holds;
    }
    void unlockTree() override
    {
        if (--depth_ == 0) {
            // The text is restored before the callback runs, and the depth is back at 0, so the
            // callback sees the state another thread would find on getting the guard.
            text_ = kept_;
            if (whileUnlocked)
                std::exchange(whileUnlocked, nullptr)();
        }
    }
    int holds = 0;
    // Runs once, the first time the guard is let go: another thread's change.
    std::function<void()> whileUnlocked;

private:
    // Refers to the caller's string, so it follows a new value assigned between calls, and the
    // string must outlive the guard.
    std::string& text_;
    std::string kept_;
    int depth_ = 0;
};

TEST_F(Dump, ImportAndPasteReadTheTextWithoutTheTreeGuard)
{
    auto library = libraryFromDump(fixture("golden_dump.txt"));
    std::string text = library->exportText({0, 1}, {}, {});
    TextHidingGuard guard(text);
    library->treeGuard = &guard;
    // `text` is the very string the guard overwrites. Had any parsing been done under the lock, it
    // would have met '#' characters and the count would fall short of 2.
    EXPECT_EQ(library->importFromText(text), 2);
    EXPECT_EQ(library->pasteFromText(text, DUMP_LEVEL_GROUPS, 0, 0), 2);
    text = library->exportText({0}, {1}, {0, 1});
    EXPECT_EQ(library->pasteFromText(text, DUMP_LEVEL_PATCHES, 1, 0), 2);
    EXPECT_GT(guard.holds, 0) << "the tree changes under the guard";
    // The import adds the copies with suffix 1, and the paste of the same dump finds those taken
    // and uses 2.
    EXPECT_EQ(library->groupNames,
              (std::vector<std::string>{"Factory", "User", "Factory 1", "User 1", "Factory 2", "User 2"}));
    EXPECT_EQ(names(library->groups[1]->categories[0]->patches),
              (std::vector<std::string>{"Strings", "Lead 1", "Lead"}));
    // The guard is declared after the library and so destroyed before it; the library must not be
    // left holding a pointer to it.
    library->treeGuard = nullptr;
}

// Items read for a place another change took meanwhile land after it, their
// folders following.
TEST_F(Dump, ItemsReadWhileTheTreeGrewLandAfterTheNewItems)
{
    struct Case {
        const char* what;
        std::vector<int> groups, categories, patches;
        int level;
        std::set<std::string> added;
    };
    // In each case the target list has two entries, so a pasted item would go to position 2. The
    // callback puts "Other" there first, and the pasted item has to move to 3 together with its
    // folder or file.
    const std::vector<Case> cases = {
        {"groups", {1}, {}, {}, DUMP_LEVEL_GROUPS, {"2 Other", "2/0 First", "3 User 1", "3/0 Pads", "3/0/0 Strings"}},
        {"categories", {1}, {0}, {}, DUMP_LEVEL_CATEGORIES, {"0/2 Other", "0/3 Pads", "0/3/0 Strings"}},
        {"patches", {0}, {0}, {0}, DUMP_LEVEL_PATCHES, {"0/1/2 Other", "0/1/3 Warm Bass"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto library = libraryFromDump(fixture("golden_dump.txt"));
        const std::set<std::string> before = writtenTree(root);
        std::string text = library->exportText(c.groups, c.categories, c.patches);
        TextHidingGuard guard(text);
        // Runs when the paste first lets the guard go, standing in for another thread that gets
        // its turn at that moment.
        guard.whileUnlocked = [&] {
            auto& group = *library->groups[0];
            auto& category = *group.categories[1];
            if (c.level == DUMP_LEVEL_GROUPS) {
                library->groups.push_back(std::make_unique<QYXUKTMk7Group>("2", "Other", root, '/', "First"));
                library->groupNames.push_back("Other");
            } else if (c.level == DUMP_LEVEL_CATEGORIES) {
                group.categories.push_back(
                    std::make_unique<QYXUKTMk7Category>("2", "Other", group.folder(), '/', 0));
                // Marked as changed so that the sync below writes it; the same goes for the patch
                // added in the last branch.
                group.categories.back()->setDirty(1);
                group.categoryNames.push_back("Other");
            } else {
                // Borrows the text of an existing patch as a valid body for the new one. This
                // local `text` hides the dump of the same name, which the paste is still working
                // with.
                const std::string text = category.patches[1]->createPatchText();
                category.patches.push_back(std::make_unique<QYXUKTMk7Patch>(
                    "2", "Other", category.folder(), '/', text.data(), text.size()));
                category.patches.back()->setDirty(1);
                // The name list is kept by hand here, in step with the patches, since the item is
                // added without the library's own methods.
                category.patchNames.push_back("Other");
            }
        };
        library->treeGuard = &guard;
        // Counts the pasted item alone, though the list grew by two.
        EXPECT_EQ(library->pasteFromText(text, c.level, 0, 1), 1);
        library->treeGuard = nullptr;
        // An empty callback shows that it did run. Had the guard not been let go during the paste,
        // the case would have tested nothing.
        ASSERT_EQ(guard.whileUnlocked, nullptr);
        // Catches a pasted item that moved to position 3 but kept a path made for 2, where it
        // would overwrite "Other" at the sync.
        EXPECT_EQ(misplaced(*library), std::vector<std::string>());
        ASSERT_TRUE(library->syncLibrary());
        std::set<std::string> after = writtenTree(root);
        for (const std::string& line : before)
            EXPECT_EQ(after.erase(line), 1u) << "lost: " << line;
        EXPECT_EQ(after, c.added);
        QYXUKTMk7PatchLibrary reread(root, '/');
        EXPECT_EQ(reread.exportText({0, 1, 2, 3}, {}, {}), library->exportText({0, 1, 2, 3}, {}, {}));
    }
}

}  // namespace
