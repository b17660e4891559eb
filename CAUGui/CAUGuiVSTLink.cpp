// The panel's link onto the VST instrument, and the VST forms of the manager
// and the parameter descriptor that use it.

#include <memory>
#include <mutex>

#include "CAUGui/CAAUParameter.h"
#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "DSP/controller_map.h"
#include "VSTSpecific/Sorvelin_VST.h"
#include "patch_library/patch_library.h"

namespace {

// The plug-in objects of the VST builds are Sorvelin_VST (Sorvelin_VSTEdit).
Sorvelin_VST* instrumentOf(AudioEffectX* plugin)
{
    // The cast is unchecked: plugin must really be a Sorvelin_VST. Null stays null.
    return static_cast<Sorvelin_VST*>(plugin);
}

// Holds one plug-in object under two types and owns neither pointer. Methods that read state the
// audio thread can change take the render lock themselves; lockLibrary lets the caller hold it
// across several calls.
class CAUGuiVSTLink final : public CAUGuiPluginLink {
public:
    // plugin must not be null, since the methods use it without a test; makeVSTPluginLink ensures
    // that.
    explicit CAUGuiVSTLink(AudioEffectX* plugin) : plugin_(plugin), instrument_(instrumentOf(plugin)) {}

    AudioEffectX* getPlugin() override { return plugin_; }

    ParInfoRecord getParamInfo(int id) override { return instrument_->getParamInfo(id); }

    // Goes through the VST base call so that the host is told of the change and can record it as
    // automation.
    void setParameterAutomated(int id, float value) override { plugin_->setParameterAutomated(id, value); }

    float getMeterVal(int slot) override { return instrument_->getMeterVal(slot); }

    midi_map_collection* getMidiMapInfo() override { return instrument_->getMidiMapInfo(); }

    // The result points into record_, so it belongs to the link and the next call may overwrite
    // it. Null means that no record was copied.
    controller_map* findControllerMap(int parameterId) override
    {
        // A copy taken under the render lock: the audio thread may add records.
        return instrument_->copyControllerMap(parameterId, &record_) ? &record_ : nullptr;
    }

    // Both arrays must hold eight entries; the sizes in the signature are not enforced, as the
    // parameters are plain pointers.
    void mapController(long controller, int channel, int parameterId, int sources,
                       const float ranges[8], const int curvesAndInverts[8]) override
    {
        instrument_->mapControllerFromEditor(int(controller), channel, parameterId, sources, ranges,
                                             curvesAndInverts);
    }

    // The lock covers the lookup alone and is released on return.
    QYXUKTMk7Patch* getCurrentPatch(QYXUKTMk7PatchLibrary* library) override
    {
        if (!library)
            return nullptr;
        // Program and bank changes move the selection on the audio thread.
        auto lock = instrument_->lockRender();
        return library->getCurrentPatch();
    }

    bool catchUpLibrary(QYXUKTMk7PatchLibrary* library) override
    {
        return library && library->catchUpIfChangedOnDisk();
    }

    // The instrument outlives its editor (Sorvelin_VSTEdit deletes it first).
    void libraryDialogOpened(QYXUKTMk7PatchLibrary* library) override
    {
        if (library)
            library->dialogOpened();
    }

    void libraryDialogClosed(QYXUKTMk7PatchLibrary* library) override
    {
        if (library)
            library->dialogClosed();
    }

    // A null library counts as 0 loads; otherwise the counter is read under the render lock.
    std::uint32_t patchLoadCount(QYXUKTMk7PatchLibrary* library) override
    {
        if (!library)
            return 0;
        auto lock = instrument_->lockRender();
        return library->patchLoads;
    }

    // A null patch reads as unlocked, and any nonzero flag as locked.
    bool isPatchLocked(QYXUKTMk7Patch* patch) override
    {
        if (!patch)
            return false;
        auto lock = instrument_->lockRender();
        return patch->locked != 0;
    }

    void setKeyboard(long key) override { instrument_->SetKeyboard(key); }

    void loadPatch(int which, bool noWait) override { instrument_->LoadPatch(which, noWait); }

    // release() detaches the mutex from its guard without unlocking it. Because it is recursive,
    // the same thread can still call getCurrentPatch or isPatchLocked meanwhile, but every call
    // here needs its own unlockLibrary.
    void lockLibrary() override
    {
        // Left held until unlockLibrary (the render lock is recursive).
        renderMutex_ = instrument_->lockRender().release();
        // Raised only once the mutex is held.
        ++libraryLockDepth_;
    }

