#pragma once

// Every push button and switch of the panel and its dialogs: a face image and
// one of six behaviours. Bound to a parameter its value is sent like any
// control's; either way it reports through a user procedure
// fn(value, button, user data).

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiButton;

// 0 momentary, 1 increment with wrap, 2 decrement with wrap, 3 radio,
// 4 toggle, 5 momentary reporting press and release.
using CAUGuiBottonMode = int;
using CAUGuiButtonProc = void (*)(unsigned int value, CAUGuiButton* button, void* userData);

enum : CAUGuiBottonMode {
    kMomentaryButton = 0,
    kIncrementButton = 1,
    kDecrementButton = 2,
    kRadioButton = 3,
    kToggleButton = 4,
    kMomentaryBothButton = 5,
};

class CAUGuiButton : public CAUGuiCtrl {
public:
    CAUGuiButton(CAUGuiMan* man, CAAUParameter& param, eRect* rect, CAUGuiGraphic* faceImage,
                 CAUGuiGraphic* backImage, CAUGuiBottonMode mode);
    // Without parameter: maximum becomes its span once the manager adds it.
    CAUGuiButton(CAUGuiMan* man, unsigned int maximum, eRect* rect, CAUGuiGraphic* faceImage,
                 CAUGuiGraphic* backImage, CAUGuiBottonMode mode);
    ~CAUGuiButton() override;

    void draw(CGContextRef context, unsigned int viewHeight) override;
    // All answer kCAUGuiHandled. A disabled button ignores a press; a release
    // always completes a press the button accepted, even if it was disabled
    // since, and does nothing without one.
    int mouseDown(Point* point, bool command, bool shift) override;
    int mouseTrack(Point* point, bool command, bool shift) override;
    int mouseUp(Point* point, bool command, bool shift) override;
    virtual void setUserProcedure(CAUGuiButtonProc proc, void* userData);
    virtual void setOnValue(unsigned int value);

    CAUGuiBottonMode getMode() const { return mode_; }
    unsigned int getOnValue() const { return onValue_; }
    bool isPressed() const { return pressed_; }

private:
    void report(unsigned int value);

    CAUGuiGraphic* faceImage_;
    CAUGuiGraphic* backImage_;
    CAUGuiBottonMode mode_;
    CAUGuiButtonProc userProcedure_ = nullptr;
    void* userData_ = nullptr;
    unsigned int onValue_ = 0;
    bool pressed_ = false;
    float idleAlpha_ = 0.7f;
};
