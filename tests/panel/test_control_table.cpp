// The panel's parameter controls and jacks against the layout: kind,
// rectangle, id, resolution, fore bounds and images.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "CAUGui/CAUGuiHooks.h"
#include "CAUGui/CAUGuiKnob.h"
#include "CAUGui/CAUGuiSlider.h"
#include "panel/PanelLayout.h"
#include "panel/Sorvelin_Cable.h"
#include "tests/panel/panel_fixture.h"

using namespace panel_layout;

// Opens the editor before each test and compares what it built with the tables kControls, kJacks
// and kImages. The setup gathers the top pane's parameter controls into one list, and the table
// tests index it by position: the kControlCount controls come first, then the kJackCount jacks.
// Further tests click sliders, read value tips and walk the image list. The last one writes cord
// parameters and compares two sets of cords, one worked out from the plug-in's values and one from
// the links between the panel's jacks.
class ControlTable : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        openEditor();
        // Sibling order is what the tests index by, so a control added in another place on the
        // pane shifts each later entry. Parameter 81 is left out because it would push the whole
        // list one place off the table.
        for (CAUGuiCtrl* c = man()->getTopPane()->getFirstChild(); c; c = c->getNextSibling())
            if (c->hasParameter() && c->getParameterID() != 81)  // the voices menu comes first
                bound.push_back(c);
    }
    // Borrowed pointers to the pane's controls; nothing here deletes them.
    std::vector<CAUGuiCtrl*> bound;
};

namespace {

// EXPECT rather than ASSERT, so one run reports all four numbers of a wrong rectangle. The pointer
// is read unchecked and must not be null.
void expectRect(const eRect* r, int x, int y, int w, int h, const char* what, int n)
{
    EXPECT_EQ(r->x, x) << what << " " << n;
    EXPECT_EQ(r->y, y) << what << " " << n;
    EXPECT_EQ(r->width, w) << what << " " << n;
    EXPECT_EQ(r->height, h) << what << " " << n;
}

}  // namespace

TEST_F(ControlTable, EveryControlHasItsKindRectangleIdAndResolution)
{
    // Guards the indexing below: with a wrong count, bound[i] could run past the end or pair a
    // control with another one's row.
    ASSERT_EQ(bound.size(), kControlCount + kJackCount);
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const ControlSpec& s = kControls[i];
        CAUGuiCtrl* c = bound[i];
        const int n = int(i) + 1;
        EXPECT_EQ(c->getParameterID(), s.parameter) << n;
        expectRect(c->getBounds(), s.rect.x, s.rect.y, s.rect.width, s.rect.height, "control", n);
        const eRect& r = *c->getBounds();
        switch (s.kind) {
        case ControlKind::VSlider:
            EXPECT_NE(dynamic_cast<CAUGuiSlider*>(c), nullptr) << n;
            // The handle's travel stops 10 pixels short of both ends: a slider 85 high at y 195
            // gets a fore rectangle at y 205, 65 high.
            expectRect(c->getForeBounds(), r.x, r.y + 10, r.width, r.height - 20, "fore", n);
            EXPECT_EQ(c->getResolution(), unsigned(s.resolution)) << n;
            break;
        case ControlKind::HSlider:
        case ControlKind::SmallHSlider:
            EXPECT_NE(dynamic_cast<CAUGuiSlider*>(c), nullptr) << n;
            // The margins differ, 10 pixels on the left and 11 on the right. A slider at x 535, 88
            // wide, has its travel from 545 to 612.
            expectRect(c->getForeBounds(), r.x + 10, r.y, r.width - 21, r.height, "fore", n);
            EXPECT_EQ(c->getResolution(), unsigned(s.resolution)) << n;
            break;
        case ControlKind::VSwitch:
        case ControlKind::PowerSwitch:
            // ASSERT, because the static_cast on the next line is only valid when this cast
            // succeeds.
            ASSERT_NE(dynamic_cast<CAUGuiButton*>(c), nullptr) << n;
            EXPECT_EQ(static_cast<CAUGuiButton*>(c)->getMode(), kToggleButton) << n;
            // Seven pixels go at each end, so a switch 24 high keeps a fore rectangle 10 high.
            expectRect(c->getForeBounds(), r.x, r.y + 7, r.width, r.height - 14, "fore", n);
            break;
        case ControlKind::HSwitch:
            ASSERT_NE(dynamic_cast<CAUGuiButton*>(c), nullptr) << n;
            expectRect(c->getForeBounds(), r.x + 7, r.y, r.width - 14, r.height, "fore", n);
            break;
        case ControlKind::PowerLight:
            ASSERT_NE(dynamic_cast<CAUGuiButton*>(c), nullptr) << n;
            expectRect(c->getForeBounds(), r.x, r.y, r.width, r.height, "fore", n);
            break;
        case ControlKind::RoundKnob:
            EXPECT_NE(dynamic_cast<CAUGuiKnob*>(c), nullptr) << n;
            // The three pixels come off the right and bottom only; the origin stays. A 43 x 43
            // knob has a 40 x 40 fore rectangle.
            expectRect(c->getForeBounds(), r.x, r.y, r.width - 3, r.height - 3, "fore", n);
            EXPECT_EQ(c->getResolution(), unsigned(s.resolution)) << n;
            break;
        case ControlKind::FilmstripKnob:
            EXPECT_NE(dynamic_cast<CAUGuiKnob*>(c), nullptr) << n;
            expectRect(c->getForeBounds(), r.x, r.y, r.width, r.height, "fore", n);
            // Fixed at 3 for this kind; the table's own resolution is not consulted.
            EXPECT_EQ(c->getResolution(), 3u) << n;
            break;
        }
    }
}

