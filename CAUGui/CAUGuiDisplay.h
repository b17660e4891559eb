#pragma once

// A value display: a background image, an optional second image over it and
// a short text for its parameter's value, made by a text procedure when one
// is set. It takes no mouse presses.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

// Writes the text for value into text (at most 32 bytes with the terminator).
using CAUGuiDisplayProc = void (*)(float value, char* text, void* userData);

class CAUGuiDisplay : public CAUGuiCtrl {
public:
    static constexpr int kTextSize = 32;

    CAUGuiDisplay(CAUGuiMan* man, CAAUParameter& param, eRect* rect, CAUGuiGraphic* background,
                  CAUGuiGraphic* overlay = nullptr, CAUGuiDisplayProc procedure = nullptr,
                  void* userData = nullptr);

    void setUserProcedure(CAUGuiDisplayProc procedure, void* userData);
    void draw(CGContextRef ctx, unsigned int viewHeight) override;
    int mouseDown(Point* p, bool command, bool shift) override;
    // The text shown for the current value.
    void getDisplayText(char* text, int size);

private:
    CAUGuiGraphic* background_;
    CAUGuiGraphic* overlay_;
    CAUGuiDisplayProc procedure_;
    void* userData_;
};
