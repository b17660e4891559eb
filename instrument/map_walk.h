#pragma once

#include <cstdint>

#include "DSP/controller_map.h"
#include "instrument/controller_curves.h"
#include "instrument/parameter_table.h"

// Walks the controller map's records of one source (for the controller source
// also matching controller number and channel) and hands each record's
// parameter the 7-bit `value` through that record's range and curve. The walk
// ends at the first record for parameter 0; ids outside the table are passed
// over. The pitch wheel (controller 128 of the controller source) takes a
// 14-bit value. `midiDrivenParameter` names the parameter being changed meanwhile.
template <typename Apply>
void walkMapSource(const midi_map& map, int source, int controller, int channel, int value,
                   int32_t& midiDrivenParameter, Apply apply, bool fixedPointCurves = false)
{
    int iterator = 0;
    float low = 0, high = 127;
    int curve = 0, invert = 0;
    while (int id = map.get_next_id(iterator, source, controller, channel, low, high, curve, invert)) {
        if (id < 1 || id >= kNumParameters)
            continue;
        const ParInfoRecord& row = asParInfo[id];
        const bool logarithmic = (row.flags & kParamFlagLogarithmic) != 0;
        midiDrivenParameter = id;
        const bool wheel = controller == PITCH_WHEEL_CONTROLLER && source == SOURCE_CONTROLLER;
        float v;
        if (fixedPointCurves)
            v = wheel ? translateValue14bitFixedPoint(value, high, low, curve, invert, row.minValue,
                                                      row.maxValue, logarithmic)
                      : translateValueFixedPoint(value, high, low, curve, invert, row.minValue, row.maxValue,
                                                 logarithmic);
        else
            v = wheel ? translateValue14bit(value, high, low, curve, invert, row.minValue, row.maxValue,
                                            logarithmic)
                      : translateValue(value, high, low, curve, invert, row.minValue, row.maxValue,
                                       logarithmic);
        apply(id, v);
    }
    midiDrivenParameter = -1;
}
