// Slider, knob, button, pane and meter: gestures to the values the plug-in
// receives, tips, angles, the six button modes and meters by slot value.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiCroppingImage.h"
#include "CAUGui/CAUGuiDisplay.h"
#include "CAUGui/CAUGuiKnob.h"
#include "CAUGui/CAUGuiMeter.h"
#include "CAUGui/CAUGuiSlider.h"
#include "CAUGui/CAUGuiSpinImage.h"
#include "tests/toolkit/toolkit_support.h"

namespace {

// Holds a fresh panel per test. The sliders it makes all have 1000 steps and by default lie at the
// same place, so a test that clicks must know which one it means to hit.
class Controls : public ::testing::Test {
protected:
    // A vertical slider of id (row 0..1, default 0.25) over (100, 100, 20, 120) with
    // its fore bounds inset 10 at the top and bottom: the track runs from v 110 to 210.
    CAUGuiSlider* addSlider(int id, unsigned orientation = 0, eRect r = eRect(100, 100, 20, 120))
    {
        // A row the test has already stored is kept, which lets a test choose its own range, name
        // or default before calling this.
        if (!panel.link.rows.count(id))
            panel.link.rows[id] = makeRow("Slider", 0, 1, 0.25f);
        CAAUParameter p = panel.param(id);
        auto* s = new CAUGuiSlider(panel.man, p, &r, orientation, 1000, nullptr, nullptr);
        if (orientation == 0)
            s->shrinkForeBounds(0, 10, 0, 10);
        else
            s->shrinkForeBounds(10, 0, 11, 0);
        panel.root->addCtrl(s);
        return s;
    }
    TestPanel panel;
};

// One scripted gesture and its expected outcome. A path needs at least a press and a release. The
// press itself sends nothing; every drag and the release send one value each, so `sent` is one
// shorter than `path`. Command-click is the exception: it sends the default once and the rest of
// the path is ignored.
struct Gesture {
    const char* name;
    bool flipped;
    UInt32 pressKeys;
    std::vector<int> path;  // v of the press, the drags and the release (h stays 110)
    int finalValue;
    std::vector<float> sent;
};

}  // namespace

