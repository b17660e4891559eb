/*
 * Lays out two rows, each with a sync box, a typed pulse count and an offset slider, and moves
 * values in and out of them. processDialog fills all six widgets; from then on the widgets hold
 * the state, and getInfo reads the counts and boxes back. OK parses both counts first, and closes
 * and reports only if both pass. Cancel closes without telling the handler. The sliders are built
 * on plug-in parameters, so getInfo leaves them out.
 */
#include "dialogs/QYXMidiBeatInternal.h"

#include "CAUGui/CAUGuiPluginLink.h"

#include "CAUGui/CAAUParameter.h"
#include "CAUGui/CAUGuiHandleImage.h"
#include "CAUGui/CAUGuiMan.h"
#include "platform/cocoa/CocoaBridge.h"
#include "platform/corefoundation/MacRoman.h"

namespace {

constexpr int kClockOffsetParameter = 73;
constexpr int kLfoOffsetParameter = 74;

// The whole field: a count is judged on all that was typed, not a prefix.
std::string fieldText(QYXTextEditor* editor)
{
    return editor->getText();
}

}  // namespace

// Trims blanks and tabs at both ends, then accepts digits alone, so "1 2", "-5" and "24.0" all
// fail. value is written only on success; a refusal leaves the caller's number as it was.
bool parsePulseCount(const std::string& text, int& value)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    // Six characters are enough for 100000 and keep v at 999999 or below, so the sum cannot
    // overflow. Leading zeros count as well: "0000024" is refused for its seven characters, though
    // it means 24.
    if (b == e || e - b > 6)
        return false;
    long v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    if (v < QYXMidiBeatInternal::kMinimumPulses || v > QYXMidiBeatInternal::kMaximumPulses)
        return false;
    value = int(v);
    return true;
}

QYXMidiBeatInternal::QYXMidiBeatInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         CAUGuiCtrl* parent, QYXMidiBeatHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    CAUGuiGraphic* checkbox = loadImage("checkbox.png", 2);
    // One handle and one track image are made here and shared by both sliders below.
    auto* handle = new CAUGuiHandleImage("smallslider1.png", 0, 0, 0);
    manager->addImage(handle);
    auto* track = new CAUGuiHandleImage("small_back1.png", 0, 0, 0);
    manager->addImage(track);

    addLabel("MIDI Beat Clock Setup", 14, 140, 10, 250, 20);
    // The count is MIDI Beats per cycle (the instrument runs 24 / count
    // cycles per quarter-note), so the help says 24 for one cycle.
    addLabel("MIDI Beat clock synchronization locks the internal clock", 12, 30, 50, 350, 20);
    addLabel("and the keyboard LFO to MIDI tracks.  The number is the", 12, 30, 70, 350, 20);
    addLabel("MIDI Beats per cycle; a quarter-note has 24.  So, to cycle", 12, 30, 90, 350, 20);
    addLabel("once per quarter-note enter 24, twice per quarter-note 12.", 12, 30, 110, 350, 20);
    addLabel("This information is stored with the patch.", 12, 30, 140, 350, 20);
    addLabel("Beat offset", 10, 324, 158, 70, 14);
    addLabel("Beat offset", 10, 324, 220, 70, 14);
    addFieldLabel("Synchronize Internal Clock", 12, 71, 179, 155, 20, 232);
    clockPulses_ = addEditor(this, 232, 182, 60, 20);
    clockPulses_->setNumericRange(1, kMinimumPulses, kMaximumPulses);
    addFieldLabel("Synchronize Keyboard LFO", 12, 71, 241, 160, 20, 232);
    lfoPulses_ = addEditor(this, 232, 244, 60, 20);
    lfoPulses_->setNumericRange(1, kMinimumPulses, kMaximumPulses);
    clockSync_ = addButton(checkbox, 44, 182, 20, 22, kToggleButton, nullptr);
    lfoSync_ = addButton(checkbox, 44, 244, 20, 22, kToggleButton, nullptr);
    CAUGuiPluginLink* link = manager->getPluginLink();
    const int ids[2] = {kClockOffsetParameter, kLfoOffsetParameter};
    const int ys[2] = {172, 234};
    for (int i = 0; i < 2; ++i) {
        // With a plug-in link, the link turns the panel's number into the parameter id; without
        // one the bare 73 or 74 is used.
        CAAUParameter param(link, link ? link->panelParameterId(ids[i]) : ids[i]);
        eRect r(310, ys[i], 82, 37);
        auto* slider = new CAUGuiSlider(manager, param, &r, 1, 10000, handle, track);
        slider->shrinkForeBounds(10, 0, 11, 0);
        addCtrl(slider);
        (i == 0 ? clockOffset_ : lfoOffset_) = slider;
    }
    addCancelOk(62, 295, cancelCloseMidiBeatWindow, 306, 295, okCloseMidiBeatWindow);
    shiftChildren(44, 37);
}

