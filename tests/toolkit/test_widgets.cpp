// The in-panel widget layer: dialogs (routing, nesting, dragging, focus),
// text editors and labels, lists and their scroll bars, the notes scroll bar
// and string menus.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cocoa/CocoaBridge.h"
#include "tests/toolkit/toolkit_support.h"
#include "widgets/QYXDrawing.h"
#include "widgets/QYXInternalPopup.h"
#include "widgets/QYXListSlider.h"
#include "widgets/QYXNotesSlider.h"
#include "widgets/QYXStringMenu.h"
#include "widgets/QYXTextCtrl.h"
#include "widgets/QYXTextEditor.h"
#include "widgets/QYXTextList.h"

namespace {

// Builds real controls on a headless panel, sends them mouse, key and menu events through the
// view, and checks state, callbacks and drawn pixels. Small recording types, such as this press
// counter, show which object an event reached. The DialogPanel fixture owns the panel and is the
// base for the editor and list fixtures. Drawing is checked after redrawAll or a timer tick, since
// invalidating only marks an area. Points given to the view are horizontal then vertical, while a
// Point is built vertical first.
struct Probe : CAUGuiCtrl {
    using CAUGuiCtrl::CAUGuiCtrl;
    int mouseDown(Point*, bool, bool) override { ++downs; return kCAUGuiHandled; }
    int mouseUp(Point*, bool, bool) override { return kCAUGuiHandled; }
    int downs = 0;
};

// Counts releases and then passes them to the base class, so dragging and closing behave as in a
// plain popup.
struct Dialog : QYXInternalPopup {
    using QYXInternalPopup::QYXInternalPopup;
    int mouseUp(Point* p, bool c, bool s) override
    {
        ++releases;
        return QYXInternalPopup::mouseUp(p, c, s);
    }
    int releases = 0;
};

// Dialogs belong to the editor view, not to the manager: the tests own them.
struct DialogPanel : ::testing::Test {
    // The returned pointer owns the dialog alone; the background graphic is registered with the
    // manager. A test's local dialog is destroyed before the fixture's panel, so an opened dialog
    // has to be taken off the manager before the test body ends.
    std::unique_ptr<Dialog> makeDialog(eRect r, CAUGuiCtrl* parent, const char* background = nullptr)
    {
        CAUGuiGraphic* bg = nullptr;
        if (background) {
            bg = new CAUGuiGraphic(background);
            panel.man->addImage(bg);
        }
        return std::make_unique<Dialog>(panel.man, &r, bg, parent);
    }
    // Opening takes two registrations: the root records the dialog as its popup child, and the
    // manager adds it as a popup.
    void open(Dialog* d)
    {
        panel.root->setPopupChild(d);
        panel.man->addPopupCtrl(d);
    }
    TestPanel panel;
};

}  // namespace

TEST_F(DialogPanel, NestedDialogsTakeEveryEventOfTheOuterOne)
{
    auto outer = makeDialog(eRect(100, 100, 400, 300), panel.root, "dialog_bg.png");
    eRect outerChildRect(10, 10, 40, 20);
    auto* outerChild = new Probe(panel.man, &outerChildRect);
    outer->addCtrl(outerChild);
    // Child rectangles are given relative to the dialog and shifted to panel coordinates when
    // added: 100 + 10 gives 110 on both axes.
    EXPECT_EQ(*outerChild->getBounds(), eRect(110, 110, 40, 20));
    eRect behindRect(600, 500, 20, 20);
    auto* behind = new Probe(panel.man, &behindRect);
    panel.root->addCtrl(behind);
    open(outer.get());
    EXPECT_EQ(outer->getType(), kCAUGuiPopupType);

    panel.view.clickAt(120, 115);
    EXPECT_EQ(outerChild->downs, 1);
    panel.view.clickAt(610, 510);  // behind the dialog: ignored
    EXPECT_EQ(behind->downs, 0);

    auto nested = makeDialog(eRect(200, 200, 100, 80), outer.get());
    eRect nestedChildRect(5, 5, 20, 20);
    auto* nestedChild = new Probe(panel.man, &nestedChildRect);
    nested->addCtrl(nestedChild);
    // A nested dialog is attached to its outer dialog alone, without addPopupCtrl, and that is
    // enough to move the focus to it.
    outer->setPopupChild(nested.get());
    EXPECT_EQ(panel.man->getFocus(), nested.get());
    nested->invalidate();
    // An invalid nested dialog has to mark the outer one too, as the outer one is its parent.
    EXPECT_TRUE(outer->isInvalid());

    // Vertical 115, horizontal 120: the place that reached outerChild earlier, now outside the
    // nested dialog. Calling the manager directly gives access to the result code.
    Point onOuterChild{115, 120};
    EXPECT_EQ(panel.man->mouseDown(&onOuterChild, false, false), kCAUGuiNotHandled);
    EXPECT_EQ(outerChild->downs, 1);
    panel.view.clickAt(210, 210);
    EXPECT_EQ(nestedChild->downs, 1);

    // Dragging the nested dialog's background moves it alone.
    const eRect outerBefore = *outer->getBounds();
    // The point lies in the nested dialog but clear of its child, which spans 205 to 225, so the
    // press takes hold of the background. Moving 20 right and 10 down takes the dialog from (200,
    // 200) to (220, 210) and its child along with it.
    panel.view.pressAt(250, 250);
    panel.view.dragTo(270, 260);
    Point release{260, 270};
    EXPECT_EQ(panel.man->mouseUp(&release, false, false), kCAUGuiNotHandled);
    EXPECT_EQ(*nested->getBounds(), eRect(220, 210, 100, 80));
    EXPECT_EQ(*nestedChild->getBounds(), eRect(225, 215, 20, 20));
    EXPECT_EQ(*outer->getBounds(), outerBefore);

    // Dialogs close from the inside out, and each step hands the focus back one level: first to
    // the outer dialog, then to the root.
    outer->setPopupChild(nullptr);
    EXPECT_EQ(panel.man->getFocus(), outer.get());
    panel.man->removePopupCtrl();
    EXPECT_EQ(panel.man->getFocus(), panel.root);
    panel.view.clickAt(610, 510);
    EXPECT_EQ(behind->downs, 1);
}

