// Rectangles, rectangle lists and item chains.

#include <gtest/gtest.h>

#include "CAUGui/CAUGuiItem.h"
#include "CAUGui/eRect.h"

// Checks rectangle arithmetic against worked values, then a rectangle list filled past its
// capacity, and lastly the linking and deletion of item chains. Rectangles are given as x, y,
// width and height, with y growing downwards until a conversion flips it. The chain test counts
// destructor calls to show that deleting the head deletes all that follow it.
TEST(eRect, PointsAndFlipIntoViewCoordinates)
{
    // Covers 10 to 14 across and 20 to 24 down: the left and top edges belong to it, the right and
    // bottom edges do not.
    const eRect r(10, 20, 5, 5);
    const struct {
        short h, v;
        bool inside;
    } cases[] = {{14, 24, true}, {10, 20, true}, {15, 24, false}, {14, 25, false}, {9, 22, false}};
    for (auto c : cases) {
        // Point stores v before h, hence the swapped order.
        Point p{c.v, c.h};
        EXPECT_EQ(r.isPointInRect(&p), c.inside) << c.h << "," << c.v;
    }
    CGRect cg;
    eRect(0, 0, 1010, 623).to(&cg, 623);
    EXPECT_EQ(cg.origin.x, 0);
    EXPECT_EQ(cg.origin.y, 0);
    EXPECT_EQ(cg.size.width, 1010);
    EXPECT_EQ(cg.size.height, 623);
    // The flip measures from the bottom of a view 623 high: 623 - 600 - 23 = 0.
    eRect(100, 600, 10, 23).to(&cg, 623);
    EXPECT_EQ(cg.origin.x, 100);
    EXPECT_EQ(cg.origin.y, 0);
    Rect carbon;
    eRect(1, 2, 30, 40).to(&carbon);
    EXPECT_EQ(carbon.top, 2);
    EXPECT_EQ(carbon.left, 1);
    EXPECT_EQ(carbon.bottom, 42);
    EXPECT_EQ(carbon.right, 31);
    CGRect fractional = CGRectMake(1.9, -2.5, 10.99, 3.2);
    eRect truncated;
    // Each field is cut towards zero, so -2.5 becomes -2 rather than -3, and 10.99 becomes 10.
    truncated.set(&fractional);
    EXPECT_EQ(truncated, eRect(1, -2, 10, 3));
}

TEST(eRect, IntersectionUnionAndGrowTable)
{
    const struct {
        eRect a, b;
        bool overlap;
        eRect out;
    } cases[] = {
        {{0, 0, 100, 100}, {10, 10, 20, 20}, true, {10, 10, 20, 20}},
        {{0, 0, 10, 10}, {10, 0, 10, 10}, false, {0, 0, 0, 0}},      // touching
        {{0, 0, 10, 10}, {5, 5, 10, 10}, true, {5, 5, 5, 5}},        // partial
        {{10, 10, 5, 5}, {0, 0, 100, 100}, true, {10, 10, 5, 5}},    // contained, other order
        {{0, 0, 10, 10}, {5, 5, 0, 0}, true, {5, 5, 0, 0}},          // empty inside counts
        {{0, 0, 10, 10}, {20, 20, 5, 5}, false, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {5, 5, -3, 4}, false, {0, 0, 0, 0}},        // negative size: none
    };
    for (const auto& c : cases) {
        // Filled with nines so that a miss has to write the zero rectangle, not just leave out
        // alone.
        eRect out(9, 9, 9, 9);
        EXPECT_EQ(qyxSectRect(&c.a, &c.b, &out), c.overlap);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(c.a.isRectInRect(&c.b), c.overlap);
        EXPECT_EQ(c.a.intersectRect(&c.b), c.out);
        EXPECT_GE(out.width, 0);
    }
    eRect u(10, 10, 10, 10);
    const eRect other(0, 15, 5, 20);
    // The far edges are max(20, 5) = 20 and max(20, 35) = 35, so the height is 35 - 10 = 25.
    u.eunion(&other);
    EXPECT_EQ(u, eRect(0, 10, 20, 25));
    // The arguments push out left, top, right and bottom: x is 0 - 2, y is 10 - 3, width 20 + 2 +
    // 4 and height 25 + 3 + 5.
    u.grow(2, 3, 4, 5);
    EXPECT_EQ(u, eRect(-2, 7, 26, 33));
    u.grow(-2, -3, -4, -5);
    EXPECT_EQ(u, eRect(0, 10, 20, 25));
}

TEST(eRectList, HoldsAtMost1023AndMergesTheOverflow)
{
    auto list = std::make_unique<eRectList>();
    for (int i = 0; i < 1023; ++i)
        list->append(eRect(i, 0, 1, 1));
    EXPECT_EQ(list->getRectCount(), 1023);
    EXPECT_TRUE(list->isRectInList(eRect(1022, 0, 1, 1)));
    // The 1024th distinct rectangle is not dropped: its area joins the last slot.
    list->append(eRect(500, 400, 10, 10));
    EXPECT_EQ(list->getRectCount(), 1023);
    bool covered = false;
    for (int i = 0; i < list->getRectCount(); ++i)
        covered |= list->getRect(i)->contains(eRect(500, 400, 10, 10));
    EXPECT_TRUE(covered);
    // A rectangle already covered changes nothing.
    const eRect last = *list->getRect(1022);
    // This equals the fourth rectangle added, so even a full list must not widen its last slot for
    // it.
    list->append(eRect(3, 0, 1, 1));
    EXPECT_EQ(*list->getRect(1022), last);
    list->clear();
    EXPECT_EQ(list->getRectCount(), 0);
    EXPECT_FALSE(list->isRectInList(eRect(0, 0, 1, 1)));
}

namespace {

struct CountedItem : CAUGuiItem {
    explicit CountedItem(int* deaths) : deaths(deaths) {}
    ~CountedItem() override { ++*deaths; }
    // Points at the test's counter, which has to outlive every item.
    int* deaths;
};

}  // namespace

TEST(CAUGuiItem, ChainsSearchForwardAndDieFromTheHead)
{
    int deaths = 0;
    auto* head = new CountedItem(&deaths);
    auto* second = new CountedItem(&deaths);
    auto* third = new CountedItem(&deaths);
    head->setID(1);
    second->setID(2);
    third->setID(3);
    head->append(second);
    // Appending through the head again lands after second, at the end of the chain.
    head->append(third);
    EXPECT_EQ(second->getNext(), third);
    EXPECT_EQ(third->getPrev(), second);
    EXPECT_EQ(head->getByID(3), third);
    // The search starts at the item itself and never looks back, so second finds itself but not
    // the head.
    EXPECT_EQ(second->getByID(1), nullptr);
    EXPECT_EQ(second->getByID(2), second);
    delete head;
    EXPECT_EQ(deaths, 3);

    // A long chain is torn down without deep recursion.
    auto* big = new CountedItem(&deaths);
    CAUGuiItem* tail = big;
    for (int i = 0; i < 200000; ++i) {
        auto* item = new CountedItem(&deaths);
        tail->append(item);
        // Keeping the tail means each append starts at the end and need not pass the items already
        // linked.
        tail = item;
    }
    delete big;
    // The three earlier deaths, plus the new head and its 200000 followers.
    EXPECT_EQ(deaths, 3 + 200001);
}
