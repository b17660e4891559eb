/*
 * Builds the editor panel over one plug-in instance and keeps its controls showing the
 * instrument's values. The constructor hands the view to the window glue, which makes the native
 * view, gives the panel view ownership of it and then builds the panel; the destructor undoes this
 * in reverse. Values arrive normalised, are converted to panel units and reach a control only when
 * they differ from what it shows.
 */
#include "VSTSpecific/Sorvelin_VSTView.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "VSTSpecific/Sorvelin_VST.h"
#include "panel/PanelLayout.h"
#include "platform/cocoa/NativeViewFactory.h"

namespace {

// Panel value of a normalised host value for the control's parameter.
float panelValue(CAUGuiCtrl* c, int index, float value)
{
    // Truncated, not rounded: 0.0129 scales to 12.9 and gives 12.
    if (index >= kFirstCordParameter)
        return std::trunc(float(double(value) * 1000.0));  // the jack that plays, as the instrument scales it
    const ParInfoRecord& row = c->getAUVP().ParamInfo();
    // Linear over the parameter's range: with limits -1 and 1, a host value of 0.75 shows as 0.5.
    return row.minValue + value * (row.maxValue - row.minValue);
}

}  // namespace

Sorvelin_VSTView::Sorvelin_VSTView(Sorvelin_VST* plugin, void* parent, int* width, int* height) : plugin_(plugin)
{
    parent_ = parent;
    getSystemWindowElement(this, parent, false);
    if (width)
        *width = panel_layout::kPanelWidth;
    if (height)
        *height = panel_layout::kPanelHeight;
}

Sorvelin_VSTView::~Sorvelin_VSTView()
{
    std::printf("deleteing VSTView\n");
    std::printf("about to release window element\n");
    releaseSystemWindowElement(this, parent_, false);
    std::printf("released window element\n");
    deletePanel();
}

CAUGuiPluginLink* Sorvelin_VSTView::makePluginLink()
{
    return makeVSTPluginLink(plugin_);
}

void* getSystemWindowElement(Sorvelin_PanelView* view, void* parent, bool)
{
    std::string error;
    std::unique_ptr<NativeHostView> native = makeNativeHostView(parent, &error);
    if (!native) {
        std::fprintf(stderr, "Sorvelin editor: no view (%s)\n", error.c_str());
        return parent;  // no panel: the view has no manager
    }
    // Taken before the move below, which leaves native null.
    void* handle = native->handle();
    view->adoptNativeView(std::move(native));
    view->setPluginView(handle);
    view->buildPanel(0, 0, handle);
    return parent;
}

void releaseSystemWindowElement(Sorvelin_PanelView* view, void*, bool)
{
    // The local pointer now owns the native view and destroys it on return, after the panel has
    // dropped its handle.
    std::unique_ptr<NativeHostView> native = view->releaseNativeView();
    if (native)
        std::printf("removed plugin view from super view\n");
    view->setPluginView(nullptr);
}

void Sorvelin_VSTView::showCurrentValues()
{
    manager_->setInSetParameter(true);
    for (int id = 0; id < kNumParameters; ++id) {
        CAUGuiCtrl* c = manager_->findCtrl(unsigned(id));
        if (!c)
            continue;
        const float v = panelValue(c, id, plugin_->getParameter(id));
        if (v != c->getFloatValue())
            c->setCtrlValue(v);
    }
    manager_->setInSetParameter(false);
    tips_ = true;
    manager_->setTipState(true);
    manager_->invalidateMenu(0);
}

void Sorvelin_VSTView::applyHostValue(int index, float value)
{
    if (!manager_ || !std::isfinite(value))
        return;
    manager_->setInSetParameter(true);
    // A negative index would turn into a huge id in the unsigned cast, so it finds no control.
    CAUGuiCtrl* c = index >= 0 ? manager_->findCtrl(unsigned(index)) : nullptr;
    // A control in the middle of sending its own value is not overwritten by that change coming
    // back.
    if (c && !c->getSending()) {
        const float v = panelValue(c, index, value);
        if (v != c->getFloatValue()) {
            c->setCtrlValue(v);
            if (!manager_->getPopupCtrl())
                manager_->invalidate(*c->getBounds());
        }
        // Outside the comparison above, so the light is refreshed even when the switch value did
        // not change.
        if (c == static_cast<CAUGuiCtrl*>(powerSwitch_))
            showPowerOnLight();
    }
    manager_->setInSetParameter(false);
}
