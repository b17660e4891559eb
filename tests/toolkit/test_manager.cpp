// The panel manager: mouse routing and focus, the controller map hook,
// tooltips, MIDI learn, sending values, the jack registry and patch changes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiHooks.h"
#include "CAUGui/CAUGuiMeter.h"
#include "CAUGui/CAUGuiSlider.h"
#include "tests/toolkit/toolkit_support.h"
#include "widgets/QYXInternalPopup.h"

namespace {

// Drives one panel manager with simulated pointer events, timer ticks and direct calls, then
// compares counters in small recording controls with the values left in the panel's link. Google
// Test builds a new fixture, and so a new panel, for each fixture-based test, so no focus, popup
// or sent value carries over. Events enter either through the view, as a host would deliver them,
// or straight through the manager. Timed work such as tips, MIDI learn and patch polling moves
// only when a test ticks the timer, so link values must be set before the tick that should see
// them.
struct Probe : CAUGuiCtrl {
    using CAUGuiCtrl::CAUGuiCtrl;
    int mouseDown(Point*, bool, bool) override { ++downs; return kCAUGuiHandled; }
    int mouseTrack(Point*, bool, bool) override { ++tracks; return kCAUGuiHandled; }
    int mouseUp(Point*, bool, bool) override { ++ups; return kCAUGuiHandled; }
    // The conditional yields the counter itself, not a copy, so the increment lands on whichever
    // one was chosen.
    void setFocus(bool on) override { (on ? focusOn : focusOff)++; }
    void learnMidi() override { ++learns; }
    int downs = 0, tracks = 0, ups = 0, focusOn = 0, focusOff = 0, learns = 0;
};

// Serves both as the popup control that the manager shows and as the hook it calls, so a test can
// check that the two stay in step. It records the arguments and opens nothing itself.
struct MapEditorStub : QYXInternalPopup, CAUGuiMapEditorHook {
    MapEditorStub(CAUGuiMan* m, eRect* r, CAUGuiCtrl* parent) : QYXInternalPopup(m, r, nullptr, parent) {}
    int processSetupDialog(CAUGuiCtrl* ctrl, controller_map* map, CAUGuiCtrl* parent) override
    {
        ++calls;
        lastCtrl = ctrl;
        lastMap = map;
        lastParent = parent;
        return 0;
    }
    int calls = 0;
    CAUGuiCtrl* lastCtrl = nullptr;
    controller_map* lastMap = nullptr;
    // Starts non-null so that a later null shows the hook really was called with a null parent.
    CAUGuiCtrl* lastParent = reinterpret_cast<CAUGuiCtrl*>(1);
};

struct Jack : CAUGuiCtrl, CAUGuiCableJack {
    Jack(CAUGuiMan* m, eRect* r, long id) : CAUGuiCtrl(m, r), id(id) {}
    long getId() override { return id; }
    long id;
};

class Manager : public ::testing::Test {
protected:
    // A negative id builds a control without a parameter. Otherwise the parameter is taken from
    // the panel at once, so a test that depends on a certain range fills the link's row before
    // calling this.
    Probe* addProbe(int id, eRect r)
    {
        Probe* p;
        if (id >= 0) {
            CAAUParameter param = panel.param(id);
            p = new Probe(panel.man, param, &r, 100);
        } else {
            p = new Probe(panel.man, &r);
        }
        panel.root->addCtrl(p);
        return p;
    }
    // The modifier is held for the press only; the release arrives without it.
    void controlClick(int h, int v)
    {
        panel.view.pressAt(h, v, controlKey);
        panel.view.releaseAt(h, v, 0);
    }
    TestPanel panel;
};

}  // namespace

