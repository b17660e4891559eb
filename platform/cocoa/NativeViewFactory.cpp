#include "platform/cocoa/NativeViewFactory.h"

#include <cstdint>

#include "platform/cocoa/HeadlessHostView.h"
#ifdef SORVELIN_HAVE_X11_VIEW
#include "platform/cocoa/X11HostView.h"
#endif

std::unique_ptr<NativeHostView> makeNativeHostView(void* parentWindow, std::string* error)
{
    if (!parentWindow)
        return std::make_unique<HeadlessHostView>();
#ifdef SORVELIN_HAVE_X11_VIEW
    // On X11 the handle is the window id itself, not a pointer.
    return X11HostView::create(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parentWindow)), error);
#else
    if (error)
        *error = "built without X11";
    return nullptr;
#endif
}
