// Jacks and patch cords: host values, plugging rules, dragging, carrying and
// pulling cords, and what is sent to the plug-in.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "panel/Sorvelin_Cable.h"
#include "tests/panel_controls/panel_controls_support.h"

namespace {

constexpr int kJacks = 89;
constexpr int kFirstCord = 90;

// Jack n (1..89): inputs 1..30, outputs 31..60, bidirectional 61..89, on a
// grid of 15 columns, 14 x 14 each.
int typeOf(int n)
{
    return n <= 30 ? Sorvelin_Cable::kInput : n <= 60 ? Sorvelin_Cable::kOutput
                                                      : Sorvelin_Cable::kBidirectional;
}
eRect rectOf(int n)
{
    return eRect(20 + ((n - 1) % 15) * 64, 40 + ((n - 1) / 15) * 96, 14, 14);
}

class PanelCables : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* cableEnd = new CAUGuiGraphic("cableend.png");
        auto* plug = new CAUGuiGraphic("goldplug.png");
        panel.man->addImage(cableEnd);
        panel.man->addImage(plug);
        jacks.push_back(nullptr);  // registration numbers count from 1
        for (int n = 1; n <= kJacks; ++n) {
            CAAUParameter p = panel.param(89 + n);
            eRect r = rectOf(n);
            auto* jack = new Sorvelin_Cable(panel.man, p, &r, 100, cableEnd, plug, 1000 + n, typeOf(n));
            panel.root->addCtrl(jack);
            jacks.push_back(jack);
        }
        panel.link.sent.clear();
    }

    Sorvelin_Cable* jack(int n) { return jacks[size_t(n)]; }
    static Point centre(int n)
    {
        const eRect r = rectOf(n);
        return Point{short(r.y + 7), short(r.x + 7)};
    }
    // Drags a cord from jack a (press, a few drags) and releases at (h, v).
    void dragFrom(int a, int h, int v)
    {
        const Point p = centre(a);
        panel.view.pressAt(p.h, p.v);
        panel.view.dragTo((p.h + h) / 2, (p.v + v) / 2);
        panel.view.dragTo(h, v);
        panel.view.releaseAt(h, v);
    }
    void dragBetween(int a, int b) { dragFrom(a, centre(b).h, centre(b).v); }
    // A host value, applied as the editor does: without sending.
    void hostValue(int n, float value)
    {
        panel.man->setInSetParameter(true);
        jack(n)->setCtrlValue(value);
        panel.man->setInSetParameter(false);
    }
    bool linked(int a, int b) { return jack(a)->isItConnected(jack(b)) && jack(b)->isItConnected(jack(a)); }
    using Sent = std::vector<std::pair<int, float>>;
    static std::pair<int, float> cord(int n, int source) { return {89 + n, source * 0.001f}; }

    ControlsPanel panel;
    std::vector<Sorvelin_Cable*> jacks;
};

}  // namespace

TEST_F(PanelCables, JacksAreNumberedInRegistrationOrder)
{
    for (int n = 1; n <= kJacks; ++n) {
        EXPECT_EQ(jack(n)->getIndex(), n);
        EXPECT_EQ(jack(n)->getParameterID(), 89 + n);
        EXPECT_EQ(jack(n)->getType(), typeOf(n));
        EXPECT_EQ(jack(n)->getFloatValue(), 0.0f);
        EXPECT_EQ(panel.man->findCable(1000L + n), jack(n));
    }
    // The registry has one more slot; past it a jack is refused a number and
    // takes no cords.
    CAAUParameter p = panel.param(kFirstCord);
    eRect r(900, 560, 14, 14);
    auto* last = new Sorvelin_Cable(panel.man, p, &r, 100, nullptr, nullptr, 2090, 1);
    auto* beyond = new Sorvelin_Cable(panel.man, p, &r, 100, nullptr, nullptr, 2091, 1);
    panel.root->addCtrl(last);
    panel.root->addCtrl(beyond);
    EXPECT_EQ(last->getIndex(), 90);
    EXPECT_EQ(beyond->getIndex(), 0);
    EXPECT_EQ(beyond->hookup(jack(31)), 0);
    EXPECT_FALSE(jack(31)->isItConnected(beyond));

    // Without a size the jack takes its plug image's.
    auto* plug = new CAUGuiGraphic("goldplug.png");
    panel.man->addImage(plug);
    eRect zero(500, 560, 0, 0);
    Sorvelin_Cable sized(panel.man, p, &zero, 100, nullptr, plug, 2092, 1);
    EXPECT_EQ(sized.getBounds()->width, 14);
    EXPECT_EQ(sized.getBounds()->height, 14);
}

