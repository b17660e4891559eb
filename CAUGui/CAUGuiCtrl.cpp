/*
 * Holds a control's geometry, value and place in the tree, with neutral answers for derived
 * controls to override. The value is kept twice, as an integer step and as a real value: the int
 * setCtrlValue derives the real value and passes it on for the engine, the float one derives the
 * step and sends nothing. Children form an owned sibling chain, which idle and findCtrl walk by
 * recursion. Invalidation spreads down to children, up to the parent and out to the native view
 * until validate clears it. Both sending and invalidating need a non-null manager.
 */
#include "CAUGui/CAUGuiCtrl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiMath.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "CAUGui/CAUGuiValueText.h"
#include "platform/cocoa/CocoaBridge.h"

CAUGuiCtrl::CAUGuiCtrl(CAUGuiMan* man, CAAUParameter& param, eRect* rect, CAUGuiResolution res)
    : parameter_(param)
{
    initDefaults(man, rect);
    resolution_ = res;
    span_ = param.ParamInfo().maxValue - param.ParamInfo().minValue;
    // Step 0 stands for the bottom of the range: with a real value of 0 a
    // range such as -2..2 would hold 0 V while drawn at its minimum, and a
    // host value of 0 V, seen as no change, would never move it.
    realValue_ = param.ParamInfo().minValue;
    metric_ = sliderMetricFor(param.getParameterID());
    hasParameter_ = true;
}

CAUGuiCtrl::CAUGuiCtrl(CAUGuiMan* man, eRect* rect, unsigned int range)
{
    initDefaults(man, rect);
    resolution_ = 1;
    span_ = float(range);
}

CAUGuiCtrl::CAUGuiCtrl(CAUGuiMan* man, eRect* rect)
{
    initDefaults(man, rect);
}

// Copies rect, so the caller keeps its own. The fore bounds start out equal to the bounds until a
// derived control changes them.
void CAUGuiCtrl::initDefaults(CAUGuiMan* man, eRect* rect)
{
    manager_ = man;
    bounds_ = *rect;
    foreBounds_ = *rect;
    calcTipRect();
}

CAUGuiCtrl::~CAUGuiCtrl()
{
    // Only parameter controls are registered, and those all belong to the
    // manager's tree, which it deletes while it and its link still exist.
    if (hasParameter_ && manager_)
        if (CAUGuiPluginLink* link = manager_->getPluginLink())
            link->controlRemoved(this);
    delete firstChild_;  // and with it the whole child chain
}

void CAUGuiCtrl::calcTipRect()
{
    // The tip goes below a control near the top edge and above it elsewhere: at y 70 and height 20
    // it starts at 90, at y 71 it starts at 26.
    if (bounds_.y < 71)
        tipRect_.set(bounds_.x, bounds_.y + bounds_.height, 150, 45);
    else
        tipRect_.set(bounds_.x, bounds_.y - 45, 150, 45);
    // Near the right edge the tip shifts left: at x 820 it spans 690 to 840 instead of 820 to 970.
    if (bounds_.x > 800)
        tipRect_.x = bounds_.x - 130;
}

void CAUGuiCtrl::clip(bool force)
{
    // An opaque control ends the descent. force overrides that for this control only, since the
    // children are called with false.
    if (!opaque_ || force)
        for (CAUGuiCtrl* c = firstChild_; c; c = c->getNextSibling())
            c->clip(false);
}

void CAUGuiCtrl::setVisible(bool visible)
{
    for (CAUGuiCtrl* c = firstChild_; c; c = c->getNextSibling())
        c->setVisible(visible);
}

void CAUGuiCtrl::setWindowRef(OpaqueWindowPtr*) {}

void CAUGuiCtrl::draw(CGContextRef, unsigned int) {}

