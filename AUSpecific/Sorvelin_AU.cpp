#include "AUSpecific/Sorvelin_AU.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/audiotoolbox/AudioToolbox.h"

using namespace SorvelinAUProperty;

namespace {

constexpr const char* kStateKey = "SorvelinMk7-DATA-KEY";
constexpr CFIndex kMinStateBytes = 5000;

constexpr AUChannelInfo kChannelInfo[] = {{1, 2}, {2, 2}, {0, 2}, {0, 0}};
constexpr UInt32 kNumChannelConfigurations = 3;

// Strings the parameter queries hand out: made once, never released (the rows
// carry no release flag).
struct TableStrings {
    CFStringRef unitNames[kAuNumParameters] = {};
    CFStringRef cfNames[kAuNumParameters] = {};
    CFStringRef jackNames[kNumCablePositions] = {};
};

CFStringRef permanentString(const char* text)
{
    if (!text)
        return nullptr;
    CFStringRef s = CFStringCreateWithStdString(text);
    s->retainCount = 1 << 30;
    return s;
}

const TableStrings& tableStrings()
{
    static const TableStrings strings = [] {
        TableStrings t;
        const AuParameterRow* rows = auParameterTable();
        for (int id = 0; id < kAuNumParameters; ++id) {
            t.unitNames[id] = permanentString(rows[id].unitName);
            t.cfNames[id] = permanentString(rows[id].cfName);
        }
        for (int k = 0; k < kNumCablePositions; ++k)
            t.jackNames[k] = permanentString(auJackValueNames()[k]);
        return t;
    }();
    return strings;
}

// The one factory preset's values, by Audio Unit id: a pattern of ten over
// the ids below the lag processor's rate, 1 from there up to VCO3's keyboard
// override, 0 from it on.
void fillFactoryPreset(Float32* values)
{
    static constexpr Float32 group[10] = {0.4f, 0.4f, 0.3f, 0.3f, 0.3f, 0, 0, 0, 0, 0};
    constexpr int firstAtOne = auIdFromCoreId(kParamLagProcessorRate);
    constexpr int firstAtZero = auIdFromCoreId(kParamVco3KeyboardOverride);
    for (int id = 0; id < kAuNumParameters; ++id) {
        if (id < firstAtOne)
            values[id] = group[id % 10];
        else if (id < firstAtZero)
            values[id] = 1.0f;
        else
            values[id] = 0.0f;
    }
}

constexpr int kAuPlaceHolder = auIdFromCoreId(kParamPlaceHolder);

template <typename T>
bool readPayload(const void* data, UInt32 size, T& out)
{
    if (!data || size < sizeof(T))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

}  // namespace

// --- The instrument's reports ---

Sorvelin_AUInstrument::Sorvelin_AUInstrument(Sorvelin_AU& au, float rate)
    : Sorvelin_Instrument(rate, InstrumentVariant::audioUnit()), owner(au)
{
}

void Sorvelin_AUInstrument::onParameterChanged(int id, float, bool tellHost)
{
    if (tellHost)
        owner.instrumentChanged(id, true);
}

void Sorvelin_AUInstrument::onMidiParameterChange(int id, float engineValue)
{
    owner.midiChanged(id, engineValue);
}

void Sorvelin_AUInstrument::onRenderCallStart()
{
    owner.handOverChanges();
}

bool Sorvelin_AUInstrument::readHostBeat(HostBeat* position)
{
    if (!owner.hostBeatThisCall)
        return false;
    position->quarterNotes = owner.hostBeat;
    position->tempo = owner.hostTempo;
    position->playing = owner.hostBeatMoving;
    position->loopStart = owner.hostLoopStart;
    position->loopEnd = owner.hostLoopEnd;
    return true;
}

// --- Construction and lifecycle ---

Sorvelin_AU::Sorvelin_AU(ComponentInstance instance, OSType viewSubtypeOfBuild)
    : MusicDeviceBase(instance, 1, 1), viewSubType(viewSubtypeOfBuild)
{
    const AuParameterRow* rows = auParameterTable();
    for (int id = 0; id < kAuNumParameters; ++id)
        valuesSet[id] = rows[id].defaultValue;
    fillFactoryPreset(factoryPreset);
    offeredPreset.presetNumber = 0;
    offeredPreset.presetName = CFStringCreateWithCString(nullptr, "Preset 1", kCFStringEncodingASCII);
}

Sorvelin_AU::~Sorvelin_AU()
{
    instrument.reset();
    CFRelease(offeredPreset.presetName);
}

ComponentDescription Sorvelin_AU::GetComponentDescription() const
{
    ComponentDescription d;
    d.componentType = osTypeOf("aumu");
    d.componentSubType = osTypeOf("QZ77");
    d.componentManufacturer = osTypeOf("QyXs");
    return d;
}

void Sorvelin_AU::PostConstructor()
{
    sampleRate = GetStreamFormat(kAudioUnitScope_Output, 0).mSampleRate;
    // The format still reports its default rate; the engine keeps the rate
    // the live units play at until this unit is given a format or initialized.
    const float startRate = SharedEngineRate::startingRate(static_cast<float>(std::trunc(sampleRate)));
    formatRatePending = startRate != static_cast<float>(std::trunc(sampleRate));
    // The instrument starts on the patch the library has selected.
    instrument = std::make_unique<Sorvelin_AUInstrument>(*this, startRate);
    Globals()->UseIndexedParameters(kAuNumParameters);
    syncValuesFromInstrument();
    postConstructed = true;
}

OSStatus Sorvelin_AU::Initialize()
{
    if (formatRatePending) {
        instrument->setSampleRate(static_cast<float>(std::trunc(sampleRate)));
        formatRatePending = false;
    }
    // Cleanup only silenced: everything is still here, so rendering resumes.
    instrument->resumeAfterShutDown();
    return noErr;
}

void Sorvelin_AU::Cleanup()
{
    std::printf("cleanup Sorvelin_AU\n");
    // Library and controller map stay until the component closes: the view,
    // later commands and state restores may still reach them.
    instrument->shutDown();
}

OSStatus Sorvelin_AU::Reset(AudioUnitScope, AudioUnitElement)
{
    instrument->resetVoices();
    return noErr;
}

// --- Parameters ---

void Sorvelin_AU::syncValuesFromInstrument()
{
    const AuParameterRow* rows = auParameterTable();
    AUElement* g = Globals();
    for (int au = 0; au < kAuNumParameters; ++au) {
        float v;
        if (au == kAuVoicePerChannel)
            v = instrument->voicePerChannelOn() ? 1.0f : 0.0f;
        else if (au == kAuPlaceHolder)
            v = rows[kAuPlaceHolder].defaultValue;
        else
            v = instrument->parameterValue(coreIdFromAuId(au));
        valuesSet[au] = v;
        g->SetParameter(static_cast<AudioUnitParameterID>(au), v);
    }
}

void Sorvelin_AU::instrumentChanged(int coreId, bool)
{
    const int au = auIdFromCoreId(coreId);
    if (au < 0)
        return;
    const float v = instrument->parameterValue(coreId);
    valuesSet[au] = v;
    if (AUElement* g = Globals(); g->HasParameter(static_cast<AudioUnitParameterID>(au)))
        g->SetParameter(static_cast<AudioUnitParameterID>(au), v);
    // A load asked for immediately (start-up, saved state) tells no listener.
    if (!instrument->applyingImmediateLoad())
        notify(au);
}

void Sorvelin_AU::midiChanged(int coreId, float engineValue)
{
    const int au = auIdFromCoreId(coreId);
    if (au < 0)
        return;
    if (!instrument->voicePerChannelOn()) {
        const float v = instrument->parameterValue(coreId);
        valuesSet[au] = v;
        Globals()->SetParameter(static_cast<AudioUnitParameterID>(au), v);
    }
    notify(au);
    appendChange(au, engineValue);
}

void Sorvelin_AU::notify(int auId)
{
    AudioUnitParameter p;
    p.mAudioUnit = GetComponentInstance();
    p.mParameterID = static_cast<AudioUnitParameterID>(auId);
    p.mScope = kAudioUnitScope_Global;
    p.mElement = 0;
    AUParameterListenerNotify(nullptr, this, &p);
}

void Sorvelin_AU::appendChange(int auId, Float32 value)
{
    if (changeCount >= kChangePoolSize)
        return;  // nobody took the last list: the newest changes are not listed
    MidiParamChange& node = changePool[fillingHalf][changeCount++];
    node.parameter.mAudioUnit = GetComponentInstance();
    node.parameter.mParameterID = static_cast<AudioUnitParameterID>(auId);
    node.parameter.mScope = kAudioUnitScope_Global;
    node.parameter.mElement = 0;
    node.value = value;
    node.next = nullptr;
    node.previous = changeCount > 1 ? &changePool[fillingHalf][changeCount - 2] : nullptr;
    if (node.previous)
        node.previous->next = &node;
    else
        paramChangeList = &node;
}

void Sorvelin_AU::handOverChanges()
{
    if (!paramChangeList || paramChangeHandoff.load() != nullptr)
        return;
    paramChangeHandoff.store(paramChangeList);
    paramChangeList = nullptr;
    fillingHalf = 1 - fillingHalf;
    changeCount = 0;
}

OSStatus Sorvelin_AU::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                   Float32& value)
{
    if (scope != kAudioUnitScope_Global || element != 0)
        return MusicDeviceBase::GetParameter(id, scope, element, value);
    if (id >= kAuNumParameters)
        return kAudioUnitErr_InvalidParameter;
    value = valuesSet[id];
    return noErr;
}