TEST_F(Controls, SliderGesturesSendTheirValues)
{
    // Plain drags set the value from the pointer's place: at v 160 on a track from 110 to 210 that
    // is (210 - 160) / 100 x 1000 = 500. With shift the value moves from where it stood, one step
    // for two pixels, and an odd pixel is kept for the next move. From 400, three pixels up give
    // 401 with one left over, and one more pixel completes the second step, 402. Flipping reverses
    // both.
    const Gesture gestures[] = {
        {"click sets the point at the release", false, 0, {160, 160}, 500, {0.5f}},
        {"drag past the top gives the maximum", false, 0, {160, 110, 50, 50}, 1000, {1, 1, 1}},
        {"drag to or past the bottom gives 0", false, 0, {160, 210, 400, 400}, 0, {0, 0, 0}},
        {"one pixel of jitter is ignored in fine mode", false, shiftKey, {160, 159, 159}, 400, {0.4f, 0.4f}},
        {"three pixels move one step and keep one", false, shiftKey, {160, 157, 156, 156}, 402,
         {0.401f, 0.402f, 0.402f}},
        {"fine moves down too", false, shiftKey, {160, 163, 163}, 399, {0.399f, 0.399f}},
        {"command-click returns to the default", false, cmdKey, {150, 30, 400}, 250, {0.25f}},
        {"flipped: the top gives 0", true, 0, {160, 110, 110}, 0, {0, 0}},
        {"flipped fine: upwards lowers the value", true, shiftKey, {160, 156, 156}, 398, {0.398f, 0.398f}},
    };
    for (const Gesture& g : gestures) {
        // A panel of its own for each gesture keeps the sent values and the tracking state of one
        // from reaching the next.
        TestPanel local;
        local.link.rows[35] = makeRow("Slider", 0, 1, 0.25f);
        CAAUParameter p = local.param(35);
        eRect r(100, 100, 20, 120);
        auto* s = new CAUGuiSlider(local.man, p, &r, 0, 1000, nullptr, nullptr);
        s->shrinkForeBounds(0, 10, 0, 10);
        local.root->addCtrl(s);
        s->setFlip(g.flipped);
        // Starts at step 400, away from the pointer's 500, so a fine drag that jumped to the
        // pointer would be noticed.
        s->setCtrlValue(0.4f);  // from the host: not sent
        local.view.pressAt(110, g.path.front(), g.pressKeys);
        // Only the points between press and release are drags; a path of two has none.
        for (size_t i = 1; i + 1 < g.path.size(); ++i)
            local.view.dragTo(110, g.path[i]);
        local.view.releaseAt(110, g.path.back());
        EXPECT_EQ(s->getCtrlValue(), g.finalValue) << g.name;
        // An assertion rather than an expectation, because the loop below indexes both lists by
        // the expected size.
        ASSERT_EQ(local.link.sent.size(), g.sent.size()) << g.name;
        for (size_t i = 0; i < g.sent.size(); ++i) {
            EXPECT_EQ(local.link.sent[i].first, 35);
            EXPECT_NEAR(local.link.sent[i].second, g.sent[i], 1e-6) << g.name << " #" << i;
        }
        EXPECT_FALSE(s->isTracking());
    }

    // Horizontal: left edge of the fore bounds 0, right edge the maximum.
    CAUGuiSlider* h = addSlider(36, 1, eRect(300, 300, 120, 20));
    panel.view.clickAt(305, 310);
    EXPECT_EQ(h->getCtrlValue(), 0);
    panel.view.clickAt(360, 310);
    // The fore bounds run from h 310 to 409, which is 99 pixels. A click at 360 is 50 of them
    // along: 505.05, cut to 505. The click at 305 lies left of the range and is held at 0.
    EXPECT_EQ(h->getCtrlValue(), int(1000.0f * 50 / 99));
    panel.view.clickAt(409, 310);
    EXPECT_EQ(h->getCtrlValue(), 1000);
}

TEST_F(Controls, SliderSizesFromItsImagesAndTakesHostValuesQuietly)
{
    fixtureResources();
    auto* handle = new CAUGuiGraphic("vert_knob.png");
    auto* track = new CAUGuiGraphic("slider_track.png");
    panel.man->addImage(handle);
    panel.man->addImage(track);
    CAAUParameter p = panel.param(40);
    eRect r(10, 10, 0, 0);
    // Zero width and height ask the constructor to take the size from the track image and write it
    // back into r, so the caller can lay out what follows.
    auto* s = new CAUGuiSlider(panel.man, p, &r, 0, 1000, handle, track);
    EXPECT_EQ(r, eRect(10, 10, 20, 120));
    EXPECT_EQ(*s->getBounds(), eRect(10, 10, 20, 120));
    EXPECT_EQ(s->getType(), kCAUGuiSliderType);
    panel.root->addCtrl(s);
    panel.link.sent.clear();
    // The editor's path for a value from the host.
    panel.man->setInSetParameter(true);
    // The manager's flag marks the value as coming from the host. It has to be cleared again
    // afterwards, as later user gestures go through the same manager.
    s->setCtrlValue(0.75f);
    s->invalidate();
    panel.man->setInSetParameter(false);
    EXPECT_EQ(s->getCtrlValue(), 750);
    EXPECT_TRUE(panel.link.sent.empty());
}

