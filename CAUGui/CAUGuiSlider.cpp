/*
 * Turns presses and drags on a fader into integer control values from 0 to getCtrlMaximum(), and
 * draws the fader and its tip. mouseDown records the press in the shared sldr_X and sldr_Y and
 * opens the drag, mouseTrack computes and stores the value while tracking_ is set, and mouseUp
 * applies the release point and closes the drag. With flipped_ set, the stored value is the
 * maximum less the position on the track, so drawing and tracking both mirror it.
 */
#include "CAUGui/CAUGuiSlider.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiMath.h"
#include "CAUGui/CAUGuiValueText.h"

int CAUGuiSlider::sldr_X = 0;
int CAUGuiSlider::sldr_Y = 0;

namespace {
constexpr int kTipNameLength = 50;
constexpr char kEllipsis = '\xC9';  // Mac Roman

// Draws the text invisibly from x = 0, so the text position left behind is its width in the font
// currently selected. Fill mode is set again because later drawing would otherwise stay invisible.
CGFloat textWidth(CGContextRef ctx, const std::string& text)
{
    CGContextSetTextDrawingMode(ctx, kCGTextInvisible);
    CGContextShowTextAtPoint(ctx, 0, 0, text.data(), text.size());
    CGContextSetTextDrawingMode(ctx, kCGTextFill);
    return CGContextGetTextPosition(ctx).x;
}

// text when it fits width, else its longest start that fits with an
// ellipsis: the tip's lines stay inside its box.
std::string fitTipLine(CGContextRef ctx, const char* text, CGFloat width)
{
    std::string line = text;
    if (textWidth(ctx, line) <= width)
        return line;
    // Each pass drops at least one character, so the loop ends; if not even the ellipsis fits, it
    // is returned alone.
    while (!line.empty()) {
        line.pop_back();
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (textWidth(ctx, line + kEllipsis) <= width)
            break;
    }
    return line + kEllipsis;
}
}  // namespace

CAUGuiSlider::CAUGuiSlider(CAUGuiMan* man, CAAUParameter& param, eRect* rect,
                           unsigned int orientation, CAUGuiResolution resolution,
                           CAUGuiGraphic* handleImage, CAUGuiGraphic* backgroundImage)
    : CAUGuiCtrl(man, param, rect, resolution),
      orientation_(orientation),
      handleImage_(handleImage),
      backgroundImage_(backgroundImage)
{
    CAUGuiGraphic* sizer = backgroundImage ? backgroundImage : handleImage;
    // The base class received rect while this side was still zero, so the bounds are set again
    // once the image has supplied it.
    if (sizer && rect->width == 0) {
        rect->width = int(sizer->getWidth());
        setBounds(rect);
    }
    if (sizer && rect->height == 0) {
        rect->height = int(sizer->getHeight());
        setBounds(rect);
    }
    setType(kCAUGuiSliderType);
    setTolerance(int(resolution));
}

CAUGuiSlider::~CAUGuiSlider()
{
    // The images are not deleted here; the slider only borrows them.
    handleImage_ = nullptr;
    backgroundImage_ = nullptr;
}

void CAUGuiSlider::SetSliderController(CAUGuiCtrl* partner, CAUGuiCtrl* rangeSwitch)
{
    partner_ = partner;
    rangeSwitch_ = rangeSwitch;
}

void CAUGuiSlider::draw(CGContextRef context, unsigned int viewHeight)
{
    if (backgroundImage_ && backgroundImage_->getImage())
        CGContextDrawImage(context, getBounds()->toCG(viewHeight), backgroundImage_->getImage());
    if (handleImage_) {
        const int m = getCtrlMaximum();
        // Stays 0 when the maximum is not positive, which avoids a division by zero. With m = 100
        // and value 25 the fraction is 0.25, or 0.75 when flipped.
        float fraction = 0;
        if (m > 0)
            fraction = flipped_ ? float(m - getCtrlValue()) / float(m) : float(getCtrlValue()) / float(m);
        handleImage_->draw(context, viewHeight, getForeBounds(), fraction);
    }
}

int CAUGuiSlider::mouseDown(Point* point, bool command, bool shift)
{
    sldr_X = point->h;
    sldr_Y = point->v;
    fineMode_ = shift;
    if (!command) {
        // tracking_ is not yet set, so this call only refreshes the tip; the value first changes
        // with a drag or the release.
        mouseTrack(point, command, shift);
        tracking_ = true;
    } else {
        setCtrlValue(convertValue(getAUVP().ParamInfo().defaultValue));
        // Keeps the release of this click from tracking, which would overwrite the default just
        // set.
        tracking_ = false;
        invalidate();
        invalidateTip();
    }
    return kCAUGuiHandled;
}

