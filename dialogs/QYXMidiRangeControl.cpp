/*
 * Holds a pair of range ends, low_ and high_, and keeps 0 <= low_ <= high_ <= 1 as they are set or
 * dragged. mouseDown finds by hit test which part is held and notes where the drag starts,
 * mouseTrack moves that part, and mouseUp lets it go. The cap rectangles are computed from the
 * ends through track(), so drawing and hit testing share one geometry. Changes ask for a redraw
 * but are not reported; the caller fetches the result with getRange.
 */
#include "dialogs/QYXMidiRangeControl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CAUGui/CAAUParameter.h"

namespace {

float clamp01(float v)
{
    if (!(v > 0))  // NaN too
        return 0;
    return std::min(v, 1.0f);
}

// The right and bottom edges are excluded, so two touching rectangles never both claim a pixel:
// with x 0 and width 20, 19 is inside and 20 is not.
bool inside(const eRect& r, const Point& p)
{
    return p.h >= r.x && p.h < r.x + r.width && p.v >= r.y && p.v < r.y + r.height;
}

}  // namespace

QYXMidiRangeControl::QYXMidiRangeControl(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         CAUGuiGraphic* leftCap, CAUGuiGraphic* rightCap)
    : CAUGuiCtrl(manager, rect), background_(background), leftCap_(leftCap), rightCap_(rightCap)
{
    leftRect_ = leftCapRect();
    rightRect_ = rightCapRect();
}

// Pixels an end can travel: the width less both caps, so 240 gives 200. The minimum of 1 keeps the
// divisions in the mouse code from dividing by zero.
float QYXMidiRangeControl::track()
{
    return float(std::max(1, getBounds()->width - 2 * kCapSize));
}

void QYXMidiRangeControl::setRange(float low, float high)
{
    low_ = clamp01(low);
    // A reversed pair collapses onto the low end: 0.7 and 0.3 become 0.7 and 0.7.
    high_ = std::max(low_, clamp01(high));
    invalidate();
}

void QYXMidiRangeControl::getRange(float* low, float* high) const
{
    *low = low_;
    *high = high_;
}

eRect QYXMidiRangeControl::leftCapRect()
{
    const eRect b = *getBounds();
    return eRect(b.x + int(track() * low_), b.y + 10, kCapSize, kCapSize);
}

eRect QYXMidiRangeControl::rightCapRect()
{
    const eRect b = *getBounds();
    // The added cap width puts this cap beside the left one when both ends are equal, so neither
    // covers the other.
    return eRect(b.x + int(track() * high_) + kCapSize, b.y + 10, kCapSize, kCapSize);
}

int QYXMidiRangeControl::mouseDown(Point* point, bool cmd, bool)
{
    const eRect b = *getBounds();
    last_ = *point;
    anchor_ = float(point->h - b.x) / track();
    // Recomputed before the hit test because setRange moves the ends without updating the stored
    // rectangles.
    leftRect_ = leftCapRect();
    rightRect_ = rightCapRect();
    const eRect bar(leftRect_.x + kCapSize, b.y, rightRect_.x - (leftRect_.x + kCapSize), b.height);
    if (inside(leftRect_, *point)) {
        target_ = 1;
    } else if (inside(rightRect_, *point)) {
        target_ = 2;
    } else if (inside(bar, *point)) {
        target_ = 3;
        if (cmd) {
            // Centring keeps the width: 0.1 to 0.5 becomes 0.3 to 0.7.
            const float width = high_ - low_;
            low_ = (1 - width) / 2;
            high_ = low_ + width;
            invalidate();
        }
    } else {
        target_ = 0;
    }
    return kCAUGuiHandled;
}

