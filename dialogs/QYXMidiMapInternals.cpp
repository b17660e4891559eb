/*
 * Edits how four sources drive one control: each is on or off and has a range, a curve and an
 * invert box, and the controller row adds a number and a channel. processSetupDialog copies a
 * controller_map into members and widgets. Switches and curve buttons then update flags_ and
 * curveValue_ at once, while ranges, invert boxes and numbers are read from the widgets when
 * saveControllerMap passes everything to SetMidiMap. Rows and record order the sources
 * differently, so kRecordIndex translates both ways. learnMidi can fill the two numbers from
 * incoming MIDI.
 */
#include "dialogs/QYXMidiMapInternals.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "CAUGui/CAUGuiMan.h"
#include "DSP/controller_map.h"
#include "platform/cocoa/CocoaBridge.h"
#include "platform/corefoundation/MacRoman.h"

namespace {

using Source = QYXMidiMapInternals::Source;

// Per source, in the editor's row order (controller, velocity, aftertouch,
// mod wheel): its flag bit and its place in the record's range, curve and
// invert lists (controller, velocity, mod wheel, aftertouch).
constexpr int kBit[4] = {1, 2, 8, 4};
// Aftertouch is row 2 but record place 3, so its range is range_[6] and range_[7] and its bit is 1
// << 3 = 8. Both tables, kRows and the record-order arrays in processSetupDialog and
// saveControllerMap have to change together.
constexpr int kRecordIndex[4] = {0, 1, 3, 2};

struct RowLayout {
    const char* name;
    int enableY, nameY, sensitivityX, curveX, curveY, invertX, invertY, invertLabelX, invertLabelWidth, rangeLabelY,
        rangeY;
    // Unlike the positions above, these already include the kShiftX and kShiftY offset, because
    // draw and findCtrl add only the dialog's origin. Velocity's box, for example, is placed at
    // 221 and ends at 221 + 40 = 261, inside its shade of 260 to 320. A change to the shift means
    // changing these too.
    eRect shade, zone;
};
const RowLayout kRows[4] = {
    {"Midi Controller", 75, 75, 195, 263, 75, 334, 75, 360, 70, 105, 101, eRect(78, 110, 354, 110), eRect(80, 95, 350, 135)},
    {"Velocity", 221, 221, 160, 228, 223, 316, 221, 340, 111, 256, 247, eRect(78, 260, 354, 60), eRect(80, 260, 350, 60)},
    {"Aftertouch", 282, 283, 160, 228, 284, 316, 282, 340, 111, 318, 310, eRect(78, 322, 354, 60), eRect(80, 320, 350, 60)},
    {"Mod. Wheel", 344, 345, 160, 228, 346, 316, 344, 340, 111, 380, 371, eRect(78, 384, 354, 60), eRect(80, 380, 350, 60)},
};
constexpr int kShiftX = 30, kShiftY = 40;
constexpr int kLastControllerSlot = 5;

void setNumber(QYXTextEditor* editor, int value)
{
    // Cleared first: a number the field refuses must not leave the last one shown.
    editor->setText("");
    editor->setText(std::to_string(value).c_str());
}

}  // namespace

// Takes digits with optional blanks around them; a null text counts as empty and fails. value is
// written only on success, so callers can preload it with a fallback.
bool parseFieldNumber(const char* text, int minimum, int maximum, int& value)
{
    std::string s = text ? text : "";
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    // Nine digits give at most 999999999, which fits a 32-bit long, so the range check below sees
    // the true number.
    if (b == e || e - b > 9)
        return false;
    long v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v < minimum || v > maximum)
        return false;
    value = int(v);
    return true;
}