TEST_F(Controls, SliderTipTexts)
{
    // The maximum of 1.2 lets the coarse slider reach 12 V, enough to test the upper frequency
    // limit.
    panel.link.rows[5] = makeRow("VCO 1 Coarse", 0, 1.2f, 0.5f);
    panel.link.rows[6] = makeRow("VCO 1 Fine", 0, 1, 0.5f);
    panel.link.rows[63] = makeRow("VCO 1 Range", 0, 1, 1);
    CAUGuiSlider* coarse = addSlider(5);
    CAUGuiSlider* fine = addSlider(6);
    CAAUParameter rp = panel.param(63);
    eRect rr(300, 300, 20, 20);
    auto* range = new CAUGuiButton(panel.man, rp, &rr, nullptr, nullptr, kToggleButton);
    panel.root->addCtrl(range);
    // Each slider of a pair knows the other and the range switch, because the tip shows the pitch
    // both produce together and must read the same on either.
    coarse->SetSliderController(fine, range);
    fine->SetSliderController(coarse, range);
    coarse->setCtrlValue(0.5f);
    fine->setCtrlValue(0.5f);
    range->setCtrlValue(1.0f);
    char text[128];
    // Copies the text into a string, as all calls share one buffer.
    const auto tip = [&](CAUGuiSlider* s) {
        s->getTipValueText(text, sizeof text);
        return std::string(text);
    };
    // The figures fit 10 Hz doubled once per volt: 10 x 2^5 = 320, with the centred fine slider
    // adding nothing. The low range fits 0.03 Hz as its base, giving 0.96. At 12 V the formula
    // would give 40960, and the tip stops at 20000.
    EXPECT_EQ(tip(coarse), "320.000 Hz : 5.0000 Vv");
    EXPECT_EQ(tip(fine), "320.000 Hz : 5.0000 Vv");
    range->setCtrlValue(0.0f);
    EXPECT_EQ(tip(coarse), "0.960 Hz : 5.0000 Vv");
    range->setCtrlValue(1.0f);
    coarse->setCtrlValue(1.2f);
    EXPECT_EQ(tip(coarse), "20000.000 Hz : 12.0000 Vv");
    // Without a partner or switch the pair still reads sensibly.
    CAUGuiSlider* alone = addSlider(10);
    alone->setCtrlValue(0.5f);
    EXPECT_EQ(tip(alone), "320.000 Hz : 5.0000 Vv");
    // The filter adds its fine volts as they stand (centred, half a volt up)
    // and rings no higher than 10 V.
    panel.link.rows[23] = makeRow("VCF Coarse", 0, 1, 0.5f);
    panel.link.rows[24] = makeRow("VCF Fine", 0, 1, 0.5f);
    CAUGuiSlider* cutoff = addSlider(23);
    CAUGuiSlider* cutoffFine = addSlider(24);
    cutoff->SetSliderController(cutoffFine, nullptr);
    cutoffFine->SetSliderController(cutoff, nullptr);
    cutoff->setCtrlValue(0.5f);
    cutoffFine->setCtrlValue(0.5f);
    // Here the fine slider's 0.5 V counts in full: 10 x 2^5.5 = 452.548. At 10.5 V the frequency
    // stays at 10 x 2^10 = 10240, while the voltage is still shown as it is.
    EXPECT_EQ(tip(cutoff), "452.548 Hz : 5.5000 Vv");
    EXPECT_EQ(tip(cutoffFine), "452.548 Hz : 5.5000 Vv");
    cutoff->setCtrlValue(1.0f);
    EXPECT_EQ(tip(cutoff), "10240.000 Hz : 10.5000 Vv");

    CAUGuiSlider* pan = addSlider(45);
    pan->setCtrlValue(0.5f);
    EXPECT_EQ(tip(pan), "100.0% Left  100.0% Right");
    pan->setCtrlValue(0.0f);
    EXPECT_EQ(tip(pan), "100% Left");
    CAUGuiSlider* level = addSlider(2);
    level->setCtrlValue(0.0f);
    EXPECT_EQ(tip(level), "-200 dB Attenuation");
    level->setCtrlValue(1.0f);
    // Tips have their own format for a level at full scale: the same parameter's value text shows
    // four decimals, the tip two.
    EXPECT_EQ(tip(level), "0.00 dB Attenuation");

    // The dragged slider's tip is drawn: name and value on white.
    panel.redrawAll();
    panel.view.pressAt(110, 150);
    panel.view.dragTo(110, 160);
    // The tick carries out the pending redraw. The pixels are read before the release, since the
    // tip belongs to the drag.
    panel.view.timerTick();
    const eRect t = level->getTipRect();
    EXPECT_EQ(panel.view.pixel(t.x + 140, t.y + 3), kWhite);
    EXPECT_LT(red(panel.view.pixel(t.x, t.y + 20)), 160);  // the frame
    panel.view.releaseAt(110, 160);
}

