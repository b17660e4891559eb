/*
 * Displays the notes of the loaded patch as wrapped, scrollable text. takeShownNotes() keeps a
 * private copy of the text and its line count, and is called from idle(), invalidate() and the
 * knob size query, so a change in the patch is picked up by whichever runs first. The scroll
 * position picks the first line that draw() shows, and mouse events are passed on to the scroll
 * bar. Counting and drawing share breakNotesLines(), which keeps the two in agreement.
 */
#include "panel/QYXNotesArea.h"

#include <algorithm>
#include <cmath>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "patch_library/patch.h"
#include "patch_library/patch_library.h"

namespace {

constexpr std::size_t kLineWidth = 34;
constexpr std::size_t kShortestWrappedLine = 20;

bool isLineEnd(char c)
{
    return c == 13 || c == 10 || c == 3;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Returns start and length pairs into t, leaving out the blank or newline at each break. "ab",
// newline, "cd" gives {0, 2} and {3, 2}. A longer paragraph with its last usable blank at offset
// 28 gives a line of 28 characters, and the next starts at offset 29.
std::vector<NotesLine> breakNotesLines(std::string_view t)
{
    std::vector<NotesLine> lines;
    const std::size_t n = t.size();
    std::size_t p = 0;
    while (p < n) {
        std::size_t w = kLineWidth;
        bool forced = false;
        for (std::size_t i = 0; i < kLineWidth && p + i < n; ++i) {
            if (isLineEnd(t[p + i])) {
                w = i;
                forced = true;
                break;
            }
        }
        if (!forced && p + w > n) {
            lines.push_back({p, n - p});
            break;
        }
        // Look back for a blank to break at; below 20 characters cut hard.
        std::size_t ww = w;
        for (;;) {
            // Offset 34 itself is tried first, so a full 34-character line followed by a blank
            // stays whole. The bounds test matters when exactly 34 characters remain, as that
            // offset is then one past the end.
            if (p + ww < n && isBlank(t[p + ww])) {
                lines.push_back({p, ww});
                p += ww + 1;
                break;
            }
            // ww is unsigned, so zero is tested before the decrement, which would otherwise wrap
            // round to a huge value.
            if (ww == 0 || --ww < kShortestWrappedLine) {
                lines.push_back({p, std::min(kLineWidth, n - p)});
                p += kLineWidth;
                break;
            }
        }
    }
    return lines;
}

QYXNotesArea::QYXNotesArea(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                           QYXUKTMk7PatchLibrary* library, CAUGuiCtrl* scrollBar)
    : CAUGuiCtrl(manager, rect), background_(background), library_(library), scrollBar_(scrollBar)
{
}

QYXNotesArea::~QYXNotesArea() = default;

// The pointer still belongs to the library or the link, so takeShownNotes() holds the lock for as
// long as it reads from it.
QYXUKTMk7Patch* QYXNotesArea::currentPatch() const
{
    // The notes of the sound that plays: after Reset or a saved session the
    // library's selection is not what was loaded.
    CAUGuiMan* man = const_cast<QYXNotesArea*>(this)->getCAUGuiMan();
    CAUGuiPluginLink* link = man ? man->getPluginLink() : nullptr;
    if (!link || !library_)
        return nullptr;
    {
        CAUGuiLibraryLock lock(link);
        if (library_->loadedPatchKind == LOADED_RESET_PATCH)
            return library_->resetPatch.get();
        if (library_->loadedPatchKind == LOADED_SESSION_PATCH)
            return library_->sessionPatch.get();
        if (library_->loadedPatchKind == LOADED_FACTORY_PRESET)
            return nullptr;  // a preset has no notes

    }
    return link->getCurrentPatch(library_);
}

bool QYXNotesArea::idle()
{
    // A saved session loads into the same patch object: compare what is shown.
    if (takeShownNotes())
        invalidate();
    return CAUGuiCtrl::idle();
}

bool QYXNotesArea::takeShownNotes()
{
    CAUGuiMan* man = getCAUGuiMan();
    // currentPatch() takes the same lock again inside this one, so the lock has to allow nesting
    // on one thread.
    CAUGuiLibraryLock lock(man ? man->getPluginLink() : nullptr);
    QYXUKTMk7Patch* patch = currentPatch();
    const bool show = patch && patch->showNotes;
    // While the notes stay hidden, a change in their text does not count as a change.
    if (show == shownNotesVisible_ && (!show || patch->patchNotes == shownNotes_))
        return false;
    shownNotesVisible_ = show;
    shownNotes_ = show ? patch->patchNotes : std::string();
    countLines();
    return true;
}

void QYXNotesArea::countLines()
{
    lineCount_ = int(breakNotesLines(shownNotes_).size());
}

void QYXNotesArea::invalidate()
{
    takeShownNotes();
    invalidate(*getBounds());
    if (scrollBar_)
        scrollBar_->invalidate();
}

// The text passed in is ignored; what is shown comes from the patch alone.
void QYXNotesArea::setText(char*)
{
    invalidate();
}

// The knob's share of the bar is the visible part of the text: twice as many lines as fit gives
// 0.5. When everything fits or the notes are hidden, the position returns to the top.
float QYXNotesArea::getScrollKnobSize()
{
    takeShownNotes();
    if (!shownNotesVisible_) {
        scrollPosition_ = 0;
        return 1.0f;
    }
    // No lines: everything (nothing) is visible.
    const float size = lineCount_ > 0 ? std::min(1.0f, float(kVisibleLines) / float(lineCount_)) : 1.0f;
    if (size >= 1.0f)
        scrollPosition_ = 0;
    return size;
}

int QYXNotesArea::firstVisibleLine() const
{
    // A NaN would pass through clamp and make the conversion to int undefined, so a position that
    // is not finite counts as 0.
    const float position = std::isfinite(scrollPosition_) ? std::clamp(scrollPosition_, 0.0f, 1.0f) : 0.0f;
    return std::max(0, int(float(lineCount_ - kVisibleLines) * position));
}

void QYXNotesArea::draw(CGContextRef ctx, unsigned int height)
{
    // Called before anything is drawn because it also refreshes the copied notes and line count
    // used below.
    if (getScrollKnobSize() >= 1.0f)
        scrollPosition_ = 0;
    if (!shownNotesVisible_)
        return;
    const eRect& b = *getBounds();
    if (background_ && background_->getImage()) {
        CGContextSaveGState(ctx);
        CGContextSetShouldAntialias(ctx, false);
        CGContextDrawImage(ctx, b.toCG(height), background_->getImage());
        CGContextRestoreGState(ctx);
    }
    CGContextSaveGState(ctx);
    CGContextClipToRect(ctx, eRect(b.x + 10, b.y + 10, b.width - 20, b.height - 20).toCG(height));
    CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
    CGContextSelectFont(ctx, "Geneva", fontSize_, kCGEncodingMacRoman);
    CGContextSetShouldAntialias(ctx, true);
    CGContextSetShouldSmoothFonts(ctx, true);
    CGContextSetTextDrawingMode(ctx, kCGTextFill);
    // The text matrix is not part of the saved graphics state, so it is set on each draw.
    CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
    const std::string& text = shownNotes_;
    const std::vector<NotesLine> lines = breakNotesLines(text);
    const int first = firstVisibleLine();
    for (int k = first; k < int(lines.size()) && k - first < kVisibleLines; ++k) {
        // Panel coordinates run downwards and Quartz's upwards. With height 500 and b.y 100, the
        // first baseline is at 375 and the second at 361.
        const double baseline = double(height) - double(b.y + 25 + 14 * (k - first));
        CGContextShowTextAtPoint(ctx, b.x + 15, baseline, text.data() + lines[k].start, lines[k].length);
    }
    CGContextRestoreGState(ctx);
}

// Presses, drags and releases over the text go to the scroll bar with the point unchanged; without
// a bar they are reported as not handled.
int QYXNotesArea::mouseDown(Point* point, bool cmd, bool shift)
{
    return scrollBar_ ? scrollBar_->mouseDown(point, cmd, shift) : kCAUGuiNotHandled;
}

int QYXNotesArea::mouseTrack(Point* point, bool cmd, bool shift)
{
    return scrollBar_ ? scrollBar_->mouseTrack(point, cmd, shift) : kCAUGuiNotHandled;
}

int QYXNotesArea::mouseUp(Point* point, bool cmd, bool shift)
{
    return scrollBar_ ? scrollBar_->mouseUp(point, cmd, shift) : kCAUGuiNotHandled;
}
