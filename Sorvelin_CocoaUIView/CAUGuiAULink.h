#pragma once

// The panel's link onto an Audio Unit instance: parameters in their own units
// through AUParameterSet and one parameter listener (registered per control,
// delivered on the run loop that the view's timer pumps), commands as custom
// property sets, and the instance's own library, MIDI maps, note table and
// internal values through its custom get properties. Every property read is
// checked; a refused one leaves its object null and the panel parts that need
// it inert. Main (view) thread only.

#include <atomic>
#include <cstdint>
#include <string>

#include "CAUGui/CAUGuiPluginLink.h"
#include "instrument/au_parameter_table.h"
#include "platform/audiotoolbox/AudioToolbox.h"

class CAUGuiMan;
struct InternalParameterBlock;
struct NoteTables;
struct SorvelinEditorAccess;

class CAUGuiAULink final : public CAUGuiPluginLink {
public:
    // unitRef: where the view keeps its Audio Unit handle; read at every call.
    explicit CAUGuiAULink(AudioUnit* unitRef);
    ~CAUGuiAULink() override;

    // The Audio Unit id of a control-table (VST) id: one more from 76 on.
    static int auIdOf(int vstId) { return vstId >= kAuVoicePerChannel ? vstId + 1 : vstId; }
    // The instrument's (VST) id of an Audio Unit id; -1 for voice-per-channel.
    static int coreIdOf(int auId)
    {
        return auId == kAuVoicePerChannel ? -1 : auId > kAuVoicePerChannel ? auId - 1 : auId;
    }

    // False once the component was closed under the view: the panel is inert.
    bool isAlive() override;
    void idle() override;

    AudioEffectX* getPlugin() override { return nullptr; }
    ParInfoRecord getParamInfo(int id) override;
    void setParameterAutomated(int, float) override {}
    float getMeterVal(int slot) override;
    midi_map_collection* getMidiMapInfo() override { return mapInfo_; }
    controller_map* findControllerMap(int parameterId) override;
    void mapController(long controller, int channel, int parameterId, int sources, const float ranges[8],
                       const int curvesAndInverts[8]) override;
    QYXUKTMk7Patch* getCurrentPatch(QYXUKTMk7PatchLibrary* library) override;
    bool catchUpLibrary(QYXUKTMk7PatchLibrary* library) override;
    bool isPatchLocked(QYXUKTMk7Patch* patch) override;
    std::uint32_t patchLoadCount(QYXUKTMk7PatchLibrary* library) override;
    void libraryDialogOpened(QYXUKTMk7PatchLibrary* library) override;
    void libraryDialogClosed(QYXUKTMk7PatchLibrary* library) override;
    void setKeyboard(long key) override;
    void loadPatch(int which, bool noWait) override;
    void lockLibrary() override;
    void unlockLibrary() override;

    void sendControlValue(CAUGuiCtrl* control, float value) override;
    bool mapsOnControlClick(int parameterId) override { return parameterId >= 0 && parameterId <= 79; }
    void controlAdded(CAUGuiCtrl* control) override;
    void controlRemoved(CAUGuiCtrl* control) override;
    void managerClosing() override;

    int panelParameterId(int vstId) override { return auIdOf(vstId); }
    int controlResolution(int vstId, int tableResolution) override;
    bool buildsSilently() override { return true; }
    QYXUKTMk7PatchLibrary* getPatchLibrary() override { return library_; }
    std::string getDataFolder() override { return dataFolder_ ? std::string(dataFolder_) : std::string(); }
    const NoteEntry* getNoteIsOn() override;

    void writePatch() override;
    void loadedPatchRenamed() override;
    void lockPatch(bool locked) override;
    void triggerEnv(bool on) override;
    void triggerPorta(bool on) override;
    void loadTuning(int number) override;
    int currentTuning() override;
    bool loadMidiMap(int number) override;
    void setMidiBeat(int clockSync, int clockPulses, int lfoSync, int lfoPulses) override;
    bool getMidiBeat(int* clockSync, int* clockPulses, int* lfoSync, int* lfoPulses, float* clockOffset,
                     float* lfoOffset) override;
    std::string controllerMapText() override;
    bool hasVoicePerChannelMode() override { return true; }
    bool getVoicePerChannel(float* value) override;
    void setVoicePerChannel(float value) override;

    AUParameterListenerRef listener() const { return listener_; }
    int registrations() const { return registrations_; }

private:
    static void parameterListenerProc(void* userData, void* object, const AudioUnitParameter* parameter,
                                      AudioUnitParameterValue value);
    // A restored state or a preset notifies no parameter listener: the unit
    // reports the property instead, on the thread that set it.
    static void stateListenerProc(void* userData, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element);
    // Every control read again from the unit (after a state or preset).
    void showAllValues();
    void showPowerOnLight();
    AudioUnit unit() const { return unitRef_ ? *unitRef_ : nullptr; }
    // An 8-byte address property; null when refused.
    void* readAddress(AudioUnitPropertyID id, UInt32 bufferSize = 8);
    OSStatus sendCommand(AudioUnitPropertyID id, const void* data, UInt32 size);
    OSStatus sendWord(AudioUnitPropertyID id);
    bool readParameter(AudioUnitParameterID id, float* value);
    void setParameter(AudioUnitParameterID id, float value);

    AudioUnit* unitRef_;
    CAUGuiMan* manager_ = nullptr;
    AUParameterListenerRef listener_ = nullptr;
    int registrations_ = 0;
    bool closing_ = false;
    bool dead_ = false;
    bool stateListening_ = false;
    std::atomic<bool> stateReplaced_{false};
    midi_map_collection* mapInfo_ = nullptr;
    QYXUKTMk7PatchLibrary* library_ = nullptr;
    const char* dataFolder_ = nullptr;
    NoteTables* noteTables_ = nullptr;
    InternalParameterBlock* internalBlock_ = nullptr;
    SorvelinEditorAccess* access_ = nullptr;
    int libraryLockDepth_ = 0;
    controller_map* record_ = nullptr;
};
