/*
 * Offers a parameter's whole-number values as a popup menu and draws the current one as a voice
 * count, one higher than the value. buildMenu turns the parameter's range into items, mouseDown
 * opens the menu, and itemSelected maps the chosen item back to a value. A choice goes through the
 * int setCtrlValue, which also sends it to the engine; the float one only updates the control, so
 * host values are not echoed back.
 */
#include "panel/VoicesMenu.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiMath.h"
#include "panel/MenuPlate.h"
#include "platform/cocoa/CocoaBridge.h"

namespace {

constexpr CAUGuiResolution kVoicesResolution = 10;

}  // namespace

VoicesMenu::VoicesMenu(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect)
    : QYXMenuBase(manager, parameter, rect, kVoicesResolution)
{
    // Both limits must be set before buildMenu, which reads them.
    minValue = caugui_trunc(parameter.ParamInfo().minValue);
    maxValue = caugui_trunc(parameter.ParamInfo().maxValue);
    buildMenu();
}

VoicesMenu::~VoicesMenu() = default;

void VoicesMenu::buildMenu()
{
    // Value v plays v + 1 voices: every value the parameter takes is offered.
    std::vector<std::string> items;
    for (int v = minValue; v <= maxValue; ++v)
        items.push_back(std::to_string(v + 1));
    // -1 when every requested slot is taken: the plate then opens no menu.
    menuSlot = buildPopupMenu(getCAUGuiMan()->getCocoaUI(), menuSlot, items);
    // Both ends count: 0 to 8 gives 9 items.
    itemCount = maxValue - minValue + 1;
}

void VoicesMenu::itemSelected(int index)
{
    if (index < 0 || index >= itemCount)
        return;
    // The int argument picks the overload that sends. With a minimum of 0, item 2 sets value 2,
    // shown as "3".
    setCtrlValue(minValue + index);
    invalidate();
}

void VoicesMenu::setCtrlValue(int v)
{
    setRawValue(v);
    currentValue = short(v);
    setRealValueOnly(float(v));
    getCAUGuiMan()->sendParameterToEngine(this, float(v));
}

void VoicesMenu::setCtrlValue(float v)
{
    // NaN and infinity have no integer form, so they are dropped and the plate keeps its last
    // number.
    if (!std::isfinite(v))
        return;
    currentValue = short(caugui_trunc(v));
    setRawValue(caugui_trunc(v));
    setRealValueOnly(v);
    invalidate();
}

int VoicesMenu::mouseDown(Point*, bool, bool)
{
    // Point takes the vertical coordinate first, hence y before x.
    Point where{short(getBounds()->y), short(getBounds()->x)};
    getCAUGuiMan()->localToGlobalPoint(&where);
    showPopupMenu(this, getCAUGuiMan()->getCocoaUI(), menuSlot, where);
    return kCAUGuiHandled;
}

int VoicesMenu::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int VoicesMenu::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

void VoicesMenu::SetTextColor(CGContextRef context)
{
    setMenuPlateTextColor(context);
}

void VoicesMenu::SetPlateColor(CGContextRef context)
{
    CGContextSetRGBFillColor(context, 0, 0, 0, 1);
}

void VoicesMenu::DrawPlate(CGContextRef context, unsigned int height)
{
    drawMenuPlate(context, *getForeBounds(), height);
}

void VoicesMenu::DrawContents(CGContextRef context, Rect*, unsigned int height)
{
    DrawPlate(context, height);
    // The state is kept so that the plate's unsmoothed text does not leak
    // into the controls drawn after it.
    CGContextSaveGState(context);
    drawMenuPlateText(context, *getForeBounds(), getBounds()->height, height,
                      std::to_string(currentValue + 1), false);
    CGContextRestoreGState(context);
}

void VoicesMenu::draw(CGContextRef context, unsigned int height)
{
    Rect plate;
    getBounds()->to(&plate);
    DrawContents(context, &plate, height);
}