TEST_F(DialogPanel, DraggingMovesEverythingButNeverTheWholeDialogOffThePanel)
{
    auto d = makeDialog(eRect(300, 200, 200, 100), panel.root, "dialog_bg.png");
    eRect childRect(20, 20, 30, 30);
    auto* child = new Probe(panel.man, &childRect);
    d->addCtrl(child);
    open(d.get());
    panel.redrawAll();

    // The child covers 320 to 350 across and 220 to 250 down, so this press lands on bare
    // background. The drag is 30 right and 20 down, and the button stays down through the later
    // moves up to releaseAt.
    panel.view.pressAt(400, 290);
    panel.view.dragTo(430, 310);
    EXPECT_EQ(*d->getBounds(), eRect(330, 220, 200, 100));
    EXPECT_EQ(*child->getBounds(), eRect(350, 240, 30, 30));
    // The panel under the old place is redrawn.
    EXPECT_TRUE(panel.root->getInvalidRectList()->isRectInList(eRect(300, 200, 200, 100)));
    EXPECT_TRUE(panel.view.isDamaged(305, 205));
    panel.view.timerTick();
    EXPECT_NE(panel.view.pixel(305, 205), 0xFF283C50);  // the background shows again
    // This point is inside the moved dialog but left of and above its child, so it shows the
    // dialog's background.
    EXPECT_EQ(panel.view.pixel(340, 230), 0xFF283C50);

    // Partly off is allowed; wholly off is not.
    panel.view.dragTo(-5000, -5000);
    const eRect& b = *d->getBounds();
    // At the top left the limit applies to the dialog's right and bottom edges: a 200-wide dialog
    // ends with x at kMinimumOnPanel - 200, which leaves a strip that can still be grabbed.
    EXPECT_EQ(b.x + b.width, QYXInternalPopup::kMinimumOnPanel);
    EXPECT_EQ(b.y + b.height, QYXInternalPopup::kMinimumOnPanel);
    panel.view.dragTo(9000, 9000);
    // At the far side the same strip is measured from the dialog's left and top edges.
    EXPECT_EQ(d->getBounds()->x, 1010 - QYXInternalPopup::kMinimumOnPanel);
    EXPECT_EQ(d->getBounds()->y, 623 - QYXInternalPopup::kMinimumOnPanel);
    EXPECT_EQ(child->getBounds()->x, d->getBounds()->x + 20);
    panel.view.releaseAt(9000, 9000);

    // Invalidating what is already recorded everywhere changes nothing.
    const eRect r(700, 500, 10, 10);
    d->invalidate(r);
    // The counts are taken after the first invalidate, so they show whether the second one adds a
    // duplicate to the dialog's list or to its parent's.
    const int own = d->getInvalidRectCount(), parent = panel.root->getInvalidRectCount();
    d->invalidate(r);
    EXPECT_EQ(d->getInvalidRectCount(), own);
    EXPECT_EQ(panel.root->getInvalidRectCount(), parent);
    // The dialog is a local that dies before the panel, so the manager has to let go of it first.
    panel.man->removePopupCtrl();
}

TEST_F(DialogPanel, LabelsPassPressesToTheirDialogAsReleases)
{
    auto about = makeDialog(eRect(100, 100, 300, 200), panel.root);
    eRect labelRect(10, 30, 200, 20);
    auto* label = new QYXTextCtrl(panel.man, &labelRect);
    label->setText("Version 1.3");
    label->setSize(14);
    about->addCtrl(label);
    open(about.get());
    // The label sits at 110 to 310 across and 130 to 150 down once shifted by the dialog's origin,
    // so the press hits the label and not the bare dialog.
    panel.view.pressAt(120, 140);
    EXPECT_EQ(about->releases, 1);  // at once, before the release
    panel.view.releaseAt(120, 140);
    EXPECT_EQ(about->releases, 2);
    // A label draws white text from its left edge on its baseline.
    panel.view.timerTick();
    // Comparing with the exact white counts fully covered pixels and leaves out the blended edges
    // of the glyphs.
    int white = 0;
    for (int v = 131; v < 150; ++v)
        for (int h = 110; h < 200; ++h)
            white += panel.view.pixel(h, v) == kWhite;
    EXPECT_GT(white, 20);
    panel.man->removePopupCtrl();
}