namespace {

// Notes the last offsets and fraction it was drawn with, then lets the base class paint as usual.
// The using-declaration keeps the base's other draw overloads visible, which the override would
// otherwise hide. The starting values of -99 and -1 show when no draw has come through.
struct RecordingSpin : CAUGuiSpinImage {
    RecordingSpin() : CAUGuiSpinImage("needle.png", -0.375f, 0.375f, 4, 4, false) {}
    using CAUGuiSpinImage::draw;
    void draw(CGContextRef ctx, unsigned int h, eRect* r, float f, int ox, int oy) override
    {
        offsetX = ox;
        offsetY = oy;
        fraction = f;
        CAUGuiSpinImage::draw(ctx, h, r, f, ox, oy);
    }
    int offsetX = -99, offsetY = -99;
    float fraction = -1;
};

}  // namespace

// Checks the angle law first, then the gestures that use it, and last a knob without angles.
TEST_F(Controls, KnobAnglesFineModeAndDefault)
{
    fixtureResources();
    panel.link.rows[73] = makeRow("Knob", 0, 1, 0.3f);
    CAAUParameter p = panel.param(73);
    auto* needle = new RecordingSpin;
    panel.man->addImage(needle);
    eRect r(200, 200, 43, 43);  // centre (221, 221)
    auto* k = new CAUGuiKnob(panel.man, p, &r, 100, needle, nullptr, 1, -0.375f, 0.375f);
    k->shrinkForeBounds(0, 0, 3, 3);
    panel.root->addCtrl(k);
    EXPECT_EQ(k->getType(), kCAUGuiKnobType);

    // Points are vertical first. Angles count in turns from straight up, and the range is -0.375
    // to 0.375: pointing left is -0.25, so (-0.25 + 0.375) / 0.75 = 1/6. Straight down is -0.5 and
    // gives -1/6, as this function does not clamp.
    Point up{150, 221}, left{221, 150}, right{221, 290}, down{290, 221};
    EXPECT_FLOAT_EQ(k->getValueFromPoint(&up), 0.5f);
    EXPECT_NEAR(k->getValueFromPoint(&left), 1.0f / 6, 1e-6);
    EXPECT_NEAR(k->getValueFromPoint(&right), 5.0f / 6, 1e-6);
    EXPECT_NEAR(k->getValueFromPoint(&down), -1.0f / 6, 1e-6);

    // The lower positions test the gap at the bottom. 30 pixels left and 30 down of the centre is
    // exactly the lower end, 0. Within the gap the nearer end wins, with straight down counting as
    // 0 and a single pixel to its right as 100.
    const struct {
        int h, v, value;
    } positions[] = {{221, 150, 50}, {191, 251, 0}, {191, 252, 0}, {251, 252, 100}, {221, 290, 0}, {222, 290, 100}};
    for (auto c : positions) {
        // Pressed on the knob, the value follows the pointer wherever it goes.
        panel.view.pressAt(221, 215);
        panel.view.dragTo(c.h, c.v);
        EXPECT_EQ(k->getCtrlValue(), c.value) << c.h << "," << c.v;
        panel.view.releaseAt(c.h, c.v);
        EXPECT_EQ(k->getCtrlValue(), c.value) << c.h << "," << c.v;
    }

    // Shift: one step per pixel to the right, whatever the angle.
    k->setCtrlValue(0.2f);
    panel.view.pressAt(221, 215, shiftKey);
    // Five pixels right of the press add five steps to 20. The large vertical move must make no
    // difference.
    panel.view.dragTo(226, 400);
    panel.view.releaseAt(226, 400);
    EXPECT_EQ(k->getCtrlValue(), 25);

    // Command held during a drag has no meaning of its own: the drag goes on.
    panel.view.pressAt(221, 215);
    panel.view.dragTo(221, 150, cmdKey);
    panel.view.releaseAt(221, 150, cmdKey);
    EXPECT_EQ(k->getCtrlValue(), 50);

    // Command-click far from the centre: the default, sent.
    panel.link.sent.clear();
    panel.view.clickAt(205, 205, cmdKey);
    EXPECT_EQ(k->getCtrlValue(), 30);
    // Stops the test on an empty list, where back() would be undefined.
    ASSERT_FALSE(panel.link.sent.empty());
    EXPECT_FLOAT_EQ(panel.link.sent.back().second, 0.3f);

    // The needle turns about the centre of the whole rectangle: offsets (1, 1).
    panel.view.timerTick();
    // Half of 43 is 21 and half of the 40-pixel fore bounds is 20, in whole pixels; the offset of
    // 1 makes up the difference.
    EXPECT_EQ(needle->offsetX, 1);
    EXPECT_EQ(needle->offsetY, 1);
    EXPECT_FLOAT_EQ(needle->fraction, 0.3f);

    // A three-position knob follows the pointer's height.
    panel.link.rows[74] = makeRow("Switch", 0, 1, 0);
    CAAUParameter sp = panel.param(74);
    eRect sr(400, 200, 24, 24);
    auto* sw = new CAUGuiKnob(panel.man, sp, &sr, 3, nullptr, nullptr, 0, 0, 0);
    panel.root->addCtrl(sw);
    // Three steps give the values 0 to 3, from the bottom row to the top. The figures fit (223 -
    // v) x 3 / 23 cut to a whole number: v 212 gives 1.43, so 1, and v 205 gives 2.35, so 2.
    const struct {
        int h, v, value;
    } heights[] = {{401, 200, 3}, {423, 223, 0}, {410, 212, 1}, {410, 205, 2}};
    for (auto c : heights) {
        panel.view.clickAt(c.h, c.v);
        EXPECT_EQ(sw->getCtrlValue(), c.value) << c.v;
    }
}

