/*
 * Implements the common part of an Audio Unit: stream formats, parameters, presets, saved state,
 * property listeners and the render call. Component calls enter through ComponentEntryDispatch,
 * which unpacks the argument slots and passes them to the Dispatch and Do methods; these check the
 * arguments and handle the standard properties, then call the methods whose plain defaults stand
 * here for a derived unit to replace. DoInitialize must succeed before DoRender does any work,
 * because it allocates the elements' buffers. lifecycleMutex keeps rendering apart from
 * initialization, cleanup and format changes, presetMutex guards the current preset, and
 * listenerMutex guards the property listeners.
 */
#include "platform/audiounit/AUBase.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr Float64 kDefaultSampleRate = 44100.0;

// The caller owns the returned string and has to release it.
CFStringRef makeString(const char* text)
{
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// The dictionary retains the key and the number, so the two releases drop only the references made
// here.
void setNumber(CFMutableDictionaryRef d, const char* key, SInt32 value)
{
    CFStringRef k = makeString(key);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(d, k, n);
    CFRelease(n);
    CFRelease(k);
}

// Returns false, with value untouched, when the key is absent, holds something other than a
// number, or the number does not fit 64 bits.
bool getNumber(CFDictionaryRef d, const char* key, SInt32& value)
{
    CFStringRef k = makeString(key);
    // The number is borrowed from the dictionary and must not be released; only the lookup key was
    // created here.
    auto n = static_cast<CFNumberRef>(CFDictionaryGetValueOfType(d, k, kCFTypeIDNumber));
    CFRelease(k);
    // Read at 64 bits because the same code may be stored signed or unsigned: 0x80000001 is
    // -2147483647 in one form and 2147483649 in the other, and the cast below turns both into the
    // same 32 bits.
    SInt64 wide = 0;
    if (!n || !CFNumberGetValue(n, kCFNumberSInt64Type, &wide))
        return false;
    value = static_cast<SInt32>(wide);  // four-character codes above 2^31 arrive unsigned
    return true;
}

// The value under `key`: absent (true, *found null), of `type` (true), or of
// another type (false).
bool getOptional(CFDictionaryRef d, const char* key, CFTypeID type, CFTypeRef* found)
{
    CFStringRef k = makeString(key);
    auto value = static_cast<CFTypeRef>(CFDictionaryGetValue(d, k));
    CFRelease(k);
    *found = CFGetTypeID(value) == type ? value : nullptr;
    return !value || *found;
}

}  // namespace

// Gives the element parameters with ids 0 to count - 1, all at 0. Earlier values are lost.
void AUElement::UseIndexedParameters(UInt32 count)
{
    // Atomics can be neither copied nor moved, so the vector cannot be resized in place. A new one
    // is built at full size and swapped in.
    std::vector<std::atomic<Float32>> fresh(count);
    for (auto& v : fresh)
        v.store(0.0f, std::memory_order_relaxed);
    values.swap(fresh);
}

// Allocates one block for all channels, one channel after another, zeroed. With 2 channels and 512
// frames that is 1024 floats, and channel 1 starts at float 512. It allocates memory and
// invalidates earlier buffer pointers, so it must not run during a render.
void AUElement::AllocateBuffers(UInt32 frames)
{
    // At most 8 channels get storage, the same limit that DispatchSetProperty puts on a stream
    // format.
    const UInt32 channels = std::min<UInt32>(streamFormat.mChannelsPerFrame, 8);
    storage.assign(size_t(channels) * frames, 0.0f);
    allocatedFrames = frames;
    buffers.mNumberBuffers = channels;
    PrepareBuffers(frames);
}

// Points the buffer list back at the element's own storage for a slice of `frames` frames, without
// allocating.
void AUElement::PrepareBuffers(UInt32 frames)
{
    // The channel count comes from the storage and not from streamFormat, so the list always
    // matches what was allocated. Before the first allocation it is 0, which also avoids a
    // division by zero.
    const UInt32 channels = allocatedFrames ? static_cast<UInt32>(storage.size() / allocatedFrames) : 0;
    buffers.mNumberBuffers = channels;
    for (UInt32 c = 0; c < channels; ++c) {
        buffers.mBuffers[c].mNumberChannels = 1;
        // The size never claims more than the storage holds: with 512 frames allocated, a request
        // for 1024 still yields 2048 bytes per channel.
        buffers.mBuffers[c].mDataByteSize = std::min(frames, allocatedFrames) * sizeof(Float32);
        // Channels are spaced by allocatedFrames, not by frames, so a short slice leaves each
        // channel's start where it was.
        buffers.mBuffers[c].mData = storage.data() + size_t(c) * allocatedFrames;
    }
}

// The scope owns its elements, which the AUBase constructor creates with new.
AUScope::~AUScope()
{
    for (AUElement* e : elements)
        delete e;
}