TEST_F(DialogPanel, AFittedLabelStopsShortOfTheFieldBesideIt)
{
    // Draws the label on a fresh panel for each width, so that no earlier text is left in the
    // pixels, and returns the rightmost bright column, or -1 if nothing was drawn. The threshold
    // of 200 also takes in lightly blended edge pixels.
    const auto rightmostWhite = [&](int fitWidth) {
        TestPanel local;
        eRect r(100, 100, 60, 20);
        auto* label = new QYXTextCtrl(local.man, &r);
        label->setSize(12);
        label->setText("Synchronize Keyboard LFO");
        label->setFitWidth(fitWidth);
        local.root->addCtrl(label);
        local.redrawAll();
        int rightmost = -1;
        for (int v = 100; v < 125; ++v)
            for (int h = 100; h < 400; ++h)
                if (red(local.view.pixel(h, v)) > 200 && h > rightmost)
                    rightmost = h;
        return rightmost;
    };
    // A fit width of 0 means no limit, which gives the text's natural extent.
    const int natural = rightmostWhite(0);
    EXPECT_GT(natural, 100 + 150);  // runs past its 60-pixel rectangle, as labels do
    const int fitted = rightmostWhite(145);
    // The text starts at 100, so a fit width of 145 allows it to reach column 245. Ending beyond
    // 235 as well shows that the whole text was squeezed into the space rather than dropped at a
    // word.
    EXPECT_LE(fitted, 100 + 145);
    EXPECT_GT(fitted, 100 + 135) << "condensed, not cut";
    EXPECT_EQ(rightmostWhite(400), natural) << "text that fits is left alone";
}

namespace {

// One answer serves all three callbacks, so a test can switch what the handler reports and watch
// the editor pass it on. lastShift starts at -1 to tell a Tab without shift, which reports 0, from
// no Tab at all.
struct KeyHandler : QYXTextEditHandler {
    int returnPressed(QYXTextEditor*) override { ++returns; return answer; }
    int tabPressed(QYXTextEditor*, int shift) override { lastShift = shift; return answer; }
    int escPressed(QYXTextEditor*) override { ++escapes; return answer; }
    int returns = 0, escapes = 0, lastShift = -1, answer = 0;
};

class TextEditors : public DialogPanel {
protected:
    QYXTextEditor* addEditor(eRect r, QYXTextEditHandler* handler = nullptr)
    {
        auto* e = new QYXTextEditor(panel.man, &r, handler);
        panel.root->addCtrl(e);
        return e;
    }
};

}  // namespace

TEST_F(TextEditors, NumericValidationTable)
{
    QYXTextEditor* e = addEditor(eRect(100, 100, 100, 20));
    // The first argument switches the check on; the other two are the inclusive limits, so 1 and
    // 100000 are both accepted.
    e->setNumericRange(1, 1, 100000);
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"", true},        {"1", true},      {"100000", true}, {"007", true},
                 {"0", false},      {"100001", false}, {"12a", false},   {"-3", false},
                 {"1.5", false},    {"99999999999999999999", false},     {"4294967297", false}};
    e->setText("42");
    for (auto c : cases) {
        // Each case starts again from 42, so a refused text shows up as 42 still being there.
        e->setText("42");
        e->setText(c.text);
        EXPECT_EQ(e->text(), c.accepted ? c.text : "42") << c.text;
        EXPECT_EQ(e->isAcceptable(c.text), c.accepted) << c.text;
    }
    // Character range off: anything goes and the numeric range is ignored.
    QYXTextEditor* free = addEditor(eRect(100, 130, 100, 20));
    free->setNumericRange(1, 1, 5);
    free->setCharRange(0, 0, 0);
    free->setText("Hello -3 \xA5");
    EXPECT_EQ(free->text(), "Hello -3 \xA5");
    // A range that admits a sign checks the value with it.
    QYXTextEditor* signedEditor = addEditor(eRect(100, 160, 100, 20));
    signedEditor->setNumericRange(1, -10, 10);
    // The range from '-' to '9' takes in the minus sign as well as the digits. -3 then lies within
    // -10 to 10, while -30 falls below it and leaves the earlier text in place.
    signedEditor->setCharRange(1, '-', '9');
    signedEditor->setText("-3");
    EXPECT_EQ(signedEditor->text(), "-3");
    signedEditor->setText("-30");
    EXPECT_EQ(signedEditor->text(), "-3");
}

