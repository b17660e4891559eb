#include "panel/Sorvelin_Keyboard.h"

#include <algorithm>
#include <cmath>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiMath.h"
#include "CAUGui/CAUGuiPluginLink.h"

namespace {

constexpr int kHighestMidiNote = 127;

// Key shape of one note: the part in the black-key zone and, for white keys,
// the part below it. Offsets are from the left edge of the note's cell.
struct KeyShape {
    int upperLeft;
    int upperWidth;
    int lowerLeft;
    int lowerWidth;  // 0: a black key, upper part only
};

KeyShape keyShape(int pitchClass)
{
    switch (pitchClass) {
    case 0: return {0, 15, 0, 20};
    case 2: return {0, 15, -4, 22};
    case 4: return {2, 13, -6, 21};
    case 5: return {0, 15, 0, 22};
    case 7: return {0, 15, -3, 22};
    case 9: return {0, 15, -6, 22};
    case 11: return {0, 13, -8, 21};
    default: return {0, 15, 0, 0};
    }
}

}  // namespace

Sorvelin_Keyboard::Sorvelin_Keyboard(CAUGuiMan* manager, eRect* rect, const NoteEntry* noteTable)
    : CAUGuiCtrl(manager, rect), keySpan(rect ? rect->width : 0), noteTable(noteTable)
{
    coverTopKey();
}

int Sorvelin_Keyboard::topKeyWidth() const
{
    const KeyShape shape = keyShape(int(maxNote % 12));
    return std::max({shape.upperLeft + shape.upperWidth, shape.lowerLeft + shape.lowerWidth, 20});
}

void Sorvelin_Keyboard::coverTopKey()
{
    // The cells span from the lowest note's left edge to the highest note's,
    // so the highest key lies past them: the bounds take it in, and the latch
    // strip runs under it too.
    eRect r = *getBounds();
    r.width = keySpan + topKeyWidth();
    setBounds(&r);
    setForeBounds(&r);
}

Sorvelin_Keyboard::~Sorvelin_Keyboard()
{
    // The editor closed under a held key: its release will never come, so
    // the key would sound until played again. A latched key stays, as its
    // release would leave it.
    if (mouseIsDown && !latchIsOn && trackedNote != -1)
        sendKey(trackedNote + 128);
}

bool Sorvelin_Keyboard::SetMaxMinNote(long highest, long lowest)
{
    // The cell width divides by the span, and no MIDI note lies past 127.
    if (lowest < 0 || highest > kHighestMidiNote || highest <= lowest)
        return false;
    maxNote = highest;
    minNote = lowest;
    coverTopKey();
    return true;
}

double Sorvelin_Keyboard::cellWidth()
{
    return double(keySpan) / double(maxNote - minNote);
}

void Sorvelin_Keyboard::sendKey(long key)
{
    if (key < 0 || key > 2 * kHighestMidiNote + 1)
        return;
    if (CAUGuiPluginLink* link = getCAUGuiMan()->getPluginLink())
        link->setKeyboard(key);
}

short Sorvelin_Keyboard::noteAt(const Point& p)
{
    const eRect& b = *getBounds();
    keyWidth = cellWidth();
    const double dx = double(p.h) - b.x;
    long note = minNote + caugui_trunc(dx / keyWidth);
    if (p.v - b.y > kBlackKeyZone) {
        // Below the black keys a black-key cell belongs to its white neighbours.
        const int off = caugui_trunc(std::fmod(dx, keyWidth));
        int split = -1;
        switch (note % 12) {
        case 1: split = 9; break;
        case 3: split = 5; break;
        case 6: split = 10; break;
        case 8: split = 6; break;
        case 10: split = 3; break;
        default: break;
        }
        if (split >= 0)
            note += off < split ? -1 : 1;
    }
    return short(std::clamp(note, minNote, maxNote));
}

void Sorvelin_Keyboard::trackPoint(Point* p, int mode)
{
    if (!p)
        return;
    if (mode == 1) {
        trackedNote = -1;
        onLatchStrip = false;
    }
    const eRect& b = *getBounds();
    keyWidth = cellWidth();
    mouseIsDown = mode != 0;
    if (mode == 1 && p->v >= b.y + b.height - kLatchStrip && p->v < b.y + b.height) {
        mouseIsDown = false;
        onLatchStrip = true;
        SetLatchIsOn(!latchIsOn);
        return;
    }
    // A press on the latch strip only switches the latch: the pointer moving
    // before its release (a click is seldom still) plays no key, which the
    // latch just switched on would keep sounding.
    if (onLatchStrip) {
        mouseIsDown = false;
        return;
    }
    // A release lets go of the key the gesture holds, wherever the pointer
    // went since the last drag: the key under it was never struck here (it
    // may be held by MIDI or latched). A latched key stays, and a gesture
    // that struck nothing (it began on the latch strip) releases nothing.
    if (mode == 0) {
        if (!latchIsOn && trackedNote != -1) {
            sendKey(trackedNote + 128);
            SetNoteIsShownOn(short(trackedNote), 0);
            invalidateKeys();
        }
        return;
    }

    const short note = noteAt(*p);
    if (note != trackedNote) {
        if (trackedNote != -1) {
            sendKey(trackedNote + 128);
            SetNoteIsShownOn(short(trackedNote), 0);
        }
        // The table as it is now, not as the last idle step showed it: a key
        // clicked twice within a step, or released elsewhere just before,
        // would otherwise toggle the wrong way.
        const bool held = noteTable ? noteTable[note] != 0 : GetNoteIsShownOn(note) != 0;
        if (latchIsOn && held) {
            SetNoteIsShownOn(note, 0);
            sendKey(note + 128);
        } else {
            SetNoteIsShownOn(note, 1);
            sendKey(note);
        }
        invalidateKeys();
        trackedNote = note;
    }
}

