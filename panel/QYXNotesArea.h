#pragma once

// The framed box that shows the current patch's notes, word-wrapped to lines
// of at most 34 characters, six lines at a time, with its scroll bar beside it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXScrollable.h"

class QYXUKTMk7PatchLibrary;
class QYXUKTMk7Patch;

// One wrapped line: text[start .. start + length).
struct NotesLine {
    std::size_t start;
    std::size_t length;
};

// The line rule of the notes area: at most 34 characters, a forced break at
// CR, LF or code 3, else the last blank at or after offset 20, else a hard
// cut at 34. Never reads past the text.
std::vector<NotesLine> breakNotesLines(std::string_view text);

class QYXNotesArea : public CAUGuiCtrl, public QYXScrollable {
public:
    static constexpr int kVisibleLines = 6;

    QYXNotesArea(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, QYXUKTMk7PatchLibrary* library,
                 CAUGuiCtrl* scrollBar);
    ~QYXNotesArea() override;

    void draw(CGContextRef ctx, unsigned int height) override;
    // Redraws when the notes of the loaded sound change (a patch or saved
    // session loaded, Reset).
    bool idle() override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;
    using CAUGuiCtrl::invalidate;
    // Recounts the lines of the current notes, then redraws the area and its bar.
    void invalidate() override;
    void setText(char* text);

    void setListScrollPosition(float position) override { scrollPosition_ = position; }
    float getListScrollPosition() override { return scrollPosition_; }
    float getScrollKnobSize() override;

    int getLineCount() const { return lineCount_; }
    // The notes shown (those of the sound that was loaded).
    const std::string& shownNotes() const { return shownNotes_; }
    // The index of the first line drawn at the current scroll position.
    int firstVisibleLine() const;

private:
    QYXUKTMk7Patch* currentPatch() const;
    // Copies the shown patch's notes and their visibility under the library
    // lock (a restored state rewrites them on the host's thread); true when
    // they changed. Everything else reads the copy.
    bool takeShownNotes();
    void countLines();

    std::string shownNotes_;
    bool shownNotesVisible_ = false;
    float scrollPosition_ = 0;
    int fontSize_ = 9;
    int lineCount_ = 0;
    CAUGuiGraphic* background_;
    QYXUKTMk7PatchLibrary* library_;
    CAUGuiCtrl* scrollBar_;
};
