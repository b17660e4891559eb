/*
 * Integer rectangle arithmetic for the panel, with conversions to the Carbon and Quartz forms and
 * a list of fixed capacity. Spans are half open, so rectangles that only touch do not intersect.
 */
#include "CAUGui/eRect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Converting a double beyond int's range is undefined, so it is clamped first; NaN and infinities
// become 0.
int truncateToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

// Overlap of [a, a + aw) and [b, b + bw): its length, or -1 without overlap.
int spanOverlap(int a, int aw, int b, int bw)
{
    if (aw < 0 || bw < 0)
        return -1;
    // An empty span inside the other overlaps with length 0, which is why failure is -1: 0..10 and
    // 5..5 give 0, but 0..10 and 10..15 give -1.
    const bool overlap = (b >= a && a + aw > b) || (a >= b && b + bw > a);
    if (!overlap)
        return -1;
    return std::min(a + aw, b + bw) - std::max(a, b);
}

}  // namespace

void eRect::set(int nx, int ny, int w, int h)
{
    x = nx;
    y = ny;
    width = w;
    height = h;
}

void eRect::set(const eRect* other)
{
    *this = *other;
}

void eRect::set(const CGRect* r)
{
    x = truncateToInt(r->origin.x);
    y = truncateToInt(r->origin.y);
    width = truncateToInt(r->size.width);
    height = truncateToInt(r->size.height);
}

void eRect::offset(int dx, int dy)
{
    x += dx;
    y += dy;
}

void eRect::grow(int left, int top, int right, int bottom)
{
    x -= left;
    y -= top;
    width += left + right;
    height += top + bottom;
}

// Edges must fit in 16 bits.
void eRect::to(Rect* r) const
{
    r->top = short(y);
    r->left = short(x);
    r->bottom = short(y + height);
    r->right = short(x + width);
}

void eRect::to(CGRect* r, unsigned int viewHeight) const
{
    *r = CGRectMake(x, double(viewHeight) - y - height, width, height);
}

// Flips y to measure from the bottom: height 623, y 20 and a height of 30 give 573.
CGRect eRect::toCG(unsigned int viewHeight) const
{
    CGRect r;
    to(&r, viewHeight);
    return r;
}

bool eRect::isPointInRect(const Point* p) const
{
    return x <= p->h && p->h < x + width && y <= p->v && p->v < y + height;
}

eRect eRect::intersectRect(const eRect* other) const
{
    eRect out;
    qyxSectRect(this, other, &out);
    return out;
}

bool eRect::isRectInRect(const eRect* other) const
{
    eRect out;
    return qyxSectRect(this, other, &out);
}

void eRect::eunion(const eRect* other)
{
    // All four edges are computed before set overwrites x and y. An empty rectangle still
    // stretches the union to its position.
    const int left = std::min(x, other->x);
    const int top = std::min(y, other->y);
    const int right = std::max(x + width, other->x + other->width);
    const int bottom = std::max(y + height, other->y + other->height);
    set(left, top, right - left, bottom - top);
}

bool eRect::contains(const eRect& o) const
{
    return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
}

// out may be a or b, because it is written only after both have been read.
bool qyxSectRect(const eRect* a, const eRect* b, eRect* out)
{
    const int w = spanOverlap(a->x, a->width, b->x, b->width);
    const int h = spanOverlap(a->y, a->height, b->y, b->height);
    if (w < 0 || h < 0) {
        out->set(0, 0, 0, 0);
        return false;
    }
    out->set(std::max(a->x, b->x), std::max(a->y, b->y), w, h);
    return true;
}

void eRectList::append(eRect r)
{
    if (count_ < kCapacity) {
        rects_[count_++] = r;
        return;
    }
    for (int i = 0; i < count_; ++i)
        if (rects_[i].contains(r))
            return;
    // A full list loses no area: the last rectangle grows to take r in, though it may then cover
    // more than was asked.
    rects_[kCapacity - 1].eunion(&r);
}

// i must be a valid index; the pointer leads into the list's own storage, which a later append may
// alter.
eRect* eRectList::getRect(int i)
{
    return &rects_[i];
}

// Looks for an equal rectangle; one merely covered by an entry is not found.
bool eRectList::isRectInList(eRect r) const
{
    for (int i = 0; i < count_; ++i)
        if (rects_[i] == r)
            return true;
    return false;
}