namespace {

// Collects the values a button reports. The function is static because the button takes a plain
// function and a data pointer; the log is that pointer and must exist for as long as the button
// can be clicked.
struct ProcLog {
    std::vector<unsigned> values;
    static void record(unsigned value, CAUGuiButton*, void* data)
    {
        static_cast<ProcLog*>(data)->values.push_back(value);
    }
};

}  // namespace

TEST_F(Controls, ButtonModesReportAndSend)
{
    // All buttons here have the maximum 2 and start at 0. Momentary reports only the release, the
    // "both" mode also the press. Increment wraps from 2 to 0, decrement from 0 to 2, and toggle
    // goes between 0 and the maximum without stopping at 1.
    const struct {
        CAUGuiBottonMode mode;
        int clicks;
        std::vector<unsigned> reports;
        std::vector<int> valuesAfterEachClick;
    } cases[] = {
        {kMomentaryButton, 1, {0}, {0}},
        {kMomentaryBothButton, 1, {2, 0}, {0}},
        {kIncrementButton, 4, {1, 2, 0, 1}, {1, 2, 0, 1}},
        {kDecrementButton, 4, {2, 1, 0, 2}, {2, 1, 0, 2}},
        {kToggleButton, 3, {2, 0, 2}, {2, 0, 2}},
    };
    for (const auto& c : cases) {
        eRect r(500, 500, 30, 20);
        auto* b = new CAUGuiButton(panel.man, 2u, &r, nullptr, nullptr, c.mode);
        panel.root->addCtrl(b);
        ProcLog log;
        b->setUserProcedure(ProcLog::record, &log);
        std::vector<int> values;
        for (int i = 0; i < c.clicks; ++i) {
            panel.view.clickAt(510, 510);
            values.push_back(b->getCtrlValue());
        }
        EXPECT_EQ(log.values, c.reports) << "mode " << c.mode;
        EXPECT_EQ(values, c.valuesAfterEachClick) << "mode " << c.mode;
        eRect away(-100, -100, 1, 1);  // out of the way of the next case
        // The move matters for the log too: it ends with this pass, while the button stays on the
        // panel and still points to it.
        b->setBounds(&away);
    }

    // A parameter-bound momentary button sends the maximum at the press and 0 at the release.
    panel.link.rows[64] = makeRow("Trigger", 0, 1, 0);
    CAAUParameter p = panel.param(64);
    eRect pr(600, 500, 30, 20);
    auto* trigger = new CAUGuiButton(panel.man, p, &pr, nullptr, nullptr, kMomentaryButton);
    panel.root->addCtrl(trigger);
    panel.link.sent.clear();
    panel.view.pressAt(610, 510);
    // For a button with a parameter the maximum comes from the row: a range of 0 to 1 makes it 1,
    // not the 2 used above.
    EXPECT_EQ(trigger->getCtrlValue(), 1);
    panel.view.releaseAt(610, 510);
    ASSERT_EQ(panel.link.sent.size(), 2u);
    EXPECT_FLOAT_EQ(panel.link.sent[0].second, 1.0f);
    EXPECT_FLOAT_EQ(panel.link.sent[1].second, 0.0f);
}

