#pragma once

// The dragging of a scroll bar's thumb, shared by the list and notes scroll
// bars: the thumb follows the pointer exactly, as the scroll position the
// press started from plus the pointer's whole movement over the track's
// travel, so no rounding accumulates while dragging.

#include "CAUGui/eRect.h"

struct QYXThumbGeometry {
    eRect thumb;   // the hit area of the thumb
    int travel;    // pixels the thumb's top can move over the whole range
};

// The thumb of a bar with bounds b at position p (0..1) and knob size s:
// height (h - 3) x s, top y + 1 + p x (h - 2 - height).
QYXThumbGeometry scrollThumbGeometry(const eRect& b, float p, float s);

class QYXScrollThumb {
public:
    // Starts dragging when point lies in the thumb; false otherwise.
    bool press(const Point& point, const QYXThumbGeometry& geometry, float position);
    // The position for the pointer at point; false when not dragging or the
    // thumb cannot move.
    bool drag(const Point& point, const QYXThumbGeometry& geometry, float& position) const;
    void release() { dragging_ = false; }
    bool isDragging() const { return dragging_; }

private:
    bool dragging_ = false;
    int pressV_ = 0;
    float pressPosition_ = 0;
};
