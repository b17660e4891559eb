#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "instrument/au_parameter_table.h"
#include "instrument/instrument.h"
#include "instrument/shared_rate.h"
#include "platform/audiounit/MusicDeviceBase.h"

namespace SorvelinAUProperty {
enum : AudioUnitPropertyID {
    kGetPatchLibrary = 64000,
    kSelectPatch = 64001,
    kGetMidiMapInfo = 64002,
    kKeyboardNote = 64004,
    kGetNoteTables = 64005,
    kResetPatch = 64006,
    kGetDataFolder = 64007,
    kLoadTuning = 64008,
    kWritePatch = 64009,
    kLoadMidiMap = 64010,
    kLockPatch = 64011,
    kUnlockPatch = 64012,
    kTriggerEnv = 64013,
    kTriggerPorta = 64014,
    kGetMidiParamChanges = 64015,  // the list's nodes belong to the instance: see paramChangeHandoff
    kGetReservedBlock = 64018,
    kGetInternalParameters = 64020,
    kGetEditorAccess = 64021,
    kLoadedPatchRenamed = 64022,
};
}  // namespace SorvelinAUProperty

struct controller_map;

struct SorvelinEditorAccess {
    void* instrument = nullptr;
    void (*lock)(void* instrument) = nullptr;
    void (*unlock)(void* instrument) = nullptr;
    void (*mapController)(void* instrument, int controller, int channel, int id, int sources, const float ranges[8],
                          const int curvesAndInverts[8]) = nullptr;
    bool (*copyControllerMap)(void* instrument, int id, controller_map* out) = nullptr;
    int (*tuningNumber)(void* instrument) = nullptr;
};

struct MidiParamChange {
    AudioUnitParameter parameter;
    MidiParamChange* next = nullptr;
    MidiParamChange* previous = nullptr;
    Float32 value = 0;
};

class Sorvelin_AU;

class Sorvelin_AUInstrument final : public Sorvelin_Instrument {
public:
    Sorvelin_AUInstrument(Sorvelin_AU& owner, float rate);

protected:
    void onParameterChanged(int id, float hostValue, bool tellHost) override;
    void onMidiParameterChange(int id, float engineValue) override;
    void onRenderCallStart() override;
    bool readHostBeat(HostBeat* position) override;

private:
    Sorvelin_AU& owner;
    SharedEngineRate sharingRate;  // made after the engine, so it is not counted at its start
};

class Sorvelin_AU : public MusicDeviceBase {
public:
    // viewSubType: the four-letter code GetUIComponentDescs gives for the
    // editor (au_entry.cpp passes SORVELIN_AU_VIEW_SUBTYPE).
    explicit Sorvelin_AU(ComponentInstance instance, OSType viewSubType = osTypeOf("kPNV"));
    ~Sorvelin_AU() override;

    ComponentDescription GetComponentDescription() const override;
    void PostConstructor() override;
    ComponentResult Version() override { return 0x10600; }
    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;

    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             Boolean& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;

    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          Float32& value) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* strings) override;
    OSStatus CopyClumpName(AudioUnitScope scope, UInt32 clumpID, UInt32 desiredLength, CFStringRef* name) override;

    OSStatus SaveState(CFPropertyListRef* out) override;
    OSStatus RestoreState(CFPropertyListRef state) override;
    OSStatus GetPresets(CFArrayRef* out) const override;
    OSStatus NewFactoryPresetSet(const AUPreset& preset) override;

    int GetNumCustomUIComponents() override { return 1; }
    void GetUIComponentDescs(ComponentDescription* out) override;
    bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) override;
    UInt32 SupportedNumChannels(const AUChannelInfo** info) override;
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const CAStreamBasicDescription& previous,
                                const CAStreamBasicDescription& next) override;

    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& time, UInt32 frames) override;
    OSStatus HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 startFrame) override;
    OSStatus HandleSysEx(const UInt8* data, UInt32 length) override;

    // For tests.
    Sorvelin_AUInstrument& instrumentCore() { return *instrument; }
    Float64 outputSampleRate() const { return sampleRate; }

private:
    friend class Sorvelin_AUInstrument;

    // Sorvelin_AUInstrument's reports.
    void instrumentChanged(int coreId, bool fromPatch);
    void midiChanged(int coreId, float engineValue);
    void notify(int auId);
    void appendChange(int auId, Float32 value);
    void handOverChanges();
    void syncValuesFromInstrument();
    void loadPatch(int which, bool immediate);
    void namePresentPresetAfterPatch();
    void setKeyboardNote(Float32 value);
    void readHostPosition(UInt32 frames);

    uint64_t reservedBlock[3] = {};
    const OSType viewSubType;
    SorvelinEditorAccess editorAccess;
    std::unique_ptr<Sorvelin_AUInstrument> instrument;
    std::atomic<Float32> valuesSet[kAuNumParameters];
    std::atomic<bool> postConstructed{false};
    Float64 sampleRate = 44100.0;
    // Set while the engine runs at the other units' rate instead of this
    // unit's format; Initialize then brings in the format's rate (a new
    // format does so at once and clears it).
    bool formatRatePending = false;
    double hostBeat = 0.0, hostTempo = 0.0;
    bool hostBeatValid = false;
    bool hostBeatThisCall = false;  // the host answered for the call in progress
    bool hostBeatMoving = false;  // the song plays, as readHostPosition judges it
    double hostLoopStart = 0.0, hostLoopEnd = 0.0;  // the transport's loop, when it cycles
    double framesSinceHostBeat = 0.0;  // frames rendered since the host's last beat
    double framesSinceBeatChanged = 0.0;  // frames since the host's beat took its value
    bool hostRepeatsBeats = false;  // the host has given slices of a buffer one beat
    bool hostSaidStopped = false;   // its transport said stopped at its last answer

    // MIDI's parameter changes are kept as a linked list in this pool, which
    // this object owns: a reader through kGetMidiParamChanges never frees a
    // node. Writers add to the list and hand it over only under the
    // instrument's render lock. A reader follows the list, then clears the
    // pointer it read it from; until then its nodes are not reused.
    static constexpr int kChangePoolSize = 256;
    MidiParamChange changePool[2][kChangePoolSize];
    int fillingHalf = 0;
    int changeCount = 0;
    MidiParamChange* paramChangeList = nullptr;
    std::atomic<MidiParamChange*> paramChangeHandoff{nullptr};

    Float32 factoryPreset[kAuNumParameters];
    AUPreset offeredPreset;
};

CFURLRef CopyComponentResourceBundleURL(const char* name);
