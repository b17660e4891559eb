#pragma once

// How the internal clock and the keyboard LFO follow the host's MIDI beat
// clock: a sync box and a pulses-per-cycle count for each (reported on OK),
// and two beat-offset sliders bound to their parameters (live while dragged).
// Counts outside 1..100000, or not a number, are refused with an alert and
// the dialog stays open.

#include <string>

#include "CAUGui/CAUGuiSlider.h"
#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"

class QYXMidiBeatInternal : public QYXPanelDialog, private QYXTextEditHandler {
public:
    static constexpr int kMinimumPulses = 1;
    static constexpr int kMaximumPulses = 100000;

    QYXMidiBeatInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                        QYXMidiBeatHandler* handler);
    int processDialog(int clockPulses, int clockSync, int lfoPulses, int lfoSync, float clockOffset,
                      float lfoOffset);
    // Pulses as typed (checked by OK), sync 1 when the box is ticked, else 0.
    void getInfo(int* clockPulses, int* clockSync, int* lfoPulses, int* lfoSync);
    // Puts the values in the fields and boxes as if the user had set them.
    void setInfo(int clockPulses, int clockSync, int lfoPulses, int lfoSync);
    void accept() { okCloseMidiBeatWindow(0, nullptr, this); }
    void closeDialog() override { cancelCloseMidiBeatWindow(0, nullptr, this); }

    QYXTextEditor* clockPulsesEditor() const { return clockPulses_; }
    QYXTextEditor* lfoPulsesEditor() const { return lfoPulses_; }
    CAUGuiButton* clockSyncBox() const { return clockSync_; }
    CAUGuiButton* lfoSyncBox() const { return lfoSync_; }
    CAUGuiSlider* clockOffsetSlider() const { return clockOffset_; }
    CAUGuiSlider* lfoOffsetSlider() const { return lfoOffset_; }

    static void okCloseMidiBeatWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void cancelCloseMidiBeatWindow(unsigned int, CAUGuiButton*, void* dialog);

private:
    QYXMidiBeatHandler* handler_;
    QYXTextEditor* clockPulses_ = nullptr;
    QYXTextEditor* lfoPulses_ = nullptr;
    CAUGuiButton* clockSync_ = nullptr;
    CAUGuiButton* lfoSync_ = nullptr;
    CAUGuiSlider* clockOffset_ = nullptr;
    CAUGuiSlider* lfoOffset_ = nullptr;
};

// A pulse count typed by the user: digits only (surrounding blanks allowed),
// within 1..100000; false otherwise.
bool parsePulseCount(const std::string& text, int& value);