TEST_F(PanelCables, HostValueNamesThePartnerForEveryJack)
{
    // The host hands n / 1000 in single precision; n / 1000 times 1000 is not
    // always n again, so truncating would name jack n - 1 for many n.
    int truncationWouldMiss = 0;
    for (int n = 1; n <= kJacks; ++n) {
        SCOPED_TRACE(n);
        const float value = float(n) / 1000.0f;
        truncationWouldMiss += int(std::trunc(double(value) * 1000.0)) != n;
        const int receiver = n == 1 ? 2 : 1;
        hostValue(receiver, value);
        EXPECT_TRUE(linked(receiver, n));
        EXPECT_EQ(jack(receiver)->connectionCount(), 1);
        EXPECT_EQ(jack(receiver)->getFloatValue(), float(n));
        hostValue(receiver, 0.0f);
    }
    EXPECT_GT(truncationWouldMiss, 0);
    EXPECT_TRUE(panel.link.sent.empty()) << "host values are not sent back";
}

TEST_F(PanelCables, AHostValueBetweenTwoJacksNamesTheJackThatPlays)
{
    // The instrument plays the jack a value truncates to; the cord drawn is
    // the same one, whether the value comes normalised or in jack numbers.
    struct Case {
        float value;
        int source;
    };
    for (const Case& c : {Case{0.0476f, 47}, Case{0.0475f, 47}, Case{0.0899f, 89}, Case{0.0051f, 5},
                          Case{47.6f, 47}, Case{88.9f, 88}}) {
        SCOPED_TRACE(c.value);
        hostValue(1, c.value);
        EXPECT_TRUE(linked(1, c.source));
        EXPECT_EQ(jack(1)->connectionCount(), 1);
        EXPECT_EQ(jack(1)->getFloatValue(), float(c.source));
        hostValue(1, 0.0f);
    }
    hostValue(1, 0.0006f);  // below jack 1: unplugged, as the instrument has it
    EXPECT_EQ(jack(1)->connectionCount(), 0);
    EXPECT_TRUE(panel.link.sent.empty());
}

TEST_F(PanelCables, HostValuesPlugReplaceAndUnplug)
{
    hostValue(1, 0.005f);
    EXPECT_TRUE(linked(1, 5));
    hostValue(2, 5.0f);  // a value already in jack numbers
    EXPECT_TRUE(linked(2, 5));

    hostValue(1, 0.031f);  // a new source replaces the old one
    EXPECT_TRUE(linked(1, 31));
    EXPECT_FALSE(jack(5)->isItConnected(jack(1)));
    EXPECT_EQ(jack(1)->connectionCount(), 1);

    hostValue(1, NAN);
    EXPECT_TRUE(linked(1, 31));
    hostValue(1, 0.095f);  // names no jack: the instrument unplugs it, the panel too
    EXPECT_EQ(jack(1)->connectionCount(), 0);
    EXPECT_EQ(jack(31)->connectionCount(), 0);
    EXPECT_EQ(jack(1)->getFloatValue(), 95.0f);
    hostValue(1, 0.031f);

    hostValue(1, 0.001f);  // names the jack itself: unplugged
    EXPECT_EQ(jack(1)->connectionCount(), 0);
    EXPECT_EQ(jack(31)->connectionCount(), 0);
    hostValue(2, 0.0f);
    EXPECT_EQ(jack(2)->connectionCount(), 0);
    EXPECT_EQ(jack(5)->connectionCount(), 0);
    EXPECT_TRUE(panel.link.sent.empty());
}

TEST_F(PanelCables, NewCordsFollowThePlugRules)
{
    // A drop target that is not an output is unplugged first (it says 0),
    // then the receiver says its source.
    struct Case {
        int from, to;
        bool links;
        int receiver, source;
    };
    const Case cases[] = {
        {31, 1, true, 1, 31},   // output to input
        {2, 32, true, 2, 32},   // input to output: the input receives
        {61, 33, true, 61, 33}, // bidirectional linked to an output receives
        {3, 62, true, 3, 62},   // input to bidirectional
        {63, 64, true, 64, 63}, // between two bidirectional jacks the drop target receives
        {4, 5, false, 0, 0},    // input to input
        {34, 35, false, 0, 0},  // output to output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        panel.link.sent.clear();
        dragBetween(c.from, c.to);
        EXPECT_EQ(linked(c.from, c.to), c.links);
        Sent expected;
        if (c.links && typeOf(c.to) != Sorvelin_Cable::kOutput)
            expected.push_back(cord(c.to, 0));
        if (c.links)
            expected.push_back(cord(c.receiver, c.source));
        EXPECT_EQ(panel.link.sent, expected);
        EXPECT_FALSE(jack(c.from)->isTracking());
    }
}

