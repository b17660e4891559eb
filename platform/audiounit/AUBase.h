#pragma once

// The component side of an Audio Unit: scopes with their elements (stream
// formats, parameter values, the input's render callback), the standard
// properties answered before the component's own overrides are asked,
// parameters, saved state, presets, property listeners and rendering.
// Components derive from MusicDeviceBase and override what they need.

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/audiounit/CAStreamBasicDescription.h"

class AUElement {
public:
    explicit AUElement(const CAStreamBasicDescription& format) : streamFormat(format) {}

    CAStreamBasicDescription streamFormat;
    // Indexed parameter storage (the global element) : ids 0..n-1.
    std::vector<std::atomic<Float32>> values;
    // Input elements: where the input comes from.
    AURenderCallbackStruct renderCallback;
    // Output elements: the buffers the component renders into.
    std::vector<Float32> storage;
    UInt32 allocatedFrames = 0;
    AudioBufferListN<8> buffers;

    void UseIndexedParameters(UInt32 count);
    bool HasParameter(AudioUnitParameterID id) const { return id < values.size(); }
    Float32 GetParameter(AudioUnitParameterID id) const { return values[id].load(std::memory_order_relaxed); }
    void SetParameter(AudioUnitParameterID id, Float32 value) { values[id].store(value, std::memory_order_relaxed); }
    // (Re)allocates the buffers for `frames` frames of the current channel count.
    void AllocateBuffers(UInt32 frames);
    // Points the list at the allocated buffers again, sized for `frames`
    // (at most the allocated frames); allocates nothing.
    void PrepareBuffers(UInt32 frames);
    AudioBufferList& GetBufferList() { return *buffers.list(); }
    Float32* GetChannelData(UInt32 channel)
    {
        return channel < buffers.mNumberBuffers ? static_cast<Float32*>(buffers.mBuffers[channel].mData) : nullptr;
    }
};

class AUScope {
public:
    std::vector<AUElement*> elements;
    ~AUScope();
    AUElement* GetElement(AudioUnitElement e) const { return e < elements.size() ? elements[e] : nullptr; }
    UInt32 GetNumberOfElements() const { return static_cast<UInt32>(elements.size()); }
};

// The SDK's keys of a saved state, read and checked but not yet applied: a
// component that refuses the rest of the state applies none of it.
struct AUSavedState {
    std::vector<std::pair<AudioUnitParameterID, Float32>> globals;
    CFStringRef name = nullptr;  // retained; null when the state names none
    AUSavedState() = default;
    AUSavedState(const AUSavedState&) = delete;
    AUSavedState& operator=(const AUSavedState&) = delete;
    ~AUSavedState() { CFRelease(name); }
};

