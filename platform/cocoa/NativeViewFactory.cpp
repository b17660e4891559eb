#include "platform/cocoa/NativeViewFactory.h"

#include "platform/cocoa/HeadlessHostView.h"

std::unique_ptr<NativeHostView> createNativeHostView(void*, int width, int height)
{
    // No window-system back end is built in: the panel runs offscreen.
    return std::make_unique<HeadlessHostView>(width, height);
}