TEST_F(ControlTable, JacksRegisterInTableOrderAndDriveTheirParameters)
{
    ASSERT_EQ(bound.size(), kControlCount + kJackCount);
    EXPECT_EQ(man()->getCableCount(), int(kJackCount));
    for (std::size_t i = 0; i < kJackCount; ++i) {
        const JackSpec& j = kJacks[i];
        CAUGuiCtrl* c = bound[kControlCount + i];
        const int n = int(i) + 1;
        // Parameters follow the table, jack 1 at 90 up to jack 89 at 178, except that jacks 30 and
        // 31 trade places: 89 + 30 would give 119, but jack 30 has 120 and jack 31 has 119.
        const int expectedParameter = n == 30 ? 120 : n == 31 ? 119 : 89 + n;
        EXPECT_EQ(c->getParameterID(), expectedParameter) << j.id;
        expectRect(c->getBounds(), j.x, j.y, 14, 14, j.id, n);
        EXPECT_EQ(c->getResolution(), 100u) << j.id;
        auto* jack = dynamic_cast<CAUGuiCableJack*>(c);
        ASSERT_NE(jack, nullptr) << j.id;
        // Packs the four characters with the first in the highest byte, so "pl34" becomes
        // 0x706C3334 whatever the machine's byte order. Each id therefore needs four characters.
        const long code = (long(j.id[0]) << 24) | (long(j.id[1]) << 16) | (long(j.id[2]) << 8) | long(j.id[3]);
        EXPECT_EQ(jack->getId(), code) << j.id;
        EXPECT_EQ(man()->findCable(code), c) << j.id;
    }
}

TEST_F(ControlTable, FlippedSlidersRunTheOtherWayAndPairsReadAsOneFrequency)
{
    // A press at the top (vertical) or the left end (horizontal) of the
    // handle's travel: the maximum, or the minimum on a flipped slider.
    for (const ControlSpec& spec : kControls) {
        if (spec.kind != ControlKind::VSlider && spec.kind != ControlKind::HSlider)
            continue;
        SCOPED_TRACE(spec.parameter);
        CAUGuiCtrl* slider = man()->findCtrl(unsigned(spec.parameter));
        ASSERT_NE(slider, nullptr);
        // A copy, so the click point and the slider's later state cannot affect each other.
        const eRect f = *slider->getForeBounds();
        const bool vertical = spec.kind == ControlKind::VSlider;
        headless()->clickAt(vertical ? f.x + f.width / 2 : f.x + 1, vertical ? f.y + 1 : f.y + f.height / 2);
        // The click lands one pixel inside the travel, so the value need not be exactly at an end;
        // the outer tenth counts. With a maximum of 100000 that means above 90000 or below 10000.
        const bool atMaximum = slider->getCtrlValue() > slider->getCtrlMaximum() * 9 / 10;
        const bool atMinimum = slider->getCtrlValue() < slider->getCtrlMaximum() / 10;
        // Equal means minimum: a flipped vertical slider pressed at the top, or an unflipped
        // horizontal one pressed at the left. The other two combinations must give the maximum.
        if (spec.flipped == vertical)
            EXPECT_TRUE(atMinimum) << slider->getCtrlValue();
        else
            EXPECT_TRUE(atMaximum) << slider->getCtrlValue();
    }

    // A coarse/fine pair shows one frequency in both tips, and its range
    // switch (where it has one) changes how it reads.
    for (const ControlSpec& spec : kControls) {
        // Visits each pair once, from its lower parameter, which is the one treated as coarse
        // below.
        if (spec.partner == kNone || spec.partner < spec.parameter)
            continue;
        SCOPED_TRACE(spec.parameter);
        auto* coarse = dynamic_cast<CAUGuiSlider*>(man()->findCtrl(unsigned(spec.parameter)));
        auto* fine = dynamic_cast<CAUGuiSlider*>(man()->findCtrl(unsigned(spec.partner)));
        ASSERT_NE(coarse, nullptr);
        ASSERT_NE(fine, nullptr);
        // The two values differ on purpose: the tips can only match if both are worked out from
        // the pair and not from each slider's own position.
        plugin->getAeffect()->setParameter(plugin->getAeffect(), spec.parameter, 0.3f);
        plugin->getAeffect()->setParameter(plugin->getAeffect(), spec.partner, 0.8f);
        idle();
        char a[64] = {}, b[64] = {};
        coarse->getTipValueText(a, sizeof a);
        fine->getTipValueText(b, sizeof b);
        EXPECT_STREQ(a, b);
        if (spec.rangeSwitch == kNone)
            continue;
        const float range = plugin->getParameter(spec.rangeSwitch);
        // Moves the switch to the other side of 0.5, whichever side it was on, so the reading has
        // to change.
        plugin->getAeffect()->setParameter(plugin->getAeffect(), spec.rangeSwitch, range > 0.5f ? 0.0f : 1.0f);
        idle();
        char switched[64] = {};
        coarse->getTipValueText(switched, sizeof switched);
        EXPECT_STRNE(a, switched) << "range switch " << spec.rangeSwitch;
    }
}