QYXMidiMapInternals::QYXMidiMapInternals(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         QYXInternalPopup* parentDialog, CAUGuiCtrl* parentPane)
    : QYXPanelDialog(manager, rect, background, parentPane), parentDialog_(parentDialog), pane_(parentPane)
{
    CAUGuiGraphic* curveImages[3] = {loadImage("linear.png", 2), loadImage("exp.png", 2), loadImage("log.png", 2)};
    std::swap(curveImages[1], curveImages[2]);  // left to right: linear, log, exp
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    CAUGuiGraphic* leftCap = loadImage("leftrangecap.png");
    CAUGuiGraphic* rightCap = loadImage("rightrangecap.png");
    CAUGuiGraphic* enableBoxImage = loadImage("checkbox.png", 2);
    CAUGuiGraphic* invertBoxImage = loadImage("checkbox.png", 2);

    titleLabel_ = addLabel("", 15, 12, 6, 400, 20);
    addLabel("Global MIDI Map Settings", 12, 10, 34, 180, 20);
    for (const RowLayout& row : kRows) {
        addFieldLabel("Control Range:", 12, 50, row.rangeLabelY, 87, 20, 140);
        addLabel("Sensitivity:", 12, row.sensitivityX, row.nameY, 65, 20);
    }
    addFieldLabel("MIDI Channel:", 12, 162, 128, 78, 20, 240);
    addLabel("Patch Specific Settings", 12, 10, 189, 111, 20);
    channelEditor_ = addEditor(this, 240, 136, 37, 20);
    channelEditor_->setNumericRange(1, 1, 16);
    controllerEditor_ = addEditor(this, 152, 75, 37, 20);
    // Controller 0 is a controller too; 128 stands for pitch bend.
    controllerEditor_->setNumericRange(1, 0, 128);
    addCancelOk(130, 422, cancelCloseWindow, 220, 422, okCloseWindow);
    const CAUGuiButtonProc switches[4] = {switchCtl, switchVel, switchMono, switchPoly};
    const CAUGuiButtonProc curveProcs[4] = {setCtl, setVel, setMono, setPoly};
    for (int s = 0; s < kSources; ++s) {
        const RowLayout& row = kRows[s];
        enable_[s] = addButton(enableBoxImage, 14, row.enableY, 20, 22, kToggleButton, switches[s]);
        addLabel(row.name, 12, 50, row.nameY, 111, 20);
        invert_[s] = addButton(invertBoxImage, row.invertX, row.invertY, 20, 22, kToggleButton, nullptr);
        addLabel("Invert", 12, row.invertLabelX, row.nameY, row.invertLabelWidth, 20);
        if (s == kController) {
            learnBox_ = addButton(invertBoxImage, 240, 158, 20, 22, kToggleButton, nullptr);
            addLabel("Midi Learn", 12, 162, 154, 111, 20);
        }
        for (int c = 0; c < 3; ++c) {
            curves_[s][c] = addButton(curveImages[c], row.curveX + 20 * c, row.curveY, 24, 24, kRadioButton,
                                      curveProcs[s]);
            // The button's place is its curve value: 0 linear, 1 log, 2 exp. The image order above
            // has to match this.
            curves_[s][c]->setOnValue(unsigned(c));
        }
    }
    for (int s = 0; s < kSources; ++s) {
        eRect r(140, kRows[s].rangeY, 260, 30);
        ranges_[s] = new QYXMidiRangeControl(manager, &r, nullptr, leftCap, rightCap);
        addCtrl(ranges_[s]);
    }
    shiftChildren(kShiftX, kShiftY);
    setVisible(false);
}

// Overwrites the state of the previous control, so one dialog can serve many. A null map means
// nothing is mapped yet and gives all sources off with full ranges; a null ctrl gives id -1 and an
// empty name.
int QYXMidiMapInternals::processSetupDialog(CAUGuiCtrl* ctrl, controller_map* map, CAUGuiCtrl* parent)
{
    parentDialog_ = parent;
    resetButtons();
    parameterId_ = ctrl ? ctrl->getParameterID() : -1;
    if (map) {
        flags_ = map->sources;
        // Listed in record order, a low and high pair per source, so place k owns entries 2k and
        // 2k + 1.
        const float r[8] = {map->ctlLow, map->ctlHigh, map->velLow, map->velHigh,
                            map->modLow, map->modHigh, map->atLow,  map->atHigh};
        std::memcpy(range_, r, sizeof r);
        const int curves[4] = {map->ctlCurve, map->velCurve, map->modCurve, map->atCurve};
        const int inverts[4] = {map->ctlInvert, map->velInvert, map->modInvert, map->atInvert};
        for (int s = 0; s < kSources; ++s) {
            curveValue_[s] = curves[kRecordIndex[s]];
            invertValue_[s] = inverts[kRecordIndex[s]];
        }
        controller_ = map->controller;
        // Channels are stored from 0 but shown from 1: a stored 9 appears as 10, and saving
        // subtracts the 1 again.
        channel_ = map->channel & 0xFF;
    } else {
        flags_ = 0;
        for (int i = 0; i < 8; ++i)
            range_[i] = (i % 2) ? 127.0f : 0.0f;
        for (int s = 0; s < kSources; ++s)
            curveValue_[s] = invertValue_[s] = 0;
        controller_ = 0;
        channel_ = 0;
    }
    // The zeroed buffer has one byte more than the length asked for, so the name stays terminated.
    char name[250] = {};
    if (ctrl)
        ctrl->GetNameOfLength(name, 249);
    std::snprintf(title_, sizeof title_, "Item: %s", name);
    titleLabel_->setText(title_);
    for (int s = 0; s < kSources; ++s) {
        enable_[s]->setCtrlValue((flags_ & kBit[s]) ? 1 : 0);
        ranges_[s]->setManagedControl(ctrl);
        const int k = kRecordIndex[s];
        // The record counts from 0 to 127 and the range control from 0 to 1, so a low end of 64 is
        // set as about 0.504.
        ranges_[s]->setRange(range_[2 * k] / 127.0f, range_[2 * k + 1] / 127.0f);
        // Read back straight after setRange, so that shownRange_ holds exactly what the control
        // reports. saveControllerMap compares against it to tell whether the user moved an end.
        ranges_[s]->getRange(&shownRange_[2 * k], &shownRange_[2 * k + 1]);
        invert_[s]->setCtrlValue(invertValue_[s]);
        setCurve(Source(s), unsigned(curveValue_[s]));
    }
    if (map) {
        setNumber(controllerEditor_, controller_);
        setNumber(channelEditor_, channel_ + 1);
    } else {
        // Nothing mapped yet: empty fields, never the last control's numbers.
        controllerEditor_->setText("");
        channelEditor_->setText("");
    }
    setVisible(true);
    invalidate(*getBounds());
    return 1;
}

