// The notes area's line rule and scrolling, the about box, and how the
// whole panel looks (its screenshot is written into the build folder).

#include <string>
#include <vector>

#include "panel/PanelLayout.h"
#include "panel/QYXAboutBox.h"
#include "panel/QYXNotesArea.h"
#include "panel/QYXPrefsMenu.h"
#include "widgets/QYXTextCtrl.h"
#include "patch_library/patch_library.h"
#include "tests/panel/panel_fixture.h"

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    for (const NotesLine& l : breakNotesLines(text))
        out.push_back(text.substr(l.start, l.length));
    return out;
}

}  // namespace

TEST(NotesLineBreaker, WrapsAsTheNotesAreaDoes)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string word40(40, 'w');
    const Case cases[] = {
        {"", {}},
        {"short", {"short"}},
        {"one two three\rfour five", {"one two three", "four five"}},
        {"one two three\nfour five", {"one two three", "four five"}},
        {word40, {std::string(34, 'w'), std::string(6, 'w')}},
        // The 34th position falls inside a word that started after offset 20.
        {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddd", {"aaaaaaaaaa bbbbbbbbbb cccccccccc", "dddddddd"}},
        // A rest of exactly 34 characters without a blank is cut, never read past.
        {std::string(34, 'x'), {std::string(34, 'x')}},
        {std::string(68, 'y'), {std::string(34, 'y'), std::string(34, 'y')}},
        {"\r\r", {"", ""}},
        {"end\r", {"end"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linesOf(c.text), c.lines) << c.text;
}

TEST(NotesLineBreaker, NeverReadsPastTheTextOrLoops)
{
    // Every line lies inside the text, and the rule always advances.
    for (std::size_t n = 0; n < 120; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += "ab \r\x03xyz\n"[(i * 7 + n) % 10];
        for (const NotesLine& l : breakNotesLines(text))
            EXPECT_LE(l.start + l.length, text.size());
        EXPECT_LE(breakNotesLines(text).size(), n + 1);
    }
}

class NotesAndAbout : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        plugin->LoadPatch(0, true);
        openEditor();
        redrawAll();
    }
    QYXNotesArea* notes() { return static_cast<QYXNotesArea*>(man()->getNotesArea()); }
    QYXUKTMk7Patch* patch() { return plugin->getPatchLibrary()->getCurrentPatch(); }
};

TEST_F(NotesAndAbout, KnobSizeAndFirstLineFollowTheNotes)
{
    ASSERT_NE(patch(), nullptr);
    patch()->showNotes = 1;
    patch()->patchNotes = "";
    notes()->invalidate();
    EXPECT_EQ(notes()->getLineCount(), 0);
    EXPECT_FLOAT_EQ(notes()->getScrollKnobSize(), 1.0f);  // no division by zero

    std::string twelve;
    for (int i = 1; i <= 12; ++i)
        twelve += "line " + std::to_string(i) + "\r";
    patch()->patchNotes = twelve;
    notes()->invalidate();
    EXPECT_EQ(notes()->getLineCount(), 12);
    EXPECT_FLOAT_EQ(notes()->getScrollKnobSize(), 0.5f);
    notes()->setListScrollPosition(1.0f);
    EXPECT_EQ(notes()->firstVisibleLine(), 6);
    notes()->setListScrollPosition(0.5f);
    EXPECT_EQ(notes()->firstVisibleLine(), 3);

    patch()->showNotes = 0;
    EXPECT_FLOAT_EQ(notes()->getScrollKnobSize(), 1.0f);
    EXPECT_EQ(notes()->getListScrollPosition(), 0.0f);
}

TEST_F(NotesAndAbout, NotesAreDrawnOnlyWhenThePatchAsksForThem)
{
    ASSERT_NE(patch(), nullptr);
    const panel_layout::ImageSpec* box = panel_layout::findImage("Notes_Box.png");
    const int x = 86 + 5, y = 344 + box->height / 2;
    patch()->showNotes = 0;
    patch()->patchNotes = "hidden";
    notes()->invalidate();
    idle();
    const std::uint32_t without = headless()->pixel(x, y);
    patch()->showNotes = 1;
    notes()->invalidate();
    idle();
    EXPECT_NE(headless()->pixel(x, y), without);
}

TEST_F(NotesAndAbout, ScrollKnobRunsInAVisibleTrack)
{
    ASSERT_NE(patch(), nullptr);
    const panel_layout::ImageSpec* box = panel_layout::findImage("Notes_Box.png");
    // The bar at (box width + 61, 359, 10, box height - 30); its knob at the
    // top covers half of it for twelve lines, the track shows below.
    const int x = box->width + 61 + 5, y = 359 + box->height - 30 - 4;
    patch()->showNotes = 1;
    patch()->patchNotes = "short";
    notes()->invalidate();
    idle();
    const std::uint32_t withoutTrack = headless()->pixel(x, y);
    std::string twelve;
    for (int i = 1; i <= 12; ++i)
        twelve += "line " + std::to_string(i) + "\r";
    patch()->patchNotes = twelve;
    notes()->setListScrollPosition(0.0f);
    notes()->invalidate();
    idle();
    const std::uint32_t track = headless()->pixel(x, y);
    const std::uint32_t knob = headless()->pixel(x, 359 + 4);
    EXPECT_NE(track, withoutTrack);
    EXPECT_NE(track, knob);
}