TEST_F(TextEditors, NativeFieldCarriesTheTypingWhileFocused)
{
    QYXTextEditor* name = addEditor(eRect(100, 100, 200, 20));
    QYXTextEditor* other = addEditor(eRect(100, 140, 200, 20));
    name->setText("Bass 1");
    other->setText("Lead");
    const int slot = name->getFieldSlot();
    // The native field is created and filled while still hidden; focusing the editor is what shows
    // it.
    ASSERT_GE(slot, 0);
    EXPECT_EQ(panel.view.textField(slot).text, "Bass 1");
    EXPECT_FALSE(panel.view.textField(slot).shown);

    panel.redrawAll();
    // Taking the focus prints a line to standard output, so the focus changes here are captured,
    // both to check the text and to keep it out of the test log.
    testing::internal::CaptureStdout();
    panel.view.clickAt(150, 110);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "setFocus called\n");
    EXPECT_TRUE(name->isFocused());
    EXPECT_EQ(panel.view.focusedTextField(), slot);
    panel.view.typeIntoTextField(slot, "Bass \xC3\xA9");  // typed as UTF-8
    // While focused the box shows only its bevel (the field lies over it).
    panel.view.timerTick();
    EXPECT_NE(panel.view.pixel(150, 110), kWhite);

    testing::internal::CaptureStdout();
    // Losing the focus is what copies the native field's text back into the editor and hides the
    // field, so text() is checked after this click and not before.
    panel.view.clickAt(150, 150);  // focus moves to the other editor
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(name->isFocused());
    EXPECT_EQ(name->text(), "Bass \x8E");  // read back as Mac Roman
    EXPECT_FALSE(panel.view.textField(slot).shown);
    EXPECT_TRUE(panel.root->getInvalidRectList()->isRectInList(eRect(0, 0, 1010, 623)));
    panel.view.timerTick();
    // Column 295 is near the box's right end, clear of the short name, so it shows whether the
    // white box has returned.
    EXPECT_EQ(panel.view.pixel(295, 110), kWhite);

    char small[10];
    panel.view.typeIntoTextField(slot, std::string(30, 'x'));
    // getText takes the native field's current contents even though this editor is no longer
    // focused. A 10-byte buffer receives 9 characters and the terminator.
    name->getText(small, sizeof small);
    EXPECT_STREQ(small, "xxxxxxxxx");
    testing::internal::CaptureStdout();
    panel.man->setFocus(nullptr);
    testing::internal::GetCapturedStdout();
}

TEST_F(TextEditors, WithoutAFreeFieldTheEditorKeepsItsOwnText)
{
    // Takes all 40 native slots, so the editor made next is given slot -1.
    for (int i = 0; i < 40; ++i)
        EXPECT_GE(buildNSTextField(panel.view.handle(), -1, "taken", CGRectMake(0, 0, 10, 10)), 0);
    QYXTextEditor* e = addEditor(eRect(100, 100, 100, 20));
    e->setText("mine");
    EXPECT_EQ(e->getFieldSlot(), -1);
    // The bridge leaves its shared buffer unchanged for slot -1. Loading "taken" into it first
    // means that an editor which asked the bridge anyway would return "taken" instead of its own
    // text.
    getTextNSTextField(panel.view.handle(), 3);  // another field's text in the shared buffer
    char out[32];
    e->getText(out, sizeof out);
    EXPECT_STREQ(out, "mine");
    testing::internal::CaptureStdout();
    // Gaining and losing the focus is the other path that reads a native field back, and it must
    // not replace the text either.
    e->setFocus(true);
    e->setFocus(false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e->text(), "mine");
}

TEST_F(TextEditors, TallEditorsSplitLinesAtReturnsOnly)
{
    // Counts dark pixels in the band where a second line would be drawn, rows 117 to 130 of a box
    // that starts at 100. Each text gets its own panel, so ink from an earlier one cannot be
    // counted.
    const auto inkInSecondLine = [&](const char* text) {
        TestPanel local;
        eRect r(100, 100, 200, 51);
        auto* e = new QYXTextEditor(local.man, &r, nullptr);
        local.root->addCtrl(e);
        e->setText(text);
        local.redrawAll();
        int ink = 0;
        for (int v = 100 + 17; v <= 100 + 30; ++v)
            for (int h = 100; h < 160; ++h)
                ink += red(local.view.pixel(h, v)) < 128;
        return ink;
    };
    EXPECT_GT(inkInSecondLine("ab\rcd\r"), 5);
    EXPECT_EQ(inkInSecondLine("ab\ncd\n"), 0);
    // Character code 3 splits lines as a return does. The literal is in two pieces because c and d
    // are hexadecimal digits and would otherwise be read as part of the escape.
    EXPECT_GT(inkInSecondLine("ab\x03" "cd"), 5);
    // Lines wider than the box run past it: only returns split them.
    EXPECT_EQ(inkInSecondLine("one two three four five six seven eight nine"), 0);
}

TEST_F(TextEditors, KeysReachTheHandler)
{
    KeyHandler handler;
    QYXTextEditor* e = addEditor(eRect(100, 100, 100, 20), &handler);
    OpaqueEventRef key{13, 0};
    EXPECT_EQ(e->keyDown(&key), kCAUGuiHandled);
    // Code 10 counts as a return just as 13 does, hence two returns after two keys.
    key.macCharCode = 10;
    e->keyDown(&key);
    EXPECT_EQ(handler.returns, 2);
    key.macCharCode = 27;
    e->keyDown(&key);
    EXPECT_EQ(handler.escapes, 1);
    // The editor takes the shift state from the current event modifiers and not from the key
    // event, and hands on the raw mask, 0x200 for shift. That state is global, so it is set back
    // to 0 before the test goes on.
    SetCurrentEventKeyModifiers(shiftKey);
    key.macCharCode = 9;
    e->keyDown(&key);
    EXPECT_EQ(handler.lastShift, 0x200);
    SetCurrentEventKeyModifiers(0);
    e->keyDown(&key);
    EXPECT_EQ(handler.lastShift, 0);
    key.macCharCode = 'a';
    EXPECT_EQ(e->keyDown(&key), kCAUGuiNotHandled);
    // The handler's own answer becomes the result of keyDown, so a handler can decline a key it
    // was offered.
    handler.answer = kCAUGuiNotHandled;
    key.macCharCode = 13;
    EXPECT_EQ(e->keyDown(&key), kCAUGuiNotHandled);
    // Without a handler even a return is left unhandled, and a null event is tolerated.
    QYXTextEditor* lonely = addEditor(eRect(100, 200, 100, 20));
    EXPECT_EQ(lonely->keyDown(&key), kCAUGuiNotHandled);
    EXPECT_EQ(lonely->keyDown(nullptr), kCAUGuiNotHandled);
}

