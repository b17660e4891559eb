/*
 * Turns the opaque view handle back into a NativeHostView and forwards each field, menu and redraw
 * call to it, after a null check that makes the call harmless without a view. File panels and
 * alerts carry no handle: they go to the view that NativeHostView::modalOwner names, or straight
 * to the desktop's dialog tool when there is none. Text read through getTextNSTextField lands in
 * one static buffer, so a caller must copy it before the next call.
 */
#include "platform/cocoa/CocoaBridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cocoa/DesktopDialogs.h"
#include "platform/corefoundation/MacRoman.h"

namespace {
// One buffer for every getTextNSTextField call, as callers expect.
char sharedTextBuffer[5000];

int chooseFile(bool save, char* dst, int len)
{
    // Checked before the panel opens, so that the user is not asked for a path that has nowhere to
    // go.
    if (!dst || len <= 0)
        return 0;
    std::string path;
    NativeHostView* owner = NativeHostView::modalOwner();
    const int result = owner ? owner->runFilePanel(save, path)
                             : runDesktopFilePanel(save ? FilePanelKind::kSave : FilePanelKind::kOpen, path, {});
    std::fprintf(stderr, "%s panel result %d\n", save ? "save" : "open", result);
    if (result != 1)
        return result;
    // The terminator counts too: with len 10 a path of 9 bytes fits and one of 10 is refused.
    if (!copyPathIntoBuffer(path, dst, len)) {
        getOKForMessage("The chosen path is too long.", path.c_str());
        return 0;
    }
    return 1;
}

bool alert(bool withCancel, const char* message, const char* detail)
{
    // Alerts quote paths, whose bytes need not be UTF-8: the desktop's
    // alert tools and the view's own overlay take UTF-8 only.
    const std::string m = utf8ForDisplay(message ? message : "");
    const std::string d = utf8ForDisplay(detail ? detail : "");
    if (NativeHostView* owner = NativeHostView::modalOwner())
        return owner->runAlert(withCancel, m, d);
    return runDesktopAlert(withCancel, m, d, {});
}
}  // namespace

void invalidateCocoaNSViewRect(void* view, CGRect* r)
{
    if (view && r)
        NativeHostView::fromHandle(view)->invalidateRect(*r);
}

int buildNSTextField(void* view, int slot, const char* text, CGRect frame)
{
    // With no view, slot 5 comes back as 5 and a request for a new slot as -1, meaning none was
    // given.
    if (!view)
        return slot == -1 ? -1 : slot;
    return NativeHostView::fromHandle(view)->buildTextField(slot, text, frame);
}

void showNSTextField(bool show, void* view, int slot, CGRect frame)
{
    if (view)
        NativeHostView::fromHandle(view)->showTextField(show, slot, frame);
}

bool readNSTextField(void* view, int slot, std::string& text, bool* exact)
{
    return view && NativeHostView::fromHandle(view)->readTextField(slot, text, exact);
}

char* getTextNSTextField(void* view, int slot)
{
    std::string text;
    if (view && NativeHostView::fromHandle(view)->readTextField(slot, text)) {
        // One byte stays free for the terminator, so a text of 6000 bytes is cut to 4999. Mac
        // Roman has one byte per character, so the cut cannot split one.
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
    // The point is not passed on; the view gets only the target and the slot.
    if (view)
        NativeHostView::fromHandle(view)->showPopupMenu(menu, slot);
}

void setPopupMenuItemState(void* view, int slot, int item, int on)
{
    if (view)
        NativeHostView::fromHandle(view)->setPopupMenuItemState(slot, item, on != 0);
}

void showPopupMenu1(NativeMenuTarget* editorView, void* view, int slot, Point where)
{
    showPopupMenu(editorView, view, slot, where);
}

int getSaveFilename(char* dst, int len)
{
    return chooseFile(true, dst, len);
}

int getImportFilename(char* dst, int len)
{
    return chooseFile(false, dst, len);
}

bool getOKCancelForMessage(const char* message, const char* detail)
{
    return alert(true, message, detail);
}

bool getOKForMessage(const char* message, const char* detail)
{
    return alert(false, message, detail);
}