// Every element starts as stereo at the default rate. The global scope gets exactly one element,
// which GetStreamFormat relies on as its fallback. Buffers are not allocated until DoInitialize.
AUBase::AUBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32)
    : componentInstance(instance)
{
    const CAStreamBasicDescription canonical(kDefaultSampleRate, 2);
    globalScope.elements.push_back(new AUElement(canonical));
    for (UInt32 i = 0; i < numInputs; ++i)
        inputScope.elements.push_back(new AUElement(canonical));
    for (UInt32 i = 0; i < numOutputs; ++i)
        outputScope.elements.push_back(new AUElement(canonical));
    // -1 marks a state that is not a factory preset; the numbers a host may select start at 0.
    currentPreset.presetNumber = -1;
    // currentPreset owns one reference to its name at all times. ReplacePresentPreset hands that
    // reference over and the destructor drops the last one.
    currentPreset.presetName = makeString("Untitled");
}

AUBase::~AUBase()
{
    CFRelease(currentPreset.presetName);
}

// Cleans up while the derived object is still whole. Done from ~AUBase it would be too late, since
// a virtual call made there reaches only the base class's version.
void AUBase::PreDestructor()
{
    if (initialized)
        DoCleanup();
}

// Any scope other than input or output gives the global scope, so callers that must refuse an
// unknown scope have to test it first, as GetElement does.
AUScope& AUBase::GetScope(AudioUnitScope scope)
{
    switch (scope) {
    case kAudioUnitScope_Input: return inputScope;
    case kAudioUnitScope_Output: return outputScope;
    default: return globalScope;
    }
}

// Null means either an unknown scope or an element the scope lacks. GetParameter and SetParameter
// test the scope again to tell the two apart in their error code.
AUElement* AUBase::GetElement(AudioUnitScope scope, AudioUnitElement element)
{
    if (scope > kAudioUnitScope_Output)
        return nullptr;
    return GetScope(scope).GetElement(element);
}

// Never fails: for an element that does not exist it returns the global element's format. The
// reference points into the element, so it shows later format changes.
const CAStreamBasicDescription& AUBase::GetStreamFormat(AudioUnitScope scope, AudioUnitElement element)
{
    AUElement* e = GetElement(scope, element);
    return e ? e->streamFormat : globalScope.GetElement(0)->streamFormat;
}

// The default for an id that the Dispatch switch does not handle itself. The GetProperty and
// SetProperty defaults below refuse in the same way.
OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32&, Boolean&)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, UInt32)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32& value)
{
    AUElement* e = GetElement(scope, element);
    if (!e)
        return scope > kAudioUnitScope_Output ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
    if (!e->HasParameter(id))
        return kAudioUnitErr_InvalidParameter;
    value = e->GetParameter(id);
    return noErr;
}

// The value applies at once to the whole element. The last argument, the offset within the buffer,
// is ignored here.
OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                              UInt32)
{
    AUElement* e = GetElement(scope, element);
    if (!e)
        return scope > kAudioUnitScope_Output ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
    if (!e->HasParameter(id))
        return kAudioUnitErr_InvalidParameter;
    e->SetParameter(id, value);
    return noErr;
}