int CAUGuiSlider::mouseTrack(Point* point, bool, bool)
{
    if (tracking_) {
        const int m = getCtrlMaximum();
        const eRect& f = *getForeBounds();
        const int x = point->h;
        const int y = point->v;
        int v;
        // The end tests come first, so a fore bounds of zero size never reaches the division.
        // Vertical example: m = 100, f.y = 20, height 200 and y = 70 give 100 x (1 - 50/200) = 75.
        if (!fineMode_) {
            if (!isVertical()) {
                if (x >= f.x + f.width)
                    v = m;
                else if (x <= f.x)
                    v = 0;
                else
                    v = caugui_trunc(float(m) * float(x - f.x) / float(f.width));
            } else {
                if (y <= f.y)
                    v = m;
                else if (y >= f.y + f.height)
                    v = 0;
                else
                    v = caugui_trunc(float(m) * (1.0f - float(y - f.y) / float(f.height)));
            }
        } else {
            // Fine mode steps from the present value, taken as a track position so that right or
            // up always moves the handle the same way; the flip is undone below.
            v = flipped_ ? m - getCtrlValue() : getCtrlValue();
            int d = isVertical() ? sldr_Y - y : x - sldr_X;
            if (d < -1 || d > 1) {
                // The reference moves only by the pixels used: d = 5 gives 2 steps and moves it 4,
                // leaving 1 pixel to count towards the next call.
                d /= 2;
                v += d;
                if (isVertical())
                    sldr_Y -= 2 * d;
                else
                    sldr_X += 2 * d;
            }
        }
        // std::clamp needs an upper bound not below the lower one, hence the inner max.
        v = std::clamp(v, 0, std::max(m, 0));
        if (flipped_)
            v = m - v;
        setCtrlValue(v);
        invalidate();
    }
    invalidateTip();
    return kCAUGuiHandled;
}

int CAUGuiSlider::mouseUp(Point* point, bool command, bool shift)
{
    // Must run before fineMode_ is cleared, or a fine drag would jump to the pointer's absolute
    // place on release.
    if (tracking_)
        mouseTrack(point, command, shift);
    fineMode_ = false;
    invalidate();
    invalidateTip();
    tracking_ = false;
    return kCAUGuiHandled;
}

int CAUGuiSlider::getTipValueText(char* text, int size)
{
    const float v = getFloatValue();
    const int metric = getMetric();
    if (metric == 0 || metric == 4) {
        // Without a partner the pair reads as if the fine slider were centred
        // and the coarse one at 0.
        const float partner = partner_ ? partner_->getFloatValue() : (metric == 0 ? 0.5f : 0.0f);
        // The VCOs centre their fine slider on 0 V; the filter adds its fine
        // volts as they stand and goes no higher than 10 V.
        const int id = getParameterID();
        const bool filter = id == kFilterCoarseParameter || id == kFilterFineParameter;
        const float centre = filter ? 0.0f : 0.5f;
        // Both sliders of a pair reach the same voltage, whichever one shows the tip: coarse 0.5
        // and fine 0.7 on a VCO give 5 + 0.2 = 5.2 either way.
        const float u = metric == 0 ? 10.0f * v + (partner - centre) : v - centre + 10.0f * partner;
        const bool lowRange = rangeSwitch_ && caugui_trunc(rangeSwitch_->getFloatValue()) == 0;
        return formatFrequencyPair(u, lowRange, text, size, filter ? 10.0f : INFINITY);
    }
    return formatValueText(metric, valueAsPlayed(getParameterID(), v), ValueTextStyle::Tip, text, size);
}

void CAUGuiSlider::renderTip(CGContextRef context, unsigned int viewHeight, bool show)
{
    if (!tracking_ && !show)
        return;
    const CGRect tip = getTipRect().toCG(viewHeight);
    CGContextSaveGState(context);
    CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    CGContextFillRect(context, tip);
    CGContextSetRGBFillColor(context, 0, 0, 0, 1);
    // The font has to be chosen before fitTipLine, which measures with it.
    CGContextSelectFont(context, "Geneva", 10, kCGEncodingMacRoman);
    CGContextSetShouldAntialias(context, true);
    CGContextSetShouldSmoothFonts(context, true);
    CGContextSetTextMatrix(context, CGAffineTransformIdentity);
    CGContextSetTextDrawingMode(context, kCGTextFill);

    char name[kTipNameLength + 1];
    GetNameOfLength(name, sizeof name);
    char value[128];
    const bool hasValue = getTipValueText(value, sizeof value) > 0;
    const CGFloat room = tip.size.width - 6;  // the text starts 2 in, the border ends it
    const std::string nameLine = fitTipLine(context, name, room);
    // Without a value text the buffer is left unwritten, so the name fills both lines.
    const std::string valueLine = fitTipLine(context, hasValue ? value : name, room);
    CGContextShowTextAtPoint(context, tip.origin.x + 2, tip.origin.y + 29, nameLine.data(), nameLine.size());
    CGContextShowTextAtPoint(context, tip.origin.x + 2, tip.origin.y + 10, valueLine.data(), valueLine.size());

    CGContextSetRGBStrokeColor(context, 0, 0, 0, 1);
    CGContextStrokeRectWithWidth(context, tip, 1);
    CGContextRestoreGState(context);
}
