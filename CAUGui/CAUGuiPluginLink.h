#pragma once

// What the panel needs of the plug-in it edits, as one small interface: the
// VST instrument implements it through CAUGuiVSTLink, tests through a fake.
// Everything here is called on the editor's (main) thread.

#include <cstdint>
#include <string>

#include "instrument/note_tables.h"
#include "instrument/parameter_table.h"

class AudioEffectX;
class CAUGuiCtrl;
struct midi_map_collection;
struct controller_map;
class QYXUKTMk7PatchLibrary;
class QYXUKTMk7Patch;

class CAUGuiPluginLink {
public:
    virtual ~CAUGuiPluginLink() = default;

    // The plug-in object the editor commands (getAUCarbonViewBase).
    virtual AudioEffectX* getPlugin() = 0;
    // A copy of the parameter's table row.
    virtual ParInfoRecord getParamInfo(int id) = 0;
    // Sets the parameter (normalised 0..1 across the host interface) and tells the host.
    virtual void setParameterAutomated(int id, float value) = 0;
    // Slot of the instrument's published values (levels, MIDI light, last controller).
    virtual float getMeterVal(int slot) = 0;
    // The MIDI-map names and the map in use.
    virtual midi_map_collection* getMidiMapInfo() = 0;
    // The controller-map record of a parameter, or null; the link keeps what
    // it returns valid until its next call.
    virtual controller_map* findControllerMap(int parameterId) = 0;
    // Adds or replaces the record of `parameterId` with exactly these sources
    // (keep mask 0); ranges are ctl, vel, mod, at low/high pairs, then four
    // curves and four inverts. Serialised with rendering by the plug-in.
    virtual void mapController(long controller, int channel, int parameterId, int sources,
                               const float ranges[8], const int curvesAndInverts[8]) = 0;
    // The library's current patch (none when its selection is empty) and its lock flag.
    virtual QYXUKTMk7Patch* getCurrentPatch(QYXUKTMk7PatchLibrary* library) = 0;
    virtual bool isPatchLocked(QYXUKTMk7Patch* patch) = 0;
    // Takes in what other instances (and, looked at about once a second,
    // other programs) changed in the library on disk since this one last
    // read or wrote it; true when the tree was read anew.
    virtual bool catchUpLibrary(QYXUKTMk7PatchLibrary* library)
    {
        (void)library;
        return false;
    }
    // A dialog opened over the library / closed again (each opening closed
    // once): while one is open the library is not read anew behind it, not
    // even by a patch load on a host thread. A plug-in already gone is left alone.
    virtual void libraryDialogOpened(QYXUKTMk7PatchLibrary* library) { (void)library; }
    virtual void libraryDialogClosed(QYXUKTMk7PatchLibrary* library) { (void)library; }
    // How many patches the instrument has loaded (it moves also when a load
    // leaves the selection as it was, as a restored state does).
    virtual std::uint32_t patchLoadCount(QYXUKTMk7PatchLibrary*) { return 0; }

    // The on-screen keyboard: below 128 strikes note `key` with velocity 64,
    // 128..255 releases note key - 128.
    virtual void setKeyboard(long key) { (void)key; }
    // Applies the library's current (0), reset (1) or session (2) patch; may
    // wait up to about half a second for the fade-out unless noWait.
    virtual void loadPatch(int which, bool noWait)
    {
        (void)which;
        (void)noWait;
    }
    // Brackets changes of the library's selection made by the editor: the
    // audio thread moves it too (program changes). Nests; never held across
    // loadPatch.
    virtual void lockLibrary() {}
    virtual void unlockLibrary() {}

    // --- What differs between the bindings of the toolkit ---

