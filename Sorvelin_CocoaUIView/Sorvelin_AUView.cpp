#include "Sorvelin_CocoaUIView/Sorvelin_AUView.h"

#include <cstdio>
#include <string>

#include "CAUGui/CAUGuiMan.h"
#include "Sorvelin_CocoaUIView/CAUGuiAULink.h"
#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/cocoa/NativeViewFactory.h"

Sorvelin_AUView::Sorvelin_AUView(AudioUnit unit) : unit_(unit) {}

Sorvelin_AUView::~Sorvelin_AUView()
{
    // The native view stops calling the panel first, as the VST view's does.
    releaseNativeView();
    setPluginView(nullptr);
    deletePanel();
}

CAUGuiAULink* Sorvelin_AUView::getAULink() const
{
    return static_cast<CAUGuiAULink*>(getLink());
}

CAUGuiPluginLink* Sorvelin_AUView::makePluginLink()
{
    return new CAUGuiAULink(&unit_);
}

void Sorvelin_AUView::showCurrentValues()
{
    // Every control took its value when it was added; a cord whose source
    // jack came later is plugged now that every jack exists.
    for (int id = kAuFirstJack; id <= kAuLastJack; ++id) {
        CAUGuiCtrl* c = manager_->findCtrl(unsigned(id));
        AudioUnitParameterValue value = 0;
        if (c && AudioUnitGetParameter(unit_, AudioUnitParameterID(id), kAudioUnitScope_Global, 0, &value) == noErr &&
            auValuePlayed(id, value) != 0)
            c->setCtrlValue(auValuePlayed(id, value));
    }
    tips_ = true;
    manager_->setTipState(true);
    manager_->invalidateMenu(0);
}

Sorvelin_AUView* makeAUEditorView(AudioUnit unit, void* parentWindow)
{
    std::string error;
    std::unique_ptr<NativeHostView> native = makeNativeHostView(parentWindow, &error);
    if (!native) {
        std::printf("Unable to load nib for view.\n");
        std::fprintf(stderr, "Sorvelin AU view: no native view (%s)\n", error.c_str());
        return nullptr;
    }
    auto* view = new Sorvelin_AUView(unit);
    void* handle = native->handle();
    view->adoptNativeView(std::move(native));
    view->setPluginView(handle);
    view->buildPanel(0, 0, handle);
    return view;
}