OSStatus Sorvelin_AU::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                   Float32 value, UInt32 bufferOffset)
{
    if (!std::isfinite(value))
        return paramErr;
    if (scope != kAudioUnitScope_Global || element != 0 || !postConstructed)
        return MusicDeviceBase::SetParameter(id, scope, element, value, bufferOffset);
    if (id >= kAuNumParameters)
        return kAudioUnitErr_InvalidParameter;
    const AuParameterRow& row = auParameterTable()[id];
    const float v = std::clamp(value, row.minValue, row.maxValue);
    valuesSet[id] = value;
    if (id == kAuVoicePerChannel)
        instrument->setVoicePerChannel(v > 0.5f);
    else if (id >= kAuFirstJack)
        instrument->setParameterDenormal(coreIdFromAuId(static_cast<int>(id)), std::trunc(v));  // jack index
    else if (id != kAuPlaceHolder)
        instrument->setParameterDenormal(coreIdFromAuId(static_cast<int>(id)), v);
    Globals()->SetParameter(id, v);
    return noErr;
}

OSStatus Sorvelin_AU::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    if (scope != kAudioUnitScope_Global)
        return MusicDeviceBase::GetParameterList(scope, list, count);
    count = kAuNumParameters;
    if (list)
        for (UInt32 i = 0; i < count; ++i)
            list[i] = i;
    return noErr;
}