    // Sends a control's edit (value in parameter units) to the plug-in. The
    // default is the VST form: the value is normalised against the row (cord
    // parameters, 90 and up, as jack number / 1000) and clamped to 0..1.
    virtual void sendControlValue(CAUGuiCtrl* control, float value);
    // Whether a Control-click on a control bound to this parameter opens the
    // controller map editor (VST ids up to 78).
    virtual bool mapsOnControlClick(int parameterId) { return parameterId >= 0 && parameterId < 79; }
    // A parameter-bound control joined the manager / is being deleted.
    virtual void controlAdded(CAUGuiCtrl* control) { (void)control; }
    virtual void controlRemoved(CAUGuiCtrl* control) { (void)control; }
    // The manager is being deleted: no delivery to its controls from here on.
    virtual void managerClosing() {}
    // The start of each idle step of the panel (editor thread).
    virtual void idle() {}
    // False once the plug-in is gone under the panel: the panel then stays
    // inert (no drawing, no mouse, no sends).
    virtual bool isAlive() { return true; }

    // --- Panel construction ---

    // The plug-in's parameter for a row of the panel's control table (which
    // uses the VST ids).
    virtual int panelParameterId(int vstId) { return vstId; }
    // The integer steps per unit of a table control on that parameter.
    virtual int controlResolution(int vstId, int tableResolution)
    {
        (void)vstId;
        return tableResolution;
    }
    // Whether nothing may be sent while the panel is built.
    virtual bool buildsSilently() { return false; }
    // Borrowed objects (the plug-in's; never freed by the panel). Null or
    // empty when the plug-in did not hand them out.
    virtual QYXUKTMk7PatchLibrary* getPatchLibrary() { return nullptr; }
    virtual std::string getDataFolder() { return {}; }
    virtual const NoteEntry* getNoteIsOn() { return nullptr; }

    // --- Editor commands ---

    virtual void writePatch() {}
    // The patch the sound was loaded from was renamed and written: the sound
    // takes the new name (the host is told as after a Save As).
    virtual void loadedPatchRenamed() {}
    virtual void lockPatch(bool locked) { (void)locked; }
    virtual void triggerEnv(bool on) { (void)on; }
    virtual void triggerPorta(bool on) { (void)on; }
    virtual void loadTuning(int number) { (void)number; }
    // The number of the tuning file the plug-in loaded last: the plug-in
    // keeps it, as a view is rebuilt whenever the editor reopens.
    virtual int currentTuning() { return 0; }
    // False when the map could not be loaded (then the current index stays).
    virtual bool loadMidiMap(int number)
    {
        (void)number;
        return false;
    }
    // MIDI beat synchronisation in the dialog's terms.
    virtual void setMidiBeat(int clockSync, int clockPulses, int lfoSync, int lfoPulses)
    {
        (void)clockSync;
        (void)clockPulses;
        (void)lfoSync;
        (void)lfoPulses;
    }
    // False when the values could not be read (the dialog then stays shut).
    virtual bool getMidiBeat(int* clockSync, int* clockPulses, int* lfoSync, int* lfoPulses, float* clockOffset,
                             float* lfoOffset)
    {
        (void)clockSync;
        (void)clockPulses;
        (void)lfoSync;
        (void)lfoPulses;
        (void)clockOffset;
        (void)lfoOffset;
        return false;
    }
    // The controller map as map-file text (empty: none to save).
    virtual std::string controllerMapText() { return {}; }
    // The voice-per-channel receive mode, where the plug-in offers it in the
    // preferences menu.
    virtual bool hasVoicePerChannelMode() { return false; }
    virtual bool getVoicePerChannel(float* value)
    {
        (void)value;
        return false;
    }
    virtual void setVoicePerChannel(float value) { (void)value; }
};

// Holds the link's library lock for one scope.
class CAUGuiLibraryLock {
public:
    explicit CAUGuiLibraryLock(CAUGuiPluginLink* link) : link_(link)
    {
        if (link_)
            link_->lockLibrary();
    }
    ~CAUGuiLibraryLock()
    {
        if (link_)
            link_->unlockLibrary();
    }
    CAUGuiLibraryLock(const CAUGuiLibraryLock&) = delete;
    CAUGuiLibraryLock& operator=(const CAUGuiLibraryLock&) = delete;

private:
    CAUGuiPluginLink* link_;
};