int CAUGuiCtrl::mouseDown(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int CAUGuiCtrl::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int CAUGuiCtrl::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

void CAUGuiCtrl::mouseRight(Point*) {}

void CAUGuiCtrl::setDefault() {}

bool CAUGuiCtrl::idle()
{
    // Both calls are made before the results are combined: inside the || an invalid control would
    // cut the evaluation short, and its children and later siblings would miss their idle.
    const bool childNeeds = firstChild_ ? firstChild_->idle() : false;
    const bool siblingNeeds = getNextSibling() ? getNextSibling()->idle() : false;
    return invalid_ || childNeeds || siblingNeeds;
}

bool CAUGuiCtrl::isAUVPattached()
{
    return hasParameter_;
}

void CAUGuiCtrl::embedCAUGuiCtrl() {}

// Takes ownership of child, whose rectangle must be relative to this control: a child at 10,5 in a
// parent at 100,50 ends at 110,55. Children it already has move with it. The manager sees it only
// once its parent and final position are set.
void CAUGuiCtrl::addCtrl(CAUGuiCtrl* child)
{
    if (!firstChild_)
        firstChild_ = child;
    else
        firstChild_->append(child);
    child->setDaddy(this);
    child->setOffset(bounds_.x, bounds_.y);
    manager_->addCtrl(child);
}

// Fills r and also returns the live rectangle. Writing through that pointer changes the bounds
// without moving the tip, which setBounds does.
eRect* CAUGuiCtrl::getBounds(Rect* r)
{
    bounds_.to(r);
    return &bounds_;
}

eRect* CAUGuiCtrl::getForeBounds(Rect* r)
{
    foreBounds_.to(r);
    return &foreBounds_;
}

CAUGuiResolution CAUGuiCtrl::getResolution()
{
    return resolution_;
}

CAAUParameter& CAUGuiCtrl::getAUVP()
{
    return parameter_;
}

float CAUGuiCtrl::getRange()
{
    return span_;
}

eRect* CAUGuiCtrl::getBounds()
{
    return &bounds_;
}

eRect* CAUGuiCtrl::getForeBounds()
{
    return &foreBounds_;
}

CAUGuiMan* CAUGuiCtrl::getCAUGuiMan()
{
    return manager_;
}

CAUGuiCtrl* CAUGuiCtrl::getDaddy()
{
    return parent_;
}

void CAUGuiCtrl::setDaddy(CAUGuiCtrl* parent)
{
    parent_ = parent;
}

void CAUGuiCtrl::setOffset(int dx, int dy)
{
    bounds_.offset(dx, dy);
    foreBounds_.offset(dx, dy);
    // The tip goes with the control: dialog controls are built at dialog
    // coordinates and moved onto the panel (and with the dialog's drag).
    calcTipRect();
    for (CAUGuiCtrl* c = firstChild_; c; c = c->getNextSibling())
        c->setOffset(dx, dy);
}

// Moves neither the fore bounds nor the children; setOffset moves them all together.
void CAUGuiCtrl::setBounds(eRect* r)
{
    bounds_ = *r;
    calcTipRect();
}

void CAUGuiCtrl::setForeBounds(eRect* r)
{
    foreBounds_ = *r;
}

void CAUGuiCtrl::setForeBounds(int x, int y, int w, int h)
{
    foreBounds_.set(x, y, w, h);
}

void CAUGuiCtrl::shrinkForeBounds(int left, int top, int right, int bottom)
{
    foreBounds_.grow(-left, -top, -right, -bottom);
}

void CAUGuiCtrl::setLastUpdated(int v)
{
    lastUpdated_ = v;
}

int CAUGuiCtrl::getLastUpdated()
{
    return lastUpdated_;
}

void CAUGuiCtrl::setTolerance(int t)
{
    tolerance_ = t;
}

bool CAUGuiCtrl::mustUpdate()
{
    return false;
}

bool CAUGuiCtrl::wantsTracking()
{
    return wantsTracking_;
}

void CAUGuiCtrl::invalidate()
{
    invalidate(bounds_);
}

void CAUGuiCtrl::validate()
{
    for (CAUGuiCtrl* c = firstChild_; c; c = c->getNextSibling())
        c->validate();
    invalid_ = false;
    invalidRects_.clear();
}

// Marks r as needing a redraw here, in the children it touches, in an open popup, in the parent
// and in the native view.
void CAUGuiCtrl::invalidate(eRect r)
{
    const eRect s = r.intersectRect(&bounds_);
    bool passToChildren = true;
    if (invalid_) {
        // A rectangle already listed has been passed down before, so the children are spared a
        // second round.
        if (invalidRects_.isRectInList(s))
            passToChildren = false;
        else
            invalidRects_.append(s);
    } else {
        // Must be set before any call goes out: the children call back into this parent and the
        // parent loops over its children, skipping those already invalid, which keeps the two from
        // calling each other endlessly.
        invalid_ = true;
        invalidRects_.append(s);
    }
    if (passToChildren) {
        for (CAUGuiCtrl* c = firstChild_; c; c = c->getNextSibling()) {
            if (c->isInvalid())
                continue;
            if (r.isRectInRect(c->getBounds()))
                c->invalidate(r.intersectRect(c->getBounds()));
            if (r.isRectInRect(c->getForeBounds()))
                c->invalidate(r.intersectRect(c->getBounds()));
        }
    }
    if (popupChild_)
        popupChild_->invalidate(r);
    // The parent is asked only if it has not listed r yet, which ends the upward path early.
    if (parent_ && !parent_->getInvalidRectList()->isRectInList(r))
        parent_->invalidate(r);
    CGRect cg;
    // Uses r, not the part cut to the bounds, because invalidateTip passes a rectangle that lies
    // outside the control and must still be repainted.
    r.to(&cg, kCAUGuiViewHeight);
    invalidateCocoaNSViewRect(manager_->getCocoaUI(), &cg);
}

bool CAUGuiCtrl::isInvalid()
{
    return invalid_;
}

eRectList* CAUGuiCtrl::getInvalidRectList()
{
    return &invalidRects_;
}

int CAUGuiCtrl::getInvalidRectCount()
{
    return invalidRects_.getRectCount();
}

void CAUGuiCtrl::setColour(float r, float g, float b, float a)
{
    colour_[0] = r;
    colour_[1] = g;
    colour_[2] = b;
    colour_[3] = a;
}

void CAUGuiCtrl::setFont(const char* name)
{
    // A null name keeps the current font; a name too long for the buffer is cut and still
    // terminated.
    if (!name)
        return;
    std::strncpy(fontName_, name, sizeof fontName_ - 1);
    fontName_[sizeof fontName_ - 1] = 0;
}

void CAUGuiCtrl::setTextAlign(int align)
{
    textAlign_ = align;
}

int CAUGuiCtrl::getCtrlValue()
{
    return value_;
}

int CAUGuiCtrl::getCtrlMaximum()
{
    return maximum_;
}

int CAUGuiCtrl::getCtrlMinimum()
{
    return minimum_;
}

// The path for user input: limits the step, derives the real value from it and then sends. The
// order matters, as the engine must not be handed the previous real value.
void CAUGuiCtrl::setCtrlValue(int v)
{
    v = std::min(v, maximum_);
    v = std::max(v, minimum_);
    value_ = v;
    realValue_ = convertValue(v);
    manager_->sendParameterToEngine(this);
}

void CAUGuiCtrl::setCtrlValue(float f)
{
    // NaN or infinity leaves both values as they were.
    if (!std::isfinite(f))
        return;
    // Stored as given, before the step is rounded and limited, so a value between two steps is not
    // lost. Nothing is sent from here, so a value arriving from outside is not echoed back.
    realValue_ = f;
    int v = convertValue(f);
    v = std::min(v, maximum_);
    v = std::max(v, minimum_);
    value_ = v;
}

// Does not limit the current step to the new range; that happens at the next setCtrlValue.
void CAUGuiCtrl::setCtrlMaximum(int m)
{
    maximum_ = m;
}

void CAUGuiCtrl::setCtrlMinimum(int m)
{
    minimum_ = m;
}

void CAUGuiCtrl::renderTip(CGContextRef, unsigned int, bool) {}

// Children are tried before their parent, so a control inside a panel wins over the panel. Among
// overlapping siblings the one earlier in the chain wins.
CAUGuiCtrl* CAUGuiCtrl::findCtrl(Point* p)
{
    if (firstChild_)
        if (CAUGuiCtrl* found = firstChild_->findCtrl(p))
            return found;
    if (bounds_.isPointInRect(p))
        return this;
    return getNextSibling() ? getNextSibling()->findCtrl(p) : nullptr;
}

CAUGuiCtrl* CAUGuiCtrl::findCtrl(unsigned int parameterId)
{
    if (firstChild_)
        if (CAUGuiCtrl* found = firstChild_->findCtrl(parameterId))
            return found;
    // The sign test comes before the cast: an id of -1 would otherwise turn into 4294967295 and
    // match a search for that number.
    if (hasParameter_ && getParameterID() >= 0 && unsigned(getParameterID()) == parameterId)
        return this;
    return getNextSibling() ? getNextSibling()->findCtrl(parameterId) : nullptr;
}

// Formats the value passed in, not the one held, so text can be had for a value without setting
// it.
int CAUGuiCtrl::getCtrlText(float value, char* text, int size)
{
    return formatValueText(metric_, valueAsPlayed(getParameterID(), value), ValueTextStyle::Control, text, size);
}

float CAUGuiCtrl::convertValue(int v)
{
    const ParInfoRecord& row = parameter_.ParamInfo();
    const int steps = maximum_ - minimum_;
    // An empty range would divide by zero below; it yields the bottom of the parameter's range.
    if (steps <= 0)
        return row.minValue;
    const float t = float(v) / float(steps);
    if (parameter_.isLogarithmic()) {
        // The law runs over four decades, from 0.001 at t = 0 to 10 at t = 1. Subtracting 0.001
        // makes step 0 land exactly on the minimum. At t = 0.5, e is 0.1 and the result about
        // 0.0099 of the span, or 0.99 in a range of 0 to 100.
        const double e = std::pow(10.0, 4.0 * t - 3.0);
        return float((e - 0.001) / 10.0 * span_ + row.minValue);
    }
    return t * span_ + row.minValue;
}

// Inverse of the step conversion. The result may lie outside minimum to maximum, so setCtrlValue
// limits it afterwards.
int CAUGuiCtrl::convertValue(float f)
{
    if (!std::isfinite(f) || !std::isfinite(span_) || span_ == 0)
        return 0;
    const ParInfoRecord& row = parameter_.ParamInfo();
    const float range = float(maximum_) - float(minimum_);
    if (parameter_.isLogarithmic()) {
        const double u = (double(f) - row.minValue) / span_;
        // Undoes the law: u = 0.0099 gives 0.1, whose logarithm -1 becomes (-1 + 3) / 4 = 0.5 of
        // the range. A u of -0.0001 or less has no logarithm, hence the test that follows.
        const double inner = 10.0 * u + 0.001;
        if (!(inner > 0))
            return minimum_;  // below the bottom of the law
        return caugui_trunc((std::log10(inner) + 3.0) / 4.0 * range);
    }
    return caugui_trunc((f - row.minValue) / span_ * range);
}

void CAUGuiCtrl::setPopupChild(CAUGuiCtrl* dialog)
{
    popupChild_ = dialog;
    // Closing with null gives the focus back to this control. The dialog is only referred to: the
    // destructor does not delete it.
    manager_->setFocus(dialog ? dialog : this);
}

CAUGuiCtrl* CAUGuiCtrl::getPopupChild()
{
    return popupChild_;
}

void CAUGuiCtrl::setFocus(bool) {}

int CAUGuiCtrl::keyDown(EventRef)
{
    return kCAUGuiNotHandled;
}

bool CAUGuiCtrl::isSelectionEmpty()
{
    return true;
}

void CAUGuiCtrl::learnMidi() {}

void CAUGuiCtrl::setEnabled(bool enabled)
{
    // Affects this control alone; children keep their own state.
    enabled_ = enabled;
    invalidate();
}

bool CAUGuiCtrl::getEnabled()
{
    return enabled_;
}

void CAUGuiCtrl::invalidateTip()
{
    eRect r = tipRect_;
    // One unit more on each side, so that drawing on the tip's edge is repainted too.
    r.grow(1, 1, 1, 1);
    invalidate(r);
}

void CAUGuiCtrl::GetNameOfLength(char* out, int len, const char*) const
{
    if (!out || len <= 0)
        return;
    const char* name = parameter_.ParamInfo().name;
    // The search for the end is bounded by the field's size. len counts the terminator, so a len
    // of 8 gives at most 7 characters.
    const size_t n = strnlen(name, sizeof parameter_.ParamInfo().name);
    const size_t count = std::min(n, size_t(len - 1));
    std::memcpy(out, name, count);
    out[count] = 0;
}

float CAUGuiCtrl::valueFraction() const
{
    // Without a positive maximum there is nothing to divide by, and the control reads as empty.
    // Step 32 of 128 gives 0.25.
    if (maximum_ <= 0)
        return 0.0f;
    return float(value_) / float(maximum_);
}
