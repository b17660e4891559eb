#include "platform/cocoa/CocoaBridge.h"

#include <algorithm>
#include <cstring>

namespace {
// One buffer for every getTextNSTextField call, as callers expect.
char sharedTextBuffer[5000];
}  // namespace

void invalidateCocoaNSViewRect(void* view, CGRect* r)
{
    if (view && r)
        NativeHostView::fromHandle(view)->invalidateRect(*r);
}

int buildNSTextField(void* view, int slot, const char* text, CGRect frame)
{
    if (!view)
        return slot == -1 ? -1 : slot;
    return NativeHostView::fromHandle(view)->buildTextField(slot, text, frame);
}

void showNSTextField(bool show, void* view, int slot, CGRect frame)
{
    if (view)
        NativeHostView::fromHandle(view)->showTextField(show, slot, frame);
}

char* getTextNSTextField(void* view, int slot)
{
    std::string text;
    if (view && NativeHostView::fromHandle(view)->readTextField(slot, text)) {
        const size_t n = std::min(text.size(), sizeof sharedTextBuffer - 1);
        std::memcpy(sharedTextBuffer, text.data(), n);
        sharedTextBuffer[n] = 0;
    }
    return sharedTextBuffer;
}

int buildPopupMenu(void* view, int slot, const std::vector<std::string>& strings)
{
    if (!view)
        return -1;
    return NativeHostView::fromHandle(view)->buildPopupMenu(slot, strings);
}

void showPopupMenu(NativeMenuTarget* menu, void* view, int slot, Point)
{
    if (view)
        NativeHostView::fromHandle(view)->showPopupMenu(menu, slot);
}

void setPopupMenuItemState(void* view, int slot, int item, int on)
{
    if (view)
        NativeHostView::fromHandle(view)->setPopupMenuItemState(slot, item, on != 0);
}
