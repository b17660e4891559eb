// The demonstration panel drawn headless, and the redraw contract: whatever
// changes on screen lies inside the areas the view was asked to redraw.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/toolkit/demo_panel.h"

namespace {

// Draws a panel of controls off screen and checks both the picture and the damage, the areas the
// view was asked to redraw. One test compares chosen pixels and writes two pictures. The other
// drives one shared panel through a chain of mouse, timer and host steps, each measured from its
// own snapshot. The order of those steps matters, because a release needs the press before it and
// typing needs the editor opened by the earlier click.
class Demo : public ::testing::Test {
protected:
    Demo() : demo(panel) {}

    // Runs action and one idle step; every changed pixel must lie in the damage.
    void expectChangesInsideDamage(const char* what, const std::function<void()>& action,
                                   bool mustChange = true)
    {
        // The picture is saved and the old damage dropped before the action, so only requests made
        // by this step can account for its changes.
        const auto before = snapshot(panel.view);
        panel.view.clearDamage();
        action();
        // Some changes reach the screen only in the idle step, as with the meter values, which are
        // merely written to the link.
        panel.view.timerTick();
        EXPECT_EQ(changedOutsideDamage(panel.view, before), 0) << what;
        // A step that changed nothing would pass the check above without proving anything, so by
        // default some pixel has to differ.
        if (mustChange) {
            EXPECT_GT(changedPixels(panel.view, before), 0) << what;
        }
    }

    // Declared before demo because members are built in this order and demo's constructor takes
    // the panel; demo is also destroyed first.
    TestPanel panel;
    DemoPanel demo;
};

std::string outputPath(const char* name)
{
    const char* dir = std::getenv("SORVELIN_DEMO_DIR");
    // An unset or empty variable falls back to the current directory. The null test has to come
    // before the dereference.
    return std::string(dir && *dir ? dir : ".") + "/" + name;
}

}  // namespace

TEST_F(Demo, DrawsThePanelAndWritesItAsAPicture)
{
    panel.redrawAll();
    const std::string path = outputPath("toolkit_demo_panel.png");
    ASSERT_TRUE(panel.view.writePNG(path));
    std::printf("demo panel: %s\n", path.c_str());

    // Spot checks of what was drawn.
    EXPECT_EQ(panel.view.pixel(50, 264), 0xFFFFD040);  // toggle on: its last frame
    EXPECT_EQ(panel.view.pixel(45, 362), 0xFF20E040);  // left level bar lit at its start
    EXPECT_EQ(panel.view.pixel(225, 370), 0xFFFF3030);  // MIDI light on
    EXPECT_EQ(panel.view.pixel(170, 280), 0xFF707070);  // radio 0 shows on (value 0)
    EXPECT_EQ(panel.view.pixel(210, 280), 0xFFB0B0B0);  // radio 1 off

    // A fader's value tip, then the dialog open over the panel.
    panel.view.moveTo(710, 130);
    // The pointer rests while five ticks pass, which is enough for the tip to appear.
    for (int i = 0; i < 5; ++i)
        panel.view.timerTick();
    EXPECT_TRUE(panel.man->isTipShowing());
    // Opening the dialog takes both calls, one to the root and one to the manager; demo holds the
    // dialog and passes raw pointers.
    panel.root->setPopupChild(demo.dialog.get());
    panel.man->addPopupCtrl(demo.dialog.get());
    panel.view.timerTick();
    EXPECT_EQ(panel.view.pixel(705, 305), 0xFF283C50);
    ASSERT_TRUE(panel.view.writePNG(outputPath("toolkit_demo_dialog.png")));
    panel.man->removePopupCtrl();
}