// Lists the ids of the scope's element 0, which are simply the indices of its values. With list
// null only the count is set, so callers ask once for the size and again for the ids. An unknown
// scope gives a count of 0 and noErr.
OSStatus AUBase::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    AUElement* e = GetElement(scope, 0);
    count = e ? static_cast<UInt32>(e->values.size()) : 0;
    if (list)
        for (UInt32 i = 0; i < count; ++i)
            list[i] = i;
    return noErr;
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&)
{
    return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::CopyClumpName(AudioUnitScope, UInt32, UInt32, CFStringRef*)
{
    return kAudioUnitErr_InvalidProperty;
}

// Builds a new dictionary that the caller owns. The version and the three component codes in it
// are what ReadSavedState later checks before accepting it.
OSStatus AUBase::SaveState(CFPropertyListRef* out)
{
    if (!out)
        return paramErr;
    const ComponentDescription desc = GetComponentDescription();
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    setNumber(d, "version", 0);
    setNumber(d, "type", static_cast<SInt32>(desc.componentType));
    setNumber(d, "subtype", static_cast<SInt32>(desc.componentSubType));
    setNumber(d, "manufacturer", static_cast<SInt32>(desc.componentManufacturer));

    // Global parameters: count, then (id, value) pairs, big-endian.
    std::vector<UInt8> bytes;
    // Appends one 32-bit word with its high byte first, so the saved bytes are the same whatever
    // the machine's byte order.
    auto put = [&bytes](UInt32 word) {
        word = htonl(word);
        const auto* p = reinterpret_cast<const UInt8*>(&word);
        bytes.insert(bytes.end(), p, p + 4);
    };
    AUElement* g = Globals();
    // Two parameters make a block of 4 + 2 * 8 = 20 bytes: the count 2, then id 0 with its value
    // and id 1 with its value.
    put(static_cast<UInt32>(g->values.size()));
    for (UInt32 id = 0; id < g->values.size(); ++id) {
        Float32 v = g->GetParameter(id);
        UInt32 bits;
        // Copies the float's bit pattern, so the value comes back exactly: 1.0 is saved as the
        // bytes 3F 80 00 00.
        std::memcpy(&bits, &v, 4);
        put(id);
        put(bits);
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFStringRef key = makeString("data");
    CFDictionarySetValue(d, key, data);
    CFRelease(key);
    CFRelease(data);
    key = makeString("name");
    {
        // The lock keeps ReplacePresentPreset from releasing the name before the dictionary has
        // retained it.
        std::lock_guard lock(presetMutex);
        CFDictionarySetValue(d, key, currentPreset.presetName);
    }
    CFRelease(key);
    *out = d;
    return noErr;
}

// Reads the whole state before applying any of it, so a state that is refused leaves the
// parameters and the preset as they were.
OSStatus AUBase::RestoreState(CFPropertyListRef state)
{
    AUSavedState saved;
    const OSStatus result = ReadSavedState(state, saved);
    if (result == noErr)
        ApplySavedState(saved);
    return result;
}

// Checks and decodes a saved state into `out` without touching the unit. The version and all three
// component codes must be present and match; the parameter data and the name may be absent, but
// not of another type.
OSStatus AUBase::ReadSavedState(CFPropertyListRef state, AUSavedState& out)
{
    if (CFGetTypeID(state) != kCFTypeIDDictionary)
        return kAudioUnitErr_InvalidPropertyValue;
    auto d = static_cast<CFDictionaryRef>(state);
    const ComponentDescription desc = GetComponentDescription();
    SInt32 version = -1, type = 0, subtype = 0, manufacturer = 0;
    if (!getNumber(d, "version", version) || version != 0 || !getNumber(d, "type", type) ||
        !getNumber(d, "subtype", subtype) || !getNumber(d, "manufacturer", manufacturer) ||
        static_cast<OSType>(type) != desc.componentType || static_cast<OSType>(subtype) != desc.componentSubType ||
        static_cast<OSType>(manufacturer) != desc.componentManufacturer)
        return kAudioUnitErr_InvalidPropertyValue;

    CFTypeRef data = nullptr, name = nullptr;
    if (!getOptional(d, "data", kCFTypeIDData, &data) || !getOptional(d, "name", kCFTypeIDString, &name))
        return kAudioUnitErr_InvalidPropertyValue;
    if (data) {
        const std::vector<UInt8>& b = static_cast<CFDataRef>(data)->bytes;
        // Reads the big-endian word at byte offset `at`. It checks no bounds, so the size tests
        // below have to come first.
        auto get = [&b](size_t at) {
            UInt32 word;
            std::memcpy(&word, b.data() + at, 4);
            return ntohl(word);
        };
        // A count, then that many (id, value) pairs: nothing more, nothing less.
        if (b.size() < 4 || (b.size() - 4) % 8 != 0 || get(0) != (b.size() - 4) / 8)
            return kAudioUnitErr_InvalidPropertyValue;
        // A 20-byte block gives (20 - 4) / 8 = 2 pairs, with ids at offsets 4 and 12 and values at
        // 8 and 16. A lone 4-byte count of 0 is also valid and gives none.
        const size_t count = (b.size() - 4) / 8;
        out.globals.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const UInt32 bits = get(8 + 8 * i);
            Float32 v;
            std::memcpy(&v, &bits, 4);
            out.globals.emplace_back(get(4 + 8 * i), v);
        }
    }
    if (name)
        out.name = static_cast<CFStringRef>(CFRetain(name));
    return noErr;
}

// Ids this unit does not have are skipped, and parameters the state does not mention keep their
// current values. Without a saved name the present preset stays as it is.
void AUBase::ApplySavedState(const AUSavedState& state)
{
    AUElement* g = Globals();
    for (const auto& [id, value] : state.globals)
        if (g->HasParameter(id))
            g->SetParameter(id, value);
    if (state.name)
        ReplacePresentPreset(state.name, -1);
}

// Makes `name` the current preset's name, taking a reference of its own; the caller keeps the one
// it has.
void AUBase::ReplacePresentPreset(CFStringRef name, SInt32 number)
{
    // Retained before the old name is released, so passing the name that is already current is
    // fine.
    CFRetain(name);
    {
        std::lock_guard lock(presetMutex);
        // After the swap `name` holds the old string. It is released once the lock is gone, which
        // keeps the locked part to a pointer exchange.
        std::swap(currentPreset.presetName, name);
        currentPreset.presetNumber = number;
    }
    CFRelease(name);
}

// Ignores null and anything that is not a string. The change counts as a preset of the unit's own,
// hence -1, and listeners are told only after presetMutex is free again.
void AUBase::SetPresentPresetName(CFStringRef name)
{
    if (!name || CFGetTypeID(name) != kCFTypeIDString)
        return;
    ReplacePresentPreset(name, -1);
    PropertyChanged(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
}

// A replacement must accept a null pointer, since DispatchGetPropertyInfo passes one just to ask
// whether presets exist. Otherwise it hands out a reference that the receiver releases, to an
// array whose items are AUPreset pointers.
OSStatus AUBase::GetPresets(CFArrayRef*) const
{
    return kAudioUnitErr_InvalidProperty;
}

// Returns the name of the first preset in the unit's list with this number whose name is a string,
// or null when there is none or the unit has no presets.
CFStringRef AUBase::FactoryPresetName(SInt32 number) const
{
    CFArrayRef presets = nullptr;
    if (GetPresets(&presets) != noErr || !presets)
        return nullptr;
    CFStringRef name = nullptr;
    for (CFIndex i = 0; i < CFArrayGetCount(presets) && !name; ++i) {
        const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, i));
        if (preset && preset->presetNumber == number && CFGetTypeID(preset->presetName) == kCFTypeIDString)
            name = preset->presetName;
    }
    CFRelease(presets);
    return name;
}