TEST_F(Manager, APressOnNothingTakesTheFocusAndTracksNothing)
{
    Probe* a = addProbe(-1, eRect(100, 100, 30, 30));
    Point onA{110, 110};
    EXPECT_EQ(panel.man->mouseDown(&onA, false, false), kCAUGuiHandled);
    EXPECT_EQ(panel.man->getFocus(), a);
    EXPECT_EQ(a->focusOn, 1);
    // The release is sent straight to the manager, so it ends the tracking begun by the direct
    // press and the next press starts clean.
    panel.man->mouseUp(&onA, false, false);
    EXPECT_EQ(a->ups, 1);

    // Outside the panel on both axes, so no control can be hit.
    Point nowhere{-10, -10};
    EXPECT_EQ(panel.man->mouseDown(&nowhere, false, false), kCAUGuiNotHandled);
    EXPECT_EQ(a->focusOff, 1);
    EXPECT_EQ(panel.man->getFocus(), nullptr);
    EXPECT_EQ(panel.man->getTrackedCtrl(), nullptr);
    EXPECT_EQ(panel.man->mouseDrag(&nowhere, false, false), kCAUGuiNotHandled);
    EXPECT_EQ(panel.man->mouseUp(&nowhere, false, false), kCAUGuiNotHandled);

    // A manager without controls answers 0.
    CAUGuiMan empty(&panel.link, nullptr, 0, 0);
    EXPECT_EQ(empty.setMouseDown(onA, 0, 0), 0);
    EXPECT_EQ(empty.setMouseMoved(onA, 0, 0), 0);

    // The drag and release go to the pressed control wherever the pointer is.
    panel.view.pressAt(110, 110);
    panel.view.dragTo(900, 600);
    panel.view.releaseAt(900, 600);
    // One press and one release came from the direct calls above and one of each through the view.
    // The drag to 900, 600 counts although the control ends at 130, 130.
    EXPECT_EQ(a->downs, 2);
    EXPECT_EQ(a->tracks, 1);
    EXPECT_EQ(a->ups, 2);
}

TEST_F(Manager, ControlClickOpensTheMapEditorOnMappableControlsOnly)
{
    eRect editorRect(300, 200, 200, 150);
    // The editor is a local while the panel belongs to the fixture and outlives it, so everything
    // in the manager that points at the editor has to be cleared before the test ends.
    MapEditorStub editor(panel.man, &editorRect, panel.root);
    Probe* sw76 = addProbe(76, eRect(10, 10, 20, 20));
    Probe* voices81 = addProbe(81, eRect(40, 10, 20, 20));
    Probe* jack90 = addProbe(90, eRect(70, 10, 20, 20));
    Probe* plain = addProbe(-1, eRect(100, 10, 20, 20));

    // No editor registered: nothing happens, and the control is not pressed.
    controlClick(15, 15);
    EXPECT_EQ(sw76->downs, 0);
    EXPECT_EQ(panel.man->getPopupCtrl(), nullptr);

    panel.man->setMapDialog(&editor);
    panel.link.mappedIds[76] = 1;
    controlClick(15, 15);
    EXPECT_EQ(sw76->downs, 0);
    EXPECT_EQ(editor.calls, 1);
    EXPECT_EQ(editor.lastCtrl, sw76);
    EXPECT_NE(editor.lastMap, nullptr);
    EXPECT_EQ(editor.lastParent, nullptr);
    // Opening the editor sets four things together: the manager's popup, the root's popup child,
    // the MIDI learn target and the focus.
    EXPECT_EQ(panel.man->getPopupCtrl(), &editor);
    EXPECT_EQ(panel.root->getPopupChild(), &editor);
    EXPECT_EQ(panel.man->getMidiLearnTarget(), &editor);
    EXPECT_EQ(panel.man->getFocus(), &editor);

    // While a dialog is open a Control-click does nothing, also on its own controls.
    panel.link.rows[10] = makeRow("In dialog", 0, 1, 0);
    CAAUParameter p = panel.param(10);
    // Relative to the dialog: with the editor at 300, 200 this covers 310 to 330 across and 210 to
    // 230 down, so the click at 315, 215 falls inside.
    eRect inner(10, 10, 20, 20);
    auto* inDialog = new Probe(panel.man, p, &inner, 100);
    editor.addCtrl(inDialog);
    controlClick(315, 215);
    EXPECT_EQ(editor.calls, 1);
    EXPECT_EQ(editor.getPopupChild(), nullptr);
    EXPECT_EQ(inDialog->downs, 0);
    // A plain click there reaches the dialog's control, never the panel behind.
    panel.view.clickAt(315, 215);
    EXPECT_EQ(inDialog->downs, 1);
    panel.view.clickAt(15, 15);
    EXPECT_EQ(sw76->downs, 0);

    // Opening the editor made it the learn target, so that is dropped as well as the popup.
    panel.man->setMidiLearn(nullptr);
    panel.man->removePopupCtrl();
    EXPECT_EQ(panel.man->getFocus(), panel.root);
    EXPECT_EQ(panel.root->getPopupChild(), nullptr);

    // Not mappable: the voices menu (81), jacks, controls without parameter.
    controlClick(45, 15);
    controlClick(75, 15);
    controlClick(105, 15);
    // A count of one means the Control-click was passed on as an ordinary press, while the
    // editor's call count stays at one from before.
    EXPECT_EQ(voices81->downs, 1);
    EXPECT_EQ(jack90->downs, 1);
    EXPECT_EQ(plain->downs, 1);
    EXPECT_EQ(editor.calls, 1);
    panel.man->setMapDialog(nullptr);
}