TEST_F(Controls, RadioGroupShowsTheChosenButton)
{
    struct Group {
        CAUGuiButton* buttons[3];
        std::vector<unsigned> reports;
        static void choose(unsigned value, CAUGuiButton*, void* data)
        {
            auto* g = static_cast<Group*>(data);
            g->reports.push_back(value);
            for (auto* b : g->buttons) {
                b->setCtrlValue(int(value));
                b->invalidate();
            }
        }
    } group;
    for (int i = 0; i < 3; ++i) {
        eRect r(100 + 40 * i, 400, 30, 20);
        group.buttons[i] = new CAUGuiButton(panel.man, 2u, &r, nullptr, nullptr, kRadioButton);
        group.buttons[i]->setOnValue(unsigned(i));
        group.buttons[i]->setUserProcedure(Group::choose, &group);
        panel.root->addCtrl(group.buttons[i]);
    }
    panel.view.clickAt(150, 410);  // the second
    EXPECT_EQ(group.reports, std::vector<unsigned>{1});
    for (int i = 0; i < 3; ++i) {
        // A radio button is lit when its value equals its on-value. After the click all three hold
        // 1, so only the second matches.
        const bool on = group.buttons[i]->getCtrlValue() == int(group.buttons[i]->getOnValue());
        EXPECT_EQ(on, i == 1) << i;
    }
}

// Whether a click counts is decided at the press. A button disabled halfway still gets its
// release, and one enabled halfway does not act on a release whose press it refused.
TEST_F(Controls, APressTheButtonAcceptedIsCompletedEvenIfDisabledSince)
{
    eRect r(500, 500, 30, 20);
    auto* b = new CAUGuiButton(panel.man, 2u, &r, nullptr, nullptr, kMomentaryButton);
    panel.root->addCtrl(b);
    ProcLog log;
    b->setUserProcedure(ProcLog::record, &log);
    panel.view.pressAt(510, 510);
    EXPECT_EQ(b->getCtrlValue(), 2);
    b->setEnabled(false);
    panel.view.releaseAt(510, 510);
    EXPECT_EQ(b->getCtrlValue(), 0);  // not stuck at the maximum
    // The single 0 is the report of the release; disabling the button in between neither
    // suppressed nor doubled it.
    EXPECT_EQ(log.values, std::vector<unsigned>{0});
    EXPECT_FALSE(b->isPressed());

    // A press refused while disabled is not completed by a release after re-enabling.
    panel.view.pressAt(510, 510);
    b->setEnabled(true);
    panel.view.releaseAt(510, 510);
    // The count is still that of the first click, so the refused press led to no report.
    EXPECT_EQ(log.values.size(), 1u);
    EXPECT_EQ(b->getCtrlValue(), 0);
}