// By default a preset choice is refused, and DispatchSetProperty then leaves the current preset
// unchanged.
OSStatus AUBase::NewFactoryPresetSet(const AUPreset&)
{
    return kAudioUnitErr_InvalidPropertyValue;
}

bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement)
{
    return true;
}

// Returning 0 makes DispatchGetPropertyInfo report the property as invalid, so a host sees no
// channel list at all.
UInt32 AUBase::SupportedNumChannels(const AUChannelInfo**)
{
    return 0;
}

// Call with lifecycleMutex held, as DispatchSetProperty does: a render must not run while the
// buffers are being replaced.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const CAStreamBasicDescription&,
                                    const CAStreamBasicDescription& next)
{
    AUElement* e = GetElement(scope, element);
    if (!e)
        return kAudioUnitErr_InvalidElement;
    e->streamFormat = next;
    // Before initialization the new format is only stored, since DoInitialize allocates for it.
    // The global element has a format but carries no audio.
    if (initialized && scope != kAudioUnitScope_Global)
        e->AllocateBuffers(maxFramesPerSlice);
    return noErr;
}

// The default leaves the output buffers as they are, which means zeros after AllocateBuffers.
OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32)
{
    return noErr;
}

// Allocates the buffers before calling Initialize, so that it finds them ready. If Initialize
// fails the unit stays uninitialized and a later call starts over; on an initialized unit the call
// does nothing and succeeds.
OSStatus AUBase::DoInitialize()
{
    std::lock_guard lock(lifecycleMutex);
    if (initialized)
        return noErr;
    for (AUElement* e : inputScope.elements)
        e->AllocateBuffers(maxFramesPerSlice);
    for (AUElement* e : outputScope.elements)
        e->AllocateBuffers(maxFramesPerSlice);
    OSStatus result = Initialize();
    if (result == noErr)
        initialized = true;
    return result;
}

// DoRender holds the same mutex for its whole run, so this waits for a render in progress before
// it calls Cleanup. A second call does nothing.
void AUBase::DoCleanup()
{
    std::lock_guard lock(lifecycleMutex);
    if (!initialized)
        return;
    Cleanup();
    initialized = false;
}

// True when a pull can deliver audio: the element exists, has a callback and has at least one
// channel.
bool AUBase::HasInput(AudioUnitElement element)
{
    AUElement* in = GetInput(element);
    return in && in->renderCallback.inputProc && in->streamFormat.mChannelsPerFrame > 0;
}

// Fetches `frames` frames from the host's callback into the input element's buffer list. The
// caller reads the result from that list, and only after noErr.
OSStatus AUBase::PullInput(AudioUnitElement element, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& time,
                           UInt32 frames)
{
    AUElement* in = GetInput(element);
    if (!in)
        return kAudioUnitErr_InvalidElement;
    if (!in->renderCallback.inputProc)
        return kAudioUnitErr_NoConnection;
    // Every call is offered the element's own buffers: a callback may have
    // pointed the list at buffers of its own, valid for that call only.
    in->PrepareBuffers(frames);
    AudioBufferList& list = in->GetBufferList();
    // Remembered before the call, because the callback gets the list itself and can change its
    // count.
    const UInt32 channels = list.mNumberBuffers;
    const OSStatus result =
        in->renderCallback.inputProc(in->renderCallback.inputProcRefCon, &flags, &time, element, frames, &list);
    if (result != noErr)
        return result;
    // What comes back is read for `frames` frames on every channel: a list
    // short of buffers or samples is not read at all.
    if (list.mNumberBuffers != channels)
        return paramErr;
    // For 512 frames each channel must still report at least 2048 bytes. This also catches a
    // request above the allocated size, for which PrepareBuffers offers a smaller byte count.
    for (UInt32 c = 0; c < channels; ++c)
        if (!list.mBuffers[c].mData || list.mBuffers[c].mDataByteSize < frames * sizeof(Float32))
            return paramErr;
    return noErr;
}

// Fields that a host's struct did not reach are null after DispatchSetProperty, so each callback
// is tested before it is called.
OSStatus AUBase::CallHostBeatAndTempo(Float64* beat, Float64* tempo)
{
    if (!hostCallbacks.beatAndTempoProc)
        return -10876;
    return hostCallbacks.beatAndTempoProc(hostCallbacks.hostUserData, beat, tempo);
}