OSStatus Sorvelin_AU::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global || id >= kAuNumParameters)
        return kAudioUnitErr_InvalidParameter;
    const AuParameterRow& row = auParameterTable()[id];
    const TableStrings& strings = tableStrings();
    std::memcpy(info.name, row.name, sizeof info.name);
    info.unitName = strings.unitNames[id];
    info.clumpID = row.clump;
    info.cfNameString = strings.cfNames[id];
    info.unit = row.unit;
    info.minValue = row.minValue;
    info.maxValue = row.maxValue;
    info.defaultValue = row.defaultValue;
    info.flags = row.flags;
    return noErr;
}

OSStatus Sorvelin_AU::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* strings)
{
    if (scope != kAudioUnitScope_Global || id < kAuFirstJack || id > kAuLastJack)
        return kAudioUnitErr_InvalidProperty;
    if (strings) {
        CFMutableArrayRef names = CFArrayCreateMutable(nullptr, kNumCablePositions, nullptr);
        for (int k = 0; k < kNumCablePositions; ++k)
            CFArrayAppendValue(names, tableStrings().jackNames[k]);
        *strings = names;
    }
    return noErr;
}

OSStatus Sorvelin_AU::CopyClumpName(AudioUnitScope, UInt32 clumpID, UInt32 desiredLength, CFStringRef* name)
{
    const char* text = auClumpName(static_cast<int>(clumpID));
    if (!text || !name)
        return kAudioUnitErr_InvalidProperty;
    std::string cut(text);
    if (desiredLength >= 1 && desiredLength <= 63 && cut.size() > desiredLength)
        cut.resize(desiredLength);
    *name = CFStringCreateWithCString(nullptr, cut.c_str(), kCFStringEncodingASCII);
    return noErr;
}