TEST_F(Controls, ButtonsDrawDimmedWhenDisabledAndIdleFacesTranslucent)
{
    fixtureResources();
    auto* face = new CAUGuiGraphic("button2.png", 2);  // frame 0 0xB0 grey, frame 1 0x70 grey
    auto* arrow = new CAUGuiGraphic("arrow.png");     // white
    panel.man->addImage(face);
    panel.man->addImage(arrow);
    eRect r1(100, 100, 60, 20), r2(200, 100, 16, 16);
    auto* momentary = new CAUGuiButton(panel.man, 2u, &r1, face, nullptr, kMomentaryButton);
    auto* stepper = new CAUGuiButton(panel.man, 2u, &r2, arrow, nullptr, kIncrementButton);
    panel.root->addCtrl(momentary);
    panel.root->addCtrl(stepper);
    panel.redrawAll();
    const std::uint32_t bg = 0xFF50505F;  // the plate behind them
    EXPECT_EQ(panel.view.pixel(130, 110), 0xFF707070);  // at rest: last frame (value 0 = on-value)
    momentary->setEnabled(false);
    panel.view.timerTick();
    const std::uint32_t dim = panel.view.pixel(130, 110);
    // A disabled face is painted at 0.3 opacity: 0.3 x 112 + 0.7 x 80 = 89.6 in red. The idle
    // stepper below uses 0.7: 0.7 x 255 + 0.3 x 80 = 202.5. The tolerance of 2 covers rounding in
    // the blend.
    EXPECT_NEAR(red(dim), 0.3 * 0x70 + 0.7 * red(bg), 2);
    const std::uint32_t idle = panel.view.pixel(208, 108);
    EXPECT_NEAR(red(idle), 0.7 * 0xFF + 0.3 * red(bg), 2);
    panel.view.pressAt(208, 108);
    panel.view.timerTick();
    // While pressed the stepper is opaque, so the arrow's white comes through unmixed.
    EXPECT_EQ(panel.view.pixel(208, 108), kWhite);
    panel.view.releaseAt(208, 108);
}