int QYXMidiRangeControl::mouseTrack(Point* point, bool cmd, bool shift)
{
    const float x = float(getBounds()->x);
    const float t = track();
    const float resolution = managed_ ? float(std::max<int>(1, int(managed_->getResolution()))) : 1.0f;
    switch (target_) {
    case 1:
        if (shift) {
            // Fine drag adds the pointer's step divided by the resolution: 20 pixels on a track of
            // 200 is 0.1, and with resolution 10 the end moves 0.01. Without a managed control the
            // divisor is 1.
            const float p = (point->h - x) / t;
            low_ += (p - anchor_) / resolution;
            anchor_ = p;
        } else {
            // Subtracting half a cap keeps the cap's centre under the pointer; the right cap
            // subtracts 30, its 20 pixel offset plus the same half.
            low_ = (point->h - 10 - x) / t;
        }
        low_ = clamp01(low_);
        if (!(high_ > low_))
            low_ = high_;
        break;
    case 2:
        if (shift) {
            const float p = (point->h - x) / t;
            high_ += (p - anchor_) / resolution;
            anchor_ = p;
        } else {
            high_ = (point->h - 30 - x) / t;
        }
        high_ = clamp01(high_);
        if (!(high_ > low_))
            high_ = low_;
        break;
    case 3:
        if (!cmd) {
            const float d = (point->h - last_.h) / t;
            last_ = *point;
            // A step that would pass an end of the track stops there with the width kept: 0.2 to
            // 0.5 moved by -0.3 gives 0 to 0.3.
            if (low_ + d > 0 && high_ + d < 1) {
                low_ += d;
                high_ += d;
            } else if (low_ + d < 0) {
                high_ -= low_;
                low_ = 0;
            } else if (high_ + d > 1) {
                low_ += 1 - high_;
                high_ = 1;
            }
        }
        break;
    default:
        break;
    }
    invalidate();
    return kCAUGuiHandled;
}

int QYXMidiRangeControl::mouseUp(Point*, bool, bool)
{
    target_ = 0;
    return kCAUGuiHandled;
}

void QYXMidiRangeControl::draw(CGContextRef ctx, unsigned int height)
{
    leftRect_ = leftCapRect();
    rightRect_ = rightCapRect();
    const eRect b = *getBounds();
    CGContextSaveGState(ctx);
    if (background_ && background_->getImage())
        CGContextDrawImage(ctx, getBounds()->toCG(height), background_->getImage());
    const int barY = b.y + 15;
    const eRect a(b.x + 20, barY, leftRect_.x - b.x, 10);
    const eRect mid(leftRect_.x + 20, barY, rightRect_.x - (leftRect_.x + 20), 10);
    const eRect c(rightRect_.x, barY, b.x + b.width - rightRect_.x - 20, 10);
    CGContextSetRGBFillColor(ctx, 0.8, 0.8, 0.8, 0.8);
    for (const eRect& r : {a, c})
        if (r.width > 0)
            CGContextFillRect(ctx, eRect(r).toCG(height));
    CGContextSetRGBFillColor(ctx, 0.1, 0.9, 0.1, 0.8);
    if (mid.width > 0)
        CGContextFillRect(ctx, eRect(mid).toCG(height));

    if (managed_) {
        const ParInfoRecord& row = managed_->getAUVP().ParamInfo();
        const float m = row.minValue, M = row.maxValue;
        char lowText[256] = {}, highText[256] = {};
        // The fraction is scaled to the parameter's span: 0.25 of -12 to 12 shows as -6.
        managed_->getCtrlText(low_ * (M - m) + m, lowText, 255);
        managed_->getCtrlText(high_ * (M - m) + m, highText, 255);
        CGContextSelectFont(ctx, "Geneva", 10, kCGEncodingMacRoman);
        CGContextSetShouldAntialias(ctx, true);
        CGContextSetShouldSmoothFonts(ctx, true);
        // Quartz does not save the text matrix with the graphics state, so one left by earlier
        // drawing would distort this text.
        CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
        CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
        // Measured by drawing invisibly at the origin.
        CGContextSetTextDrawingMode(ctx, kCGTextInvisible);
        CGContextSetTextPosition(ctx, 0, 0);
        CGContextShowText(ctx, highText, std::strlen(highText));
        const int highWidth = int(CGContextGetTextPosition(ctx).x);
        CGContextSetTextDrawingMode(ctx, kCGTextFill);
        // Text is placed in Quartz coordinates, which run upwards, hence the subtraction from the
        // height.
        const double baseline = double(height) - (b.y + 10);
        CGContextShowTextAtPoint(ctx, b.x, baseline, lowText, std::strlen(lowText));
        CGContextShowTextAtPoint(ctx, b.x + b.width - highWidth, baseline, highText, std::strlen(highText));
    }
    // Caps go on last because the outer bar segments run beneath them.
    if (leftCap_ && leftCap_->getImage())
        CGContextDrawImage(ctx, leftRect_.toCG(height), leftCap_->getImage());
    if (rightCap_ && rightCap_->getImage())
        CGContextDrawImage(ctx, rightRect_.toCG(height), rightCap_->getImage());
    CGContextRestoreGState(ctx);
}