class AUBase {
public:
    AUBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups = 0);
    virtual ~AUBase();
    AUBase(const AUBase&) = delete;
    AUBase& operator=(const AUBase&) = delete;

    virtual void PostConstructor() {}
    virtual void PreDestructor();
    void CreateElements() {}

    // What the component is (type, subtype, manufacturer); its version.
    virtual ComponentDescription GetComponentDescription() const = 0;
    virtual ComponentResult Version() { return 0; }

    // Lifecycle.
    virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() {}
    virtual OSStatus Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

    // Properties the component answers itself (after the standard ones).
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& size, Boolean& writable);
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 size);

    // Parameters.
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  Float32& value);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  Float32 value, UInt32 bufferOffset);
    virtual OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info);
    virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* strings);
    virtual OSStatus CopyClumpName(AudioUnitScope scope, UInt32 clumpID, UInt32 desiredLength, CFStringRef* name);

    // State and presets.
    virtual OSStatus SaveState(CFPropertyListRef* out);
    // Reads, then applies: ReadSavedState and ApplySavedState.
    virtual OSStatus RestoreState(CFPropertyListRef state);
    // kAudioUnitErr_InvalidPropertyValue for another component's state, or a
    // key whose value has the wrong type or a cut-off parameter block;
    // changes nothing.
    OSStatus ReadSavedState(CFPropertyListRef state, AUSavedState& out);
    void ApplySavedState(const AUSavedState& state);
    virtual OSStatus GetPresets(CFArrayRef* out) const;
    virtual OSStatus NewFactoryPresetSet(const AUPreset& preset);
    // The name GetPresets gives the factory preset of that number (not
    // retained; the component keeps it), or null.
    CFStringRef FactoryPresetName(SInt32 number) const;

    // Views, formats and channels.
    virtual int GetNumCustomUIComponents() { return 0; }
    virtual void GetUIComponentDescs(ComponentDescription*) {}
    virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
    virtual UInt32 SupportedNumChannels(const AUChannelInfo** info);
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                        const CAStreamBasicDescription& previous,
                                        const CAStreamBasicDescription& next);

    // Rendering: fill the output element's buffers.
    virtual OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& time, UInt32 frames);

    // --- The component call ---
    virtual ComponentResult ComponentEntryDispatch(ComponentParameters* params);

    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& size, Boolean& writable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 UInt32* ioSize);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 size);
    OSStatus DoInitialize();
    void DoCleanup();
    OSStatus DoRender(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                      AudioBufferList* data);

    // --- For the component ---
    ComponentInstance GetComponentInstance() const { return componentInstance; }
    bool IsInitialized() const { return initialized; }
    AUScope& GetScope(AudioUnitScope scope);
    AUElement* GetElement(AudioUnitScope scope, AudioUnitElement element);
    AUElement* Globals() { return globalScope.GetElement(0); }
    AUElement* GetInput(AudioUnitElement e) { return inputScope.GetElement(e); }
    AUElement* GetOutput(AudioUnitElement e) { return outputScope.GetElement(e); }
    const CAStreamBasicDescription& GetStreamFormat(AudioUnitScope scope, AudioUnitElement element);
    UInt32 GetMaxFramesPerSlice() const { return maxFramesPerSlice; }
    // Pulls `frames` frames from the input element's callback into its buffers
    // (or the buffers the callback hands back for this call);
    // kAudioUnitErr_NoConnection when it has none, paramErr when what comes
    // back lacks a channel's buffer or holds fewer frames.
    OSStatus PullInput(AudioUnitElement element, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& time,
                       UInt32 frames);
    bool HasInput(AudioUnitElement element);
    // The host's beat and tempo; an error when the host gave no callback.
    OSStatus CallHostBeatAndTempo(Float64* beat, Float64* tempo);
    // The host's transport; an error when the host gave no callback.
    OSStatus CallHostTransportState(Boolean* isPlaying, Boolean* transportStateChanged,
                                    Float64* currentSampleInTimeLine, Boolean* isCycling, Float64* cycleStartBeat,
                                    Float64* cycleEndBeat);
    void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    // The unit itself now plays something that is not a factory preset (a
    // patch it loaded): the present preset takes that name, numbered -1, and
    // its listeners are told.
    void SetPresentPresetName(CFStringRef name);

private:
    ComponentInstance componentInstance;
    AUScope globalScope, inputScope, outputScope;
    std::atomic<bool> initialized{false};
    // Held by a render call, and by initialize and cleanup: a render call that
    // finds the unit changing state leaves at once instead of waiting.
    std::mutex lifecycleMutex;
    UInt32 maxFramesPerSlice = 1156;
    HostCallbackInfo hostCallbacks;
    // The view's thread names the present preset while a host thread may
    // read it or save the state: the name is swapped and copied under this.
    AUPreset currentPreset;
    mutable std::mutex presetMutex;
    void ReplacePresentPreset(CFStringRef name, SInt32 number);
    struct PropertyListener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* refCon;
    };
    std::vector<PropertyListener> propertyListeners;
    std::recursive_mutex listenerMutex;
};