// --- Properties ---

OSStatus Sorvelin_AU::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      UInt32& size, Boolean& writable)
{
    switch (id) {
    case kAudioUnitProperty_CocoaUI:
        size = sizeof(AudioUnitCocoaViewInfo);
        writable = false;
        return noErr;
    case kGetPatchLibrary:
    case kGetMidiMapInfo:
    case kGetNoteTables:
    case kGetDataFolder:
    case kGetMidiParamChanges:
    case kGetReservedBlock:
    case kGetEditorAccess:
        size = 8;
        writable = false;
        return noErr;
    case kGetInternalParameters:
        size = sizeof(InternalParameterBlock);
        writable = false;
        return noErr;
    default:
        return MusicDeviceBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus Sorvelin_AU::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    const void* address = nullptr;
    switch (id) {
    case kAudioUnitProperty_CocoaUI: {
        CFURLRef url = CopyComponentResourceBundleURL("Sorvelin_CocoaUIView");
        if (!url)
            return fnfErr;
        AudioUnitCocoaViewInfo info;
        info.mCocoaAUViewBundleLocation = url;
        info.mCocoaAUViewClass[0] =
            CFStringCreateWithCString(nullptr, "Sorvelin_CocoaUIViewAUFactory", kCFStringEncodingASCII);
        std::memcpy(data, &info, sizeof info);
        return noErr;
    }
    case kGetPatchLibrary: address = instrument->getPatchLibrary(); break;
    case kGetMidiMapInfo: address = instrument->getMidiMapInfo(); break;
    case kGetNoteTables: address = &instrument->notes(); break;
    case kGetDataFolder: address = instrument->getPatchLibraryPath(); break;
    case kGetMidiParamChanges: address = &paramChangeHandoff; break;
    case kGetReservedBlock: address = reservedBlock; break;
    case kGetInternalParameters: address = &instrument->internalParameterBlock(); break;
    case kGetEditorAccess:
        editorAccess.instrument = instrument.get();
        editorAccess.lock = [](void* core) { static_cast<Sorvelin_AUInstrument*>(core)->lockRenderRaw(); };
        editorAccess.unlock = [](void* core) { static_cast<Sorvelin_AUInstrument*>(core)->unlockRenderRaw(); };
        editorAccess.mapController = [](void* core, int controller, int channel, int id, int sources,
                                        const float ranges[8], const int curvesAndInverts[8]) {
            static_cast<Sorvelin_AUInstrument*>(core)->mapControllerFromEditor(controller, channel, id, sources,
                                                                               ranges, curvesAndInverts);
        };
        editorAccess.copyControllerMap = [](void* core, int id, controller_map* out) {
            return static_cast<Sorvelin_AUInstrument*>(core)->copyControllerMap(id, out);
        };
        editorAccess.tuningNumber = [](void* core) {
            return static_cast<Sorvelin_AUInstrument*>(core)->currentTuningNumber();
        };
        address = &editorAccess;
        break;
    default:
        return MusicDeviceBase::GetProperty(id, scope, element, data);
    }
    std::memcpy(data, &address, sizeof address);
    return noErr;
}

void Sorvelin_AU::loadPatch(int which, bool immediate)
{
    const uint32_t applied = instrument->patchesApplied();
    instrument->LoadPatch(which, immediate);
    valuesSet[kAuVoicePerChannel] = instrument->voicePerChannelOn() ? 1.0f : 0.0f;
    if (instrument->patchesApplied() != applied)
        namePresentPresetAfterPatch();
}

void Sorvelin_AU::namePresentPresetAfterPatch()
{
    // Hosts show the present preset and keep its name in the saved session:
    // once the unit plays a patch of its own choosing, a factory preset's or a
    // restored state's name no longer describes it.
    std::string name;
    {
        auto lock = instrument->lockRender();
        name = instrument->getLoadedName();
    }
    CFStringRef text = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingMacRoman);
    if (!text)
        return;
    SetPresentPresetName(text);
    CFRelease(text);
}

