/*
 * Turns pointer positions into integer positions from 0 to the control's maximum and hands them to
 * setCtrlValue, which converts and sends them. A plain press starts tracking, drags are followed
 * only while tracking is on, and the release applies the last point and ends it. Resolution
 * selects between turning by angle and switching by height.
 */
#include "CAUGui/CAUGuiKnob.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "CAUGui/CAUGuiMath.h"
#include "CAUGui/CAUGuiSpinImage.h"

CAUGuiKnob::CAUGuiKnob(CAUGuiMan* man, CAAUParameter& param, eRect* rect,
                       CAUGuiResolution resolution, CAUGuiGraphic* handleImage,
                       CAUGuiGraphic* backgroundImage, int, float, float)
    : CAUGuiCtrl(man, param, rect, resolution),
      handleImage_(handleImage),
      backgroundImage_(backgroundImage)
{
    // A zero width or height takes the image's size. The caller's rectangle is changed too, and
    // the bounds are set again because the base class received the rectangle before it was filled
    // in.
    if (backgroundImage && rect->width == 0) {
        rect->width = int(backgroundImage->getWidth());
        setBounds(rect);
    }
    if (backgroundImage && rect->height == 0) {
        rect->height = int(backgroundImage->getHeight());
        setBounds(rect);
    }
    centerX_ = rect->width / 2;
    centerY_ = rect->height / 2;
    setType(kCAUGuiKnobType);
    setTolerance(int(resolution));
}

CAUGuiKnob::~CAUGuiKnob()
{
    handleImage_ = nullptr;
    backgroundImage_ = nullptr;
}

void CAUGuiKnob::setCenter(int x, int y)
{
    centerX_ = x;
    centerY_ = y;
}

float CAUGuiKnob::getValueFromPoint(Point* point)
{
    constexpr double pi = std::numbers::pi;
    const float dx = float(point->h - getBounds()->x - centerX_);
    const float dy = float(point->v - getBounds()->y - centerY_);
    double a;
    // Level with the centre the quotient below would divide by zero. A point exactly on the centre
    // counts as pointing right.
    if (dy == 0) {
        a = dx < 0 ? -pi / 2 : pi / 2;
    } else if (dy > 0) {
        const double t = std::atan(double(dx / dy));
        // Below the centre the arctangent alone cannot tell the direction, so half a turn is added
        // or taken away. The angle runs clockwise from straight up, from -pi to pi.
        a = t > 0 ? pi - t : -pi - t;
    } else {
        a = -std::atan(double(dx / dy));
    }
    // Maps -135..135 degrees to 0..1. Straight up gives 135 / 270 = 0.5, right gives 225 / 270 =
    // 0.83, and straight down gives -45 / 270 = -0.17, which mouseTrack limits to 0.
    return float((a + 3 * pi / 4) / (3 * pi / 2));
}

int CAUGuiKnob::mouseDown(Point* point, bool command, bool shift)
{
    fineMode_ = shift;
    if (!command) {
        lastX_ = point->h;
        mouseTrack(point, command, shift);
        tracking_ = true;
    } else {
        setCtrlValue(convertValue(getAUVP().ParamInfo().defaultValue));
        invalidate();
    }
    return kCAUGuiHandled;
}

int CAUGuiKnob::mouseTrack(Point* point, bool, bool)
{
    if (!tracking_)
        return kCAUGuiHandled;
    // Command held during a drag has no meaning of its own: the drag goes on.
    const int m = getCtrlMaximum();
    int v;
    if (getResolution() > 3) {
        if (fineMode_) {
            // Fine mode adds only the movement since the last event, so lastX_ has to advance each
            // time. The mode is fixed at the press; Shift during the drag is ignored.
            v = getCtrlValue() + (point->h - lastX_);
            lastX_ = point->h;
        } else {
            // Resolution times range is the maximum the manager sets: at resolution 100 and range
            // 10, a fraction of 0.5 gives 500.
            v = caugui_trunc(float(getResolution()) * (getValueFromPoint(point) * getRange()));
        }
    } else {
        const eRect& f = *getForeBounds();
        // The two end cases also keep a zero height out of the division. With maximum 3 and a
        // height of 60, a point 15 below the top gives 3 x 0.75 = 2.25, so position 2.
        if (point->v <= f.y)
            v = m;
        else if (point->v >= f.y + f.height)
            v = 0;
        else
            v = caugui_trunc(float(m) * (1.0f - float(point->v - f.y) / float(f.height)));
    }
    // A negative maximum would put clamp's limits in the wrong order, which is undefined.
    v = std::clamp(v, 0, std::max(m, 0));
    setCtrlValue(v);
    invalidate();
    return kCAUGuiHandled;
}

int CAUGuiKnob::mouseUp(Point* point, bool command, bool shift)
{
    // Runs before the flags are cleared, because mouseTrack depends on both.
    if (tracking_)
        mouseTrack(point, command, shift);
    fineMode_ = false;
    tracking_ = false;
    return kCAUGuiHandled;
}

void CAUGuiKnob::draw(CGContextRef context, unsigned int viewHeight)
{
    if (backgroundImage_ && backgroundImage_->getImage())
        CGContextDrawImage(context, getBounds()->toCG(viewHeight), backgroundImage_->getImage());
    const eRect& b = *getBounds();
    eRect* fore = getForeBounds();
    // Distance from the foreground's middle to the turning centre. With the centre at 30 and a
    // foreground at 10 that is 30 wide, it is 30 - 25 = 5.
    const int ox = centerX_ - (fore->x - b.x + fore->width / 2);
    const int oy = centerY_ - (fore->y - b.y + fore->height / 2);
    if (handleImage_ && handleImage_->getImage()) {
        const int m = getCtrlMaximum();
        const float fraction = m > 0 ? float(getCtrlValue()) / float(m) : 0.0f;
        // The type tag decides whether the cast is valid; the spin image's draw also takes the
        // centre offset.
        if (handleImage_->getType() == kCAUGuiSpinImageType)
            static_cast<CAUGuiSpinImage*>(handleImage_)->draw(context, viewHeight, fore, fraction, ox, oy);
        else
            handleImage_->draw(context, viewHeight, fore, fraction);
    }
}