// flags_ decides which rows are shaded and which take clicks, so the whole dialog is redrawn when
// a bit changes.
void QYXMidiMapInternals::switchSource(Source s, unsigned int value)
{
    if (value)
        flags_ |= kBit[s];
    else
        flags_ &= ~kBit[s];
    invalidate(*getBounds());
}

// All three buttons of the row get the same value, and the one whose on value equals it is the
// chosen one: 2 selects the third.
void QYXMidiMapInternals::setCurve(Source s, unsigned int value)
{
    curveValue_[s] = int(value);
    for (CAUGuiButton* b : curves_[s]) {
        b->setCtrlValue(int(value));
        b->invalidate();
    }
}

void QYXMidiMapInternals::switchCtl(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->switchSource(kController, v); }
void QYXMidiMapInternals::switchVel(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->switchSource(kVelocity, v); }
// Goes by the row, not the name: this proc serves aftertouch and switchPoly the mod wheel. setMono
// and setPoly are paired the same way.
void QYXMidiMapInternals::switchMono(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->switchSource(kAftertouch, v); }
void QYXMidiMapInternals::switchPoly(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->switchSource(kModWheel, v); }
void QYXMidiMapInternals::setCtl(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->setCurve(kController, v); }
void QYXMidiMapInternals::setVel(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->setCurve(kVelocity, v); }
void QYXMidiMapInternals::setMono(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->setCurve(kAftertouch, v); }
void QYXMidiMapInternals::setPoly(unsigned int v, CAUGuiButton*, void* d) { static_cast<QYXMidiMapInternals*>(d)->setCurve(kModWheel, v); }

// Both numbers are checked before any member is changed, so a refusal leaves the dialog's state
// and the map alone. Returns false once the user has been alerted.
bool QYXMidiMapInternals::saveControllerMap()
{
    // Whole fields: a number is judged on all that was typed, not a prefix.
    // The alerts quote them in UTF-8 (typed text is Mac Roman).
    const std::string controllerText = controllerEditor_->getText();
    const std::string channelText = channelEditor_->getText();
    // Preloaded with the stored numbers, which are sent if an empty field is skipped below.
    // channel counts from 1 here, like the field.
    int controller = controller_, channel = channel_ + 1;
    const bool controllerOn = (flags_ & kBit[kController]) != 0;
    // An empty field of a source that is off keeps the stored number.
    if ((controllerOn || !controllerText.empty()) && !parseFieldNumber(controllerText.c_str(), 0, 128, controller)) {
        getOKForMessage("The MIDI controller number must be from 0 to 127, or 128 for pitch bend.",
                        ("\"" + macRomanToUtf8(controllerText) + "\" cannot be used; nothing was changed.").c_str());
        return false;
    }
    if ((controllerOn || !channelText.empty()) && !parseFieldNumber(channelText.c_str(), 1, 16, channel)) {
        getOKForMessage("The MIDI channel must be from 1 to 16.",
                        ("\"" + macRomanToUtf8(channelText) + "\" cannot be used; nothing was changed.").c_str());
        return false;
    }
    for (int s = 0; s < kSources; ++s) {
        float low = 0, high = 1;
        ranges_[s]->getRange(&low, &high);
        // The exact float comparison works because both sides come from getRange. If either end
        // differs, both are rewritten: a low of 0.25 becomes 31.75. Otherwise the trip through 0
        // to 1 could slightly alter a stored value.
        const int k = kRecordIndex[s];
        // Ends not moved: the record's own range stays.
        if (low != shownRange_[2 * k] || high != shownRange_[2 * k + 1]) {
            range_[2 * k] = low * 127.0f;
            range_[2 * k + 1] = high * 127.0f;
        }
        invertValue_[s] = invert_[s]->getCtrlValue();
    }
    int curves[4], inverts[4];
    for (int s = 0; s < kSources; ++s) {
        // Back to record order: row 2, aftertouch, lands in curves[3], which is why SetMidiMap
        // gets the mod wheel before it.
        curves[kRecordIndex[s]] = curveValue_[s];
        inverts[kRecordIndex[s]] = invertValue_[s];
    }
    getCAUGuiMan()->SetMidiMap(parameterId_, controller, flags_, channel - 1, range_[0], range_[1], range_[2],
                               range_[3], range_[4], range_[5], range_[6], range_[7], curves[0], curves[1], curves[2],
                               curves[3], inverts[0], inverts[1], inverts[2], inverts[3]);
    return true;
}

