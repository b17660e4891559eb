#pragma once

#include <algorithm>
#include <cmath>

// A CV's last values, one per change, over a window as long in time at every
// rate: 31 changes at 44.1 kHz (0.7 ms of a CV that moves every frame). The
// edge detectors (sample and hold clock, envelope gate, keyboard gate) look
// for a jump against the oldest, so that a CV moving every frame (a ramp, an
// LFO, an envelope) reads as an edge at the same slope at every rate.
struct change_window {
    static constexpr int CAPACITY = 272;  // the window at 384 kHz, plus one
    int length = 31;                      // changes back
    int index = 0;
    float values[CAPACITY] = {};

    void push(float v)
    {
        index = (index + 1) % (length + 1);
        values[index] = v;
    }
    float latest() const { return values[index]; }
    // The value `length` changes back.
    float oldest() const { return values[(index + 1) % (length + 1)]; }
    void fill(float v)
    {
        std::fill_n(values, length + 1, v);
        index = 0;
    }
    // The window for rate `hz`; the values start again at `current` (values
    // from the old window would read as a move).
    void set_rate(float hz, float current)
    {
        const long want = std::lround(31.0 * double(hz) / 44100.0);
        const int l = int(std::clamp(want, 1L, long(CAPACITY - 1)));
        if (l == length)
            return;
        length = l;
        fill(current);
    }
};
