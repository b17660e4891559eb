#pragma once

// Base of every control that pops up a native menu of the host view; the view
// reports the chosen item through itemSelected.

#include "CAUGui/CAUGuiCtrl.h"
#include "platform/cocoa/NativeHostView.h"

class QYXMenuBase : public CAUGuiCtrl, public NativeMenuTarget {
public:
    QYXMenuBase(CAUGuiMan* manager, eRect* rect);
    QYXMenuBase(CAUGuiMan* manager, CAAUParameter& param, eRect* rect, CAUGuiResolution resolution);

    // index counts separators too.
    void itemSelected(int index) override = 0;
};
