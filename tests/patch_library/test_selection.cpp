/*
 * Checks how a patch library maps MIDI program numbers to patches and how it tracks the current
 * group, category and patch. Each test describes a small tree as nested lists, and the fixture
 * turns it into a real library through the library's own add calls. The assertions then read both
 * the library's getters and the fields of its groups and categories. Where a test edits those
 * fields directly, the program index goes stale until something rebuilds it, and several checks
 * turn on that moment.
 */
#include "library_test_support.h"

using namespace library_test;

namespace {

// Builds the tree in memory: groups of categories of named patches with programs.
struct PatchSpec {
    const char* name;
    // Zero-based, while labels count from one: program 5 is listed as "6: ". -1 means no number.
    int program;
};
using CategorySpec = std::vector<PatchSpec>;
using GroupSpec = std::vector<CategorySpec>;

class Selection : public DataFolderTest {
protected:
    // Must return void because it uses ASSERT macros; a failed one leaves only this helper, not
    // the calling test.
    void build(const std::vector<GroupSpec>& spec)
    {
        library = std::make_unique<QYXUKTMk7PatchLibrary>(root, '/');
        for (std::size_t g = 0; g < spec.size(); ++g) {
            ASSERT_EQ(library->addEmptyGroup("G" + std::to_string(g), "C0"), 1);
            auto& group = *library->groups[g];
            // Starts at 1 because addEmptyGroup has already made category C0.
            for (std::size_t c = 1; c < spec[g].size(); ++c)
                ASSERT_EQ(library->addEmptyCategory(int(g), "C" + std::to_string(c)), 1);
            for (std::size_t c = 0; c < spec[g].size(); ++c)
                for (const PatchSpec& p : spec[g][c])
                    ASSERT_NE(library->addEmptyPatch(int(g), int(c), p.name, "", "", "", 0, p.program),
                              nullptr);
            // Runs after every category is filled, since duplicates are settled across the whole
            // group.
            group.buildMidiPatchIndex();
        }
    }
    // The pointer is borrowed from the tree and the positions are unchecked, so they must exist.
    QYXUKTMk7Patch* patchAt(int g, int c, int p)
    {
        return library->groups[std::size_t(g)]->categories[std::size_t(c)]->patches[std::size_t(p)].get();
    }
    std::unique_ptr<QYXUKTMk7PatchLibrary> library;
};

TEST_F(Selection, DuplicateProgramsGoToTheFirstPatchInTreeOrder)
{
    // A and C both claim 5 from different categories; D's 200 is beyond the MIDI range of 0 to
    // 127.
    build({{{{"A", 5}, {"B", -1}}, {{"C", 5}, {"D", 200}}}});
    auto& group = *library->groups[0];
    EXPECT_EQ(group.midiPatchIndex[5], patchAt(0, 0, 0));
    EXPECT_EQ(group.categories[0]->patchNames[0], "6: A");
    EXPECT_EQ(group.categories[0]->patchNames[1], "B");
    EXPECT_EQ(patchAt(0, 1, 0)->midiProgram, -1) << "the later patch loses its number";
    EXPECT_EQ(group.categories[1]->patchNames[0], "C") << "its menu name is unchanged";
    EXPECT_EQ(library->getMidiPatch(5), patchAt(0, 0, 0));
    EXPECT_EQ(library->getMidiPatch(200), nullptr);
    EXPECT_EQ(library->getMidiPatch(-1), nullptr);
}

// A label keeps a number only while its patch holds it: one left behind
// offers a program that reaches nothing (or another patch).
TEST_F(Selection, APatchThatGivesUpItsNumberIsListedByItsName)
{
    // C has no number, but its name looks like a label, so relabelling must not strip the "9: ".
    build({{{{"A", 5}, {"B", 7}, {"9: C", -1}}}});
    auto& group = *library->groups[0];
    auto labels = [&] { return group.categories[0]->patchNames; };
    ASSERT_EQ(labels(), (std::vector<std::string>{"6: A", "8: B", "9: C"}));
    struct Step {
        const char* what;
        int programA, programB;
        std::vector<std::string> labels;
    };
    const Step steps[] = {
        {"A saved without a number, B with another", -1, 9, {"A", "10: B", "9: C"}},
        {"A takes B's number first in order", 9, 9, {"10: A", "B", "9: C"}},
        {"both numbered again", 0, 1, {"1: A", "2: B", "9: C"}},
    };
    // Both programs are set on every pass because a rebuild can itself clear one: after the second
    // step B has lost its 9 to A.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        patchAt(0, 0, 0)->midiProgram = step.programA;
        patchAt(0, 0, 1)->midiProgram = step.programB;
        group.buildMidiPatchIndex();
        EXPECT_EQ(labels(), step.labels);
    }
    // 5 and 9 were held earlier; the last step left only 0 and 1 in use, so the old slots must be
    // empty.
    EXPECT_EQ(group.midiPatchIndex[5], nullptr);
    EXPECT_EQ(group.midiPatchIndex[9], nullptr);
}

