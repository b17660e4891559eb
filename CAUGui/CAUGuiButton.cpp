/*
 * Turns presses into value changes according to the mode and draws the face to match. Where a
 * press changes the value, it goes through setCtrlValue first, which passes it on for the engine,
 * and any report to the user procedure follows. pressed_ joins the two halves of a click:
 * mouseDown sets it, mouseUp does nothing without it, and the increment and decrement faces are
 * drawn from it.
 */
#include "CAUGui/CAUGuiButton.h"

#include "CAUGui/CAUGuiMath.h"

namespace {
// Opacity of a disabled face in the momentary, radio and toggle modes; the other modes do not dim.
constexpr float kDisabledAlpha = 0.3f;
}

CAUGuiButton::CAUGuiButton(CAUGuiMan* man, CAAUParameter& param, eRect* rect,
                           CAUGuiGraphic* faceImage, CAUGuiGraphic* backImage, CAUGuiBottonMode mode)
    : CAUGuiCtrl(man, param, rect, 1), faceImage_(faceImage), backImage_(backImage), mode_(mode)
{
}

CAUGuiButton::CAUGuiButton(CAUGuiMan* man, unsigned int maximum, eRect* rect,
                           CAUGuiGraphic* faceImage, CAUGuiGraphic* backImage, CAUGuiBottonMode mode)
    : CAUGuiCtrl(man, rect, maximum), faceImage_(faceImage), backImage_(backImage), mode_(mode)
{
}

CAUGuiButton::~CAUGuiButton()
{
    // The images are only let go, not deleted: the button does not own them.
    faceImage_ = nullptr;
    backImage_ = nullptr;
}

void CAUGuiButton::setUserProcedure(CAUGuiButtonProc proc, void* userData)
{
    userProcedure_ = proc;
    userData_ = userData;
}

void CAUGuiButton::setOnValue(unsigned int value)
{
    onValue_ = value;
}

void CAUGuiButton::report(unsigned int value)
{
    if (userProcedure_)
        userProcedure_(value, this, userData_);
}

int CAUGuiButton::mouseDown(Point*, bool, bool)
{
    // The press is swallowed without setting pressed_, so the release after it has no effect
    // either.
    if (!getEnabled())
        return kCAUGuiHandled;
    const int v = getCtrlValue();
    const int m = getCtrlMaximum();
    pressed_ = true;
    switch (mode_) {
    case kMomentaryButton:
        // No report here: this mode tells the user procedure only on release, while
        // kMomentaryBothButton reports at both ends.
        setCtrlValue(m);
        invalidate();
        break;
    case kIncrementButton: {
        // Wraps past the top: with a maximum of 3 the presses give 1, 2, 3, 0.
        const int next = v == m ? 0 : v + 1;
        setCtrlValue(next);
        invalidate();  // shows the pressed face
        // Read back instead of passing next, because setCtrlValue limits the value to the
        // control's range.
        report(unsigned(getCtrlValue()));
        break;
    }
    case kDecrementButton: {
        // Wraps below 0: with a maximum of 3, a press at 0 gives 3.
        const int next = v == 0 ? m : v - 1;
        setCtrlValue(next);
        invalidate();
        report(unsigned(getCtrlValue()));
        break;
    }
    case kRadioButton:
        setCtrlValue(int(onValue_));
        report(onValue_);
        break;
    case kToggleButton:
        // Any non-zero value counts as on, so 2 of 3 switches to 0, and only 0 switches to the
        // maximum.
        setCtrlValue(v != 0 ? 0 : m);
        invalidate();
        report(unsigned(getCtrlValue()));
        break;
    case kMomentaryBothButton:
        setCtrlValue(m);
        invalidate();
        report(unsigned(m));
        break;
    default:
        report(unsigned(v));
        break;
    }
    return kCAUGuiHandled;
}

int CAUGuiButton::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiHandled;
}

// The point is not looked at, so a release away from the button still completes the click.
int CAUGuiButton::mouseUp(Point*, bool, bool)
{
    if (!pressed_)
        return kCAUGuiHandled;
    pressed_ = false;
    switch (mode_) {
    case kMomentaryButton:
    case kMomentaryBothButton:
        setCtrlValue(0);
        setRealValueOnly(0);
        invalidate();
        report(unsigned(caugui_trunc(getFloatValue())));
        break;
    case kRadioButton:
        setCtrlValue(int(onValue_));
        break;
    default:
        invalidate();
        break;
    }
    return kCAUGuiHandled;
}

void CAUGuiButton::draw(CGContextRef context, unsigned int viewHeight)
{
    CGContextSaveGState(context);
    if (backImage_ && backImage_->getImage())
        CGContextDrawImage(context, getBounds()->toCG(viewHeight), backImage_->getImage());
    if (faceImage_ && faceImage_->getImage()) {
        const float alpha = getEnabled() ? 1.0f : kDisabledAlpha;
        switch (mode_) {
        case kMomentaryButton:
        case kRadioButton:
        case kMomentaryBothButton:
            CGContextSetAlpha(context, alpha);
            // Fraction 1 only while the value equals onValue_: of several radio buttons with
            // different on-values and the same current value, just the matching one is shown as
            // on.
            faceImage_->draw(context, viewHeight, getBounds(),
                             getCtrlValue() == int(onValue_) ? 1.0f : 0.0f);
            break;
        case kToggleButton:
            CGContextSetAlpha(context, alpha);
            faceImage_->draw(context, viewHeight, getForeBounds(), getCtrlValue() != 0 ? 1.0f : 0.0f);
            break;
        default:
            // Increment and decrement have no lasting on state, so the face shows the press
            // itself: full strength while held, idleAlpha_ at rest, and nothing at rest if that
            // were 0.
            if (pressed_) {
                CGContextDrawImage(context, getBounds()->toCG(viewHeight), faceImage_->getImage());
            } else if (idleAlpha_ != 0) {
                CGContextSetAlpha(context, idleAlpha_);
                CGContextDrawImage(context, getBounds()->toCG(viewHeight), faceImage_->getImage());
            }
            break;
        }
    }
    CGContextRestoreGState(context);
}
