// The control base: tips, values and their conversion, value texts, the tree
// and invalidation.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "CAUGui/CAUGuiValueText.h"
#include "tests/toolkit/toolkit_support.h"

namespace {

// GoogleTest builds a new fixture for each test, so rows, sent values and controls never carry
// over from one test to the next.
class ControlBase : public ::testing::Test {
protected:
    // A parameter control of id with row (min, max, default, flags), added to the root pane.
    CAUGuiCtrl* addParameterCtrl(int id, float minimum, float maximum, unsigned flags,
                                 CAUGuiResolution resolution, eRect r = eRect(100, 100, 20, 20))
    {
        // The row must be stored before panel.param reads it. The default is simply the minimum,
        // as no test here depends on it.
        panel.link.rows[id] = makeRow("Test Parameter", minimum, maximum, minimum, flags);
        CAAUParameter p = panel.param(id);
        auto* c = new CAUGuiCtrl(panel.man, p, &r, resolution);
        panel.root->addCtrl(c);
        return c;
    }
    TestPanel panel;
};

// The buffer starts with a marker word, so a control that writes no text at all can be told from
// one that writes an empty text.
std::string text(CAUGuiCtrl* c, float value)
{
    char buffer[128] = "untouched";
    c->getCtrlText(value, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

// The tip is 150 by 45 and normally sits on top of the control, left edges aligned. At y 71 it
// goes to 71 - 45 = 26; at y 50 it goes below instead, to 50 + 20 = 70. Near the right side the
// right edges are aligned: 820 + 20 - 150 = 690, while a control at x 800 keeps its own left edge.
TEST_F(ControlBase, TipRectangleSitsBelowNearTheTopAndLeftNearTheRightEdge)
{
    const struct {
        eRect bounds, tip;
    } cases[] = {
        {{820, 100, 20, 20}, {690, 55, 150, 45}},
        {{10, 50, 20, 20}, {10, 70, 150, 45}},
        {{10, 71, 20, 20}, {10, 26, 150, 45}},
        {{800, 10, 5, 5}, {800, 15, 150, 45}},
    };
    for (auto c : cases) {
        eRect r = c.bounds;
        CAUGuiCtrl ctrl(panel.man, &r);
        EXPECT_EQ(ctrl.getTipRect(), c.tip);
    }
}

// A tip rectangle computed once in the constructor would fail here. The first control would get a
// tip below it at its old place, but after the move it stands at (310, 300), where the tip fits
// above at 300 - 45 = 255. The second ends at y 40 and flips to below, at 60.
TEST_F(ControlBase, TipRectangleFollowsAControlMovedOntoThePanel)
{
    // Dialog controls are built at dialog coordinates, then moved with the
    // dialog: the tip is placed by the rule where the control ends up.
    const struct {
        eRect bounds;
        int dx, dy;
        eRect tip;
    } cases[] = {
        {{10, 50, 20, 20}, 300, 250, {310, 255, 150, 45}},
        {{10, 200, 20, 20}, 0, -160, {10, 60, 150, 45}},
        {{700, 100, 20, 20}, 150, 0, {720, 55, 150, 45}},
    };
    for (auto c : cases) {
        eRect r = c.bounds;
        CAUGuiCtrl ctrl(panel.man, &r);
        ctrl.setOffset(c.dx, c.dy);
        EXPECT_EQ(ctrl.getTipRect(), c.tip);
    }
}

// The two setCtrlValue overloads are two different roads. The int one takes steps, as a user's
// gesture does, and sends the result to the plug-in normalised to 0..1. The float one takes
// parameter units, as a host's value does, and sends nothing, which keeps a value from echoing
// back to its source.
TEST_F(ControlBase, UserValuesAreClampedAndSentHostValuesAreNot)
{
    CAUGuiCtrl* c = addParameterCtrl(5, -1, 1, 0, 1000);  // span 2, maximum 2000
    EXPECT_EQ(c->getCtrlMaximum(), 2000);
    EXPECT_EQ(c->getCtrlMinimum(), 0);
    panel.link.sent.clear();
    c->setCtrlValue(5000);
    EXPECT_EQ(c->getCtrlValue(), 2000);
    EXPECT_FLOAT_EQ(c->getFloatValue(), 1.0f);
    ASSERT_EQ(panel.link.sent.size(), 1u);
    EXPECT_EQ(panel.link.sent[0].first, 5);
    EXPECT_FLOAT_EQ(panel.link.sent[0].second, 1.0f);
    c->setCtrlValue(500);
    EXPECT_FLOAT_EQ(panel.link.sent.back().second, 0.25f);  // normalised (-0.5 + 1) / 2

    panel.link.sent.clear();
    // Steps count from the row's minimum: (0.5 + 1) x 1000 = 1500.
    c->setCtrlValue(0.5f);
    EXPECT_EQ(c->getCtrlValue(), 1500);
    c->setCtrlValue(NAN);  // ignored
    EXPECT_EQ(c->getCtrlValue(), 1500);
    EXPECT_FLOAT_EQ(c->getFloatValue(), 0.5f);
    c->setCtrlValue(INFINITY);
    EXPECT_EQ(c->getCtrlValue(), 1500);
    c->setCtrlValue(-40.0f);
    EXPECT_EQ(c->getCtrlValue(), 0);
    EXPECT_TRUE(panel.link.sent.empty());

    // With maximum below minimum the minimum wins.
    c->setCtrlMaximum(-5);
    c->setCtrlValue(3);
    EXPECT_EQ(c->getCtrlValue(), 0);
}

TEST_F(ControlBase, LogarithmicLawAndDegenerateRanges)
{
    // The expected figures fit 0.001 x (10^(4x) - 1), with x the position over the maximum:
    // halfway gives 0.001 x 99 = 0.099, the top 9.999 and the bottom exactly 0. The inverse takes
    // a logarithm, which has no value for an input as low as -5, hence the check for 0 further
    // down.
    CAUGuiCtrl* log = addParameterCtrl(7, 0, 10, 0x10, 1000);  // maximum 10000
    EXPECT_NEAR(log->convertValue(5000), 0.099f, 1e-6);
    EXPECT_NEAR(log->convertValue(0), 0.0f, 1e-6);
    EXPECT_NEAR(log->convertValue(10000), 9.999f, 1e-4);
    EXPECT_NEAR(log->convertValue(0.099f), 5000, 1);
    EXPECT_EQ(log->convertValue(-5.0f), 0);  // below the law's bottom: no NaN

    CAUGuiCtrl* linear = addParameterCtrl(12, 2, 4, 0, 100);
    // convertValue turns an int step into a float value and a float value into an int step, so the
    // nested call is a round trip: 37 becomes 2.37 and comes back as 37. One step of tolerance
    // allows for rounding.
    for (int v : {0, 37, 100, 200})
        EXPECT_NEAR(linear->convertValue(linear->convertValue(v)), v, 1);

    // Without parameter and range the span is 0: no division, no NaN.
    eRect r(0, 0, 10, 10);
    auto* bare = new CAUGuiCtrl(panel.man, &r);
    panel.root->addCtrl(bare);
    EXPECT_EQ(bare->getCtrlMaximum(), 0);
    EXPECT_EQ(bare->convertValue(1.5f), 0);
    EXPECT_EQ(bare->convertValue(3), 0.0f);
    bare->setCtrlValue(1.5f);
    EXPECT_EQ(bare->getCtrlValue(), 0);

    // A span x resolution beyond int saturates instead of overflowing.
    CAUGuiCtrl* huge = addParameterCtrl(55, 0, 30000, 0, 100000);
    // 30000 x 100000 is 3,000,000,000, above the int limit of 2,147,483,647.
    EXPECT_EQ(huge->getCtrlMaximum(), INT_MAX);
    EXPECT_EQ(huge->convertValue(NAN), 0);
}

TEST_F(ControlBase, ValueTextsByMetric)
{
    // The parameter id alone picks the wording and the unit. Levels are 20 x log10 of the value
    // over its full scale, so 0.5 of 1 and 5 of 10 both give -6.0206 dB. Pan keeps the nearer side
    // at 100% and gives the other the square root of its share: 0.25 / 0.5 is 0.5, shown as 70.7%.
    // The value just under 0.5 for id 11 checks that a tiny negative voltage does not print as
    // -0.00000.
    const struct {
        int id;
        float value;
        const char* text;
    } cases[] = {
        {45, 0.5f, "100.0% Left  100.0% Right"},
        {45, 0.25f, "100.0% Left  70.7% Right"},
        {45, 0.0f, "100% Left"},
        {45, 1.0f, "100% Right"},
        {2, 0.0f, "-200 dB Attenuation"},
        {2, 1.0f, "0.0000 dB Attenuation"},
        {2, 0.5f, "-6.0206 dB Attenuation"},
        {7, 1.01f, "0.00 dB Attenuation"},
        {7, 0.01f, "-200 dB Attenuation"},
        {5, 0.5f, "5.00000 Vv"},
        {35, 0.25f, "0.2500 Vv"},
        {33, 2.0f, "2.0000 seconds"},
        {33, 0.5f, "0.5000 seconds"},
        {6, 0.5f, "0.00000 Vv"},  // the VCOs' fine pitch is centred on 0 V
        {18, 0.0f, "-0.50000 Vv"},
        {11, 0.4999999f, "0.00000 Vv"},
        {24, 0.5f, "0.50000 Vv"},  // the filter's is not
        {12, 0.5f, "50.0000%"},
        {19, 0.1f, "11.0000%"},  // the narrowest pulse the VCOs play
        {25, 2.0f, "2.0000 Q"},
        {50, 0.25f, "75.00% White 25.00% Red"},
        {50, 0.0f, "100% White"},
        {71, 0.5f, "0.500000"},
        {51, 10.0f, "0.0000 dB Attenuation"},
        {51, 1.0f, "-20.0000 dB Attenuation"},
        {40, 5.0f, "-6.0206 dB Attenuation"},
        {55, 440.0f, "440.000 Hz"},
        {57, 0.5f, "2.000 Hz"},
        {66, 1.5f, "1.5000 seconds"},
    };
    for (auto c : cases) {
        // Ids repeat in the table; each pass rewrites the row and makes a new control. The row's
        // range of 0 to 1 does not limit the text, so 440 can be asked for directly.
        CAUGuiCtrl* ctrl = addParameterCtrl(c.id, 0, 1, 0, 100);
        EXPECT_EQ(text(ctrl, c.value), c.text) << "id " << c.id;
    }
    // No text: metric -1 ids, jacks, and the empty descriptor.
    for (int id : {0, 38, 60, 76, 90, 178}) {
        CAUGuiCtrl* ctrl = addParameterCtrl(id, 0, 1, 0, 100);
        EXPECT_EQ(text(ctrl, 0.5f), "untouched") << id;
    }
    EXPECT_EQ(sliderMetricFor(-1), -1);
    EXPECT_EQ(sliderMetricFor(76), -1);
    CAAUParameter empty;
    eRect r(0, 0, 5, 5);
    CAUGuiCtrl noParam(panel.man, empty, &r, 1);
    EXPECT_EQ(noParam.getMetric(), -1);

    // A short buffer gets a terminated prefix and its length.
    CAUGuiCtrl* pan = addParameterCtrl(45, 0, 1, 0, 100);
    char small[8];
    // The result is the number of characters written, not the length of the whole text (25 here)
    // as snprintf would return. With size 0 nothing may be written.
    EXPECT_EQ(pan->getCtrlText(0.5f, small, sizeof small), 7);
    EXPECT_STREQ(small, "100.0% ");
    EXPECT_EQ(pan->getCtrlText(0.5f, small, 0), 0);
}

TEST_F(ControlBase, NamesAreAlwaysTerminated)
{
    ParInfoRecord row = makeRow("", 0, 1, 0);
    std::memset(row.name, 'N', sizeof row.name);  // no terminator in the row at all
    // The descriptor has to cut the name itself: the last byte of the field becomes the
    // terminator, which leaves one character less than the field's size.
    CAAUParameter p(nullptr, 3, row);
    EXPECT_EQ(std::strlen(p.ParamInfo().name), sizeof row.name - 1);
    eRect r(0, 0, 5, 5);
    CAUGuiCtrl c(panel.man, p, &r, 1);
    char out[10];
    c.GetNameOfLength(out, sizeof out);
    EXPECT_STREQ(out, "NNNNNNNNN");
    char one[1] = {'x'};
    c.GetNameOfLength(one, 1);
    EXPECT_EQ(one[0], 0);
    c.setFont("AVeryLongFontNameThatDoesNotFitInTheFieldAtAll");
    EXPECT_LT(std::strlen(c.getFontName()), 32u);
}

// Adding a child turns its parent-relative rectangle into panel coordinates: (10, 10) in a pane at
// (200, 100) becomes (210, 110). From then on the child is moved by its parent's offsets.
TEST_F(ControlBase, ChildrenMoveWithTheirParentAndAreFoundFirst)
{
    eRect paneRect(200, 100, 100, 100);
    auto* pane = new CAUGuiPane(panel.man, &paneRect, nullptr);
    panel.root->addCtrl(pane);
    panel.link.rows[20] = makeRow("Child", 0, 1, 0);
    CAAUParameter p = panel.param(20);
    eRect childRect(10, 10, 20, 20);  // relative to the pane
    auto* child = new CAUGuiCtrl(panel.man, p, &childRect, 10);
    pane->addCtrl(child);
    EXPECT_EQ(*child->getBounds(), eRect(210, 110, 20, 20));
    EXPECT_EQ(child->getDaddy(), pane);
    EXPECT_GT(child->getID(), pane->getID());

    // Point holds the vertical coordinate first, so onChild is h 215, v 115.
    Point onChild{115, 215}, onPane{150, 250}, outside{5, 5};
    EXPECT_EQ(panel.root->findCtrl(&onChild), child);
    EXPECT_EQ(panel.root->findCtrl(&onPane), pane);
    EXPECT_EQ(panel.root->findCtrl(&outside), panel.root);
    // This overload searches by parameter id, not by place, and gives null when no control has the
    // id.
    EXPECT_EQ(panel.man->findCtrl(20u), child);
    EXPECT_EQ(panel.man->findCtrl(21u), nullptr);

    pane->setOffset(5, -5);
    EXPECT_EQ(*child->getBounds(), eRect(215, 105, 20, 20));
    EXPECT_EQ(*child->getForeBounds(), eRect(215, 105, 20, 20));
}

TEST_F(ControlBase, InvalidationReachesParentsChildrenAndTheView)
{
    eRect paneRect(200, 100, 100, 100);
    auto* pane = new CAUGuiPane(panel.man, &paneRect, nullptr);
    panel.root->addCtrl(pane);
    eRect aRect(0, 0, 20, 20), bRect(50, 50, 20, 20);
    auto* a = new CAUGuiCtrl(panel.man, &aRect);
    auto* b = new CAUGuiCtrl(panel.man, &bRect);
    pane->addCtrl(a);
    pane->addCtrl(b);
    // Drawing everything first leaves all controls valid, so the marks checked below can come only
    // from the calls made here.
    panel.redrawAll();
    EXPECT_FALSE(panel.root->isInvalid());
    EXPECT_FALSE(a->isInvalid());

    const eRect r(205, 105, 10, 10);  // inside a only
    a->invalidate(r);
    EXPECT_TRUE(a->isInvalid());
    EXPECT_TRUE(pane->isInvalid());
    EXPECT_TRUE(panel.root->isInvalid());
    EXPECT_FALSE(b->isInvalid());
    EXPECT_TRUE(pane->getInvalidRectList()->isRectInList(r));
    EXPECT_TRUE(panel.root->getInvalidRectList()->isRectInList(r));
    EXPECT_TRUE(panel.view.isDamaged(206, 106));
    EXPECT_FALSE(panel.view.isDamaged(260, 160));

    // The same rectangle again adds nothing anywhere.
    const int before = panel.root->getInvalidRectCount();
    a->invalidate(r);
    // The duplicate is dropped on the way up as well, so repeated requests do not make the root's
    // list grow.
    EXPECT_EQ(panel.root->getInvalidRectCount(), before);

    // A rectangle that misses the control still marks it, with an empty rectangle.
    b->invalidate(eRect(0, 0, 5, 5));
    EXPECT_TRUE(b->isInvalid());
    EXPECT_EQ(*b->getInvalidRectList()->getRect(0), eRect(0, 0, 0, 0));

    // Validation clears the whole subtree.
    panel.root->validate();
    EXPECT_FALSE(a->isInvalid());
    EXPECT_EQ(pane->getInvalidRectCount(), 0);

    // Invalidating the pane reaches the children it overlaps only.
    pane->invalidate(eRect(245, 145, 30, 30));
    EXPECT_FALSE(a->isInvalid());
    EXPECT_TRUE(b->isInvalid());
    // The child records only the part it shares with the request. The 30 x 30 square covers b
    // completely, so that part is all of b; a ends at h 220 and stays valid.
    EXPECT_EQ(*b->getInvalidRectList()->getRect(0), eRect(250, 150, 20, 20));

    // Disabling redraws the control.
    panel.root->validate();
    a->setEnabled(false);
    EXPECT_TRUE(a->isInvalid());
    EXPECT_FALSE(a->getEnabled());
}