TEST_F(NotesAndAbout, NotesAreThoseOfTheSoundThatWasLoaded)
{
    ASSERT_NE(patch(), nullptr);
    QYXUKTMk7PatchLibrary* library = plugin->getPatchLibrary();
    patch()->showNotes = 1;
    patch()->patchNotes = "library 1\rlibrary 2\rlibrary 3\rlibrary 4";
    library->resetPatch->showNotes = 1;
    library->resetPatch->patchNotes = "reset";
    idle();
    EXPECT_EQ(notes()->getLineCount(), 4);

    headless()->clickAt(689 + 11, 1 + 11);  // Reset
    idle();
    EXPECT_EQ(library->loadedPatchKind, LOADED_RESET_PATCH);
    EXPECT_EQ(notes()->getLineCount(), 1);

    // A saved session with notes of its own, loaded while the editor is open.
    std::string state = plugin->saveStateText();
    const std::size_t notesAt = state.rfind("7 : PatchNotes");
    ASSERT_NE(notesAt, std::string::npos);
    state = state.substr(0, notesAt) + "7 : PatchNotes = session 1\nsession 2";
    ASSERT_TRUE(plugin->restoreStateText(state.data(), state.size()));
    headless()->clearDamage();
    library->sessionPatch->showNotes = 1;
    idle();
    EXPECT_EQ(library->loadedPatchKind, LOADED_SESSION_PATCH);
    EXPECT_EQ(notes()->getLineCount(), 2);
    const eRect* area = notes()->getBounds();
    EXPECT_TRUE(headless()->isDamaged(area->x + 5, area->y + 5)) << "the notes area is redrawn";
}

TEST_F(NotesAndAbout, AboutBoxOpensOverThePanelAndTheNextClickClosesIt)
{
    QYXAboutBox* box = view()->getAboutBoxInternal();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getBounds()->x, 100);
    EXPECT_EQ(box->getBounds()->y, 80);
    ASSERT_NE(box->line(0), nullptr);
    EXPECT_EQ(box->line(0)->getBounds()->x, 200);
    EXPECT_EQ(box->line(10)->getBounds()->y, 80 + 420);
    const std::uint32_t before = headless()->pixel(300, 200);
    prefsMenuSelected(view(), QYXPrefsMenu::kAbout);
    idle();
    EXPECT_EQ(man()->getPopupCtrl(), box);
    EXPECT_NE(headless()->pixel(300, 200), before);
    // A press on a text line closes it at once.
    headless()->pressAt(box->line(0)->getBounds()->x + 5, box->line(0)->getBounds()->y + 10);
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    headless()->releaseAt(box->line(0)->getBounds()->x + 5, box->line(0)->getBounds()->y + 10);
    idle();
    EXPECT_EQ(headless()->pixel(300, 200), before);
    // How it looks over the panel.
    prefsMenuSelected(view(), QYXPrefsMenu::kAbout);
    idle();
    EXPECT_TRUE(headless()->writePNG(std::string(SORVELIN_BUILD_DIR) + "/panel-about.png"));
    headless()->clickAt(150, 100);
    // A click on the background closes it at the release.
    prefsMenuSelected(view(), QYXPrefsMenu::kAbout);
    headless()->pressAt(150, 100);
    EXPECT_EQ(man()->getPopupCtrl(), box);
    headless()->releaseAt(150, 100);
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
}

TEST_F(NotesAndAbout, PanelScreenshotShowsTheBoardUnderTheControls)
{
    // Some values away from their defaults, a few notes and a lit meter, so
    // the picture shows the controls at work.
    patch()->showNotes = 1;
    patch()->patchNotes = "Warm brass lead. Mod wheel opens the filter; velocity adds attack.\r"
                          "Patch VCO2 sine into the ring modulator for bells.";
    notes()->invalidate();
    for (auto [id, v] : {std::pair{5, 0.3f}, {23, 0.7f}, {25, 0.45f}, {33, 0.2f}, {36, 0.6f}, {70, 0.8f},
                         {71, 0.5f}, {45, 0.5f}, {50, 0.25f}, {75, 0.8f}, {108, 0.058f}, {64, 0.5f}})
        plugin->getAeffect()->setParameter(plugin->getAeffect(), id, v);
    // A chord held on the keyboard: C, E flat, G and B flat, and the top B.
    for (int note : {48, 51, 55, 58, 95})
        plugin->SetKeyboard(note);
    redrawAll();
    idle();
    const std::string path = std::string(SORVELIN_BUILD_DIR) + "/panel-screenshot.png";
    ASSERT_TRUE(headless()->writePNG(path));
    // The board is drawn everywhere: no transparent pixel is left.
    for (int v = 0; v < 623; v += 7)
        for (int h = 0; h < 1010; h += 7)
            ASSERT_EQ(headless()->pixel(h, v) >> 24, 255u) << h << "," << v;
}