namespace {

// Keeps each reported selection in order, so tests can check both what was reported and how many
// times.
struct ListLog : QYXListHandler {
    void listClickUpdate(QYXTextList*, std::vector<int> selection) override { calls.push_back(selection); }
    std::vector<std::vector<int>> calls;
};

class Lists : public DialogPanel {
protected:
    void SetUp() override
    {
        eRect r(100, 100, 200, 267);
        list = new QYXTextList(panel.man, &r);
        panel.root->addCtrl(list);
        list->setOwnerControl(&log);
        std::vector<std::string> items;
        for (int i = 0; i < 10; ++i)
            items.push_back("Patch " + std::to_string(i));
        list->setListItems(items);
    }
    // Rows are 20 high from 103, so 110 + 20 * row lands 7 pixels into the row: row 2 is pressed
    // at 150. That assumes an unscrolled list.
    void pressRow(int row, UInt32 keys = 0) { panel.view.clickAt(150, 110 + 20 * row, keys); }
    QYXTextList* list;
    ListLog log;
};

}  // namespace

TEST_F(Lists, SelectionSequencesWithModifiers)
{
    // The steps build on each other, so their order matters. A shift press replaces the selection
    // with the run from the anchor to the pressed row, in that direction: from anchor 2, row 0
    // gives 2, 1, 0. A command press adds or removes one row and leaves an existing anchor alone.
    // With both keys held, shift decides.
    const struct {
        int row;
        UInt32 keys;
        std::vector<int> stored;
        int anchor;
    } steps[] = {
        {2, 0, {2}, 2},
        {5, shiftKey, {2, 3, 4, 5}, 2},
        {0, shiftKey, {2, 1, 0}, 2},
        {7, cmdKey, {2, 1, 0, 7}, 2},
        {1, cmdKey, {2, 0, 7}, 2},
        {12, 0, {}, -1},  // below the last row: nothing, and still reported
        {4, cmdKey, {4}, 4},  // the first row without an anchor becomes it
        {6, shiftKey | cmdKey, {4, 5, 6}, 4},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        pressRow(steps[i].row, steps[i].keys);
        EXPECT_EQ(list->storedSelection(), steps[i].stored) << "step " << i;
        EXPECT_EQ(list->getAnchor(), steps[i].anchor) << "step " << i;
        // One call per press, including the press below the last row. This has to be an ASSERT
        // because back() on an empty vector is undefined.
        ASSERT_EQ(log.calls.size(), i + 1);
        EXPECT_EQ(log.calls.back(), steps[i].stored);
    }
    // The anchor is still 4, so the first press gives 4, 5 and the second swings round to 4, 3, 2.
    pressRow(5, shiftKey);
    pressRow(2, shiftKey);
    EXPECT_EQ(list->storedSelection(), (std::vector<int>{4, 3, 2}));
    // getSelection sorts the stored rows in place, which is why storedSelection gives a different
    // order before and after it.
    EXPECT_EQ(list->getSelection(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(list->storedSelection(), (std::vector<int>{2, 3, 4}));

    // Fewer items drop selected rows and an anchor past the new end.
    list->setListItems({"A", "B", "C"});
    // Of rows 2, 3 and 4 only row 2 exists in a list of three, and the anchor at 4 is reset to -1.
    EXPECT_EQ(list->storedSelection(), (std::vector<int>{2}));
    EXPECT_EQ(list->getAnchor(), -1);
    list->setSelectedItem(1);
    EXPECT_EQ(list->getAnchor(), 1);
    list->setSelectedItem(-1);
    EXPECT_TRUE(list->storedSelection().empty());
    // Eight presses from the table and two shift presses make ten calls; setListItems and
    // setSelectedItem add none.
    EXPECT_EQ(log.calls.size(), 10u);  // setters tell nobody
}

TEST_F(Lists, APressAnywhereOnARowSelectsThatRow)
{
    // The rows as drawn: 20 high from the inner area's top (103), the first
    // visible one there.
    for (float position : {0.0f, 1.0f}) {
        std::vector<std::string> many(30, "Patch");
        list->setListItems(many);
        list->setListScrollPosition(position);
        const int first = list->firstRow();
        // Row 12 is the last one that fits whole in the list.
        for (int row : {0, 1, 5, 12})
            for (int v : {103 + 20 * row, 103 + 20 * row + 19}) {
                // Each row is pressed on its first and last pixel line, 103 and 122 for row 0, to
                // catch an offset between the drawn rows and the hit test. This is repeated when
                // scrolled to the end, where the first visible row is no longer 0.
                panel.view.clickAt(150, v);
                EXPECT_EQ(list->storedSelection(), std::vector<int>{first + row}) << position << " " << v;
            }
    }
}

TEST_F(Lists, ScrollGeometryAndTheThumbFollowsThePointer)
{
    eRect sr(300, 100, 15, 267);
    auto* bar = new QYXListSlider(panel.man, &sr, list);
    panel.root->addCtrl(bar);

    list->setListItems({"A", "B", "C"});
    // The position is stored even though three rows leave nothing to scroll, and the first row
    // stays 0. The knob size of 1 also means the drag below cannot change it.
    list->setListScrollPosition(1.0f);
    EXPECT_EQ(list->visibleRows(), 13);
    EXPECT_EQ(list->firstRow(), 0);
    EXPECT_FLOAT_EQ(list->getScrollKnobSize(), 1.0f);
    panel.view.pressAt(307, 200);
    panel.view.dragTo(307, 250);
    panel.view.releaseAt(307, 250);
    EXPECT_FLOAT_EQ(list->getListScrollPosition(), 1.0f);

    std::vector<std::string> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(std::to_string(i));
    list->setListItems(forty);
    // Forty rows of 20 make 800 pixels, of which 261 show: 261 / 800 = 0.32625. Thirteen whole
    // rows fit, and the position is still 1.0, so the first row is 40 - 13 = 27.
    EXPECT_FLOAT_EQ(list->getScrollKnobSize(), 0.32625f);
    EXPECT_EQ(list->firstRow(), 27);
    list->setListScrollPosition(0.0f);
    QYXThumbGeometry g = bar->thumb();
    EXPECT_EQ(g.thumb, eRect(301, 101, 12, 86));

    // Many small steps down and back leave the thumb where the pointer is.
    panel.view.pressAt(307, 120);
    // Single-pixel moves would expose rounding that builds up from step to step. The pointer goes
    // from 120 to 200, so the thumb should go from 101 to 181, and the way back has to end at
    // exactly 0.
    for (int v = 121; v <= 200; ++v)
        panel.view.dragTo(307, v);
    EXPECT_NEAR(bar->thumb().thumb.y, 101 + 80, 1);
    for (int v = 199; v >= 120; --v)
        panel.view.dragTo(307, v);
    EXPECT_FLOAT_EQ(list->getListScrollPosition(), 0.0f);
    // Overshooting clamps to the ends of the range while the drag stays active.
    panel.view.dragTo(307, 2000);
    EXPECT_FLOAT_EQ(list->getListScrollPosition(), 1.0f);
    panel.view.dragTo(307, -2000);
    EXPECT_FLOAT_EQ(list->getListScrollPosition(), 0.0f);
    panel.view.releaseAt(307, 120);
    EXPECT_FALSE(bar->isDragging());
    // A press off the thumb does nothing.
    panel.view.pressAt(307, 300);
    EXPECT_FALSE(bar->isDragging());
    panel.view.dragTo(307, 330);
    panel.view.releaseAt(307, 330);
    EXPECT_FLOAT_EQ(list->getListScrollPosition(), 0.0f);
}

TEST_F(Lists, DrawsTheVisibleRowsWithTheirHighlights)
{
    list->setSelectedItem(1);
    panel.redrawAll();
    // The highlight of row 1 (grey 0.6 at alpha 0.6 over the plate) and plain row 2.
    const std::uint32_t highlighted = panel.view.pixel(280, 135);
    // Column 280 is to the right of the short names, so both samples show background and not
    // glyphs.
    const std::uint32_t plain = panel.view.pixel(280, 155);
    EXPECT_GT(red(highlighted), red(plain) + 30);
    // White text in row 0.
    int white = 0;
    for (int v = 103; v < 123; ++v)
        for (int h = 103; h < 160; ++h)
            white += panel.view.pixel(h, v) == kWhite;
    EXPECT_GT(white, 10);
    // An empty list draws only its bevel.
    list->setListItems({});
    // With no rows the knob size is 1, the same as when everything fits, so the empty list needs
    // no division by a zero height.
    EXPECT_FLOAT_EQ(list->getScrollKnobSize(), 1.0f);
    list->invalidate();
    panel.view.timerTick();
    // Row 1's highlight has to vanish with the items, leaving both sample points alike.
    EXPECT_EQ(panel.view.pixel(280, 135), panel.view.pixel(280, 155));
}

TEST(FitTextToWidth, CutsWithAnEllipsisAndKeepsANumberThatMakesANameUnique)
{
    // One unit per character, so widths count characters.
    auto perChar = [](std::string_view text) { return double(text.size()); };
    const std::string e(1, kMacRomanEllipsis);
    // A final number after a space is held back and the front is cut to make room. For "Rhythm and
    // Effects 1" in 16, the " 1" takes 2 and the ellipsis 1, which leaves 13 for "Rhythm and Ef".
    // The 2 in "Version2" has no space before it and is cut like other text. At width 0 the
    // ellipsis is returned although it does not fit.
    const struct {
        const char* text;
        double width;
        std::string shown;
    } cases[] = {
        {"Duo Lead", 8, "Duo Lead"},
        {"Rhythm and Effects 1", 20, "Rhythm and Effects 1"},
        {"Rhythm and Effects 1", 16, "Rhythm and Ef" + e + " 1"},
        {"Rhythm and Effects 12", 16, "Rhythm and E" + e + " 12"},
        {"Rhythm and Effects", 13, "Rhythm and E" + e},
        {"Rhythm and Effects", 11, "Rhythm and" + e},
        {"Rhythm and Effects", 8, "Rhythm" + e},  // no space before the ellipsis
        {"12: Long Glide Lead", 10, "12: Long" + e},  // a program number in front stays
        {"Version2", 4, "Ver" + e},
        {" 7", 1, e},  // a number alone is cut like any text
        {"Pad 1", 3, e + " 1"},
        {"Anything", 0, e},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitTextToWidth(c.text, c.width, perChar), c.shown) << c.text << " in " << c.width;
}

TEST_F(Lists, LongNamesShowTheirDistinguishingNumber)
{
    eRect narrow(100, 400, 120, 100);
    auto* names = new QYXTextList(panel.man, &narrow);
    panel.root->addCtrl(names);
    names->setListItems({"Rhythm and Effects 1", "Rhythm and Effects 2"});
    panel.redrawAll();
    // Collects a row's pixels inside the list's 3-pixel border. Neither row is selected, so a
    // highlight cannot account for a difference between the two.
    auto row = [&](int r) {
        std::vector<std::uint32_t> pixels;
        for (int v = 403 + 20 * r; v < 423 + 20 * r; ++v)
            for (int h = 103; h < 217; ++h)
                pixels.push_back(panel.view.pixel(h, v));
        return pixels;
    };
    // Cut at the list's edge, the two would look the same.
    EXPECT_NE(row(0), row(1));
}

namespace {

// A minimal scrolled area whose position and knob size the test can read and set directly. A knob
// of 1 means that everything fits.
struct NotesArea : CAUGuiCtrl, QYXScrollable {
    NotesArea(CAUGuiMan* m, eRect* r) : CAUGuiCtrl(m, r) {}
    void setListScrollPosition(float p) override { position = p; }
    float getListScrollPosition() override { return position; }
    float getScrollKnobSize() override { return knob; }
    float position = 0, knob = 1;
};

}  // namespace

TEST_F(DialogPanel, NotesScrollBarShowsOnlyWhenTheNotesOverflow)
{
    eRect ar(600, 400, 200, 90), sr(800, 400, 6, 90);
    auto* area = new NotesArea(panel.man, &ar);
    auto* bar = new QYXNotesSlider(panel.man, &sr);
    bar->setControlled(area);
    panel.root->addCtrl(area);
    panel.root->addCtrl(bar);
    panel.redrawAll();
    const auto snap = snapshot(panel.view);
    // With a knob of 1 the bar ignores the press and draws nothing, which the comparison with the
    // earlier snapshot confirms.
    panel.view.pressAt(802, 420);
    panel.view.dragTo(802, 450);
    panel.view.releaseAt(802, 450);
    EXPECT_FALSE(bar->isDragging());
    EXPECT_EQ(area->position, 0.0f);
    bar->invalidate();
    panel.view.timerTick();
    EXPECT_EQ(changedPixels(panel.view, snap), 0);

    area->knob = 1.0f / 3;
    // A third of the 90-pixel bar gives a 30-pixel thumb, covering 400 to 430 at position 0. The
    // press at 470 therefore misses it and the one at 410 hits it.
    EXPECT_EQ(bar->drawnThumb().height, 30);
    bar->invalidate();
    panel.view.timerTick();
    EXPECT_GT(changedPixels(panel.view, snap), 100);
    panel.view.pressAt(802, 470);  // below the thumb: nothing
    EXPECT_FALSE(bar->isDragging());
    panel.view.releaseAt(802, 470);
    area->invalidate();
    panel.root->validate();
    panel.view.pressAt(802, 410);
    EXPECT_TRUE(bar->isDragging());
    for (int v = 411; v < 600; v += 7)
        panel.view.dragTo(802, v);
    // The thumb has 90 - 30 = 60 pixels to travel and the pointer moves 183, from 410 to 593, so
    // the position has to stop at exactly 1.
    EXPECT_EQ(area->position, 1.0f);
    EXPECT_TRUE(area->isInvalid());
    panel.view.releaseAt(802, 600);
}

namespace {

// Reads the selection from the menu during the callback, so the menu must have stored the new
// index before it tells its handler. If rebuildTo is set, the handler replaces the items while the
// menu is still reporting.
struct MenuLog : QYXStringMenuHandler {
    void menuSelected(QYXStringMenu* menu) override
    {
        selections.push_back(menu->getSelected());
        if (rebuildTo)
            menu->setItems(*rebuildTo, 0);
    }
    std::vector<int> selections;
    const std::vector<std::string>* rebuildTo = nullptr;
};

}  // namespace

TEST_F(DialogPanel, StringMenuCutsALongNameKeepingItsNumber)
{
    // Too long for the plate: cut mid-letter at its right end, the two read
    // alike; cut with an ellipsis they keep the number that tells them apart.
    MenuLog log;
    eRect r(100, 100, 120, 20);
    auto* menu = new QYXStringMenu(panel.man, &r, {"Percussion and Drum Loops 1", "Percussion and Drum Loops 2"},
                                   0, &log);
    panel.root->addCtrl(menu);
    // Selects one of the two names, redraws and returns the text part of the plate, so the two
    // results can be compared pixel by pixel.
    auto shown = [&](int selected) {
        menu->setItems(menu->getItems(), selected);
        panel.redrawAll();
        std::vector<std::uint32_t> pixels;
        for (int v = 100; v < 120; ++v)
            for (int h = 106; h < 202; ++h)
                pixels.push_back(panel.view.pixel(h, v));
        return pixels;
    };
    EXPECT_NE(shown(0), shown(1));
}

TEST_F(DialogPanel, StringMenuReportsAScriptedChoiceOnce)
{
    MenuLog log;
    eRect r(100, 100, 120, 20);
    auto* menu = new QYXStringMenu(panel.man, &r, {"A", "B", "C"}, 1, &log);
    panel.root->addCtrl(menu);
    // Menus that ask for a free slot are numbered from 3; a negative slot would mean that there is
    // no native menu to open.
    ASSERT_GE(menu->getMenuSlot(), 3);
    EXPECT_EQ(panel.view.menu(menu->getMenuSlot()).titles.size(), 3u);
    panel.redrawAll();
    int green = 0;
    for (int v = 100; v < 120; ++v)
        for (int h = 106; h < 202; ++h)
            green += panel.view.pixel(h, v) == 0xFF66FF66;
    EXPECT_GT(green, 5);  // "B" in the text colour

    // The choice has to be scripted before the click, because the menu is shown and answered
    // within it.
    panel.view.scriptMenuChoice(2);
    testing::internal::CaptureStdout();
    panel.view.clickAt(150, 110);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "showing menuIndex " + std::to_string(menu->getMenuSlot()) + "\n");
    EXPECT_EQ(menu->getSelected(), 2);
    EXPECT_EQ(log.selections, std::vector<int>{2});

    // Out of range: nothing stored, nobody told, but redrawn.
    panel.root->validate();
    // Both sides of the valid range 0 to 2 are tried, by calling the menu's target method
    // directly.
    menu->itemSelected(-1);
    menu->itemSelected(3);
    EXPECT_EQ(menu->getSelected(), 2);
    EXPECT_EQ(log.selections.size(), 1u);
    EXPECT_TRUE(menu->isInvalid());

    // Closing without a choice changes nothing.
    testing::internal::CaptureStdout();
    panel.view.clickAt(150, 110);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.selections.size(), 1u);

    // Separators count as indices.
    menu->setItems({"A", "---", "B"}, 0);
    panel.view.scriptMenuChoice(2);
    testing::internal::CaptureStdout();
    panel.view.clickAt(150, 110);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(menu->getSelected(), 2);

    // The owner may rebuild the menu from inside its own selection callback.
    const std::vector<std::string> shorter{"Only"};
    // The handler keeps a pointer, so this vector has to outlive the click. Choice 2 does not
    // exist in the one-item menu, so the menu must not put the old index back after the callback:
    // the selection stays at the 0 set by the rebuild.
    log.rebuildTo = &shorter;
    panel.view.scriptMenuChoice(2);
    testing::internal::CaptureStdout();
    panel.view.clickAt(150, 110);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(menu->getItems(), shorter);
    EXPECT_EQ(menu->getSelected(), 0);
    EXPECT_EQ(panel.view.menu(menu->getMenuSlot()).titles.size(), 1u);
    // Drawing once more makes sure the rebuilt menu does not reach for an item that is gone.
    panel.view.timerTick();
}