int Sorvelin_Keyboard::mouseDown(Point* p, bool, bool)
{
    trackPoint(p, 1);
    return kCAUGuiHandled;
}

int Sorvelin_Keyboard::mouseTrack(Point* p, bool, bool)
{
    trackPoint(p, 2);
    return kCAUGuiHandled;
}

int Sorvelin_Keyboard::mouseUp(Point* p, bool, bool)
{
    trackPoint(p, 0);
    return kCAUGuiHandled;
}

void Sorvelin_Keyboard::SetLatchIsOn(unsigned char on)
{
    latchIsOn = on != 0;
    if (!latchIsOn)
        SetAllNotesOff();
    invalidateKeys();
}

void Sorvelin_Keyboard::SetAllNotesOff()
{
    for (int note = 0; note <= kHighestMidiNote; ++note) {
        sendKey(note + 128);
        SetNoteIsShownOn(short(note), 0);
        invalidateKeys();
    }
}

void Sorvelin_Keyboard::invalidateKeys()
{
    invalidate(*getBounds());
}

void Sorvelin_Keyboard::SetNoteIsShownOn(short, unsigned char) {}

unsigned char Sorvelin_Keyboard::GetNoteIsShownOn(short note)
{
    return note >= 0 && note < kShownNotes ? noteIsShownOn[note] : 0;
}

void Sorvelin_Keyboard::SetLatchIsShownOn(unsigned char on)
{
    latchIsShownOn = on != 0;
}

unsigned char Sorvelin_Keyboard::GetLatchIsShownOn()
{
    return latchIsShownOn;
}

void Sorvelin_Keyboard::setCtrlValue(float v)
{
    if (!std::isfinite(v))
        return;
    const int key = caugui_trunc(v);
    SetNoteIsShownOn(short(key > kHighestMidiNote ? key - 128 : key), key <= kHighestMidiNote);
    invalidateKeys();
}

bool Sorvelin_Keyboard::idle()
{
    // The instrument writes the table on the audio thread; a value read in
    // the middle of a change shows at the next step.
    if (noteTable) {
        for (int note = 0; note < kShownNotes; ++note) {
            const auto held = static_cast<unsigned char>(noteTable[note]);
            if (noteIsShownOn[note] != held) {
                noteIsShownOn[note] = held;
                invalidateKeys();
            }
        }
    }
    return CAUGuiCtrl::idle();
}

void Sorvelin_Keyboard::InvertNote(CGContextRef context, unsigned int height, short note)
{
    if (note < minNote || note > maxNote)
        return;
    const eRect& b = *getBounds();
    keyWidth = cellWidth();
    const int xs = short(caugui_trunc(b.x + (note - minNote) * keyWidth));
    KeyShape shape = keyShape(note % 12);
    if (note == maxNote && (note % 12 == 0 || note % 12 == 5))
        shape.upperWidth = topKeyWidth();
    CGContextAddRect(context,
                     eRect(xs + shape.upperLeft, b.y, shape.upperWidth, kBlackKeyZone).toCG(height));
    if (shape.lowerWidth > 0)
        CGContextAddRect(context, eRect(xs + shape.lowerLeft, b.y + kBlackKeyZone, shape.lowerWidth,
                                        b.height - kBlackKeyZone - kLatchStrip)
                                      .toCG(height));
}

void Sorvelin_Keyboard::InvertLatch(CGContextRef context, unsigned int height)
{
    const eRect& b = *getBounds();
    CGContextAddRect(context, eRect(b.x, b.y + b.height - 9, b.width, b.height).toCG(height));
}

void Sorvelin_Keyboard::draw(CGContextRef context, unsigned int height)
{
    CGContextSaveGState(context);
    CGContextBeginPath(context);
    for (short note = 0; note < kShownNotes; ++note)
        if (GetNoteIsShownOn(note))
            InvertNote(context, height, note);
    if (GetLatchIsShownOn())
        InvertLatch(context, height);
    CGContextSetRGBFillColor(context, 0.8, 0.2, 0.2, 0.8);
    CGContextFillPath(context);
    if (latchIsOn) {
        const eRect& b = *getBounds();
        CGContextBeginPath(context);
        CGContextAddRect(context, eRect(b.x, b.y + b.height - kLatchStrip, b.width, kLatchStrip).toCG(height));
        CGContextSetRGBFillColor(context, 0.6, 0.6, 0.6, 0.6);
        CGContextFillPath(context);
    }
    CGContextRestoreGState(context);
}
