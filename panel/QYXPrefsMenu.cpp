/*
 * Runs the preferences menu and the panel's command buttons. The menu goes round in a loop:
 * processMenu builds and shows a native menu, the native side calls back with a 0-based position,
 * and itemSelected turns that into the 1-based number prefsMenuSelected acts on. The button
 * procedures receive an untyped pointer, which is the manager for patch commands and the view for
 * the rest, and each casts it back. Both routes put dialogs on screen through openDialog, and hand
 * engine work to the plug-in link or the view.
 */
#include "panel/QYXPrefsMenu.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "dialogs/QYXPanelDialogs.h"
#include "instrument/midi_map_list.h"
#include "panel/QYXAboutBox.h"
#include "panel/Sorvelin_PanelView.h"
#include "patch_library/file_io.h"
#include "patch_library/patch_library.h"
#include "platform/cocoa/CocoaBridge.h"

namespace {

// Takes a null manager too, so callers need to test only the returned link: a link that is not
// null proves the manager was there.
CAUGuiPluginLink* linkOf(CAUGuiMan* man)
{
    return man ? man->getPluginLink() : nullptr;
}

// Makes dialog the open top-level dialog over the root pane.
void openDialog(CAUGuiMan* man, CAUGuiCtrl* dialog)
{
    if (CAUGuiCtrl* root = man->getTopPane())
        root->setPopupChild(dialog);
    man->addPopupCtrl(dialog);
}

}  // namespace

// The native menu is built once and kept by its slot, while the check marks are set again on each
// call because the settings can change between two openings.
void QYXPrefsMenu::processMenu(CAUGuiMan* manager)
{
    if (!manager)
        return;
    // Kept in a member because the choice arrives later through itemSelected, which is given
    // nothing but the position.
    view_ = static_cast<Sorvelin_PanelView*>(manager->getVSTView());
    // The voice-per-channel item only where the plug-in has that mode.
    float voicePerChannel = 0;
    // True only when view_ is set, which is why the voice item's state further down can use view_
    // without testing it.
    const bool withVoiceMode = view_ && view_->getLink() && view_->getLink()->hasVoicePerChannelMode();
    void* native = manager->getCocoaUI();
    if (slot_ == -1) {
        // The order must match the Item enum, separators included: "Load Midi Map" is the third
        // string and kLoadMidiMap is 3, "Show Control Tips" is the tenth and kShowControlTips is
        // 10.
        const std::vector<std::string> items = {"About Sorvelin Mk7",
                                                "---",
                                                "Load Midi Map",
                                                "Save Midi Map",
                                                "---",
                                                "Load Microtuning",
                                                "---",
                                                "MIDI Beat Synchronization",
                                                "---",
                                                "Show Control Tips"};
        std::vector<std::string> all = items;
        if (withVoiceMode) {
            // This separator becomes position 11, which puts the voice item at 12, the value of
            // kVoicePerChannel.
            all.push_back("---");
            all.push_back("Voice-Per-Channel MIDI Receive Mode");
        }
        slot_ = buildPopupMenu(native, -1, all);
    }
    // A build that returned -1 leaves slot_ as it was, so the next call tries to build again.
    if (slot_ < 0)
        return;
    // Item states are addressed from 0, so kShowControlTips, 10, becomes 9.
    setPopupMenuItemState(native, slot_, kShowControlTips - 1, view_ && view_->getTips() ? 1 : 0);
    if (withVoiceMode)
        setPopupMenuItemState(native, slot_, kVoicePerChannel - 1,
                              view_->getVoicePerChan(&voicePerChannel) && voicePerChannel > 0.5f ? 1 : 0);
    showPopupMenu(this, native, slot_, Point{300, 700});
}

void QYXPrefsMenu::itemSelected(int index)
{
    // Position 0 becomes 1, kAbout; position 9 becomes 10, kShowControlTips.
    prefsMenuSelected(view_, index + 1);
}

