#pragma once

// Integer rectangles of the panel (y measured from the top of the panel) and
// the fixed-capacity list in which a control collects what must be redrawn.

#include "platform/carbon/Carbon.h"
#include "platform/coregraphics/CoreGraphics.h"

class eRect {
public:
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    eRect() = default;
    eRect(int x, int y, int w, int h) : x(x), y(y), width(w), height(h) {}

    void set(int nx, int ny, int w, int h);
    void set(const eRect* other);
    // Each field of a view rectangle truncated (no flip).
    void set(const CGRect* r);
    void offset(int dx, int dy);
    // Negative amounts shrink.
    void grow(int left, int top, int right, int bottom);
    void to(Rect* r) const;
    // Into CoreGraphics coordinates of a view viewHeight high (y up).
    void to(CGRect* r, unsigned int viewHeight) const;
    CGRect toCG(unsigned int viewHeight) const;
    bool isPointInRect(const Point* p) const;
    // The overlap (all zero without one).
    eRect intersectRect(const eRect* other) const;
    // True when the two overlap (not a containment test).
    bool isRectInRect(const eRect* other) const;
    // Grows to the smallest rectangle holding both.
    void eunion(const eRect* other);
    // True when `other` lies wholly inside this rectangle.
    bool contains(const eRect& other) const;

    bool operator==(const eRect& o) const = default;
};

// Spans overlap when one starts inside the other; touching spans do not, an
// empty span strictly inside the other does (with length 0). Rectangles of
// negative size overlap nothing.
bool qyxSectRect(const eRect* a, const eRect* b, eRect* out);

class eRectList {
public:
    static constexpr int kCapacity = 1023;

    virtual ~eRectList() = default;

    // Appends r; once 1023 are held, r is merged into the last slot (unless a
    // held rectangle already covers it) so no area is ever dropped.
    void append(eRect r);
    eRect* getRect(int i);  // i below getRectCount()
    int getRectCount() const { return count_; }
    void clear() { count_ = 0; }
    bool isRectInList(eRect r) const;

private:
    eRect rects_[kCapacity + 1]{};
    int count_ = 0;
};
