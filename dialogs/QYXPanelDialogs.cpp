/*
 * Implements the shared closing behaviour of the in-panel dialogs and the small amount of state
 * they hold between opening and closing. The process calls only store what the dialog is to work
 * on and return 1; they do not put it on screen. In the MIDI beat, map loading, map saving and
 * tunings dialogs, accept closes the dialog and then passes the dialog itself to its handler,
 * which can read the result from it. The controller map editor closes differently, because it may
 * sit inside another dialog.
 */
#include "dialogs/QYXPanelDialogs.h"

#include <cstring>

#include "CAUGui/CAUGuiMan.h"
#include "DSP/controller_map.h"

QYXPanelDialog::QYXPanelDialog(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent)
    : QYXInternalPopup(manager, rect, background, parent)
{
}

// Ignores the point and both flags, so a release that reaches this method closes the dialog
// without telling a handler. A dialog that must stay open on a click has to override it.
int QYXPanelDialog::mouseUp(Point*, bool, bool)
{
    closeDialog();
    return kCAUGuiHandled;
}

void QYXPanelDialog::closeDialog()
{
    CAUGuiMan* man = getCAUGuiMan();
    // The manager may be showing another popup by now, and removing without this test would
    // dismiss that one instead.
    if (man->getPopupCtrl() == this)
        man->removePopupCtrl();
    // The parent repaints the area the dialog covered.
    if (getParentCtrl())
        getParentCtrl()->invalidate(*getBounds());
}

// ------------------------------------------------------------ MIDI beat

QYXMidiBeatInternal::QYXMidiBeatInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         CAUGuiCtrl* parent, QYXMidiBeatHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), handler_(handler)
{
}

// The offsets are set only here: setInfo leaves them as they were, and getInfo does not return
// them.
int QYXMidiBeatInternal::processDialog(int clockPulses, int clockSync, int lfoPulses, int lfoSync,
                                       float clockOffset, float lfoOffset)
{
    setInfo(clockPulses, clockSync, lfoPulses, lfoSync);
    clockOffset_ = clockOffset;
    lfoOffset_ = lfoOffset;
    return 1;
}

// All four pointers are written unchecked, so none may be null.
void QYXMidiBeatInternal::getInfo(int* clockPulses, int* clockSync, int* lfoPulses, int* lfoSync) const
{
    *clockPulses = clockPulses_;
    *clockSync = clockSync_;
    *lfoPulses = lfoPulses_;
    *lfoSync = lfoSync_;
}

void QYXMidiBeatInternal::setInfo(int clockPulses, int clockSync, int lfoPulses, int lfoSync)
{
    clockPulses_ = clockPulses;
    clockSync_ = clockSync;
    lfoPulses_ = lfoPulses;
    lfoSync_ = lfoSync;
}

void QYXMidiBeatInternal::accept()
{
    // Closing first means this dialog is no longer the manager's popup when the handler runs. The
    // handler still receives this, so closing must not destroy the object.
    closeDialog();
    if (handler_)
        handler_->midiBeatDialogClosed(this);
}

// ------------------------------------------------------------ controller map editor

QYXMidiMapInternals::QYXMidiMapInternals(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         QYXInternalPopup* parentDialog, CAUGuiCtrl* parentPane)
    : QYXPanelDialog(manager, rect, background, parentPane), parentDialog_(parentDialog)
{
}

// Replaces the parent given to the constructor; a null one makes mouseUp close through the
// manager. Without a control the parameter id is -1.
int QYXMidiMapInternals::processSetupDialog(CAUGuiCtrl* ctrl, controller_map*, CAUGuiCtrl* parent)
{
    parentDialog_ = parent;
    parameterId_ = ctrl ? ctrl->getParameterID() : -1;
    return 1;
}

int QYXMidiMapInternals::mouseUp(Point*, bool, bool)
{
    CAUGuiMan* man = getCAUGuiMan();
    // Learning is ended before the branch, so neither way of closing leaves it on.
    man->setMidiLearn(nullptr);
    // When nested, the editor is detached as its parent's popup child, which leaves the parent
    // dialog open.
    if (parentDialog_) {
        parentDialog_->setPopupChild(nullptr);
        parentDialog_->invalidate(*getBounds());
    } else {
        closeDialog();
    }
    return kCAUGuiHandled;
}

// ------------------------------------------------------------ patch manager

QYXPatchManagerInternal::QYXPatchManagerInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                                 CAUGuiCtrl* parent)
    : QYXPanelDialog(manager, rect, background, parent)
{
}

int QYXPatchManagerInternal::processDialog(QYXUKTMk7PatchLibrary* library)
{
    library_ = library;
    return 1;
}

// ------------------------------------------------------------ Save As

QYXSaveAsInternal::QYXSaveAsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                     CAUGuiCtrl* parent, QYXUKTMk7PatchLibrary* library,
                                     QYXSaveAsHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), library_(library), handler_(handler)
{
}

int QYXSaveAsInternal::processDialog(QYXUKTMk7PatchLibrary* library)
{
    library_ = library;
    // Goes up on every call, even when the library is the same.
    ++prepared_;
    return 1;
}

// ------------------------------------------------------------ load MIDI map

QYXLoadMidiMapInternal::QYXLoadMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                               CAUGuiCtrl* parent, QYXLoadMidiMapHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), handler_(handler)
{
}

// The index is stored without comparing it to the number of names, so readers must check its
// range.
int QYXLoadMidiMapInternal::processLoadDialog(int current, std::vector<std::string> names)
{
    names_ = std::move(names);
    selected_ = current;
    return 1;
}

void QYXLoadMidiMapInternal::accept()
{
    closeDialog();
    if (handler_)
        handler_->loadMidiMapDialogClosed(this);
}

// ------------------------------------------------------------ save MIDI map

QYXSaveMidiMapInternal::QYXSaveMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                               CAUGuiCtrl* parent, QYXSaveMidiMapHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), handler_(handler)
{
}

int QYXSaveMidiMapInternal::processDialog(const char* prefill)
{
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    text_ = prefill ? prefill : "";
    return 1;
}

void QYXSaveMidiMapInternal::getInfo(char* name, int size) const
{
    // A size of 0 would make size - 1 negative, and thus a huge count once converted to size_t.
    if (!name || size <= 0)
        return;
    // One byte is kept for the terminator: with size 8 and a text of 9 bytes, n is 7 and the zero
    // goes into name[7].
    const size_t n = std::min(text_.size(), size_t(size - 1));
    std::memcpy(name, text_.data(), n);
    name[n] = 0;
}

void QYXSaveMidiMapInternal::accept()
{
    closeDialog();
    // The text outlives the closing, so the handler can still fetch it with getInfo.
    if (handler_)
        handler_->saveMidiMapDialogClosed(this);
}

// ------------------------------------------------------------ tunings

QYXTuningsInternal::QYXTuningsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                       CAUGuiCtrl* parent, const char* dataFolder, QYXTuningsHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), dataFolder_(dataFolder ? dataFolder : ""),
      handler_(handler)
{
}

int QYXTuningsInternal::processDialog(int current)
{
    selected_ = current;
    return 1;
}

void QYXTuningsInternal::accept()
{
    closeDialog();
    // Without a handler the dialog just closes and the selection stays stored.
    if (handler_)
        handler_->tuningsDialogClosed(this);
}
