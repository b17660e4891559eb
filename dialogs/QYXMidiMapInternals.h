#pragma once

// The controller map editor: the MIDI mapping of one front-panel control,
// opened by a Control-click on it. Four sources (MIDI controller with its
// number and channel, velocity, mod wheel, aftertouch), each with an enable
// box, a range, a curve and an invert box; MIDI learn fills the controller
// and channel. OK stores the record through the manager; Cancel drops the
// edits. Typed numbers are checked on OK: a refused one is named in an alert
// and the editor stays open.

#include "CAUGui/CAUGuiHooks.h"
#include "dialogs/QYXMidiRangeControl.h"
#include "dialogs/QYXPanelDialog.h"

class QYXMidiMapInternals : public QYXPanelDialog, public CAUGuiMapEditorHook, private QYXTextEditHandler {
public:
    enum Source { kController, kVelocity, kAftertouch, kModWheel, kSources };

    QYXMidiMapInternals(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, QYXInternalPopup* parentDialog,
                        CAUGuiCtrl* parentPane);

    int processSetupDialog(CAUGuiCtrl* ctrl, controller_map* map, CAUGuiCtrl* parent) override;
    // False (after an alert) when a typed number is refused.
    bool saveControllerMap();
    void learnMidi() override;
    bool idle() override;
    CAUGuiCtrl* findCtrl(Point* point) override;
    using CAUGuiCtrl::findCtrl;
    void draw(CGContextRef ctx, unsigned int height) override;
    void closeDialog() override { cancelCloseWindow(0, nullptr, this); }
    int editedParameter() const { return parameterId_; }

    static void switchCtl(unsigned int, CAUGuiButton*, void*);
    static void switchVel(unsigned int, CAUGuiButton*, void*);
    static void switchMono(unsigned int, CAUGuiButton*, void*);
    static void switchPoly(unsigned int, CAUGuiButton*, void*);
    static void setCtl(unsigned int, CAUGuiButton*, void*);
    static void setVel(unsigned int, CAUGuiButton*, void*);
    static void setMono(unsigned int, CAUGuiButton*, void*);
    static void setPoly(unsigned int, CAUGuiButton*, void*);
    static void okCloseWindow(unsigned int, CAUGuiButton*, void*);
    static void cancelCloseWindow(unsigned int, CAUGuiButton*, void*);

    const char* title() const { return title_; }
    QYXTextEditor* controllerEditor() const { return controllerEditor_; }
    QYXTextEditor* channelEditor() const { return channelEditor_; }
    CAUGuiButton* learnBox() const { return learnBox_; }
    CAUGuiButton* enableBox(Source s) const { return enable_[s]; }
    CAUGuiButton* invertBox(Source s) const { return invert_[s]; }
    CAUGuiButton* curveButton(Source s, int curve) const { return curves_[s][curve]; }
    QYXMidiRangeControl* rangeControl(Source s) const { return ranges_[s]; }
    int sourceFlags() const { return flags_; }
    int curve(Source s) const { return curveValue_[s]; }

private:
    void switchSource(Source s, unsigned int value);
    void setCurve(Source s, unsigned int value);

    CAUGuiCtrl* parentDialog_;
    CAUGuiCtrl* pane_;
    int parameterId_ = -1;
    int controller_ = 0;
    int channel_ = 0;
    char title_[256] = {};
    int flags_ = 0;
    float range_[8] = {};
    // Each range control's ends as the dialog set them: a source whose ends
    // the user left there keeps the record's range (one running downwards
    // cannot be shown and would come back flattened).
    float shownRange_[8] = {};
    int curveValue_[kSources] = {};
    int invertValue_[kSources] = {};
    float lastLearned_ = 0;
    QYXTextCtrl* titleLabel_ = nullptr;
    QYXTextEditor* channelEditor_ = nullptr;
    QYXTextEditor* controllerEditor_ = nullptr;
    CAUGuiButton* learnBox_ = nullptr;
    CAUGuiButton* enable_[kSources] = {};
    CAUGuiButton* invert_[kSources] = {};
    CAUGuiButton* curves_[kSources][3] = {};
    QYXMidiRangeControl* ranges_[kSources] = {};
};

// A number typed into a field: digits only (surrounding blanks allowed) and
// within minimum..maximum; false otherwise.
bool parseFieldNumber(const char* text, int minimum, int maximum, int& value);