TEST_F(Controls, MetersFollowTheirSlot)
{
    fixtureResources();
    auto* light = new CAUGuiGraphic("led2.png", 2);
    auto* bar = new CAUGuiCroppingImage("led_front.png", 164, 0, 4, 0);
    panel.man->addImage(light);
    panel.man->addImage(bar);
    eRect lr(10, 10, 150, 10), mr(10, 30, 12, 12), pr(10, 50, 150, 10);
    auto* level = new CAUGuiMeter(panel.man, 0, &lr, 100, bar, nullptr, CAUGuiMeter::kLevel);
    auto* midi = new CAUGuiMeter(panel.man, 4, &mr, 100, light, nullptr, CAUGuiMeter::kPlain);
    auto* load = new CAUGuiMeter(panel.man, 2, &pr, 100, bar, nullptr, CAUGuiMeter::kLoad);
    panel.root->addCtrl(level);
    panel.root->addCtrl(midi);
    panel.root->addCtrl(load);
    EXPECT_EQ(level->getType(), kCAUGuiMeterType);

    // Level and load are divided by the frame count in slot 3. The level figures fit the square
    // root of the quotient against a full scale of 0.4: 20.48 / 512 = 0.04, root 0.2, reading 50.
    // Load is microseconds per frame, with 16.67 as 100. The light uses its slot directly, so it
    // still reads 100 when no frames are counted. Readings stop at 100 however large the input.
    const struct {
        float level, frames, micros, led;
        int levelValue, loadValue, ledValue;
    } cases[] = {
        {0, 512, 0, 0, 0, 0, 0},
        {20.48f, 512, 512 * 8.335f, 0.99f, 50, 50, 99},
        {81.92f, 512, 512 * 16.67f, 1.0f, 100, 100, 100},
        {1e6f, 512, 1e9f, 5.0f, 100, 100, 100},
        {50, 0, 50, 1.0f, 0, 0, 100},     // no frame rendered yet: 0
        {-4, 512, -1, NAN, 0, 0, 0},      // nonsense reads as 0
    };
    for (auto c : cases) {
        panel.link.meters[0] = c.level;
        panel.link.meters[2] = c.micros;
        panel.link.meters[3] = c.frames;
        panel.link.meters[4] = c.led;
        // Meters are not told of new values; they read their slots on the timer tick, so the tick
        // must come between setting and checking.
        panel.view.timerTick();
        EXPECT_EQ(level->getCtrlValue(), c.levelValue) << c.level;
        EXPECT_EQ(load->getCtrlValue(), c.loadValue) << c.micros;
        EXPECT_EQ(midi->getCtrlValue(), c.ledValue) << c.led;
    }
    // Meters move through many values above, yet none may reach the plug-in as a parameter change.
    EXPECT_TRUE(panel.link.sent.empty());

    // The light shows its second frame only at the full value; the bar its share.
    panel.link.meters[4] = 0.99f;
    panel.link.meters[0] = 20.48f;
    panel.link.meters[3] = 512;
    panel.view.timerTick();
    EXPECT_EQ(panel.view.pixel(15, 35), 0xFF303030);
    // At 50 the bar fills about half of its 150 pixels from h 10, so h 40 is lit and h 120 is not.
    EXPECT_EQ(panel.view.pixel(40, 15), 0xFF20E040);
    EXPECT_NE(panel.view.pixel(120, 15), 0xFF20E040);
    panel.link.meters[4] = 1.0f;
    panel.view.timerTick();
    EXPECT_EQ(panel.view.pixel(15, 35), 0xFFFF3030);

    // A meter whose value stays asks for no redraw; one that moves asks for
    // its own area only. Clicks on them do nothing.
    panel.view.clearDamage();
    panel.view.timerTick();
    // Tests the unchanged case first, on cleared damage; any area found after the next change then
    // belongs to the level meter.
    EXPECT_TRUE(panel.view.damage().empty());
    panel.link.meters[0] = 81.92f;
    panel.view.timerTick();
    EXPECT_TRUE(panel.view.isDamaged(40, 15));
    EXPECT_FALSE(panel.view.isDamaged(15, 35));
    EXPECT_FALSE(panel.view.isDamaged(40, 55));
    // Vertical first again: h 15, v 35, on the light.
    Point onMeter{35, 15};
    EXPECT_EQ(panel.man->mouseDown(&onMeter, false, false), kCAUGuiNotHandled);
    panel.man->mouseUp(&onMeter, false, false);
}

// Uses a panel of its own, as it needs none of the slider helpers.
TEST(ValueDisplay, ShowsItsParameterThroughItsTextProcedureAndTakesNoPresses)
{
    TestPanel panel;
    panel.link.rows[12] = makeRow("Display", 0, 100, 0);
    CAAUParameter p = panel.param(12);
    eRect r(10, 10, 60, 16);
    auto* display = new CAUGuiDisplay(panel.man, p, &r, nullptr);
    panel.root->addCtrl(display);
    EXPECT_EQ(display->getType(), kCAUGuiDisplayType);
    display->setCtrlValue(12.5f);
    char text[CAUGuiDisplay::kTextSize];
    display->getDisplayText(text, sizeof text);
    EXPECT_STREQ(text, "12.50");
    // The procedure is given no buffer size, so it relies on kTextSize, and a caller's buffer must
    // be at least that long. The label arrives through the data pointer; the cast only removes
    // const, as the text is just read. 12.5 prints as 12 because the exact half rounds to the even
    // number.
    display->setUserProcedure([](float value, char* out, void* data) {
        std::snprintf(out, CAUGuiDisplay::kTextSize, "%s %.0f", static_cast<const char*>(data), double(value));
    }, const_cast<char*>("Gain"));
    display->getDisplayText(text, sizeof text);
    EXPECT_STREQ(text, "Gain 12");
    Point inside{15, 20};
    EXPECT_EQ(display->mouseDown(&inside, false, false), kCAUGuiNotHandled);
}