// Separator positions such as 2 or 5, and numbers outside the menu, fall to the default case and
// change nothing.
void prefsMenuSelected(Sorvelin_PanelView* view, int index)
{
    if (!view || !view->getChief())
        return;
    CAUGuiMan* man = view->getChief();
    CAUGuiPluginLink* link = view->getLink();
    switch (index) {
    case QYXPrefsMenu::kAbout:
        if (!man->getPopupCtrl() && view->getAboutBoxInternal()) {
            QYXAboutBox* box = view->getAboutBoxInternal();
            box->invalidate(*box->getBounds());
            openDialog(man, box);
            box->setVisible(true);
        }
        break;
    case QYXPrefsMenu::kLoadMidiMap:
        if (QYXLoadMidiMapInternal* dialog = view->getLoadMidiMapDialog()) {
            openDialog(man, dialog);
            // Maps another instance saved since this one read the list are offered too.
            view->readMidiMapNames();
            // Fetched after the names are read again, so the dialog gets the fresh list; with no
            // info it starts at index 0 with an empty list.
            midi_map_collection* info = view->getMidiMapInfo();
            dialog->processLoadDialog(info ? info->currentMapIndex : 0,
                                      info ? info->names : std::vector<std::string>());
        }
        break;
    case QYXPrefsMenu::kSaveMidiMap:
        if (QYXSaveMidiMapInternal* dialog = view->getSaveMidiMapDialog()) {
            openDialog(man, dialog);
            // The whole current name: cut short, OK would save the map under
            // a new name instead of over the one in use.
            midi_map_collection* info = view->getMidiMapInfo();
            dialog->processDialog(info ? info->currentName.c_str() : "");
        }
        break;
    case QYXPrefsMenu::kLoadMicrotuning:
        if (!man->getPopupCtrl() && view->getTuningDialog()) {
            QYXTuningsInternal* dialog = view->getTuningDialog();
            dialog->processDialog(view->getTuning());
            openDialog(man, dialog);
        }
        break;
    case QYXPrefsMenu::kMidiBeatSync:
        if (!man->getPopupCtrl() && view->getMIDIBeatDialog() && link) {
            int clockSync = 0, clockPulses = 24, lfoSync = 0, lfoPulses = 24;
            float clockOffset = 0, lfoOffset = 0;
            // Values that cannot be read would fill the dialog with garbage.
            if (!link->getMidiBeat(&clockSync, &clockPulses, &lfoSync, &lfoPulses, &clockOffset, &lfoOffset))
                break;
            QYXMidiBeatInternal* dialog = view->getMIDIBeatDialog();
            openDialog(man, dialog);
            // Pulses come before sync here, the reverse of getMidiBeat above. All four are plain
            // ints, so the compiler would not notice a swap.
            dialog->processDialog(clockPulses, clockSync, lfoPulses, lfoSync, clockOffset, lfoOffset);
        }
        break;
    case QYXPrefsMenu::kShowControlTips:
        view->setTips(!view->getTips());
        // Reads the state back from the view, so manager and view agree after the toggle.
        man->setTipState(view->getTips());
        break;
    case QYXPrefsMenu::kVoicePerChannel: {
        float mode = 0;
        // When the mode cannot be read nothing is sent. Otherwise it flips about 0.5: a value of 1
        // sends 0, and 0 or exactly 0.5 sends 1.
        if (view->getVoicePerChan(&mode))
            view->setVoicePerChan(mode > 0.5f ? 0.0f : 1.0f);
        break;
    }
    default:
        break;
    }
}

// Does nothing while another popup is open, so the root pane's popup child is not replaced under
// it.
void patchMgrButtonPress(unsigned int, CAUGuiButton*, void* data)
{
    auto* man = static_cast<CAUGuiMan*>(data);
    if (!man || man->getPopupCtrl())
        return;
    auto* dialog = dynamic_cast<QYXPatchManagerInternal*>(man->getPatchDialog());
    if (!dialog)
        return;
    // Opened before it reads the library: from then on no patch load on a
    // host thread reads the tree anew under the pointers it keeps.
    openDialog(man, dialog);
    dialog->processDialog(man->getPatchLibrary());
}

// Also called by saveButtonPress with its own data pointer, so both must be installed with the
// manager.
void saveAsButtonPress(unsigned int, CAUGuiButton*, void* data)
{
    auto* man = static_cast<CAUGuiMan*>(data);
    if (!man || man->getPopupCtrl())
        return;
    auto* dialog = dynamic_cast<QYXSaveAsInternal*>(man->getSaveAsInternal());
    if (!dialog)
        return;
    openDialog(man, dialog);
    dialog->processDialog(man->getPatchLibrary());
}

