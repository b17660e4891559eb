// The entry points of the Audio Unit's view library, which a host finds
// through the component's view property (the library in the view bundle and
// the factory's name) and loads with local symbol binding. Everything else in
// the library stays hidden.

#include "Sorvelin_CocoaUIView/Sorvelin_CocoaUIViewAU.h"

#include "Sorvelin_CocoaUIView/Sorvelin_AUView.h"
#include "platform/cocoa/NativeHostView.h"

namespace {

void* openView(AudioUnit unit, void* parentWindow)
{
    return makeAUEditorView(unit, parentWindow);
}

void* nativeViewOf(void* view)
{
    return view ? static_cast<Sorvelin_AUView*>(view)->nativeView() : nullptr;
}

void idleView(void* view)
{
    if (view)
        static_cast<Sorvelin_AUView*>(view)->idle();
}

void closeView(void* view)
{
    delete static_cast<Sorvelin_AUView*>(view);
}

const SorvelinAUViewFactory factory = {
    SorvelinAUViewFactory::kInterfaceVersion,
    "Sorvelin Mk7: Cocoa View",
    openView,
    nativeViewOf,
    idleView,
    closeView,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SorvelinAUViewFactory* Sorvelin_CocoaUIViewAUFactory()
{
    return &factory;
}