TEST_F(Demo, EveryChangedPixelWasAskedToBeRedrawn)
{
    // Every later snapshot is compared with a fully drawn panel, so the whole panel is painted
    // first.
    panel.redrawAll();
    // Settle the meters' first redraw.
    panel.view.timerTick();

    expectChangesInsideDamage("slider drag", [&] {
        panel.view.pressAt(50, 150);
        panel.view.dragTo(50, 120);
    });
    // The release point lies 20 pixels above the last drag point, so the release has a change of
    // its own to show.
    expectChangesInsideDamage("slider release", [&] { panel.view.releaseAt(50, 100); });
    expectChangesInsideDamage("knob turn", [&] {
        panel.view.pressAt(121, 101);
        panel.view.dragTo(160, 101);
        panel.view.releaseAt(160, 101);
    });
    expectChangesInsideDamage("switch knob", [&] { panel.view.clickAt(190, 91); });
    expectChangesInsideDamage("toggle", [&] { panel.view.clickAt(50, 280); });
    expectChangesInsideDamage("momentary press", [&] { panel.view.pressAt(100, 280); });
    expectChangesInsideDamage("momentary release", [&] { panel.view.releaseAt(100, 280); });
    expectChangesInsideDamage("radio", [&] { panel.view.clickAt(240, 280); });
    expectChangesInsideDamage("stepper press", [&] { panel.view.pressAt(288, 280); });
    expectChangesInsideDamage("stepper release", [&] { panel.view.releaseAt(288, 280); });
    expectChangesInsideDamage("meters", [&] {
        panel.link.meters[0] = 80;
        panel.link.meters[1] = 2;
        panel.link.meters[4] = 0;
    });
    expectChangesInsideDamage("host value", [&] {
        panel.man->setInSetParameter(true);
        demo.pan->setCtrlValue(0.9f);
        demo.pan->invalidate();
        panel.man->setInSetParameter(false);
    });
    expectChangesInsideDamage("list click", [&] { panel.view.clickAt(400, 110); });
    expectChangesInsideDamage("list scroll", [&] {
        panel.view.pressAt(570, 70);
        panel.view.dragTo(570, 120);
        panel.view.releaseAt(570, 120);
    });
    expectChangesInsideDamage("menu choice", [&] {
        // The choice is queued before the click, since the menu is answered while clickAt runs.
        panel.view.scriptMenuChoice(2);
        // Output printed during the click is captured and discarded. Google Test allows one stdout
        // capture at a time, so each has to be ended before the next begins.
        testing::internal::CaptureStdout();
        panel.view.clickAt(400, 230);
        testing::internal::GetCapturedStdout();
    });
    expectChangesInsideDamage("editor focus", [&] {
        testing::internal::CaptureStdout();
        panel.view.clickAt(400, 265);
        testing::internal::GetCapturedStdout();
    });
    expectChangesInsideDamage("editor unfocus", [&] {
        panel.view.typeIntoTextField(demo.editor->getFieldSlot(), "Edited");
        testing::internal::CaptureStdout();
        panel.view.clickAt(900, 50);
        testing::internal::GetCapturedStdout();
    });
    // Moved outside the measured step, so the snapshot already includes whatever the move itself
    // changed.
    panel.view.moveTo(50, 150);
    expectChangesInsideDamage("hover tip", [&] {
        for (int i = 0; i < 5; ++i)
            panel.view.timerTick();
    });
    expectChangesInsideDamage("hover tip hidden", [&] { panel.view.moveTo(800, 600); });
    expectChangesInsideDamage("dialog opens", [&] {
        panel.root->setPopupChild(demo.dialog.get());
        panel.man->addPopupCtrl(demo.dialog.get());
    });
    expectChangesInsideDamage("dialog dragged", [&] {
        panel.view.pressAt(710, 310);
        // The moves are 60 left and 60 up, then 50 left and 30 down, 110 left and 30 up in total.
        // Only the pictures before and after the whole step are compared.
        panel.view.dragTo(650, 250);
        panel.view.dragTo(600, 280);
        panel.view.releaseAt(600, 280);
    });
    expectChangesInsideDamage("dialog button", [&] { panel.view.pressAt(780, 400); });
    expectChangesInsideDamage("dialog button release", [&] { panel.view.releaseAt(780, 400); });
    expectChangesInsideDamage("dialog closes", [&] {
        panel.man->removePopupCtrl();
        // The bounds are read at closing time, after the drag, so the area uncovered is where the
        // dialog is now.
        panel.root->invalidate(*demo.dialog->getBounds());
    });
    // Repainting unchanged content may leave every pixel the same, so no change is demanded here.
    expectChangesInsideDamage("window system redraw", [&] { panel.view.drawRect(CGRectMake(100, 100, 300, 200)); },
                              false);
}