TEST_F(Manager, HoverTipsShowAfterFiveStepsAndHideAtOnce)
{
    panel.link.rows[45] = makeRow("Mixer Pan", 0, 1, 0.5f);
    CAAUParameter p = panel.param(45);
    eRect ra(100, 300, 20, 100), rb(400, 300, 20, 100);
    auto* a = new CAUGuiSlider(panel.man, p, &ra, 0, 1000, nullptr, nullptr);
    auto* b = new CAUGuiSlider(panel.man, p, &rb, 0, 1000, nullptr, nullptr);
    panel.root->addCtrl(a);
    panel.root->addCtrl(b);
    eRect meterRect(900, 600, 10, 10);  // at rest: asks for no drawing
    panel.root->addCtrl(new CAUGuiMeter(panel.man, 0, &meterRect, 100, nullptr, nullptr, 0));
    // Draws everything first, so that later pixel and damage checks see only what the tip changes.
    panel.redrawAll();

    const eRect tip = a->getTipRect();  // above the slider
    panel.view.moveTo(110, 350);
    EXPECT_EQ(panel.man->getHoverCtrl(), a);
    for (int step = 1; step <= 4; ++step) {
        panel.view.timerTick();
        EXPECT_FALSE(panel.man->isTipShowing()) << step;
    }
    // Cleared just before the fifth step, so any damage found afterwards comes from the step that
    // shows the tip.
    panel.view.clearDamage();
    panel.view.timerTick();
    EXPECT_TRUE(panel.man->isTipShowing());
    EXPECT_EQ(panel.view.pixel(tip.x + 100, tip.y + 5), kWhite);
    EXPECT_TRUE(panel.view.isDamaged(tip.x + 100, tip.y + 5));  // the view knows the tip changed

    panel.view.moveTo(410, 350);
    EXPECT_FALSE(panel.man->isTipShowing());
    // The tip's state ends with the move itself, but its pixels are replaced only when the next
    // step draws.
    panel.view.timerTick();
    EXPECT_NE(panel.view.pixel(tip.x + 100, tip.y + 5), kWhite);

    // A dialog opening under a resting pointer takes the tip away at once,
    // and it does not come back over the dialog while the pointer rests.
    panel.view.moveTo(110, 350);
    for (int step = 0; step < 5; ++step)
        panel.view.timerTick();
    ASSERT_TRUE(panel.man->isTipShowing());
    eRect dialogRect(600, 100, 100, 100);
    MapEditorStub dialog(panel.man, &dialogRect, panel.root);
    panel.root->setPopupChild(&dialog);
    panel.man->addPopupCtrl(&dialog);
    // Eight steps is more than the five a tip needs, so a countdown still running under the dialog
    // would be caught.
    for (int step = 0; step < 8; ++step) {
        panel.view.timerTick();
        EXPECT_FALSE(panel.man->isTipShowing()) << step;
    }
    EXPECT_NE(panel.view.pixel(tip.x + 100, tip.y + 5), kWhite);
    panel.man->removePopupCtrl();

    // With tips off the countdown never ends.
    panel.man->setTipState(false);
    for (int step = 0; step < 8; ++step)
        panel.view.timerTick();
    EXPECT_FALSE(panel.man->isTipShowing());
}