void Sorvelin_AU::setKeyboardNote(Float32 value)
{
    // Whole numbers only: 0..127 strike, 128..255 release.
    if (!(value >= 0.0f && value <= 255.0f) || std::trunc(value) != value)
        return;
    instrument->SetKeyboard(static_cast<long>(value));
}

OSStatus Sorvelin_AU::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, const void* data,
                                  UInt32 size)
{
    switch (id) {
    case kAudioUnitProperty_ClassInfoFromDocument: {
        if (size != sizeof(CFPropertyListRef))
            return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        CFPropertyListRef state = nullptr;
        std::memcpy(&state, data, sizeof state);
        return RestoreState(state);
    }
    case kSelectPatch:
        loadPatch(kCurrentPatch, false);
        return noErr;
    case SorvelinAUProperty::kResetPatch:
        loadPatch(::kResetPatch, false);
        return noErr;
    case kKeyboardNote: {
        Float32 note = 0;
        if (!readPayload(data, size, note))
            return kAudioUnitErr_InvalidPropertyValue;
        setKeyboardNote(note);
        return noErr;
    }
    case kLoadTuning: {
        int64_t number = 0;
        if (!readPayload(data, size, number))
            return kAudioUnitErr_InvalidPropertyValue;
        instrument->LoadTuning(static_cast<long>(number));
        return noErr;
    }
    case kWritePatch:
        // A Save As in the view names the sound anew.
        if (instrument->WritePatch())
            namePresentPresetAfterPatch();
        return noErr;
    case kLoadedPatchRenamed:
        // The view's patch manager renamed the patch playing.
        if (instrument->loadedPatchRenamed())
            namePresentPresetAfterPatch();
        return noErr;
    case kLoadMidiMap: {
        uint32_t low = 0;
        if (!readPayload(data, size, low))
            return kAudioUnitErr_InvalidPropertyValue;
        // A map file that is missing or will not parse is refused and the
        // current map stays, so the view's menu moves only to a map that loaded.
        if (!instrument->LoadMidiMap(static_cast<int32_t>(low)))
            return kAudioUnitErr_InvalidPropertyValue;
        return noErr;
    }
    case kLockPatch:
        instrument->LockPatch();
        return noErr;
    case kUnlockPatch:
        instrument->UnlockPatch();
        return noErr;
    case kTriggerEnv: {
        int32_t on = 0;
        if (!readPayload(data, size, on))
            return kAudioUnitErr_InvalidPropertyValue;
        instrument->triggerEnv(on != 0);
        return noErr;
    }
    case kTriggerPorta: {
        int32_t on = 0;
        if (!readPayload(data, size, on))
            return kAudioUnitErr_InvalidPropertyValue;
        instrument->triggerPorta(on != 0);
        return noErr;
    }
    default:
        return noErr;  // other properties are accepted and change nothing
    }
}

// --- Saved state and presets ---

OSStatus Sorvelin_AU::SaveState(CFPropertyListRef* out)
{
    OSStatus result = MusicDeviceBase::SaveState(out);
    if (result != noErr)
        return result;
    const std::string text = instrument->saveStateText();
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
    CFStringRef key = CFStringCreateWithCString(nullptr, kStateKey, kCFStringEncodingASCII);
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(*out)), key, data);
    CFRelease(key);
    CFRelease(data);
    return noErr;
}

