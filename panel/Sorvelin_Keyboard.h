#pragma once

// The panel's on-screen keyboard: a control over the keyboard picture of the
// panel background. Presses and drags play notes through the plug-in; a
// strip along the bottom edge latches played notes on. Every note the
// instrument's note table reports as held (mouse, MIDI or latch) is shown by
// translucent red key shapes over the picture; the keyboard draws no keys of
// its own.
//
// Geometry (panel coordinates, y from the top): the top 66 pixels are the
// black-key zone, the rest the white-key zone, and the bottom 10 pixels the
// latch strip (presses only). Every semitone has a cell of equal width: the
// width given at construction over the span of notes; the bounds reach one
// key further, over the highest key.

#include "CAUGui/CAUGuiCtrl.h"
#include "instrument/note_tables.h"

class Sorvelin_Keyboard : public CAUGuiCtrl {
public:
    static constexpr int kBlackKeyZone = 66;
    static constexpr int kLatchStrip = 10;
    static constexpr int kShownNotes = 127;  // notes 0..126; 127 is never shown

    // noteTable: the instrument's 128 note-on flags (read only, not owned;
    // may be null). The range starts as 21..107 until SetMaxMinNote.
    Sorvelin_Keyboard(CAUGuiMan* manager, eRect* rect, const NoteEntry* noteTable);
    ~Sorvelin_Keyboard() override;

    void draw(CGContextRef context, unsigned int height) override;
    // Modifiers are ignored; all three answer handled.
    int mouseDown(Point* p, bool command, bool shift) override;
    int mouseTrack(Point* p, bool command, bool shift) override;
    int mouseUp(Point* p, bool command, bool shift) override;
    // Follows the note table, then answers as the base does.
    bool idle() override;
    // Above 127: note v - 128 released, else note v struck (shown only
    // through the note table).
    using CAUGuiCtrl::setCtrlValue;
    void setCtrlValue(float v) override;

    // The playable range, both ends within 0..127 and highest above lowest;
    // any other range is refused and the old one kept. False when refused.
    virtual bool SetMaxMinNote(long highest, long lowest);
    // Add the note's key shape (upper and lower part) to the current path.
    virtual void InvertNote(CGContextRef context, unsigned int height, short note);
    virtual void InvertLatch(CGContextRef context, unsigned int height);
    // Stores nothing: what is shown comes only from the note table.
    virtual void SetNoteIsShownOn(short note, unsigned char on);
    virtual unsigned char GetNoteIsShownOn(short note);
    virtual void SetLatchIsShownOn(unsigned char on);
    virtual unsigned char GetLatchIsShownOn();

    // mode 1 press, 2 drag, 0 release.
    void trackPoint(Point* p, int mode);
    void SetLatchIsOn(unsigned char on);
    void SetAllNotesOff();

    bool getLatchIsOn() const { return latchIsOn; }
    long getTrackedNote() const { return trackedNote; }
    long getMaxNote() const { return maxNote; }
    long getMinNote() const { return minNote; }
    // The note a point plays in the given zone (press/drag), before any latch logic.
    short noteAt(const Point& p);

private:
    // The highest key's width past the left edge of its cell.
    int topKeyWidth() const;
    void coverTopKey();

    void sendKey(long key);
    void invalidateKeys();
    double cellWidth();

    long maxNote = 107;
    long minNote = 21;
    double keyWidth = 0;
    int keySpan = 0;
    long trackedNote = -1;
    bool mouseIsDown = false;  // a press struck trackedNote and its release has not come
    bool onLatchStrip = false;  // the gesture began on the latch strip
    unsigned char noteIsShownOn[kShownNotes] = {};
    const NoteEntry* noteTable = nullptr;
    bool latchIsShownOn = false;
    bool latchIsOn = false;
};