// Writes a library patch in place, then reads the file back to learn whether the write succeeded.
// A patch from elsewhere goes to the Save As dialog instead; that test comes first, so such a
// patch never meets the locked message.
void saveButtonPress(unsigned int value, CAUGuiButton* button, void* data)
{
    auto* man = static_cast<CAUGuiMan*>(data);
    CAUGuiPluginLink* link = linkOf(man);
    QYXUKTMk7PatchLibrary* library = man ? man->getPatchLibrary() : nullptr;
    if (!link || !library)
        return;
    // The answers are copied out so that the library lock is released before a dialog opens or the
    // patch is written.
    bool isLibraryPatch = false;
    bool locked = false;
    {
        CAUGuiLibraryLock lock(link);  // the audio thread moves the selection
        QYXUKTMk7Patch* patch = library->getCurrentPatch();
        isLibraryPatch = patch && library->loadedPatchKind == 0;
        locked = patch && patch->locked != 0;
    }
    if (!isLibraryPatch) {
        saveAsButtonPress(value, button, data);
        return;
    }
    if (locked) {
        getOKForMessage("This patch is currently locked.  It must be unlocked in order to save it.", "");
        return;
    }
    link->writePatch();
    // The file must hold the patch as it now stands: a data folder that
    // refuses the write (read-only, full) is told, not passed over.
    std::string path, expected, written;
    {
        // Path and text are taken under one lock, so both describe the same patch; the slower file
        // read happens after it is released.
        CAUGuiLibraryLock lock(link);
        if (QYXUKTMk7Patch* patch = library->getCurrentPatch()) {
            path = patch->filePath();
            expected = patch->createPatchText();
        }
    }
    if (!readTextFile(path, written) || written != expected)
        getOKForMessage("The patch could not be saved.", ("\"" + path + "\" cannot be written.").c_str());
}

void resetButtonPress(unsigned int, CAUGuiButton*, void* data)
{
    auto* man = static_cast<CAUGuiMan*>(data);
    CAUGuiPluginLink* link = linkOf(man);
    if (!link)
        return;
    // The manager needs no test of its own from here on, since linkOf returns null for a null
    // manager.
    link->loadPatch(1, false);
    man->invalidateMenu(2);
    man->invalidateMenu(1);
    man->invalidateMenu(0);
}

void lockButtonPress(unsigned int value, CAUGuiButton*, void* data)
{
    if (CAUGuiPluginLink* link = linkOf(static_cast<CAUGuiMan*>(data)))
        link->lockPatch(value != 0);
}

void envStartButtonPress(unsigned int value, CAUGuiButton*, void* data)
{
    // Here data is the view, not the manager as in the procedures above. The cast from void* is
    // unchecked, so installing the wrong one would still compile.
    auto* view = static_cast<Sorvelin_PanelView*>(data);
    if (CAUGuiPluginLink* link = view ? view->getLink() : nullptr)
        link->triggerEnv(value != 0);
}

void portaButtonPress(unsigned int value, CAUGuiButton*, void* data)
{
    auto* view = static_cast<Sorvelin_PanelView*>(data);
    // Zero is passed on as false rather than dropped, so the link hears of both button states.
    if (CAUGuiPluginLink* link = view ? view->getLink() : nullptr)
        link->triggerPorta(value != 0);
}

void prefsMenuPress(unsigned int, CAUGuiButton*, void* data)
{
    auto* view = static_cast<Sorvelin_PanelView*>(data);
    if (view && view->getPrefsMenu())
        view->getPrefsMenu()->processMenu(view->getChief());
}

void powerButtonPress(unsigned int, CAUGuiButton* button, void* data)
{
    if (auto* view = static_cast<Sorvelin_PanelView*>(data))
        view->toggleBypass(button);
}

void lightButtonPress(unsigned int, CAUGuiButton* button, void* data)
{
    // Flips the same bypass as powerButtonPress, so pressing one and then the other toggles it
    // twice.
    if (auto* view = static_cast<Sorvelin_PanelView*>(data))
        view->toggleBypass(button);
}