OSStatus Sorvelin_AU::RestoreState(CFPropertyListRef state)
{
    // Everything is read and checked before anything changes: a refused state
    // leaves the parameters, the preset name and the patch as they were.
    AUSavedState saved;
    OSStatus result = ReadSavedState(state, saved);
    if (result != noErr)
        return result;
    CFStringRef key = CFStringCreateWithCString(nullptr, kStateKey, kCFStringEncodingASCII);
    auto data = static_cast<CFDataRef>(
        CFDictionaryGetValueOfType(static_cast<CFDictionaryRef>(state), key, kCFTypeIDData));
    CFRelease(key);
    if (!data || CFDataGetLength(data) < kMinStateBytes)
        return kAudioUnitErr_InvalidPropertyValue;
    // The instrument copies the bytes and checks the text before it applies it.
    if (!instrument->restoreStateText(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data))))
        return kAudioUnitErr_InvalidPropertyValue;
    ApplySavedState(saved);
    // Parameters that patch text does not carry keep what the base restored.
    static constexpr AudioUnitParameterID kNotInPatches[] = {
        auIdFromCoreId(kParamPlaceHolder),  auIdFromCoreId(kParamMasterBypass), auIdFromCoreId(kParamGroupList),
        auIdFromCoreId(kParamCategoryList), auIdFromCoreId(kParamPatchList),    auIdFromCoreId(kParamMidiLed)};
    Float32 kept[std::size(kNotInPatches)];
    for (size_t i = 0; i < std::size(kNotInPatches); ++i)
        kept[i] = Globals()->GetParameter(kNotInPatches[i]);
    syncValuesFromInstrument();
    for (size_t i = 0; i < std::size(kNotInPatches); ++i)
        SetParameter(kNotInPatches[i], kAudioUnitScope_Global, 0, kept[i], 0);
    return noErr;
}

OSStatus Sorvelin_AU::GetPresets(CFArrayRef* out) const
{
    if (out) {
        CFMutableArrayRef presets = CFArrayCreateMutable(nullptr, 1, nullptr);
        CFArrayAppendValue(presets, &offeredPreset);
        *out = presets;
    }
    return noErr;
}

OSStatus Sorvelin_AU::NewFactoryPresetSet(const AUPreset& preset)
{
    // The one preset is offered as number 0, and that is the number taken.
    if (preset.presetNumber != offeredPreset.presetNumber)
        return kAudioUnitErr_InvalidPropertyValue;
    if (CFGetTypeID(preset.presetName) == kCFTypeIDString && preset.presetName != offeredPreset.presetName) {
        CFRetain(preset.presetName);
        CFRelease(offeredPreset.presetName);
        offeredPreset.presetName = preset.presetName;
    }
    for (UInt32 id = 0; id < kAuNumParameters; ++id)
        SetParameter(id, kAudioUnitScope_Global, 0, factoryPreset[id], 0);
    // The preset is what plays now, not the library patch selected before:
    // the panel's plates and notes, Save and the saved state follow it.
    char name[256] = "Preset";
    if (!CFStringGetCString(offeredPreset.presetName, name, sizeof name, kCFStringEncodingMacRoman))
        std::strcpy(name, "Preset");
    instrument->factoryPresetApplied(name);
    return noErr;
}

// --- Formats, channels, view ---

void Sorvelin_AU::GetUIComponentDescs(ComponentDescription* out)
{
    out->componentType = osTypeOf("auvw");
    out->componentSubType = viewSubType;
    out->componentManufacturer = osTypeOf("QyXs");
    out->componentFlags = 0;
    out->componentFlagsMask = 0;
}

bool Sorvelin_AU::StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element)
{
    AUElement* input = GetInput(element);
    if (!input || input->streamFormat.NumberChannels() > 2)
        return false;
    if (scope == kAudioUnitScope_Output && element == 0)
        return GetOutput(0)->streamFormat.NumberChannels() <= 2;
    return true;
}

