/*
 * Converts a control's edit into the value the plug-in expects and forwards it.
 */
#include "CAUGui/CAUGuiPluginLink.h"

#include <cmath>

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiMath.h"

void CAUGuiPluginLink::sendControlValue(CAUGuiCtrl* control, float value)
{
    const int id = control->getParameterID();
    float normalised;
    if (id < kFirstCordParameter) {
        const ParInfoRecord& row = control->getAUVP().ParamInfo();
        const float span = row.maxValue - row.minValue;
        // A zero, infinite or NaN span sends nothing, as the division below would be meaningless.
        if (!(span != 0) || !std::isfinite(span))
            return;
        normalised = caugui_clamp01((value - row.minValue) / span);
    } else {
        // A value of 45 goes out as 0.045, unclamped.
        normalised = value * 0.001f;
    }
    setParameterAutomated(id, normalised);
}
