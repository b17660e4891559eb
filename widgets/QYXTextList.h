#pragma once

// A vertical list of strings in 20-point rows with a multiple selection: a
// plain press selects the row alone, Command adds or removes a row, Shift
// extends from the anchor (the first row pressed while none was anchored).
// Every press is reported to the owner. Text is Mac Roman; a row too long for
// the list is shown cut with an ellipsis (fitTextToWidth).

#include <string>
#include <vector>

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXListHandler.h"
#include "widgets/QYXScrollable.h"

class QYXTextList : public CAUGuiCtrl, public QYXScrollable {
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kInset = 3;

    QYXTextList(CAUGuiMan* manager, eRect* rect);
    // The form with an image: the list draws no image, it is accepted for callers.
    QYXTextList(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background);

    void setOwnerControl(QYXListHandler* owner) { owner_ = owner; }
    // Replaces the rows; selected rows and an anchor past the new end are
    // dropped. Does not redraw.
    virtual void setListItems(std::vector<std::string> items);
    void setListScrollPosition(float position) override { scrollPosition_ = position; }
    float getListScrollPosition() override { return scrollPosition_; }
    // The visible fraction of the rows, at most 1.0 (1.0 when empty).
    float getScrollKnobSize() override;
    // Replaces the selection (anchor unchanged); no redraw.
    void setSelection(std::vector<int> rows) { selection_ = std::move(rows); }
    // Selects row alone and anchors there (-1: nothing); redraws.
    void setSelectedItem(int row);
    // Scrolls as little as brings row into view; nothing when it is in view
    // or not a row. No redraw.
    void scrollToRow(int row);
    // The selection in ascending order (the stored order becomes ascending too).
    std::vector<int> getSelection();
    const std::vector<int>& storedSelection() const { return selection_; }
    const std::vector<std::string>& items() const { return items_; }
    int getAnchor() const { return anchor_; }
    int visibleRows() const;
    int firstRow() const;
    eRect innerArea() const;

    void draw(CGContextRef ctx, unsigned int height) override;
    // Selection by the current modifier keys (Command 0x100, Shift 0x200).
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;

private:
    std::vector<std::string> items_;
    float scrollPosition_ = 0;
    int rowHeight_ = kRowHeight;
    int anchor_ = -1;
    std::vector<int> selection_;
    QYXListHandler* owner_ = nullptr;
};