UInt32 Sorvelin_AU::SupportedNumChannels(const AUChannelInfo** info)
{
    if (info)
        *info = kChannelInfo;
    return kNumChannelConfigurations;
}

OSStatus Sorvelin_AU::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                         const CAStreamBasicDescription& previous, const CAStreamBasicDescription& next)
{
    const UInt32 was = previous.NumberChannels();
    const UInt32 now = next.NumberChannels();
    if (scope == kAudioUnitScope_Output && now != was && (now == 1 || now > 2))
        return kAudioUnitErr_InvalidParameter;
    if (scope == kAudioUnitScope_Input && now != was && now > 2)
        return kAudioUnitErr_InvalidParameter;
    // Every accepted rate reaches the engine: one kept from it would play
    // every pitch out of tune by the ratio of the two rates.
    if (!Sorvelin_Instrument::supportsSampleRate(std::trunc(next.mSampleRate)))
        return kAudioUnitErr_FormatNotSupported;
    const OSStatus result = MusicDeviceBase::ChangeStreamFormat(scope, element, previous, next);
    if (result != noErr)
        return result;
    sampleRate = next.mSampleRate;
    // A format sent again at the rate already playing (hosts do, while notes
    // sound) leaves the sound alone: the instrument retimes only when its
    // voices or the process's engine run at another rate. The element's own
    // format is no guide to that: another unit may have moved the engine.
    instrument->setSampleRate(static_cast<float>(std::trunc(next.mSampleRate)));
    formatRatePending = false;
    return result;
}

// --- Rendering and MIDI ---

// What the host tells of its song for this call, kept for readHostBeat.
// Hosts differ: some answer the transport-state query, some only beat and
// tempo; some give every slice of a buffer the beat of the buffer's start;
// some say stopped while their beat runs (a count-in, an offline bounce).
void Sorvelin_AU::readHostPosition(UInt32 frames)
{
    Float64 beat = 0, tempo = 0;
    // No frames, nothing to say of motion. Without an answer the instrument
    // goes on from the last position (given again, it would replay beats).
    hostBeatThisCall = frames > 0 && CallHostBeatAndTempo(&beat, &tempo) == noErr;
    // The transport state says play or stop for this very call; from the
    // beat alone both show one call late, and the first call not at all.
    Boolean playing = false, stateChanged = false, cycling = false;
    Float64 sampleInTimeLine = 0, cycleStart = 0, cycleEnd = 0;
    const bool transportKnown = hostBeatThisCall && CallHostTransportState(&playing, &stateChanged, &sampleInTimeLine,
                                                                           &cycling, &cycleStart, &cycleEnd) == noErr;
    const bool saidStoppedBefore = hostSaidStopped;
    if (hostBeatThisCall)
        hostSaidStopped = transportKnown && !playing;
    // The same beat again while moving, within one slice limit of frames, is
    // a slice of the same buffer: the call goes on at the tempo as if
    // unanswered (taken as a position, the clock stood and then skipped the
    // pulses it held back). A playing transport is trusted at once; without
    // one the host must first have shown the habit. Longer, it is a stop,
    // and so is the first stopped answer after playing.
    const bool repeatsBeatNow = transportKnown ? playing || (saidStoppedBefore && hostRepeatsBeats) : hostRepeatsBeats;
    if (hostBeatThisCall && repeatsBeatNow && hostBeatMoving &&
        beat == hostBeat && framesSinceBeatChanged + frames <= static_cast<double>(GetMaxFramesPerSlice()))
        hostBeatThisCall = false;
    if (hostBeatThisCall) {
        // How far the beat should have gone in `n` frames; none for a tempo
        // that is not finite and positive (an infinite one matches any beat).
        const bool tempoUsable = std::isfinite(tempo) && tempo > 0.0;
        auto beatsIn = [&](double n) { return tempoUsable ? n * tempo / 60.0 / sampleRate : 0.0; };
        const double step = beatsIn(framesSinceHostBeat);
        // On by the frames since the last answer: the song plays. A jump
        // from standing is the playhead moved while stopped (run on from, the
        // clock would pulse once and jump back).
        const bool movedOn = step > 0.0 && std::fabs(beat - hostBeat - step) <= 0.25 * step;
        // On by all the frames since the beat last changed, after repeats: a
        // host repeating its buffer's beat while playing (a stop and restart
        // would be on by the frames since the restart only).
        const double stepSinceChange = beatsIn(framesSinceBeatChanged);
        const bool playedThroughRepeats = hostBeatValid && step > 0.0 && framesSinceBeatChanged > framesSinceHostBeat &&
                                          framesSinceBeatChanged <= static_cast<double>(GetMaxFramesPerSlice()) &&
                                          std::fabs(beat - hostBeat - stepSinceChange) <= 0.25 * step;
        hostRepeatsBeats = hostRepeatsBeats || playedThroughRepeats;
        // A start begins a new buffer's repeats.
        const bool started = transportKnown && playing && !hostBeatMoving;
        // With a transport: playing, or a second stopped answer in a row
        // whose beat ran on (a real stop moves on in its first call only).
        // Without: once moving, any new beat keeps it moving (a loop, a
        // locate while playing); from standing, only a beat moved on.
        if (transportKnown)
            hostBeatMoving = playing || (saidStoppedBefore && hostBeatValid && (movedOn || playedThroughRepeats));
        else
            hostBeatMoving =
                !hostBeatValid || (beat != hostBeat && (hostBeatMoving || movedOn || playedThroughRepeats));
        hostLoopStart = transportKnown && cycling ? cycleStart : 0.0;
        hostLoopEnd = transportKnown && cycling ? cycleEnd : 0.0;
        if (!hostBeatValid || beat != hostBeat || started)
            framesSinceBeatChanged = 0.0;
        hostBeat = beat;
        hostTempo = tempo;
        hostBeatValid = true;
        framesSinceHostBeat = 0.0;
    }
    framesSinceHostBeat += frames;
    framesSinceBeatChanged += frames;
}

