/*
 * Shows one library choice (group, category or patch) on a plate and turns a pick from its native
 * menu into a library selection. buildMenu() copies the names, the selected position and the group
 * and category they belong to out of the library under the plug-in lock; drawing and picking then
 * work from that copy. A pick goes through itemSelected(), which moves the selection, rebuilds the
 * plates and finally asks the plug-in link to load the patch.
 */
#include "panel/PatchMenu.h"

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "panel/MenuPlate.h"
#include "patch_library/category.h"
#include "patch_library/patch_library.h"
#include "platform/cocoa/CocoaBridge.h"

PatchMenu::PatchMenu(CAUGuiMan* manager, eRect* rect, QYXUKTMk7PatchLibrary* library, int menuKind)
    : QYXMenuBase(manager, rect), library(library), menuKind(menuKind)
{
    buildMenu();
    // The kind doubles as the slot number, the same number itemSelected() passes to
    // invalidateMenu() to refresh the plates.
    manager->SetMenu(this, menuKind);
    rect->to(&plateRect);
}

PatchMenu::~PatchMenu() = default;

void PatchMenu::buildMenu()
{
    items.clear();
    // Stays -1 without a library, so plateText() and callers of getCurrentIndex() can tell that
    // nothing is selected.
    currentIndex = -1;
    if (library) {
        // Program changes move the selection on the audio thread.
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        // Read under the same lock as the names, so that itemSelected() can later tell whether the
        // selection has moved away from the list on display.
        builtGroup = library->getCurrentGroup();
        builtCategory = library->getCurrentCategory();
        if (menuKind == kGroupMenu) {
            items = library->getCurrentGroupNames();
            currentIndex = short(library->getCurrentGroup());
        } else if (menuKind == kCategoryMenu) {
            items = library->getCurrentCategoryNames();
            currentIndex = short(library->getCurrentCategory());
        } else {
            items = library->getCurrentPatchNames();  // "No Patch" for an empty category
            currentIndex = short(library->getCurrentPatchIndex());
        }
    }
    // Runs without a library too: the native menu is then built from an empty list.
    buildPopupMenu(getCAUGuiMan()->getCocoaUI(), menuKind, items);
    itemCount = int(items.size());
}

void PatchMenu::invalidate()
{
    buildMenu();
    CAUGuiCtrl::invalidate();
}

void PatchMenu::itemSelected(int index)
{
    if (index < 0 || index >= int(items.size()) || !library)
        return;
    // Provisional: the invalidate() below rebuilds the list and takes the index from the library
    // again.
    currentIndex = short(index);
    CAUGuiMan* manager = getCAUGuiMan();
    {
        CAUGuiLibraryLock lock(manager->getPluginLink());
        // A program or bank change may have moved the selection since the
        // menu was built: the choice is among the names it listed, so their
        // group and category are chosen again first.
        if (menuKind != kGroupMenu && library->getCurrentGroup() != builtGroup)
            library->setCurrentGroup(builtGroup);
        if (menuKind != kGroupMenu && menuKind != kCategoryMenu && library->getCurrentCategory() != builtCategory)
            library->setCurrentCategory(builtCategory);
        if (menuKind == kGroupMenu)
            library->setCurrentGroup(index);
        else if (menuKind == kCategoryMenu)
            library->setCurrentCategory(index);
        else
            library->setCurrentPatchIndex(index);
    }
    // A new group or category changes what the other plates list, so each is rebuilt, after the
    // lock block has closed; buildMenu() takes the lock for itself.
    invalidate();
    manager->invalidateMenu(kCategoryMenu);
    manager->invalidateMenu(kPatchMenu);
    manager->invalidateMenu(kGroupMenu);
    // Loading comes last, once the library's selection is final; without a link the selection
    // still moves but nothing is loaded.
    if (CAUGuiPluginLink* link = manager->getPluginLink())
        link->loadPatch(LOADED_CURRENT_PATCH, false);
}

int PatchMenu::mouseDown(Point*, bool, bool)
{
    // Point holds the vertical coordinate first, hence y before x. The menu opens at the plate's
    // top left corner, wherever the click fell.
    Point where{short(getBounds()->y), short(getBounds()->x)};
    getCAUGuiMan()->localToGlobalPoint(&where);
    showPopupMenu(this, getCAUGuiMan()->getCocoaUI(), menuKind, where);
    return kCAUGuiHandled;
}

int PatchMenu::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int PatchMenu::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

std::string PatchMenu::plateText()
{
    if (!library)
        return {};
    // Held until the returned string has been built, since the session patch and preset name are
    // read straight from the library.
    CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
    // The text follows what was loaded last, not only the library's selection: after a reset, all
    // three kinds of plate read "Reset" whatever their menus have selected.
    switch (library->loadedPatchKind) {
    case LOADED_CURRENT_PATCH:
        if (currentIndex >= 0 && currentIndex < int(items.size()))
            return items[size_t(currentIndex)];
        // An empty category has no current patch and lists only its placeholder.
        if (menuKind != kGroupMenu && menuKind != kCategoryMenu && items.size() == 1 &&
            items[0] == kNoPatchName)
            return items[0];
        return {};
    case LOADED_RESET_PATCH:
        return "Reset";
    case LOADED_SESSION_PATCH:
        if (menuKind == kGroupMenu || menuKind == kCategoryMenu)
            return "Saved Session";
        return library->sessionPatch ? library->sessionPatch->patchName : std::string();
    case LOADED_FACTORY_PRESET:
        if (menuKind == kGroupMenu || menuKind == kCategoryMenu)
            return "Factory Preset";
        return library->loadedPresetName;
    default:
        return {};
    }
}

void PatchMenu::SetTextColor(CGContextRef context)
{
    setMenuPlateTextColor(context);
}

void PatchMenu::SetPlateColor(CGContextRef context)
{
    CGContextSetRGBFillColor(context, 0, 0, 0, 1);
}

void PatchMenu::DrawPlate(CGContextRef context, unsigned int height)
{
    drawMenuPlate(context, *getForeBounds(), height);
}

void PatchMenu::DrawContents(CGContextRef context, Rect*, unsigned int height)
{
    DrawPlate(context, height);
    const eRect fore = *getForeBounds();
    CGContextSaveGState(context);
    // A clip can only be narrowed, so it is set inside a saved state; long names are cut at the
    // plate's edge and later drawing is unaffected.
    CGContextClipToRect(context, fore.toCG(height));
    drawMenuPlateText(context, fore, getBounds()->height, height, plateText(), true);
    CGContextRestoreGState(context);
}

void PatchMenu::draw(CGContextRef context, unsigned int height)
{
    DrawContents(context, &plateRect, height);
}
