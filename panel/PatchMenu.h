#pragma once

// The group, category and patch plates along the top of the panel: each
// shows its current choice in green on a black plate and pops up a native
// menu of the library's names; a choice moves the library's selection,
// refreshes the three plates and loads the current patch.
//
// Every redraw request rebuilds the menu from the library, so the plates
// never need to be told of library edits.

#include <string>
#include <vector>

#include "widgets/QYXMenuBase.h"

class QYXUKTMk7PatchLibrary;

class PatchMenu : public QYXMenuBase {
public:
    enum { kPatchMenu = 0, kCategoryMenu = 1, kGroupMenu = 2 };

    // menuKind 2 group, 1 category, anything else patch; it is also the
    // native menu slot the plate uses. Registers itself with the manager.
    PatchMenu(CAUGuiMan* manager, eRect* rect, QYXUKTMk7PatchLibrary* library, int menuKind);
    ~PatchMenu() override;

    void draw(CGContextRef context, unsigned int height) override;
    // Pops up the menu; answers handled. Drags and releases are not handled.
    int mouseDown(Point* p, bool command, bool shift) override;
    int mouseTrack(Point* p, bool command, bool shift) override;
    int mouseUp(Point* p, bool command, bool shift) override;
    using CAUGuiCtrl::invalidate;
    // Rebuilds the menu from the library, then redraws.
    void invalidate() override;
    // A position among the items; anything else is ignored.
    void itemSelected(int index) override;

    void buildMenu();
    void DrawContents(CGContextRef context, Rect* rect, unsigned int height);
    void DrawPlate(CGContextRef context, unsigned int height);
    void SetTextColor(CGContextRef context);
    void SetPlateColor(CGContextRef context);

    const std::vector<std::string>& getItems() const { return items; }
    int getCurrentIndex() const { return currentIndex; }
    int getMenuKind() const { return menuKind; }
    int getItemCount() const { return itemCount; }
    // The text the plate shows now (empty for none).
    std::string plateText();

private:
    Rect plateRect{};
    QYXUKTMk7PatchLibrary* library = nullptr;
    std::vector<std::string> items;
    short currentIndex = 0;
    // The group and category whose names the menu lists.
    int builtGroup = 0;
    int builtCategory = 0;
    int menuKind = kPatchMenu;
    int itemCount = 0;
};