TEST_F(ControlTable, SpotChecksFromTheLayoutDescription)
{
    struct Row {
        int index;  // 1-based position among the bound controls
        int id;
        int x, y, w, h;
    };
    // Jack rows are written as 75 plus the jack number, since the jacks follow the controls in the
    // list: 75 + 30 is jack 30, with parameter 120.
    const Row rows[] = {
        {1, 2, 20, 195, 24, 85},       {28, 25, 535, 99, 88, 24},     {49, 50, 303, 357, 24, 82},
        {69, 1, 959, 401, 9, 24},      {70, 1, 947, 342, 34, 34},     {72, 70, 55, 52, 43, 43},
        {75, 63, 238, 509, 9, 24},     {75 + 30, 120, 845, 297, 14, 14}, {75 + 31, 119, 871, 297, 14, 14},
        {75 + 73, 162, 1099, 100, 14, 14}, {75 + 74, 163, 1100, 100, 14, 14}, {75 + 89, 178, 26, 451, 14, 14},
    };
    ASSERT_EQ(bound.size(), kControlCount + kJackCount);
    for (const Row& r : rows) {
        CAUGuiCtrl* c = bound[r.index - 1];
        EXPECT_EQ(c->getParameterID(), r.id) << r.index;
        expectRect(c->getBounds(), r.x, r.y, r.w, r.h, "row", r.index);
    }
    // Index 27 is row 28 above, the control of parameter 25.
    EXPECT_EQ(bound[27]->getResolution(), 100000u);
}

TEST_F(ControlTable, EveryImageIsLoadedAtTheSizeThePanelDrawsItAt)
{
    int count = 0;
    // Images are matched to kImages by position alone, so the panel must load them in table order.
    for (CAUGuiItem* item = man()->getImageList(); item; item = item->getNext(), ++count) {
        auto* g = static_cast<CAUGuiGraphic*>(item);
        if (count >= int(kPanelImageCount)) {
            // The dialogs load their own images after the panel's: each exists.
            EXPECT_NE(g->getImage(), nullptr) << "dialog image " << count;
            continue;
        }
        const ImageSpec& spec = kImages[count];
        ASSERT_NE(g->getImage(), nullptr) << spec.name;
        EXPECT_EQ(int(g->getWidth()), spec.width) << spec.name;
        // The graphic reports the height of one frame, while the table holds the height of the
        // whole strip.
        EXPECT_EQ(int(g->getHeight()), spec.height / spec.frames) << spec.name;
    }
    // Strictly greater: it fails if the list ends within the panel's images, and also if no dialog
    // image follows them.
    EXPECT_GT(count, int(kPanelImageCount));
    // Filmstrip frames match their controls' rectangles.
    EXPECT_EQ(kKeyboardRect.width, 734);
    for (const ControlSpec& s : kControls) {
        if (s.kind != ControlKind::FilmstripKnob && s.kind != ControlKind::PowerLight)
            continue;
        const ImageSpec* img = findImage(s.image);
        ASSERT_NE(img, nullptr);
        // One frame must fill the control exactly, so a 34 x 34 control needs a strip 34 wide
        // whose height divided by its frames is 34.
        EXPECT_EQ(img->width, s.rect.width) << s.image;
        EXPECT_EQ(img->height / img->frames, s.rect.height) << s.image;
    }
}

