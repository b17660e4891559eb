// The on-screen keyboard: where the pointer plays, the latch strip, and what
// the keyboard shows of the instrument's note table.

#include <gtest/gtest.h>

#include <vector>

#include "panel/Sorvelin_Keyboard.h"
#include "tests/panel_controls/panel_controls_support.h"

namespace {

constexpr int kX = 258, kY = 493, kW = 734, kH = 123;
constexpr long kOff = 128;

class PanelKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        eRect r(kX, kY, kW, kH);
        keyboard = new Sorvelin_Keyboard(panel.man, &r, noteTable);
        panel.root->addCtrl(keyboard);
        ASSERT_TRUE(keyboard->SetMaxMinNote(96, 36));
    }

    // Pointer offsets from the keyboard's top-left corner.
    void press(int dx, int dy) { panel.view.pressAt(kX + dx, kY + dy); }
    void drag(int dx, int dy) { panel.view.dragTo(kX + dx, kY + dy); }
    void release(int dx, int dy) { panel.view.releaseAt(kX + dx, kY + dy); }
    void click(int dx, int dy)
    {
        press(dx, dy);
        release(dx, dy);
    }
    // What the instrument would do with the keyboard's commands.
    void applyKeysToNoteTable()
    {
        for (long k : panel.link.keys)
            noteTable[k % 128] = k < 128 ? 1 : 0;
    }

    ControlsPanel panel;
    NoteEntry noteTable[128];
    Sorvelin_Keyboard* keyboard = nullptr;
};

}  // namespace

TEST_F(PanelKeyboard, PointerPositionsPlayTheirNotes)
{
    // Cells are 734 / 60 = 12.23 pixels wide, black or white alike; below the
    // black keys a black-key cell splits between its white neighbours.
    struct Case {
        int dx, dy, note;
    };
    const Case cases[] = {
        {0, 10, 36},   {12, 10, 36},  {13, 10, 37},  {25, 66, 38},  {733, 10, 95},
        {13, 67, 36},  {21, 80, 36},  {22, 80, 38},  // C sharp cell: offset 8 plays C, 9 plays D
        {37, 80, 38},  {42, 80, 40},                 // D sharp: split at 5
        {83, 80, 41},  {84, 80, 43},                 // F sharp: split at 10
        {103, 80, 43}, {104, 80, 45},                // G sharp: split at 6
        {125, 80, 45}, {126, 80, 47},                // A sharp: split at 3
        {733, 100, 95},
        {734, 10, 96}, {742, 80, 96}, {751, 100, 96},  // the top C, drawn past the last cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
        panel.link.keys.clear();
        click(c.dx, c.dy);
        EXPECT_EQ(panel.link.keys, (std::vector<long>{c.note, c.note + kOff}));
    }
}

TEST_F(PanelKeyboard, DragsBeyondTheEdgesPlayTheEndsOfTheRange)
{
    press(5, 10);
    drag(900, 10);
    drag(-300, 10);
    release(-300, 10);
    EXPECT_EQ(panel.link.keys, (std::vector<long>{36, 36 + kOff, 96, 96 + kOff, 36, 36 + kOff}));
}

TEST_F(PanelKeyboard, ReleaseAwayFromTheLastDragLetsGoOfTheHeldKeyOnly)
{
    // The release comes at another key than the press or the last drag
    // (the pointer moved with no drag reported): the key under it was never
    // struck, and may be held by MIDI or latched.
    struct Case {
        bool latched;
        std::vector<long> keys;
    };
    const Case cases[] = {
        {false, {36, 36 + kOff, 38, 38 + kOff}},
        {true, {36, 38}},  // both stay latched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latched ? "latched" : "not latched");
        if (c.latched != keyboard->getLatchIsOn())
            click(300, kH - 5);
        panel.link.keys.clear();
        press(2, 80);
        release(74, 80);  // F
        press(25, 80);
        drag(26, 80);
        release(400, 20);
        EXPECT_EQ(panel.link.keys, c.keys);
    }
}

