#pragma once

// What the panel needs of the plug-in it edits, as one small interface: the
// VST instrument implements it through CAUGuiVSTLink, tests through a fake.
// Everything here is called on the editor's (main) thread.

#include "instrument/parameter_table.h"

class AudioEffectX;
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