OSStatus Sorvelin_AU::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& time, UInt32 frames)
{
    float* inputs[2] = {nullptr, nullptr};
    if (HasInput(0) && PullInput(0, flags, time, frames) == noErr) {
        AUElement* in = GetInput(0);
        inputs[0] = in->GetChannelData(0);
        inputs[1] = in->GetChannelData(1);
    }
    readHostPosition(frames);
    AUElement* out = GetOutput(0);
    float* outputs[2] = {out->GetChannelData(0), out->GetChannelData(1)};
    instrument->process(inputs, outputs, static_cast<int32_t>(frames));
    return noErr;
}

OSStatus Sorvelin_AU::HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 startFrame)
{
    // Queued without blocking; a full ring drops the newest message. The
    // frame is passed on whole, since a slice can run past 4096 frames; one
    // beyond the call's end acts on its last frame.
    instrument->queueMidiEvent(static_cast<int32_t>(std::min<UInt32>(startFrame, INT32_MAX)),
                               static_cast<uint8_t>(status | (channel & 0x0F)), data1, data2);
    return noErr;
}

OSStatus Sorvelin_AU::HandleSysEx(const UInt8* data, UInt32 length)
{
    instrument->HandleSysEx(data, length);
    return noErr;
}

CFURLRef CopyComponentResourceBundleURL(const char* bundleName)
{
    CFStringRef identifier = CFStringCreateWithCString(nullptr, "SorvelinMk7AU", kCFStringEncodingASCII);
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    CFRelease(identifier);
    if (!bundle)
        return nullptr;
    CFStringRef name = CFStringCreateWithCString(nullptr, bundleName, kCFStringEncodingASCII);
    CFStringRef type = CFStringCreateWithCString(nullptr, "bundle", kCFStringEncodingASCII);
    CFURLRef url = CFBundleCopyResourceURL(bundle, name, type, nullptr);
    CFRelease(name);
    CFRelease(type);
    return url;
}