TEST_F(Selection, ProgramChangeSelectsWithinTheCurrentGroup)
{
    // E sits at category 1, position 3, so reaching it has to move both the category and the
    // patch.
    build({{{{"A", -1}}, {{"B", -1}, {"C", -1}, {"D", -1}, {"E", 5}}}, {{{"F", 1}}}});
    library->setCurrentGroup(0);
    // The results match the current category rather than a success flag: 0 while refused changes
    // leave category 0 selected, 1 once program 5 selects E, and still 1 after E is gone.
    EXPECT_EQ(library->changeMidiPatch(128), 0);
    EXPECT_EQ(library->changeMidiPatch(-1), 0);
    EXPECT_EQ(library->changeMidiPatch(1), 0) << "program 1 belongs to another group";
    EXPECT_EQ(library->getCurrentCategory(), 0);
    EXPECT_EQ(library->changeMidiPatch(5), 1);
    EXPECT_EQ(library->getCurrentGroup(), 0);
    EXPECT_EQ(library->getCurrentCategory(), 1);
    EXPECT_EQ(library->getCurrentPatchIndex(), 3);
    EXPECT_EQ(library->getCurrentPatch(), patchAt(0, 1, 3));

    // A patch removed without a rebuild is never handed out.
    auto& category = *library->groups[0]->categories[1];
    // Patches and names are parallel lists, so both shrink together.
    category.patches.pop_back();
    category.patchNames.pop_back();
    EXPECT_EQ(library->getMidiPatch(5), nullptr);
    EXPECT_EQ(library->changeMidiPatch(5), 1);
}

TEST_F(Selection, EachGroupRemembersItsCategoryAndEachCategoryItsPatch)
{
    // Group 2 gets a second category with two patches so that the remembered position, 1 and 1,
    // differs from the default 0 and 0.
    build({{{{"A", -1}}, {{"B", -1}}}, {{{"C", -1}}}, {{{"D", -1}}, {{"E", -1}, {"F", -1}}}});
    library->setCurrentGroup(2);
    library->setCurrentCategory(1);
    library->setCurrentPatchIndex(1);
    library->setCurrentGroup(0);
    EXPECT_EQ(library->getCurrentCategory(), 0);
    library->setCurrentGroup(2);
    EXPECT_EQ(library->getCurrentCategory(), 1);
    EXPECT_EQ(library->getCurrentPatchIndex(), 1);

    // Invalid positions change nothing.
    EXPECT_EQ(library->setCurrentGroup(7), 2);
    library->setCurrentCategory(-1);
    library->setCurrentPatchIndex(9);
    EXPECT_EQ(library->getCurrentCategory(), 1);
    EXPECT_EQ(library->getCurrentPatchIndex(), 1);

    library->setCurrentPatch(patchAt(1, 0, 0));
    EXPECT_EQ(library->getCurrentGroup(), 1);
    // This patch belongs to no group, so selecting it falls back to the first position of the
    // tree.
    QYXUKTMk7Patch stranger("0", "x", root, '/', "", "", "");
    library->setCurrentPatch(&stranger);
    EXPECT_EQ(library->getCurrentGroup(), 0);
    EXPECT_EQ(library->getCurrentCategory(), 0);
    EXPECT_EQ(library->getCurrentPatchIndex(), 0);
}

TEST_F(Selection, SetCurrentGroupRebuildsTheIndexEvenWhenInvalid)
{
    build({{{{"A", 3}}}});
    // Writing the field leaves the index alone: 3 still leads to A until the next rebuild.
    patchAt(0, 0, 0)->midiProgram = 9;
    // Group 5 does not exist, yet the call must still refresh the index.
    library->setCurrentGroup(5);
    EXPECT_EQ(library->getMidiPatch(9), patchAt(0, 0, 0));
    EXPECT_EQ(library->getMidiPatch(3), nullptr);
}

TEST_F(Selection, EmptyCategoryShowsThePlaceholder)
{
    build({{{}, {{"A", -1}}}});
    library->setCurrentCategory(0);
    // The placeholder is a name without a patch, so here the name count is 1 while the category
    // holds no patches.
    EXPECT_EQ(library->getCurrentPatchNames(), (std::vector<std::string>{"No Patch"}));
    EXPECT_EQ(library->groups[0]->categories[0]->patchNames.size(), 1u);
    EXPECT_EQ(library->getCurrentPatch(), nullptr);
    EXPECT_EQ(library->getCurrentPatchIndex(), -1);
    // Position 0 is the placeholder's row; choosing it must not produce a patch.
    library->setCurrentPatchIndex(0);
    EXPECT_EQ(library->getCurrentPatch(), nullptr);
}

}  // namespace
