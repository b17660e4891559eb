#pragma once

// Something a scroll bar scrolls: the text list, or the panel's notes area.
// The position runs from 0.0 (top) to 1.0 (end); the knob size is the
// visible fraction, at most 1.0.

class QYXScrollable {
public:
    virtual void setListScrollPosition(float position) = 0;
    virtual float getListScrollPosition() = 0;
    virtual float getScrollKnobSize() = 0;

protected:
    ~QYXScrollable() = default;
};