namespace {

using Cords = std::set<std::pair<int, int>>;

// A cord as the pair of its jacks' parameter ids, lower first.
std::pair<int, int> cordBetween(int a, int b)
{
    // Ordering the ids drops the direction, so 175 fed by 176 and 176 fed by 175 are the same
    // cord, (175, 176).
    return {std::min(a, b), std::max(a, b)};
}

// The cords the instrument plays: each cord parameter names its source by
// number, the jack whose parameter is 89 + number.
Cords instrumentCords(Sorvelin_VSTEdit& plugin)
{
    Cords cords;
    for (int id = 90; id <= 178; ++id) {
        // Rounded because a float such as 0.035 times 1000 may fall just beside 35. With 35 in
        // parameter 175 the source is 89 + 35 = 124, giving the cord (124, 175).
        const long source = std::lround(double(plugin.getParameter(id)) * 1000.0);
        // Zero means unplugged, numbers above 89 name no jack, and a jack naming itself makes no
        // cord.
        if (source >= 1 && source <= 89 && 89 + source != id)
            cords.insert(cordBetween(id, 89 + int(source)));
    }
    return cords;
}

// Walks the links of each jack, so a cord is met from both of its ends and the set keeps it once.
// A link missing on the far side is reported as a failure, and the walk goes on.
Cords panelCords(CAUGuiMan* man)
{
    Cords cords;
    for (int id = 90; id <= 178; ++id) {
        auto* jack = dynamic_cast<Sorvelin_Cable*>(man->findCtrl(unsigned(id)));
        if (!jack)
            continue;
        for (Sorvelin_Cable_List* node = jack->getConnected(); node; node = node->next) {
            EXPECT_TRUE(node->cable->isItConnected(jack)) << "one-sided cord at " << id;
            cords.insert(cordBetween(id, node->cable->getParameterID()));
        }
    }
    return cords;
}

}  // namespace

TEST_F(ControlTable, CordsShownAreTheInstrumentsAfterHostUpdatesAndPatchLoads)
{
    // Steps of (cord parameter, source jack number); 0 unplugs. The multiples
    // (parameters 175 to 178, numbers 86 to 89) and the switch's A, B and C
    // (139 to 141, numbers 50 to 52) take a cord and feed others at once.
    struct Chain {
        const char* name;
        std::vector<std::pair<int, int>> steps;
    };
    const Chain chains[] = {
        {"noise into multiple 1, multiple 1 into multiple 2", {{175, 35}, {176, 86}}},
        {"the same set the other way round", {{176, 86}, {175, 35}}},
        {"through all four multiples", {{175, 35}, {176, 86}, {177, 87}, {178, 88}}},
        {"a middle link pulled, then the source", {{175, 35}, {176, 86}, {177, 87}, {176, 0}, {175, 0}}},
        {"the switch's jacks in a row", {{139, 35}, {141, 50}, {140, 52}}},
        {"an input fed from a fed multiple, its source replaced", {{90, 86}, {175, 35}, {175, 53}, {90, 87}}},
        {"a multiple fed by its own feeder", {{175, 87}, {176, 86}}},
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.name);
        // Clears what the chain before left behind, so each one starts from a panel without cords.
        for (int id = 90; id <= 178; ++id)
            plugin->getAeffect()->setParameter(plugin->getAeffect(), id, 0.0f);
        idle();
        ASSERT_TRUE(panelCords(man()).empty());
        for (auto [id, source] : chain.steps) {
            plugin->getAeffect()->setParameter(plugin->getAeffect(), id, float(source) / 1000.0f);
            idle();
            // Compared after each step, not only at the end, so a link left over or lost midway
            // shows up at the step that caused it.
            EXPECT_EQ(panelCords(man()), instrumentCords(*plugin)) << "after " << id << " = " << source;
        }
        const Cords played = instrumentCords(*plugin);
        // Keeps the load check below from passing on two empty sets. Even the chain that pulls
        // cords leaves one: 177 still names jack 87, which is the cord (176, 177).
        EXPECT_FALSE(played.empty());

        // The same cords through a patch load over other cords.
        const std::string saved = plugin->saveStateText();
        // Even parameters take jack 86, parameter 175, and odd ones are cleared, so none names
        // itself. The load then has to remove these cords as well as make the saved ones.
        for (int id = 90; id <= 178; ++id)
            plugin->getAeffect()->setParameter(plugin->getAeffect(), id, id % 2 ? 0.0f : 0.086f);
        idle();
        ASSERT_TRUE(plugin->restoreStateText(saved.data(), saved.size()));
        idle();
        EXPECT_EQ(instrumentCords(*plugin), played);
        EXPECT_EQ(panelCords(man()), played) << "after the patch load";
    }
}