TEST_F(PanelCables, ADroppedCordReplacesTheReceiversOldCord)
{
    dragBetween(31, 1);
    panel.link.sent.clear();
    dragBetween(32, 1);  // the input's old cord goes first; its old source is not told
    EXPECT_TRUE(linked(1, 32));
    EXPECT_FALSE(jack(31)->isItConnected(jack(1)));
    EXPECT_EQ(panel.link.sent, (Sent{cord(1, 0), cord(1, 32)}));

    dragBetween(61, 33);
    panel.link.sent.clear();
    dragBetween(2, 61);  // a bidirectional jack holds one cord too
    EXPECT_TRUE(linked(2, 61));
    EXPECT_EQ(jack(61)->connectionCount(), 1);
    EXPECT_EQ(jack(33)->connectionCount(), 0);
}

TEST_F(PanelCables, PressAndReleaseInPlaceLeavesNothing)
{
    panel.redrawAll();
    const auto before = snapshot(panel.view);
    const Point p = centre(1);
    panel.view.pressAt(p.h, p.v);
    EXPECT_TRUE(jack(1)->isTracking());
    panel.tick();
    EXPECT_GT(changedPixels(panel.view, before), 0) << "the loose cord shows while pressed";
    panel.view.releaseAt(p.h, p.v);
    panel.tick();
    EXPECT_EQ(jack(1)->connectionCount(), 0);
    EXPECT_TRUE(panel.link.sent.empty());
    EXPECT_EQ(changedPixels(panel.view, before), 0);
    EXPECT_EQ(*jack(1)->getForeBounds(), *jack(1)->getBounds());
}

TEST_F(PanelCables, PulledCordsAreCarriedToAnotherJackOrDropped)
{
    struct Case {
        const char* name;
        int h, v;          // where the carried cords are released
        int newSource;     // 0: none of them links
    };
    const Case cases[] = {
        {"empty panel", 500, 600, 0},
        {"another output", centre(40).h, centre(40).v, 40},
        {"an input", centre(10).h, centre(10).v, 0},
        {"the jack they came from", centre(31).h, centre(31).v, 31},
    };
    panel.redrawAll();
    const auto withoutCords = snapshot(panel.view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int input : {1, 2, 3})
            hostValue(input, 0.031f);
        panel.tick();
        ASSERT_EQ(jack(31)->connectionCount(), 3);
        panel.link.sent.clear();

        const Point p = centre(31);
        panel.view.pressAt(p.h, p.v);
        // Pulled at the press: every end says unplugged at once.
        EXPECT_EQ(jack(31)->connectionCount(), 0);
        ASSERT_NE(jack(31)->getDragList(), nullptr);
        Sent unplugged(panel.link.sent.begin(), panel.link.sent.end());
        EXPECT_EQ(unplugged.size(), 4u);
        for (int input : {1, 2, 3}) {
            EXPECT_EQ(jack(input)->getFloatValue(), 0.0f);
            EXPECT_FALSE(jack(input)->isTracking());
        }
        panel.view.dragTo(300, 300);
        for (int input : {1, 2, 3})
            EXPECT_EQ(jack(input)->getEndRect(), eRect(293, 293, 14, 14)) << "loose ends follow";
        panel.tick();
        panel.link.sent.clear();
        panel.view.dragTo(c.h, c.v);
        panel.view.releaseAt(c.h, c.v);
        EXPECT_EQ(jack(31)->getDragList(), nullptr);
        for (int input : {1, 2, 3}) {
            if (c.newSource) {
                EXPECT_TRUE(linked(input, c.newSource));
                EXPECT_EQ(jack(input)->getFloatValue(), float(c.newSource));
            } else {
                EXPECT_EQ(jack(input)->connectionCount(), 0);
            }
        }
        EXPECT_EQ(panel.link.sent.size(), c.newSource ? 3u : 0u);
        panel.tick();
        if (!c.newSource) {
            EXPECT_EQ(changedPixels(panel.view, withoutCords), 0) << "every cord drawn was wiped";
        }
        for (int n = 1; n <= kJacks; ++n)
            jack(n)->hookup(nullptr);
        panel.tick();
        EXPECT_EQ(changedPixels(panel.view, withoutCords), 0);
    }
}

