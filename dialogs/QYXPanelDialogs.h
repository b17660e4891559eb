#pragma once

// The in-panel dialogs the front panel creates, opens and reads results
// from. These are their panel-facing interfaces: construction, the prepare
// operation the panel calls when it opens one, and the result accessors its
// handlers read. The dialogs' own controls (fields, menus, lists, OK and
// Cancel) live with each dialog; until they are built a dialog shows its
// background and closes at the next click, reporting nothing.

#include <string>
#include <vector>

#include "CAUGui/CAUGuiHooks.h"
#include "dialogs/QYXDialogHandlers.h"
#include "widgets/QYXInternalPopup.h"

class QYXUKTMk7PatchLibrary;

// Shared behaviour of the dialogs here: a click closes the dialog unreported.
class QYXPanelDialog : public QYXInternalPopup {
public:
    QYXPanelDialog(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent);
    int mouseUp(Point* point, bool cmd, bool shift) override;

    // Closes the dialog as Cancel does: no open dialog, the area beneath redrawn.
    void closeDialog();
};

class QYXMidiBeatInternal : public QYXPanelDialog {
public:
    QYXMidiBeatInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                        QYXMidiBeatHandler* handler);
    int processDialog(int clockPulses, int clockSync, int lfoPulses, int lfoSync, float clockOffset,
                      float lfoOffset);
    void getInfo(int* clockPulses, int* clockSync, int* lfoPulses, int* lfoSync) const;
    // Sets what the dialog shows (as if typed), for the dialog's OK.
    void setInfo(int clockPulses, int clockSync, int lfoPulses, int lfoSync);
    // OK: close, then report.
    void accept();

private:
    QYXMidiBeatHandler* handler_;
    int clockPulses_ = 24, clockSync_ = 0, lfoPulses_ = 24, lfoSync_ = 0;
    float clockOffset_ = 0, lfoOffset_ = 0;
};

class QYXMidiMapInternals : public QYXPanelDialog, public CAUGuiMapEditorHook {
public:
    QYXMidiMapInternals(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                        QYXInternalPopup* parentDialog, CAUGuiCtrl* parentPane);
    int processSetupDialog(CAUGuiCtrl* ctrl, controller_map* map, CAUGuiCtrl* parent) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;
    int editedParameter() const { return parameterId_; }

private:
    CAUGuiCtrl* parentDialog_;
    int parameterId_ = -1;
};

class QYXPatchManagerInternal : public QYXPanelDialog {
public:
    QYXPatchManagerInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent);
    int processDialog(QYXUKTMk7PatchLibrary* library);
    QYXUKTMk7PatchLibrary* library() const { return library_; }

private:
    QYXUKTMk7PatchLibrary* library_ = nullptr;
};

class QYXSaveAsInternal : public QYXPanelDialog {
public:
    QYXSaveAsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                      QYXUKTMk7PatchLibrary* library, QYXSaveAsHandler* handler);
    int processDialog(QYXUKTMk7PatchLibrary* library);
    int timesPrepared() const { return prepared_; }

private:
    QYXUKTMk7PatchLibrary* library_;
    QYXSaveAsHandler* handler_;
    int prepared_ = 0;
};

class QYXLoadMidiMapInternal : public QYXPanelDialog {
public:
    QYXLoadMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                           QYXLoadMidiMapHandler* handler);
    int processLoadDialog(int current, std::vector<std::string> names);
    int getInfo() const { return selected_; }
    const std::vector<std::string>& names() const { return names_; }
    void select(int index) { selected_ = index; }
    void accept();

private:
    QYXLoadMidiMapHandler* handler_;
    std::vector<std::string> names_;
    int selected_ = 0;
};

class QYXSaveMidiMapInternal : public QYXPanelDialog {
public:
    static constexpr int kNameLength = 100;

    QYXSaveMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                           QYXSaveMidiMapHandler* handler);
    // prefill: the name the field starts with (a terminated string).
    int processDialog(const char* prefill);
    // The entered name, at most size - 1 characters, terminated.
    void getInfo(char* name, int size) const;
    const std::string& text() const { return text_; }
    void setText(const std::string& text) { text_ = text; }
    void accept();

private:
    QYXSaveMidiMapHandler* handler_;
    std::string text_;
};

class QYXTuningsInternal : public QYXPanelDialog {
public:
    QYXTuningsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                       const char* dataFolder, QYXTuningsHandler* handler);
    int processDialog(int current);
    int getInfo() const { return selected_; }
    void select(int index) { selected_ = index; }
    void accept();

private:
    std::string dataFolder_;
    QYXTuningsHandler* handler_;
    int selected_ = 0;
};