TEST_F(PanelKeyboard, DragAcrossKeysLeavesOnlyTheCurrentKeyStruck)
{
    // Lower zone, C to E: the white keys only.
    press(2, 80);
    for (int dx = 3; dx <= 51; ++dx)
        drag(dx, 80);
    release(51, 80);
    EXPECT_EQ(panel.link.keys,
              (std::vector<long>{36, 36 + kOff, 38, 38 + kOff, 40, 40 + kOff}));

    // The same drag among the black keys strikes them on the way.
    panel.link.keys.clear();
    press(2, 20);
    for (int dx = 3; dx <= 51; ++dx)
        drag(dx, 20);
    release(51, 20);
    EXPECT_EQ(panel.link.keys, (std::vector<long>{36, 36 + kOff, 37, 37 + kOff, 38, 38 + kOff, 39,
                                                  39 + kOff, 40, 40 + kOff}));
}

TEST_F(PanelKeyboard, LatchStripTogglesTheLatchAndKeepsNotesOn)
{
    click(300, kH - 5);  // the strip: nothing is played, nothing released
    EXPECT_TRUE(keyboard->getLatchIsOn());
    EXPECT_TRUE(panel.link.keys.empty());
    click(742, kH - 5);  // under the top C too
    EXPECT_FALSE(keyboard->getLatchIsOn());
    panel.link.keys.clear();
    click(300, kH - 5);

    // Latched: D keeps sounding after the release, a second press releases it.
    click(25, 80);
    EXPECT_EQ(panel.link.keys, (std::vector<long>{38}));
    applyKeysToNoteTable();
    panel.tick();
    EXPECT_EQ(keyboard->GetNoteIsShownOn(38), 1);
    click(25, 80);
    EXPECT_EQ(panel.link.keys, (std::vector<long>{38, 38 + kOff}));

    // Latched notes add up; switching the latch off releases all 128 notes.
    click(49, 80);
    click(74, 80);
    applyKeysToNoteTable();
    panel.tick();
    panel.link.keys.clear();
    click(300, kH - 1);
    EXPECT_FALSE(keyboard->getLatchIsOn());
    ASSERT_EQ(panel.link.keys.size(), 128u);
    for (long note = 0; note < 128; ++note)
        EXPECT_EQ(panel.link.keys[size_t(note)], note + kOff);
    // The row just above the strip is a key again.
    panel.link.keys.clear();
    click(300, kH - 11);
    EXPECT_EQ(panel.link.keys.size(), 2u);
}

TEST_F(PanelKeyboard, LatchedClicksFollowTheNoteTableBetweenIdleSteps)
{
    // The keyboard shows the table only from its next idle step; a latched
    // click decides by the table as it is at the click.
    struct Case {
        const char* name;
        bool heldAtLastStep, heldNow;
        long expected;
    };
    const Case cases[] = {
        {"struck since the last step: the click releases it", false, true, 38 + kOff},
        {"released since the last step: the click strikes it", true, false, 38},
        {"held throughout", true, true, 38 + kOff},
        {"up throughout", false, false, 38},
    };
    click(300, kH - 5);
    ASSERT_TRUE(keyboard->getLatchIsOn());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        noteTable[38] = c.heldAtLastStep ? 1 : 0;
        panel.tick();
        noteTable[38] = c.heldNow ? 1 : 0;
        panel.link.keys.clear();
        click(25, 80);
        EXPECT_EQ(panel.link.keys, (std::vector<long>{c.expected}));
    }
}

TEST_F(PanelKeyboard, AGestureBegunOnTheLatchStripPlaysNoKey)
{
    // The pointer moves between the press and the release: along the strip,
    // or up onto the keys. Each gesture toggles the latch, on and then off.
    struct Case {
        int dx, dy;
    };
    const Case moves[] = {{301, kH - 4}, {320, kH - 5}, {300, 80}, {25, 20}, {900, kH - 4}};
    for (const Case& m : moves) {
        for (bool latchOn : {true, false}) {
            SCOPED_TRACE(testing::Message() << "to " << m.dx << ", " << m.dy << (latchOn ? " on" : " off"));
            panel.link.keys.clear();
            press(300, kH - 4);
            drag(m.dx, m.dy);
            release(m.dx, m.dy);
            EXPECT_EQ(keyboard->getLatchIsOn(), latchOn);
            if (latchOn)
                EXPECT_TRUE(panel.link.keys.empty());
            else
                EXPECT_EQ(panel.link.keys.size(), 128u);  // the latch's release of every key, no more
        }
    }
    // The next press on a key plays as ever.
    panel.link.keys.clear();
    click(25, 80);
    EXPECT_EQ(panel.link.keys, (std::vector<long>{38, 38 + kOff}));
}