void QYXMidiMapInternals::okCloseWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXMidiMapInternals*>(data);
    if (!self->saveControllerMap())
        return;  // told why; still open and learning
    // After a successful save the closing steps are the same as for Cancel.
    cancelCloseWindow(0, nullptr, self);
}

void QYXMidiMapInternals::cancelCloseWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXMidiMapInternals*>(data);
    CAUGuiMan* man = self->getCAUGuiMan();
    // Learning is ended only if this dialog is its target, so another target keeps it.
    if (man->getMidiLearnTarget() == self)
        man->setMidiLearn(nullptr);
    // The dialog may be held as the popup child of its parent or as the manager's own popup. It is
    // detached only from a holder that still points to it, so a popup that has since taken the
    // place stays.
    if (self->parentDialog_ && self->parentDialog_->getPopupChild() == self)
        self->parentDialog_->setPopupChild(nullptr);
    else if (man->getPopupCtrl() == self)
        man->removePopupCtrl();
    if (self->pane_)
        self->pane_->invalidate(*self->getBounds());
    self->setVisible(false);
}

// Does nothing unless the learn box is ticked. A new message replaces both field texts but not
// controller_ or channel_, so Cancel drops what was learned.
void QYXMidiMapInternals::learnMidi()
{
    if (!learnBox_->getCtrlValue())
        return;
    CAUGuiMan* man = getCAUGuiMan();
    // The instrument keeps a message in its slot for a while: take each once.
    const float raw = man->getInternalParameter(kLastControllerSlot);
    // The same value still in the slot is the message already taken; without this test it would
    // overwrite a number typed afterwards.
    if (raw == lastLearned_)
        return;
    lastLearned_ = raw;
    int channel = 0, controller = 0;
    man->getMidiLearn(&channel, &controller);
    setNumber(controllerEditor_, controller);
    setNumber(channelEditor_, channel + 1);
    controllerEditor_->invalidate();
    channelEditor_->invalidate();
}

bool QYXMidiMapInternals::idle()
{
    // Once the slot reads 0 the last message is gone. Forgetting it lets an identical one be
    // learned again, which learnMidi would otherwise skip.
    if (getCAUGuiMan()->getInternalParameter(kLastControllerSlot) == 0)
        lastLearned_ = 0;
    return QYXPanelDialog::idle();
}

CAUGuiCtrl* QYXMidiMapInternals::findCtrl(Point* point)
{
    // With a nested popup open, the base search decides alone, so the row zones cannot take clicks
    // meant for the popup.
    if (getPopupChild())
        return QYXPanelDialog::findCtrl(point);
    const eRect b = *getBounds();
    for (int s = 0; s < kSources; ++s) {
        if (flags_ & kBit[s])
            continue;
        const eRect& z = kRows[s].zone;
        // Right and bottom edges are exclusive. With velocity off, points from 80 up to 430 across
        // and 260 up to 320 down are claimed by the dialog itself. The enable box, at 14 + 30 = 44
        // and 20 wide, lies left of the zone, so the row can still be switched on.
        if (point->h >= b.x + z.x && point->h < b.x + z.x + z.width && point->v >= b.y + z.y &&
            point->v < b.y + z.y + z.height)
            return this;  // a row that is off takes no clicks
    }
    return QYXPanelDialog::findCtrl(point);
}

void QYXMidiMapInternals::draw(CGContextRef ctx, unsigned int height)
{
    // The base draws first, so the half-transparent grey falls over the finished rows and dims
    // them.
    QYXPanelDialog::draw(ctx, height);
    const eRect b = *getBounds();
    // Saved and restored so the fill colour does not carry over into later drawing.
    CGContextSaveGState(ctx);
    CGContextSetRGBFillColor(ctx, 0.46666666865348816, 0.46666666865348816, 0.46666666865348816, 0.5);
    for (int s = 0; s < kSources; ++s) {
        if (flags_ & kBit[s])
            continue;
        const eRect& r = kRows[s].shade;
        CGContextFillRect(ctx, eRect(b.x + r.x, b.y + r.y, r.width, r.height).toCG(height));
    }
    CGContextRestoreGState(ctx);
}