TEST_F(DialogPanel, MenusBeyondTheViewsSlotsStayInert)
{
    std::vector<QYXStringMenu*> menus;
    // Slots 3 to 19 serve 17 menus, so the one at index 16 gets slot 19 and the eighteenth gets
    // -1.
    for (int i = 0; i < 18; ++i) {
        eRect r(10, 10 + 25 * i, 100, 20);
        auto* m = new QYXStringMenu(panel.man, &r, {"x", "y"}, 0, nullptr);
        panel.root->addCtrl(m);
        menus.push_back(m);
    }
    EXPECT_EQ(menus[16]->getMenuSlot(), 19);
    EXPECT_EQ(menus[17]->getMenuSlot(), -1);
    // A choice is waiting, so if the menu without a slot did open, its selection would change to
    // 1.
    panel.view.scriptMenuChoice(1);
    testing::internal::CaptureStdout();
    panel.view.clickAt(20, 10 + 25 * 17 + 5);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(panel.view.menusShown(), 0);
    EXPECT_EQ(menus[17]->getSelected(), 0);

    // An empty menu draws only its plate.
    eRect r(600, 10, 100, 20);
    auto* empty = new QYXStringMenu(panel.man, &r, {}, 0, nullptr);
    panel.root->addCtrl(empty);
    panel.redrawAll();
    // Scans the middle line across the text area: one differing pixel would mean that a title was
    // drawn for a menu with no items.
    for (int h = 606; h < 682; ++h)
        EXPECT_EQ(panel.view.pixel(h, 20), 0xFF404040);
}