OSStatus AUBase::CallHostTransportState(Boolean* isPlaying, Boolean* transportStateChanged,
                                        Float64* currentSampleInTimeLine, Boolean* isCycling,
                                        Float64* cycleStartBeat, Float64* cycleEndBeat)
{
    if (!hostCallbacks.transportStateProc)
        return kAudioUnitErr_NoConnection;
    return hostCallbacks.transportStateProc(hostCallbacks.hostUserData, isPlaying, transportStateChanged,
                                            currentSampleInTimeLine, isCycling, cycleStartBeat, cycleEndBeat);
}

void AUBase::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    // Held while the listeners run: once a removal returns, its listener is
    // not called again. A listener may add or remove listeners itself.
    std::lock_guard lock(listenerMutex);
    // Runs over a copy because a listener that adds or removes listeners changes the vector, which
    // would invalidate the iterators of this loop.
    const std::vector<PropertyListener> copy = propertyListeners;
    for (const PropertyListener& l : copy)
        if (l.id == id)
            l.proc(l.refCon, componentInstance, id, scope, element);
}

// Gives the size and writability of a property and refuses a scope or element it does not exist
// for. DispatchGetProperty calls this first, so its reads depend on the checks made here.
OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& size, Boolean& writable)
{
    writable = false;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        size = sizeof(CFPropertyListRef);
        writable = true;
        return noErr;
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
        if (scope == kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (!GetElement(scope, element))
            return kAudioUnitErr_InvalidElement;
        size = id == kAudioUnitProperty_SampleRate ? sizeof(Float64) : sizeof(AudioStreamBasicDescription);
        writable = StreamFormatWritable(scope, element);
        return noErr;
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        GetParameterList(scope, nullptr, count);
        size = count * sizeof(AudioUnitParameterID);
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
        size = sizeof(AudioUnitParameterInfo);
        return noErr;
    case kAudioUnitProperty_ElementCount:
        // Tested here because GetScope would otherwise answer an unknown scope with the count of
        // the global scope.
        if (scope > kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        size = sizeof(UInt32);
        return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
        const UInt32 n = SupportedNumChannels(nullptr);
        if (n == 0)
            return kAudioUnitErr_InvalidProperty;
        size = n * sizeof(AUChannelInfo);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        size = sizeof(UInt32);
        writable = true;
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings: {
        // Called with a null result only to learn whether this parameter has value strings. The
        // element argument carries the parameter id.
        OSStatus r = GetParameterValueStrings(scope, element, nullptr);
        if (r != noErr)
            return r;
        size = sizeof(CFArrayRef);
        return noErr;
    }
    case kAudioUnitProperty_GetUIComponentList: {
        const int n = GetNumCustomUIComponents();
        if (n <= 0)
            return kAudioUnitErr_InvalidProperty;
        size = static_cast<UInt32>(n) * sizeof(ComponentDescription);
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        if (!GetInput(element))
            return kAudioUnitErr_InvalidElement;  // the read below takes the element's callback
        size = sizeof(AURenderCallbackStruct);
        writable = true;
        return noErr;
    case kAudioUnitProperty_FactoryPresets: {
        OSStatus r = GetPresets(nullptr);
        if (r != noErr)
            return r;
        size = sizeof(CFArrayRef);
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks:
        size = sizeof(HostCallbackInfo);
        writable = true;
        return noErr;
    case kAudioUnitProperty_ParameterClumpName:
        size = sizeof(AudioUnitParameterNameInfo);
        return noErr;
    case kAudioUnitProperty_PresentPreset:
        size = sizeof(AUPreset);
        writable = true;
        return noErr;
    default:
        return GetPropertyInfo(id, scope, element, size, writable);
    }
}

// Builds the value in a temporary and copies it out only on success, so after an error the
// caller's buffer and size are unchanged. With data null only the size is reported.
OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* data, UInt32* ioSize)
{
    UInt32 size = 0;
    Boolean writable = false;
    OSStatus result = DispatchGetPropertyInfo(id, scope, element, size, writable);
    if (result != noErr)
        return result;
    if (!data) {
        *ioSize = size;
        return noErr;
    }
    // The parameter list is exempt because it may be delivered in part.
    if (*ioSize < size && id != kAudioUnitProperty_ParameterList)
        return paramErr;  // the caller's buffer must hold the whole value
    // At least 8 bytes, so there is storage to point at even when the reported size is 0.
    std::vector<UInt8> temp(std::max<UInt32>(size, 8), 0);
    void* out = temp.data();
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        result = SaveState(static_cast<CFPropertyListRef*>(out));
        break;
    case kAudioUnitProperty_SampleRate:
        *static_cast<Float64*>(out) = GetStreamFormat(scope, element).mSampleRate;
        break;
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription f = GetStreamFormat(scope, element);
        std::memcpy(out, &f, sizeof f);
        break;
    }
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        GetParameterList(scope, nullptr, count);
        std::vector<AudioUnitParameterID> ids(count);
        GetParameterList(scope, ids.data(), count);
        // Copies as many whole ids as fit: with 5 parameters and a buffer of 12 bytes the host
        // gets 3 ids, and the size stays 12.
        const UInt32 n = std::min<UInt32>(*ioSize / sizeof(AudioUnitParameterID), count);
        if (n > 0)  // a scope without parameters has no list to copy from
            std::memcpy(data, ids.data(), n * sizeof(AudioUnitParameterID));
        *ioSize = n * sizeof(AudioUnitParameterID);
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
        AudioUnitParameterInfo info;
        // For this property the element argument is the parameter id, not an element.
        result = GetParameterInfo(scope, element, info);
        if (result == noErr)
            std::memcpy(out, &info, sizeof info);
        break;
    }
    case kAudioUnitProperty_ElementCount:
        *static_cast<UInt32*>(out) = GetScope(scope).GetNumberOfElements();
        break;
    case kAudioUnitProperty_SupportedNumChannels: {
        const AUChannelInfo* info = nullptr;
        // The count must equal the one returned for the size query above, since the temporary was
        // sized from that.
        const UInt32 n = SupportedNumChannels(&info);
        std::memcpy(out, info, n * sizeof(AUChannelInfo));
        break;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        *static_cast<UInt32*>(out) = maxFramesPerSlice;
        break;
    case kAudioUnitProperty_ParameterValueStrings:
        result = GetParameterValueStrings(scope, element, static_cast<CFArrayRef*>(out));
        break;
    case kAudioUnitProperty_GetUIComponentList:
        GetUIComponentDescs(static_cast<ComponentDescription*>(out));
        break;
    case kAudioUnitProperty_SetRenderCallback:
        std::memcpy(out, &GetInput(element)->renderCallback, sizeof(AURenderCallbackStruct));
        break;
    case kAudioUnitProperty_FactoryPresets:
        result = GetPresets(static_cast<CFArrayRef*>(out));
        break;
    case kAudioUnitProperty_HostCallbacks:
        std::memcpy(out, &hostCallbacks, sizeof hostCallbacks);
        break;
    case kAudioUnitProperty_ParameterClumpName: {
        // This property is also an input: the caller's struct names the clump and the wanted
        // length, so it is copied in before the call and goes back with the name filled in.
        std::memcpy(out, data, sizeof(AudioUnitParameterNameInfo));
        auto* info = static_cast<AudioUnitParameterNameInfo*>(out);
        if (info->inID == 0) {
            result = kAudioUnitErr_InvalidPropertyValue;
            break;
        }
        result = CopyClumpName(scope, static_cast<UInt32>(info->inID), static_cast<UInt32>(info->inDesiredLength),
                               &info->outName);
        // A unit without CopyClumpName still gets the chance to answer through its general
        // GetProperty.
        if (result == kAudioUnitErr_InvalidProperty)
            result = GetProperty(id, scope, element, out);
        break;
    }
    case kAudioUnitProperty_PresentPreset: {
        AUPreset p;
        {
            std::lock_guard lock(presetMutex);
            p = currentPreset;
            // Retained under the lock, because a preset change right after it could release the
            // name. The reference passes to the caller, who must release it.
            CFRetain(p.presetName);
        }
        std::memcpy(out, &p, sizeof p);
        break;
    }
    default:
        result = GetProperty(id, scope, element, out);
        break;
    }
    if (result == noErr) {
        std::memcpy(data, out, size);
        *ioSize = size;
    }
    return result;
}

