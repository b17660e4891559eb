#pragma once

#include <cmath>

// The value texts of the panel: each parameter below id 76 has a display
// format ("metric") that turns its value in parameter units into the text of
// its tooltip. The control's own text and the slider's tip differ in a few
// precisions and in the frequency pair of the pitch sliders.

constexpr int kMetricCount = 15;
constexpr int kMetricTableSize = 76;

extern const int sliderMetrics[kMetricTableSize];

// The metric of a parameter id: -1 outside 0..75.
int sliderMetricFor(int parameterId);

enum class ValueTextStyle {
    Control,  // CAUGuiCtrl::getCtrlText
    Tip,      // the slider's tooltip (metrics 0 and 4 are frequency pairs there)
};

// Writes the text of `metric` for `value` into text (size bytes, terminated);
// returns the length written, 0 (text untouched) for a metric without text
// or a buffer of no size.
int formatValueText(int metric, float value, ValueTextStyle style, char* text, int size);

// The pitch sliders' tip: "F Hz : u Vv" for the control voltage u, F = 2^u x
// 10 (x 0.03 with the range switch at 0), at most 20000; u above maxVolts
// sounds as maxVolts.
int formatFrequencyPair(float u, bool lowRange, char* text, int size, float maxVolts = INFINITY);

// The value a parameter's text shows, as the engine plays it: the VCOs' pulse
// is never narrower than 11 %, and their fine pitch adds its knob less 0.5 V
// (the filter's adds it as it stands).
float valueAsPlayed(int parameterId, float value);

// The filter's pair of frequency sliders.
constexpr int kFilterCoarseParameter = 23;
constexpr int kFilterFineParameter = 24;