int QYXMidiBeatInternal::processDialog(int clockPulses, int clockSync, int lfoPulses, int lfoSync,
                                       float clockOffset, float lfoOffset)
{
    clockPulses_->setText(std::to_string(clockPulses).c_str());
    lfoPulses_->setText(std::to_string(lfoPulses).c_str());
    clockSync_->setCtrlValue(clockSync);
    lfoSync_->setCtrlValue(lfoSync);
    clockOffset_->setCtrlValue(clockOffset);
    lfoOffset_->setCtrlValue(lfoOffset);
    resetButtons();
    invalidate(*getBounds());
    return 1;
}

// A count that does not parse comes back as 0, which lies below kMinimumPulses and so cannot be
// confused with a typed number. After OK both counts have already passed the same parser, so the
// handler does not meet that 0.
void QYXMidiBeatInternal::getInfo(int* clockPulses, int* clockSync, int* lfoPulses, int* lfoSync)
{
    int value = 0;
    *clockPulses = parsePulseCount(fieldText(clockPulses_), value) ? value : 0;
    *lfoPulses = parsePulseCount(fieldText(lfoPulses_), value) ? value : 0;
    // The sync parameters run from 0 to 1; a ticked box holds its maximum.
    *clockSync = clockSync_->getCtrlValue() != 0 ? 1 : 0;
    *lfoSync = lfoSync_->getCtrlValue() != 0 ? 1 : 0;
}

void QYXMidiBeatInternal::setInfo(int clockPulses, int clockSync, int lfoPulses, int lfoSync)
{
    clockPulses_->setText(std::to_string(clockPulses).c_str());
    lfoPulses_->setText(std::to_string(lfoPulses).c_str());
    // A ticked box is written as 2 here; getInfo tests only for nonzero, so it still reads back as
    // 1.
    clockSync_->setCtrlValue(clockSync ? 2 : 0);
    lfoSync_->setCtrlValue(lfoSync ? 2 : 0);
}

// Checks the fields in order and stops at the first bad one, so a single alert appears even if
// both are wrong. With 24 and "abc", the clock passes and the alert names Keyboard LFO.
void QYXMidiBeatInternal::okCloseMidiBeatWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXMidiBeatInternal*>(data);
    const std::string fields[2] = {fieldText(self->clockPulses_), fieldText(self->lfoPulses_)};
    const char* names[2] = {"Internal Clock", "Keyboard LFO"};
    for (int i = 0; i < 2; ++i) {
        int value = 0;
        if (!parsePulseCount(fields[i], value)) {
            // Typed text is Mac Roman; the alert takes UTF-8.
            const std::string detail = std::string(names[i]) + ": \"" + macRomanToUtf8(fields[i]) +
                                       "\" is not a whole number from 1 to 100000.";
            getOKForMessage("Please enter the number of MIDI beats per cycle.", detail.c_str());
            return;
        }
    }
    // Closing comes before the report, and the handler then reads the fields through getInfo, so
    // the dialog object has to outlive closeTopLevel.
    self->closeTopLevel();
    if (self->handler_)
        self->handler_->midiBeatDialogClosed(self);
}

void QYXMidiBeatInternal::cancelCloseMidiBeatWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXMidiBeatInternal*>(data)->closeTopLevel();
}