// Checks the size and scope of each standard property, applies it, and tells the listeners after
// success only. Unknown ids go to the unit's SetProperty.
OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const void* data, UInt32 size)
{
    if (!data || size == 0)
        return kAudioUnitErr_PropertyNotWritable;  // a removal: nothing here can be removed
    OSStatus result = noErr;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (size != sizeof(CFPropertyListRef))
            return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        result = RestoreState(*static_cast<const CFPropertyListRef*>(data));
        break;
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat: {
        AUElement* e = GetElement(scope, element);
        if (scope == kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (!e)
            return kAudioUnitErr_InvalidElement;
        // Starts from the current format, so setting the sample rate alone keeps every other
        // field.
        CAStreamBasicDescription next = e->streamFormat;
        if (id == kAudioUnitProperty_SampleRate) {
            if (size != sizeof(Float64))
                return kAudioUnitErr_InvalidPropertyValue;
            next.mSampleRate = *static_cast<const Float64*>(data);
        } else {
            if (size != sizeof(AudioStreamBasicDescription))
                return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(static_cast<AudioStreamBasicDescription*>(&next), data, sizeof(AudioStreamBasicDescription));
        }
        // Written as a negated range so that a NaN rate, which fails every comparison, is refused
        // too. 44100 passes, while 0 and 2000000 do not. The limit of 8 channels matches what
        // AllocateBuffers provides.
        if (!(next.mSampleRate > 0.0 && next.mSampleRate <= 1e6) || !next.IsCanonicalFloat() ||
            next.mChannelsPerFrame == 0 || next.mChannelsPerFrame > 8)
            return kAudioUnitErr_FormatNotSupported;
        if (!StreamFormatWritable(scope, element))
            return kAudioUnitErr_PropertyNotWritable;
        // The guard ends with this case block, so the mutex is free again before PropertyChanged
        // runs the listeners.
        std::lock_guard lock(lifecycleMutex);  // buffers may be reallocated
        result = ChangeStreamFormat(scope, element, e->streamFormat, next);
        break;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (size != sizeof(UInt32))
            return kAudioUnitErr_InvalidPropertyValue;
        const UInt32 frames = *static_cast<const UInt32*>(data);
        // Hosts set the limit again at the value it has while initialized:
        // no change, so nothing to refuse.
        if (frames == maxFramesPerSlice)
            break;
        // The buffers are allocated for this limit in DoInitialize, so it may change only while
        // the unit is uninitialized.
        if (initialized)
            return kAudioUnitErr_Initialized;
        // Accepts 1 to 16384 frames.
        if (frames == 0 || frames > 16384)
            return kAudioUnitErr_InvalidPropertyValue;
        maxFramesPerSlice = frames;
        break;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        AUElement* e = GetElement(scope, element);
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        if (!e)
            return kAudioUnitErr_InvalidElement;
        if (size != sizeof(AURenderCallbackStruct))
            return kAudioUnitErr_InvalidPropertyValue;
        if (initialized)
            return kAudioUnitErr_Initialized;
        // A struct with a null inputProc disconnects the input: HasInput then returns false and
        // PullInput reports no connection.
        std::memcpy(&e->renderCallback, data, sizeof(AURenderCallbackStruct));
        break;
    }
    case kAudioUnitProperty_HostCallbacks:
        // Cleared first, so that a host passing a shorter struct leaves the remaining callbacks
        // null and not at their old values. Bytes beyond the known struct are ignored.
        hostCallbacks = HostCallbackInfo{};
        std::memcpy(&hostCallbacks, data, std::min<size_t>(size, sizeof hostCallbacks));
        break;
    case kAudioUnitProperty_PresentPreset: {
        if (size != sizeof(AUPreset))
            return kAudioUnitErr_InvalidPropertyValue;
        const AUPreset& p = *static_cast<const AUPreset*>(data);
        if (p.presetNumber < 0)
            return kAudioUnitErr_InvalidPropertyValue;  // user presets are not kept here
        // The unit decides first; the current preset is replaced only if it accepts the choice.
        result = NewFactoryPresetSet(p);
        if (result == noErr) {
            // A host may name the preset by its number alone: the name is then
            // the unit's own for it, never a null or another type's object
            // that the saved state would carry and a restore refuse.
            CFStringRef name = CFGetTypeID(p.presetName) == kCFTypeIDString ? p.presetName
                                                                           : FactoryPresetName(p.presetNumber);
            if (name) {
                ReplacePresentPreset(name, p.presetNumber);
            } else {
                // No name is available from the host or the unit, so the previous name stays and
                // only the number changes.
                std::lock_guard lock(presetMutex);
                currentPreset.presetNumber = p.presetNumber;
            }
        }
        break;
    }
    default:
        result = SetProperty(id, scope, element, data, size);
        break;
    }
    if (result == noErr)
        PropertyChanged(id, scope, element);
    return result;
}

