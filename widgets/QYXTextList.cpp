/*
 * Draws a scrolling list of text rows and keeps track of the selected ones. firstRow and
 * visibleRows turn the scroll position into row numbers; draw and mouseDown both start from
 * firstRow, so a press picks the row painted under it. Modifier keys decide whether a press
 * replaces, toggles or extends the selection, with anchor_ as the fixed end of a range, and the
 * owner is then told the result.
 */
#include "widgets/QYXTextList.h"

#include <algorithm>
#include <cmath>

#include "CAUGui/CAUGuiMath.h"
#include "widgets/QYXDrawing.h"

QYXTextList::QYXTextList(CAUGuiMan* manager, eRect* rect) : CAUGuiCtrl(manager, rect) {}

QYXTextList::QYXTextList(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic*)
    : QYXTextList(manager, rect)
{
}

eRect QYXTextList::innerArea() const
{
    eRect inner = *const_cast<QYXTextList*>(this)->getBounds();
    inner.grow(-kInset, -kInset, -kInset, -kInset);
    // A rectangle too small for the inset is held at zero, so that visibleRows does not go
    // negative.
    inner.width = std::max(inner.width, 0);
    inner.height = std::max(inner.height, 0);
    return inner;
}

int QYXTextList::visibleRows() const
{
    // Rounds to the nearest row: 95 pixels of 20-pixel rows is 4.75 and counts as 5, the last one
    // partly cut off.
    return int(std::lround(double(innerArea().height) / rowHeight_));
}

int QYXTextList::firstRow() const
{
    // With 30 items, 10 visible rows and position 0.5 the top row is 10. When the items fit, the
    // difference is zero or negative and the result is 0.
    const int first = caugui_trunc(double(int(items_.size()) - visibleRows()) * scrollPosition_);
    return std::max(first, 0);
}

void QYXTextList::setListItems(std::vector<std::string> items)
{
    items_ = std::move(items);
    const int count = int(items_.size());
    // The selection holds row numbers, so rows still in range stay selected even if their text has
    // changed. No redraw is requested here; that is left to the caller.
    std::erase_if(selection_, [count](int row) { return row < 0 || row >= count; });
    if (anchor_ >= count)
        anchor_ = -1;
}

float QYXTextList::getScrollKnobSize()
{
    if (items_.empty())
        return 1.0f;
    // Uses the unrounded row count, unlike visibleRows: 4.75 rows over 10 items give 0.475.
    const float visible = float(innerArea().height) / float(rowHeight_);
    return std::min(1.0f, visible / float(items_.size()));
}

void QYXTextList::setSelectedItem(int row)
{
    selection_.clear();
    anchor_ = -1;
    // -1 only clears the selection; other values are stored without a range check.
    if (row != -1) {
        selection_.push_back(row);
        anchor_ = row;
    }
    invalidate();
}

void QYXTextList::scrollToRow(int row)
{
    const int count = int(items_.size());
    const int visible = visibleRows();
    if (row < 0 || row >= count || count <= visible)
        return;
    const int first = firstRow();
    // Makes the smallest move that shows the row: one above becomes the first visible row, one
    // below the last. Row 25 with 10 visible rows gives 16.
    int wanted = first;
    if (row < first)
        wanted = row;
    else if (row >= first + visible)
        wanted = row - visible + 1;
    else
        return;
    // Half a row on, so that firstRow's truncation lands on the wanted row.
    const int span = count - visible;
    // With a span of 20 and row 15 wanted, 15.5 / 20 = 0.775 and firstRow truncates 15.5 to 15.
    // For row 20 the sum exceeds 1 and is clamped, which gives 20 again.
    scrollPosition_ = std::min(1.0f, (float(wanted) + 0.5f) / float(span));
}

std::vector<int> QYXTextList::getSelection()
{
    // Sorts the stored selection, not a copy, so the order of the presses does not survive this
    // call.
    std::sort(selection_.begin(), selection_.end());
    return selection_;
}

int QYXTextList::mouseDown(Point* point, bool, bool)
{
    const UInt32 modifiers = GetCurrentEventKeyModifiers();
    const bool command = modifiers & cmdKey;
    const bool shift = modifiers & shiftKey;
    // Clearing first means that a plain press below the last row leaves nothing selected.
    if (!command && !shift) {
        selection_.clear();
        anchor_ = -1;
    }
    // Rows are drawn from the top of the inner area down, rowHeight_ each.
    const int offset = point->v - innerArea().y;
    // The sign is tested first because integer division rounds toward zero: -3 / 20 is 0 and would
    // pick the first visible row.
    const int hit = offset >= 0 ? offset / rowHeight_ + firstRow() : -1;
    if (hit >= 0 && hit < int(items_.size())) {
        if (anchor_ != -1 && shift) {
            selection_.clear();
            // Walks from the anchor in either direction: anchor 5 and hit 2 select 5, 4, 3, 2.
            // Testing after the push includes the hit row, even when it is the anchor.
            const int step = hit >= anchor_ ? 1 : -1;
            for (int row = anchor_;; row += step) {
                selection_.push_back(row);
                if (row == hit)
                    break;
            }
        } else {
            auto found = std::find(selection_.begin(), selection_.end(), hit);
            if (found != selection_.end())
                selection_.erase(found);
            else
                selection_.push_back(hit);
        }
        // An anchor stays through later Command and Shift presses, so repeated Shift presses
        // extend from the same row.
        if (anchor_ == -1)
            anchor_ = hit;
    }
    invalidate(innerArea());
    if (owner_)
        owner_->listClickUpdate(this, selection_);
    return kCAUGuiHandled;
}

int QYXTextList::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiHandled;
}

int QYXTextList::mouseUp(Point*, bool, bool)
{
    return kCAUGuiHandled;
}

void QYXTextList::draw(CGContextRef ctx, unsigned int height)
{
    CGContextSaveGState(ctx);
    CGContextClipToRect(ctx, getBounds()->toCG(height));
    drawSunkenBevel(ctx, getBounds()->toCG(height));
    if (!items_.empty()) {
        const eRect inner = innerArea();
        CGContextClipToRect(ctx, inner.toCG(height));
        CGContextSelectFont(ctx, "Helvetica", 0.75 * rowHeight_, kCGEncodingMacRoman);
        CGContextSetShouldAntialias(ctx, true);
        CGContextSetShouldSmoothFonts(ctx, true);
        const int count = int(items_.size());
        const int first = firstRow();
        // This bound can lie past the visible rows: 30 items, 10 visible and position 0.5 give
        // rows 10 to 25, and the clip hides those below the area.
        const int last = caugui_trunc(double(count) * scrollPosition_ + visibleRows());
        for (int i = first; i <= last && i < count; ++i) {
            const eRect row(inner.x, inner.y + rowHeight_ * (i - first), inner.width, rowHeight_);
            const CGRect cg = row.toCG(height);
            for (int selected : selection_) {
                if (selected == i) {
                    CGContextSetGrayFillColor(ctx, 0.6, 0.6);
                    CGContextFillRect(ctx, cg);
                }
            }
            CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
            CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
            const std::string shown = fitTextToWidth(items_[i], cg.size.width, [ctx](std::string_view text) {
                return measureText(ctx, text);
            });
            CGContextShowTextAtPoint(ctx, cg.origin.x, cg.origin.y + 5, shown.data(), shown.size());
        }
    }
    CGContextRestoreGState(ctx);
}