TEST_F(PanelCables, CordAreaGrowsWithTheSag)
{
    // Same height: d = 7, sag 151.5, added truncated with the height.
    struct Case {
        eRect other;
        int height;
    };
    const eRect own = *jack(1)->getBounds();  // (20, 40, 14, 14)
    const Case cases[] = {
        {eRect(400, 40, 14, 14), 14 + 151},
        {eRect(400, 40 + 220, 14, 14), 220 + 14 + 41},  // d = 227: sag 41.5
        {eRect(400, 40 + 221, 14, 14), 221 + 14 + 41},  // d = 228: sag 41.0000038 in single precision
        {eRect(400, 40 + 222, 14, 14), 222 + 14 + 40},  // d = 229: sag 40.5, no more than 40 added
        {eRect(400, 40 + 500, 14, 14), 500 + 14 + 40},
    };
    for (const Case& c : cases) {
        const eRect r = jack(1)->determineCableRect(c.other);
        EXPECT_EQ(r.x, own.x);
        EXPECT_EQ(r.y, own.y);
        EXPECT_EQ(r.width, c.other.x + 14 - own.x);
        EXPECT_EQ(r.height, c.height) << c.other.y;
    }
}

TEST_F(PanelCables, CordHangsBelowTheLineBetweenItsJacks)
{
    // Jacks 1 and 8 share a row: the cord's middle hangs 135 pixels below
    // the line 6 pixels under their top-left corners.
    panel.redrawAll();
    hostValue(1, 0.008f);  // 1 and 8 are both inputs: the host path applies no rule
    ASSERT_TRUE(linked(1, 8));
    panel.tick();
    const int x1 = rectOf(1).x, x8 = rectOf(8).x, y = rectOf(1).y;
    const int midX = (x1 + x8) / 2 + 6;
    // The light grey band of the cord (white body between grey edges).
    int rows = 0, sum = 0;
    for (int v = y; v < y + 220; ++v) {
        const std::uint32_t p = panel.view.pixel(midX, v);
        if (red(p) > 130 && green(p) > 130 && blue(p) > 130) {
            ++rows;
            sum += v;
        }
    }
    ASSERT_GE(rows, 5);
    EXPECT_LE(rows, 9);
    EXPECT_NEAR(double(sum) / rows, y + 6 + 135, 1.5);
    // Both jacks' fore bounds cover the hanging cord.
    EXPECT_GE(jack(8)->getForeBounds()->y + jack(8)->getForeBounds()->height, y + 6 + 135);
    EXPECT_EQ(*jack(1)->getForeBounds(), *jack(8)->getForeBounds());
}

// The toolkit redraws a jack only where a redrawn area meets its fore
// bounds: they must cover every cord the jack has.
bool coversItsCords(Sorvelin_Cable* jack)
{
    const eRect f = *jack->getForeBounds();
    for (Sorvelin_Cable_List* node = jack->getConnected(); node; node = node->next) {
        const eRect cord = jack->determineCableRect(*node->cable->getBounds());
        if (f.x > cord.x || f.y > cord.y || f.x + f.width < cord.x + cord.width ||
            f.y + f.height < cord.y + cord.height)
            return false;
    }
    return true;
}

TEST_F(PanelCables, JacksLeftWithCordsAfterACarryStayDrawnWhereTheirAreaIsRedrawn)
{
    // Output 31 feeds inputs 1 and 2. Carried: input 1's cord (its loose end
    // on output 31), or output 31's two cords.
    struct Case {
        const char* name;
        int pressed;
        int h, v;  // the release
    };
    const Case cases[] = {
        {"an input's cord dropped on empty panel", 1, 600, 600},
        {"an output's cords dropped back on it", 31, centre(31).h, centre(31).v},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostValue(1, 0.031f);
        hostValue(2, 0.031f);
        panel.tick();
        const Point p = centre(c.pressed);
        panel.view.pressAt(p.h, p.v);
        panel.view.dragTo(500, 500);
        EXPECT_TRUE(coversItsCords(jack(31))) << "while carried";
        panel.view.dragTo(c.h, c.v);
        panel.view.releaseAt(c.h, c.v);
        panel.tick();
        ASSERT_TRUE(linked(2, 31));
        for (int n : {1, 2, 31})
            EXPECT_TRUE(coversItsCords(jack(n))) << "jack " << n << " once dropped";

        // The panel redrawn under the upper half of the cord from 2 (as under
        // a control moved there): the cord is drawn again over it.
        panel.redrawAll();
        const auto whole = snapshot(panel.view);
        const eRect cord = jack(31)->determineCableRect(*jack(2)->getBounds());
        panel.man->invalidate(eRect(cord.x, cord.y + 20, cord.width, 160));
        panel.tick();
        EXPECT_EQ(changedPixels(panel.view, whole), 0);
        for (int n = 1; n <= kJacks; ++n)
            jack(n)->hookup(nullptr);
        panel.tick();
    }
}