// Renders one slice for an output bus. Render fills the element's own buffers, and the result is
// then copied to the host's buffers or lent to it.
OSStatus AUBase::DoRender(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                          AudioBufferList* data)
{
    // The render thread must not wait, so it only tries the lock. While another thread
    // initializes, cleans up or changes a format, the call fails as if the unit were
    // uninitialized.
    std::unique_lock lock(lifecycleMutex, std::try_to_lock);
    if (!lock.owns_lock() || !initialized)
        return kAudioUnitErr_Uninitialized;
    AUElement* out = GetOutput(bus);
    if (!out)
        return kAudioUnitErr_InvalidElement;
    // The buffers hold maxFramesPerSlice frames per channel, so a longer slice would run past them
    // in the copies below.
    if (frames > maxFramesPerSlice)
        return kAudioUnitErr_TooManyFramesToProcess;
    if (!data || !time || data->mNumberBuffers != out->buffers.mNumberBuffers)
        return paramErr;
    // One channel per buffer: a buffer that claims interleaved channels would
    // get one channel's samples under the host's interleaved reading.
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        if (data->mBuffers[c].mNumberChannels != 1 ||
            (data->mBuffers[c].mData && data->mBuffers[c].mDataByteSize < frames * sizeof(Float32)))
            return paramErr;
    // Render works on a copy of the flags, which is written back only if it succeeds.
    AudioUnitRenderActionFlags localFlags = flags ? *flags : 0;
    // Sizes the list for this slice: 512 frames make 2048 bytes per channel.
    for (UInt32 c = 0; c < out->buffers.mNumberBuffers; ++c)
        out->buffers.mBuffers[c].mDataByteSize = frames * sizeof(Float32);
    OSStatus result = Render(localFlags, *time, frames);
    if (result != noErr)
        return result;
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        AudioBuffer& b = data->mBuffers[c];
        // A host buffer without memory gets a pointer to the unit's own samples and no copy is
        // made. The unit still owns them, and a later render or reallocation may overwrite or free
        // them.
        if (b.mData)
            std::memcpy(b.mData, out->buffers.mBuffers[c].mData, frames * sizeof(Float32));
        else
            b.mData = out->buffers.mBuffers[c].mData;
        b.mDataByteSize = frames * sizeof(Float32);
    }
    if (flags)
        *flags = localFlags;
    return noErr;
}

