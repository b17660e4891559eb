/*
 * Shows the selected string on a plate and leaves the choosing to a native popup menu. The items
 * are mirrored in that menu, which is addressed by the slot number the last successful build
 * returned. A press shows the menu, and itemSelected stores the choice, tells the handler and
 * redraws. Every invalidate() of the whole control also rebuilds the native menu.
 */
#include "widgets/QYXStringMenu.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "CAUGui/CAUGuiMan.h"
#include "platform/cocoa/CocoaBridge.h"
#include "widgets/QYXDrawing.h"

namespace {

// The graphic is entered in the manager's image list; the menu keeps only the pointer and does not
// delete it.
CAUGuiGraphic* plateImage(CAUGuiMan* manager, const char* name)
{
    auto* graphic = new CAUGuiGraphic(name);
    manager->addImage(graphic);
    return graphic;
}

void drawInto(CGContextRef ctx, CAUGuiGraphic* graphic, const eRect& r, unsigned int height)
{
    // The size test matters for the centre piece: a plate 24 pixels wide or less has no room
    // between its caps.
    if (graphic && graphic->getImage() && r.width > 0 && r.height > 0)
        CGContextDrawImage(ctx, r.toCG(height), graphic->getImage());
}

}  // namespace

QYXStringMenu::QYXStringMenu(CAUGuiMan* manager, eRect* rect, std::vector<std::string> items,
                             int selected, QYXStringMenuHandler* handler)
    : QYXMenuBase(manager, rect),
      items_(std::move(items)),
      selected_(short(selected)),
      handler_(handler),
      leftCap_(plateImage(manager, "menu_left.png")),
      rightCap_(plateImage(manager, "menu_right.png")),
      centre_(plateImage(manager, "menu_center.png"))
{
    buildMenu();
}

QYXStringMenu::~QYXStringMenu()
{
    handler_ = nullptr;
}

void QYXStringMenu::buildMenu()
{
    // The previous slot goes in with the items, -1 on the first build; a negative result leaves
    // the stored slot number as it was.
    const int slot = buildPopupMenu(getCAUGuiMan()->getCocoaUI(), menuSlot_, items_);
    if (slot >= 0)
        menuSlot_ = slot;
}

void QYXStringMenu::setItems(std::vector<std::string> items, int selected)
{
    items_ = std::move(items);
    // The index is not range-checked here; one outside the items, such as -1, leaves the plate
    // without text.
    selected_ = short(selected);
    buildMenu();
    invalidate();
}

int QYXStringMenu::mouseDown(Point* point, bool, bool)
{
    std::printf("showing menuIndex %d\n", menuSlot_);
    showPopupMenu(this, getCAUGuiMan()->getCocoaUI(), menuSlot_, *point);
    return kCAUGuiHandled;
}

int QYXStringMenu::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int QYXStringMenu::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

void QYXStringMenu::invalidate()
{
    buildMenu();
    CAUGuiCtrl::invalidate();
}

void QYXStringMenu::itemSelected(int index)
{
    // The choice is stored before the handler runs, so getSelected() is already current there. The
    // handler may replace the items, since index is not used again, but the menu must still exist
    // when it returns because invalidate() follows.
    if (index >= 0 && index < int(items_.size())) {
        selected_ = short(index);
        if (handler_)
            handler_->menuSelected(this);
    }
    invalidate();
}

void QYXStringMenu::SetTextColor(CGContextRef ctx)
{
    CGContextSetRGBFillColor(ctx, 0.4, 1.0, 0.4, 1.0);
    CGContextSetRGBStrokeColor(ctx, 0.4, 1.0, 0.4, 1.0);
}

void QYXStringMenu::draw(CGContextRef ctx, unsigned int height)
{
    DrawPlate(ctx, height);
    DrawContents(ctx, height);
}

void QYXStringMenu::DrawContents(CGContextRef ctx, unsigned int height)
{
    const eRect b = *getBounds();
    CGContextSaveGState(ctx);
    CGContextClipToRect(ctx, getForeBounds()->toCG(height));
    drawInto(ctx, leftCap_, eRect(b.x, b.y, 6, b.height), height);
    drawInto(ctx, rightCap_, eRect(b.x + b.width - 18, b.y, 18, b.height), height);
    drawInto(ctx, centre_, eRect(b.x + 6, b.y, b.width - 24, b.height), height);

    // The text lies between the caps: a plate of 100 by 20 gives a text area of 76 by 15 and a
    // font size of 13.
    const eRect textRect(b.x + 6, b.y + 3, std::max(b.width - 24, 0), std::max(b.height - 5, 0));
    const CGRect textCG = textRect.toCG(height);
    CGContextClipToRect(ctx, textCG);
    const int fontSize = b.height - 7;
    if (selected_ >= 0 && selected_ < int(items_.size()) && fontSize > 0) {
        CGContextSelectFont(ctx, "Geneva", fontSize, kCGEncodingMacRoman);
        SetTextColor(ctx);
        CGContextSetShouldAntialias(ctx, false);
        CGContextSetShouldSmoothFonts(ctx, false);
        // A name too long for the plate is cut with an ellipsis, as on the
        // panel's plates, not mid-letter at the arrow.
        const std::string item = fitTextToWidth(items_[size_t(selected_)], textCG.size.width,
                                                [ctx](std::string_view t) { return measureText(ctx, t); });
        const double textWidth = measureText(ctx, item);
        const double half = (textCG.size.width - textWidth) / 2;
        // Text wider than the area starts at its left edge instead of at a negative offset.
        const double x = textCG.origin.x + (half > 0 ? half : 0);
        // An earlier drawing may have left another text matrix, which saving and restoring the
        // state does not reset.
        CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
        CGContextShowTextAtPoint(ctx, x, textCG.origin.y + 2, item.data(), item.size());
    }
    CGContextRestoreGState(ctx);
}