TEST_F(PanelKeyboard, ShowsWhatTheNoteTableHoldsFromTheNextIdleStep)
{
    panel.tick();
    panel.view.clearDamage();
    noteTable[60] = 1;  // a note played by MIDI
    EXPECT_EQ(keyboard->GetNoteIsShownOn(60), 0);
    panel.tick();
    EXPECT_EQ(keyboard->GetNoteIsShownOn(60), 1);
    EXPECT_FALSE(panel.view.damage().empty());
    noteTable[60] = 0;
    panel.tick();
    EXPECT_EQ(keyboard->GetNoteIsShownOn(60), 0);

    // The control's own setters never change what is shown; note 127 has no entry.
    keyboard->SetNoteIsShownOn(61, 1);
    keyboard->setCtrlValue(62.0f);
    noteTable[127] = 1;
    panel.tick();
    EXPECT_EQ(keyboard->GetNoteIsShownOn(61), 0);
    EXPECT_EQ(keyboard->GetNoteIsShownOn(62), 0);
    EXPECT_EQ(keyboard->GetNoteIsShownOn(127), 0);
}

TEST_F(PanelKeyboard, HeldNotesAreDrawnAsRedKeyShapes)
{
    panel.redrawAll();
    const std::uint32_t plain = panel.view.pixel(kX + 5, kY + 30);
    noteTable[36] = 1;  // C: upper 15 wide, lower 20 wide
    noteTable[96] = 1;  // the range's top C: upper part 20 wide
    noteTable[37] = 1;  // C sharp: upper part only
    noteTable[84] = 1;  // a C inside the range: upper part 15 wide
    panel.tick();
    const auto redAt = [&](int dx, int dy) {
        const std::uint32_t p = panel.view.pixel(kX + dx, kY + dy);
        return red(p) > green(p) + 60;
    };
    const int c84 = int(48 * 734.0 / 60);  // cells of notes 84 and 96
    const int c96 = 734;                   // right of the keyboard's bounds
    EXPECT_TRUE(redAt(5, 30));
    EXPECT_TRUE(redAt(18, 100));   // C's lower part reaches under C sharp
    EXPECT_FALSE(redAt(5, kH - 5)); // nothing over the latch strip
    EXPECT_TRUE(redAt(14, 30));    // C sharp
    EXPECT_TRUE(redAt(c84 + 14, 30));
    EXPECT_FALSE(redAt(c84 + 17, 30));
    EXPECT_TRUE(redAt(c96 + 17, 30));
    EXPECT_NE(panel.view.pixel(kX + 5, kY + 30), plain);
    noteTable[36] = noteTable[96] = 0;  // released: the picture shows again
    panel.tick();
    EXPECT_EQ(panel.view.pixel(kX + 5, kY + 30), plain);
    EXPECT_FALSE(redAt(c96 + 17, 30));

    // The latch strip is greyed while the latch is on.
    const std::uint32_t strip = panel.view.pixel(kX + 300, kY + kH - 4);
    click(300, kH - 4);
    panel.tick();
    EXPECT_NE(panel.view.pixel(kX + 300, kY + kH - 4), strip);
}

TEST_F(PanelKeyboard, NoteRangeIsBoundsChecked)
{
    struct Case {
        long highest, lowest;
        bool accepted;
    };
    const Case cases[] = {
        {60, 60, false}, {59, 60, false}, {128, 0, false}, {127, -1, false},
        {127, 0, true},  {1, 0, true},    {96, 36, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.highest << ".." << c.lowest);
        ASSERT_TRUE(keyboard->SetMaxMinNote(100, 20));
        EXPECT_EQ(keyboard->SetMaxMinNote(c.highest, c.lowest), c.accepted);
        EXPECT_EQ(keyboard->getMaxNote(), c.accepted ? c.highest : 100);
        EXPECT_EQ(keyboard->getMinNote(), c.accepted ? c.lowest : 20);
    }
    // The whole MIDI range: a drag past the right edge plays 127, never more.
    ASSERT_TRUE(keyboard->SetMaxMinNote(127, 0));
    panel.link.keys.clear();
    press(700, 10);
    drag(2000, 10);
    release(2000, 10);
    ASSERT_FALSE(panel.link.keys.empty());
    for (long k : panel.link.keys)
        EXPECT_TRUE(k >= 0 && k < 256) << k;
    EXPECT_EQ(panel.link.keys[2], 127);
    noteTable[127] = 1;
    panel.tick();  // no entry for 127: nothing read or drawn past the table
}