namespace {

// Takes the float's bits from an integer slot. A cast would convert the number instead: the slot
// for 1.0 holds 0x3F800000, which would become 1065353216.0.
Float32 floatArg(intptr_t bits)
{
    Float32 v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <typename T>
T* ptr(intptr_t p)
{
    return reinterpret_cast<T*>(p);
}

}  // namespace

// The meaning of each slot in `a` depends on the selector and follows the argument order of the
// matching component call, without the unit itself. A selector not listed gives
// badComponentSelector.
ComponentResult AUBase::ComponentEntryDispatch(ComponentParameters* p)
{
    const intptr_t* a = p->params;
    switch (p->what) {
    case kComponentVersionSelect:
        return Version();
    case kAudioUnitInitializeSelect:
        return DoInitialize();
    case kAudioUnitUninitializeSelect:
        DoCleanup();
        return noErr;
    case kAudioUnitResetSelect:
        return Reset(static_cast<AudioUnitScope>(a[0]), static_cast<AudioUnitElement>(a[1]));
    case kAudioUnitGetPropertyInfoSelect: {
        UInt32 size = 0;
        Boolean writable = false;
        OSStatus r = DispatchGetPropertyInfo(static_cast<AudioUnitPropertyID>(a[0]), static_cast<AudioUnitScope>(a[1]),
                                             static_cast<AudioUnitElement>(a[2]), size, writable);
        // The outputs are written only on success, and either pointer may be null when the host
        // does not want that value.
        if (r == noErr) {
            if (auto* s = ptr<UInt32>(a[3]))
                *s = size;
            if (auto* w = ptr<Boolean>(a[4]))
                *w = writable;
        }
        return r;
    }
    case kAudioUnitGetPropertySelect:
        return DispatchGetProperty(static_cast<AudioUnitPropertyID>(a[0]), static_cast<AudioUnitScope>(a[1]),
                                   static_cast<AudioUnitElement>(a[2]), ptr<void>(a[3]), ptr<UInt32>(a[4]));
    case kAudioUnitSetPropertySelect:
        return DispatchSetProperty(static_cast<AudioUnitPropertyID>(a[0]), static_cast<AudioUnitScope>(a[1]),
                                   static_cast<AudioUnitElement>(a[2]), ptr<const void>(a[3]),
                                   static_cast<UInt32>(a[4]));
    case kAudioUnitAddPropertyListenerSelect: {
        auto proc = reinterpret_cast<AudioUnitPropertyListenerProc>(a[1]);
        if (!proc)
            return paramErr;
        // Duplicates are not filtered: a listener added twice is called twice for each change,
        // until a removal erases both entries.
        std::lock_guard lock(listenerMutex);
        propertyListeners.push_back({static_cast<AudioUnitPropertyID>(a[0]), proc, ptr<void>(a[2])});
        return noErr;
    }
    case kAudioUnitRemovePropertyListenerSelect:
    case kAudioUnitRemovePropertyListenerWithUserDataSelect: {
        const auto id = static_cast<AudioUnitPropertyID>(a[0]);
        auto proc = reinterpret_cast<AudioUnitPropertyListenerProc>(a[1]);
        // The plain form has no user data argument, so it matches any refCon, and the test below
        // then never reads a[2].
        const bool anyRefCon = p->what == kAudioUnitRemovePropertyListenerSelect;
        // Waits for a notification running on another thread, so that the listener is no longer in
        // use there when the removal returns.
        std::lock_guard lock(listenerMutex);
        std::erase_if(propertyListeners, [&](const PropertyListener& l) {
            return l.id == id && l.proc == proc && (anyRefCon || l.refCon == ptr<void>(a[2]));
        });
        return noErr;
    }
    case kAudioUnitGetParameterSelect: {
        auto* value = ptr<Float32>(a[3]);
        if (!value)
            return paramErr;
        return GetParameter(static_cast<AudioUnitParameterID>(a[0]), static_cast<AudioUnitScope>(a[1]),
                            static_cast<AudioUnitElement>(a[2]), *value);
    }
    case kAudioUnitSetParameterSelect:
        return SetParameter(static_cast<AudioUnitParameterID>(a[0]), static_cast<AudioUnitScope>(a[1]),
                            static_cast<AudioUnitElement>(a[2]), floatArg(a[3]), static_cast<UInt32>(a[4]));
    case kAudioUnitRenderSelect:
        return DoRender(ptr<AudioUnitRenderActionFlags>(a[0]), ptr<const AudioTimeStamp>(a[1]),
                        static_cast<UInt32>(a[2]), static_cast<UInt32>(a[3]), ptr<AudioBufferList>(a[4]));
    default:
        return badComponentSelector;
    }
}
