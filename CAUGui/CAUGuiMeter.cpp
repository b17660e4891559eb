/*
 * Turns a slot value into a bar on the panel. idle() fetches the value through the manager,
 * fractionFor() scales it to 0..1, and the result is stored as an integer position. draw() later
 * paints the foreground image from that stored position, so it never reads the plug-in itself.
 */
#include "CAUGui/CAUGuiMeter.h"

#include <cmath>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiMath.h"

CAUGuiMeter::CAUGuiMeter(CAUGuiMan* man, unsigned int internalIndex, eRect* rect,
                         CAUGuiResolution span, CAUGuiGraphic* meterImage,
                         CAUGuiGraphic* meterBackground, int mode)
    : CAUGuiCtrl(man, rect, span),
      meterImage_(meterImage),
      meterBackground_(meterBackground),
      internalIndex_(internalIndex),
      meterMode_(mode)
{
    setType(kCAUGuiMeterType);
}

CAUGuiMeter::~CAUGuiMeter()
{
    meterImage_ = nullptr;
    meterBackground_ = nullptr;
}

float CAUGuiMeter::fractionFor(int mode, float v, float frames)
{
    // A level slot holding 0.04 per frame gives sqrt(0.04) * 2.5 = 0.5, half the bar; 0.16 per
    // frame fills it. A negative level makes the root NaN, which the clamp turns into 0.
    if (mode == kLevel)
        v = frames > 0 ? std::sqrt(v / frames) * 2.5f : 0.0f;
    else if (mode == kLoad)
        v = frames > 0 ? v / frames * 0.06f : 0.0f;
    return caugui_clamp01(v);
}

bool CAUGuiMeter::idle()
{
    CAUGuiMan* man = getCAUGuiMan();
    const float v = man->getInternalParameter(int(internalIndex_));
    const float frames = meterMode_ == kLevel || meterMode_ == kLoad
                             ? man->getInternalParameter(kRenderFramesSlot)
                             : 0.0f;
    // Truncation means the top position needs a full fraction: with a maximum of 10, 0.59 gives 5
    // and 0.99 gives 9.
    const int n = caugui_trunc(float(getCtrlMaximum()) * fractionFor(meterMode_, v, frames));
    // Only a meter that moved is redrawn: a resting one would cost the host a
    // repaint and a wake-up of the display server ten times a second.
    if (n != getCtrlValue()) {
        setRawValue(n);
        invalidate();
    }
    return CAUGuiCtrl::idle();
}

void CAUGuiMeter::draw(CGContextRef context, unsigned int viewHeight)
{
    if (meterBackground_ && meterBackground_->getImage())
        CGContextDrawImage(context, getBounds()->toCG(viewHeight), meterBackground_->getImage());
    if (meterImage_)
        meterImage_->draw(context, viewHeight, getForeBounds(), valueFraction());
}

int CAUGuiMeter::mouseDown(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int CAUGuiMeter::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int CAUGuiMeter::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}