// The cases share one target, so the learns column is a running total. In 0x0107 the high byte
// gives channel 1 and the low byte controller 7. When the upper four bits are set, as in 0xE300
// and 0x1F40, the controller is 128 and the channel is the next four bits, 3 and 15. A slot of
// zero reports 0 and 0 and does not call the target.
TEST_F(Manager, MidiLearnDecodesTheLastControllerSlot)
{
    Probe* target = addProbe(-1, eRect(10, 10, 10, 10));
    panel.man->setMidiLearn(target);
    const struct {
        float slot;
        int channel, controller, learns;
    } cases[] = {{float(0x0107), 1, 7, 1}, {float(0xE300), 3, 128, 2}, {float(0x1F40), 15, 128, 3}, {0, 0, 0, 3}};
    for (auto c : cases) {
        panel.link.meters[5] = c.slot;
        panel.view.timerTick();
        int channel = -1, controller = -1;
        panel.man->getMidiLearn(&channel, &controller);
        EXPECT_EQ(channel, c.channel);
        EXPECT_EQ(controller, c.controller);
        EXPECT_EQ(target->learns, c.learns);
    }
    // Without a target the same slot value that counted as a learn above must leave the counter at
    // 3.
    panel.man->setMidiLearn(nullptr);
    panel.link.meters[5] = float(0x0107);
    panel.view.timerTick();
    EXPECT_EQ(target->learns, 3);

    const float ranges[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The arguments run parameter, controller, sources, channel, then eight ranges and eight
    // integers. The first four differ from one another, so a swapped pair would show in the stored
    // mapping.
    panel.man->SetMidiMap(25, 71, 3, 2, ranges[0], ranges[1], ranges[2], ranges[3], ranges[4], ranges[5],
                          ranges[6], ranges[7], 1, 0, 2, 0, 0, 1, 0, 1);
    ASSERT_EQ(panel.link.mappings.size(), 1u);
    const auto& m = panel.link.mappings[0];
    EXPECT_EQ(m.controller, 71);
    EXPECT_EQ(m.channel, 2);
    EXPECT_EQ(m.parameterId, 25);
    EXPECT_EQ(m.sources, 3);
    EXPECT_EQ(m.ranges[7], 8);
    EXPECT_EQ(m.ints[2], 2);
    EXPECT_EQ(m.ints[7], 1);
}

TEST_F(Manager, ValuesReachThePluginNormalisedAndAreNotEchoed)
{
    // The rows are filled before the probes are made, because each probe takes its parameter when
    // it is built.
    panel.link.rows[90] = makeRow("Jack", 0, 89, 0);
    Probe* jack = addProbe(90, eRect(10, 10, 10, 10));
    panel.link.rows[23] = makeRow("VCF Coarse", 0, 10, 5);
    Probe* coarse = addProbe(23, eRect(30, 10, 10, 10));
    Probe* bare = addProbe(-1, eRect(50, 10, 10, 10));

    panel.man->sendParameterToEngine(jack, 12.0f);
    ASSERT_EQ(panel.link.sent.size(), 1u);
    EXPECT_EQ(panel.link.sent[0].first, 90);
    // The jack's value is divided by 1000, not by its row's range of 0 to 89: 12 becomes 0.012.
    // The coarse control uses its range of 0 to 10, so 2.5 becomes 0.25.
    EXPECT_FLOAT_EQ(panel.link.sent[0].second, 0.012f);
    EXPECT_EQ(jack->getSending(), 0);
    panel.man->sendParameterToEngine(coarse, 2.5f);
    EXPECT_FLOAT_EQ(panel.link.sent.back().second, 0.25f);
    panel.man->sendParameterToEngine(coarse, 25.0f);  // clamped to the range
    EXPECT_FLOAT_EQ(panel.link.sent.back().second, 1.0f);
    panel.man->sendParameterToEngine(coarse, NAN);
    panel.man->sendParameterToEngine(bare, 1.0f);
    // Still the three sends from before: neither the NaN nor the control without a parameter adds
    // one.
    EXPECT_EQ(panel.link.sent.size(), 3u);

    // A value applied while the instrument sets parameters is not sent back.
    panel.man->setInSetParameter(true);
    panel.man->sendParameterToEngine(jack, 5L);
    EXPECT_EQ(panel.link.sent.size(), 3u);
    // The user-edit path sends whatever the flag says.
    coarse->setCtrlValue(500);
    EXPECT_EQ(panel.link.sent.size(), 4u);
    panel.man->setInSetParameter(false);
    panel.man->sendParameterToEngine(jack, 5L);
    EXPECT_FLOAT_EQ(panel.link.sent.back().second, 0.005f);
}

TEST_F(Manager, JackRegistryHoldsNinetyAndFindsByPlaceAndId)
{
    std::vector<Jack*> jacks;
    for (int i = 0; i < 90; ++i) {
        // Fifty jacks to a row, 10 apart and 8 wide, which leaves a gap of 2 between neighbours.
        // Rows start at 400 and 420.
        eRect r(10 * (i % 50), 400 + 20 * (i / 50), 8, 8);
        auto* j = new Jack(panel.man, &r, 1000 + i);
        panel.root->addCtrl(j);
        EXPECT_EQ(panel.man->registerCable(j), i);
        jacks.push_back(j);
    }
    eRect extraRect(900, 500, 8, 8);
    auto* extra = new Jack(panel.man, &extraRect, 5000);
    panel.root->addCtrl(extra);
    // The registry is full at 90, so the extra jack is refused. It remains a child of the root,
    // yet looking up its id below finds nothing.
    EXPECT_EQ(panel.man->registerCable(extra), -1);
    EXPECT_EQ(panel.man->getCableCount(), 90);
    // Point takes the vertical value first, unlike the view's helpers. Jack 53 is column 3 of the
    // second row, covering 30 to 38 across and 420 to 428 down, so 32 hits it and 39 falls in the
    // gap.
    Point p{423, 32};
    EXPECT_EQ(panel.man->findCable(&p), jacks[53]);
    Point miss{423, 39};
    EXPECT_EQ(panel.man->findCable(&miss), nullptr);
    // The L suffix selects the lookup by id rather than by point; ids start at 1000, so 1089 is
    // the last jack registered.
    EXPECT_EQ(panel.man->findCable(1089L), jacks[89]);
    EXPECT_EQ(panel.man->findCable(5000L), nullptr);
}

TEST_F(Manager, PatchChangesFromOutsideRefreshMenusLockAndNotes)
{
    Probe* group = addProbe(-1, eRect(10, 10, 50, 20));
    Probe* category = addProbe(-1, eRect(70, 10, 50, 20));
    Probe* patchMenu = addProbe(-1, eRect(130, 10, 50, 20));
    Probe* notes = addProbe(-1, eRect(200, 10, 100, 60));
    eRect lockRect(320, 10, 20, 20);
    auto* lock = new CAUGuiButton(panel.man, 2u, &lockRect, nullptr, nullptr, kToggleButton);
    panel.root->addCtrl(lock);
    panel.man->SetMenu(group, 2);
    panel.man->SetMenu(category, 1);
    panel.man->SetMenu(patchMenu, 0);
    panel.man->setNotesArea(notes);
    panel.man->setLockButton(lock);
    int libraryStandIn = 0;
    // Only the address of an int is passed, so this test works only while the manager never reads
    // through the pointer. The same holds for the two patches below.
    panel.man->setPatchLibrary(reinterpret_cast<QYXUKTMk7PatchLibrary*>(&libraryStandIn));
    // Leaves every control drawn, so an invalid one later on can only come from the patch change.
    panel.redrawAll();

    int patchA = 0, patchB = 0;
    panel.link.currentPatch = reinterpret_cast<QYXUKTMk7Patch*>(&patchA);
    panel.link.currentPatchLocked = true;
    panel.man->idle(nullptr);  // no context: nothing looked at
    EXPECT_FALSE(group->isInvalid());
    panel.view.timerTick();
    EXPECT_EQ(lock->getCtrlValue(), 1);
    // The refresh is drawn on the following step.
    EXPECT_TRUE(group->isInvalid() && category->isInvalid() && patchMenu->isInvalid() && notes->isInvalid());
    panel.view.timerTick();
    EXPECT_FALSE(group->isInvalid());
    // The same patch again: nothing to refresh.
    panel.view.timerTick();
    EXPECT_FALSE(notes->isInvalid());
    // A different address counts as a new patch, and the same step copies the new lock state to
    // the button.
    panel.link.currentPatch = reinterpret_cast<QYXUKTMk7Patch*>(&patchB);
    panel.link.currentPatchLocked = false;
    panel.view.timerTick();
    EXPECT_EQ(lock->getCtrlValue(), 0);
    EXPECT_TRUE(notes->isInvalid());
}

// The area is widened to whole pixels, then by one more on each side. In the second case x runs
// from 100.5 to 110.5, giving 100 to 111 and then 99 to 112, a width of 13. Flipped in a height of
// 623, y runs from 597.8 to 602.8, giving 597 to 603 and then 596 to 604, a height of 8.
TEST(ViewClient, DirtyAreasBecomeTheWholePanelPixelsTheyTouch)
{
    EXPECT_EQ(CAUGuiViewClient::panelRectForDirty(CGRectMake(0, 0, 1010, 623), 623),
              eRect(-1, -1, 1012, 625));
    // View y grows upwards: an area near the bottom of the view is near the panel's bottom.
    EXPECT_EQ(CAUGuiViewClient::panelRectForDirty(CGRectMake(100.5, 20.2, 10, 5), 623),
              eRect(99, 596, 13, 8));
}

TEST_F(Manager, TheIdleStepIsNotReentered)
{
    struct Reentrant : CAUGuiCtrl {
        using CAUGuiCtrl::CAUGuiCtrl;
        void draw(CGContextRef ctx, unsigned int) override
        {
            ++draws;
            // Calls back into the step that is drawing this control. Without the manager's guard,
            // the nested step could draw it again and recurse without end.
            getCAUGuiMan()->idle(ctx);
        }
        int draws = 0;
    };
    eRect r(10, 10, 10, 10);
    auto* c = new Reentrant(panel.man, &r);
    panel.root->addCtrl(c);
    testing::internal::CaptureStdout();
    panel.view.timerTick();
    // The exact text shows that the nested call was turned away once; the outer step still
    // finishes and leaves the control valid.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "inIdle... return\n");
    EXPECT_EQ(c->draws, 1);
    EXPECT_FALSE(c->isInvalid());

    char host[64];
    EXPECT_TRUE(panel.man->getHostID(host, sizeof host));
    EXPECT_STREQ(host, "test_toolkit_manager");
    // Four bytes cannot hold the 20-character name and its terminator, so the call reports
    // failure.
    EXPECT_FALSE(panel.man->getHostID(host, 4));
}
