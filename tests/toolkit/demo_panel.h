#pragma once

// A small demonstration panel built from a few of each control, as the front
// panel builds them: sliders with handles, needle and switch knobs, toggle,
// momentary, radio and stepping buttons, level meters and a MIDI light, a
// list with its scroll bar, a string menu, a text editor, labels, and a
// dialog ready to open over it.

#include <memory>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiKnob.h"
#include "CAUGui/CAUGuiMeter.h"
#include "CAUGui/CAUGuiSlider.h"
#include "tests/toolkit/toolkit_support.h"
#include "widgets/QYXInternalPopup.h"
#include "widgets/QYXListSlider.h"
#include "widgets/QYXStringMenu.h"
#include "widgets/QYXTextCtrl.h"
#include "widgets/QYXTextEditor.h"
#include "widgets/QYXTextList.h"

struct DemoPanel {
    explicit DemoPanel(TestPanel& panel);

    CAUGuiSlider* level;      // vertical, id 2
    CAUGuiSlider* pan;        // horizontal, id 45
    CAUGuiKnob* needleKnob;   // id 73
    CAUGuiKnob* switchKnob;   // three positions, id 74
    CAUGuiButton* toggle;     // id 63
    CAUGuiButton* momentary;  // command button
    CAUGuiButton* radio[3];
    CAUGuiButton* stepper;
    CAUGuiMeter* leftMeter;
    CAUGuiMeter* rightMeter;
    CAUGuiMeter* midiLight;
    QYXTextList* list;
    QYXListSlider* listBar;
    QYXStringMenu* menu;
    QYXTextEditor* editor;
    std::unique_ptr<QYXInternalPopup> dialog;  // not open yet
    CAUGuiButton* dialogOK;
};