    // Must run on the thread that called lockLibrary, as a recursive mutex demands. After two
    // locks the first call only lowers the depth to 1, and the mutex stays held until the second.
    // A call without a matching lock does nothing.
    void unlockLibrary() override
    {
        if (libraryLockDepth_ > 0 && renderMutex_) {
            // Lowered before the unlock, while the mutex still guards the count.
            --libraryLockDepth_;
            renderMutex_->unlock();
        }
    }

    QYXUKTMk7PatchLibrary* getPatchLibrary() override { return instrument_->getPatchLibrary(); }
    std::string getDataFolder() override { return instrument_->getPatchLibraryPath(); }
    const NoteEntry* getNoteIsOn() override { return instrument_->getNoteIsOn(); }

    void writePatch() override { instrument_->WritePatch(); }
    void loadedPatchRenamed() override { instrument_->loadedPatchRenamed(); }
    void lockPatch(bool locked) override
    {
        if (locked)
            instrument_->LockPatch();
        else
            instrument_->UnlockPatch();
    }
    void triggerEnv(bool on) override { instrument_->triggerEnv(on); }
    void triggerPorta(bool on) override { instrument_->triggerPorta(on); }
    void loadTuning(int number) override { instrument_->LoadTuning(number); }
    int currentTuning() override { return instrument_->currentTuningNumber(); }
    bool loadMidiMap(int number) override { return instrument_->LoadMidiMap(number); }
    void setMidiBeat(int clockSync, int clockPulses, int lfoSync, int lfoPulses) override
    {
        // Ids 82 to 85 take clock sync, clock pulses, LFO sync and LFO pulses in that order, so
        // they must agree with the instrument's parameter numbering.
        instrument_->setParameterDenormal(82, float(clockSync));
        instrument_->setParameterDenormal(83, float(clockPulses));
        instrument_->setParameterDenormal(84, float(lfoSync));
        instrument_->setParameterDenormal(85, float(lfoPulses));
    }
    bool getMidiBeat(int* clockSync, int* clockPulses, int* lfoSync, int* lfoPulses, float* clockOffset,
                     float* lfoOffset) override
    {
        instrument_->getSyncInfo(clockSync, clockPulses, lfoSync, lfoPulses);
        // getInvSyncInfo also delivers inverse syncs and scales, which this interface does not
        // pass on; the locals only receive them.
        int invClockSync = 0, invLfoSync = 0;
        float clockScale = 1, lfoScale = 1;
        instrument_->getInvSyncInfo(&invClockSync, &clockScale, &invLfoSync, &lfoScale, clockOffset, lfoOffset);
        return true;
    }
    std::string controllerMapText() override
    {
        // Held while the text is built, since the audio thread may add records; the caller gets a
        // string of its own.
        auto lock = instrument_->lockRender();
        return instrument_->controllerMap().controller_map_text();
    }

private:
    AudioEffectX* plugin_;
    Sorvelin_VST* instrument_;
    controller_map record_{};
    // Borrowed from the instrument; null until the first lockLibrary.
    std::recursive_mutex* renderMutex_ = nullptr;
    int libraryLockDepth_ = 0;
};

}  // namespace

// The link is allocated with new and its ownership passes to the caller; a null plugin gives a
// null link.
CAUGuiPluginLink* makeVSTPluginLink(AudioEffectX* plugin)
{
    return plugin ? new CAUGuiVSTLink(plugin) : nullptr;
}

CAUGuiMan::CAUGuiMan(AudioEffectX* plugin, void* window, unsigned int x, unsigned int y)
    : CAUGuiMan(makeVSTPluginLink(plugin), window, x, y)
{
    // The link was created in this constructor's own initializer, so no caller holds it;
    // ownedLink_ records that it belongs to the manager.
    ownedLink_ = link_;
}

// The last two arguments are ignored. The row is read once, here; without a plug-in only the id
// and the null pointer are stored.
CAAUParameter::CAAUParameter(AudioEffectX* plugin, int id, int, int) : id_(id), plugin_(plugin)
{
    if (plugin)
        setRow(instrumentOf(plugin)->getParamInfo(id));
}
