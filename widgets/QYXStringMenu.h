#pragma once

// A popup-menu button over a list of strings: the selected string centred on
// a three-piece plate; a press pops up a native menu of all strings and a
// choice is reported to the owner. Strings beginning with "---" are
// separators in the native menu (they still count as indices). Text is Mac
// Roman.

#include <string>
#include <vector>

#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXMenuBase.h"
#include "widgets/QYXStringMenuHandler.h"

class QYXStringMenu : public QYXMenuBase {
public:
    // Loads the plate images ("menu_left.png", "menu_right.png",
    // "menu_center.png") into the manager's image list and builds the native menu.
    QYXStringMenu(CAUGuiMan* manager, eRect* rect, std::vector<std::string> items, int selected,
                  QYXStringMenuHandler* handler);
    ~QYXStringMenu() override;

    void buildMenu();
    // Replaces items and selection, rebuilds the native menu and redraws. Safe
    // to call from the handler while the menu reports a choice.
    void setItems(std::vector<std::string> items, int selected);
    int getSelected() const { return selected_; }
    const std::vector<std::string>& getItems() const { return items_; }
    int getMenuSlot() const { return menuSlot_; }

    void draw(CGContextRef ctx, unsigned int height) override;
    // Pops up the native menu; returns when it closes.
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;
    using CAUGuiCtrl::invalidate;
    // Rebuilds the native menu, then redraws the bounds.
    void invalidate() override;
    // A valid index becomes the selection and is reported; any index redraws.
    void itemSelected(int index) override;

    void DrawContents(CGContextRef ctx, unsigned int height);
    // The plate behind the contents; this build draws none of its own.
    virtual void DrawPlate(CGContextRef, unsigned int) {}
    void SetTextColor(CGContextRef ctx);

private:
    std::vector<std::string> items_;
    short selected_;
    QYXStringMenuHandler* handler_;
    CAUGuiGraphic* leftCap_;
    CAUGuiGraphic* rightCap_;
    CAUGuiGraphic* centre_;
    int menuSlot_ = -1;
};
