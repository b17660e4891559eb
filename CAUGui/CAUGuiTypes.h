#pragma once

// Small shared vocabulary of the panel toolkit.

#include <cstdint>

#include "platform/carbon/Carbon.h"

// Four characters packed with the first one in the most significant byte.
using CAUGuiType = std::uint32_t;
// Integer steps per unit of a parameter's span.
using CAUGuiResolution = std::uint32_t;

constexpr CAUGuiType caugui_fourcc(const char (&s)[5])
{
    return (CAUGuiType(std::uint8_t(s[0])) << 24) | (CAUGuiType(std::uint8_t(s[1])) << 16) |
           (CAUGuiType(std::uint8_t(s[2])) << 8) | CAUGuiType(std::uint8_t(s[3]));
}

constexpr CAUGuiType kCAUGuiSliderType = caugui_fourcc("cAsr");  // sliders and jacks
constexpr CAUGuiType kCAUGuiKnobType = caugui_fourcc("cAkb");
constexpr CAUGuiType kCAUGuiPaneType = caugui_fourcc("cApn");
constexpr CAUGuiType kCAUGuiMeterType = caugui_fourcc("cAmt");
constexpr CAUGuiType kCAUGuiPopupType = caugui_fourcc("cAip");
constexpr CAUGuiType kCAUGuiGraphicType = caugui_fourcc("cAgr");
constexpr CAUGuiType kCAUGuiSpinImageType = caugui_fourcc("cAsi");
constexpr CAUGuiType kCAUGuiDisplayType = caugui_fourcc("cAdy");

// Results of the panel's event handlers.
constexpr int kCAUGuiHandled = 0;
constexpr int kCAUGuiNotHandled = eventNotHandledErr;  // -9874

// Height of the panel in pixels; panel y is measured from its top edge.
constexpr unsigned int kCAUGuiViewHeight = 623;
constexpr int kCAUGuiPanelWidth = 1010;
