#pragma once

// The VST 2.4 binary interface between a host and a plug-in, as Linux hosts
// load it (x86_64, System V ABI). Only plain data and function-pointer types
// live here so that both sides (the plug-in base classes in this folder and
// the host in tools/vsthost) share one definition of the wire format.
// Layouts are fixed by the interface: never reorder or resize a field.

#include <cstddef>
#include <cstdint>

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstInt64 = std::int64_t;
using VstIntPtr = std::intptr_t;

struct AEffect;

// Host callback and plug-in entry points. opcode selects the request; index,
// value, ptr and opt carry its arguments (see the opcode lists below).
extern "C" {
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                          VstIntPtr value, void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// The exported entry: VSTPluginMain (main_macho, and main on old plug-ins).
using VstPluginEntryProc = AEffect* (*)(audioMasterCallback host);
}

constexpr VstInt32 vstFourCC(char a, char b, char c, char d)
{
    return VstInt32((std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
                    (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d)));
}

constexpr VstInt32 kEffectMagic = vstFourCC('V', 's', 't', 'P');
constexpr VstInt32 kVstVersion = 2400;

// The plug-in record the entry point returns; the host reads counts and flags
// from it and calls through its function pointers.
struct AEffect {
    VstInt32 magic;                       // kEffectMagic
    AEffectDispatcherProc dispatcher;     // every AEffectOpcodes request
    AEffectProcessProc process;           // accumulating process (deprecated in 2.4)
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;                       // VstAEffectFlags
    VstIntPtr resvd1;                     // reserved, 0
    VstIntPtr resvd2;                     // reserved, 0
    VstInt32 initialDelay;                // latency in frames
    VstInt32 realQualities;               // unused
    VstInt32 offQualities;                // unused
    float ioRatio;                        // unused
    void* object;                         // the plug-in's own object
    void* user;                           // free for the host's use
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];                      // zero
};

enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Requests the host sends to the plug-in's dispatcher.
enum AEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose = 1,                 // the plug-in deletes itself
    effSetProgram = 2,            // value: program
    effGetProgram = 3,
    effSetProgramName = 4,        // ptr: char[kVstMaxProgNameLen]
    effGetProgramName = 5,        // ptr: char[kVstMaxProgNameLen]
    effGetParamLabel = 6,         // index, ptr: char[kVstMaxParamStrLen]
    effGetParamDisplay = 7,       // index, ptr: char[kVstMaxParamStrLen]
    effGetParamName = 8,          // index, ptr: char[kVstMaxParamStrLen]
    effGetVu = 9,                 // deprecated
    effSetSampleRate = 10,        // opt: rate
    effSetBlockSize = 11,         // value: frames
    effMainsChanged = 12,         // value: 0 suspend, 1 resume
    effEditGetRect = 13,          // ptr: ERect**
    effEditOpen = 14,             // ptr: system window handle
    effEditClose = 15,
    effEditDraw = 16,             // deprecated
    effEditMouse = 17,            // deprecated
    effEditKey = 18,              // deprecated
    effEditIdle = 19,
    effEditTop = 20,              // deprecated
    effEditSleep = 21,            // deprecated
    effIdentify = 22,             // deprecated, answers 'NvEf'
    effGetChunk = 23,             // index: 1 program, 0 bank; ptr: void** out; returns size
    effSetChunk = 24,             // index: 1 program, 0 bank; value: size; ptr: data
    effProcessEvents = 25,        // ptr: VstEvents*
    effCanBeAutomated = 26,       // index
    effString2Parameter = 27,     // index, ptr: text
    effGetNumProgramCategories = 28,  // deprecated
    effGetProgramNameIndexed = 29,    // index: program, value: category, ptr: char[kVstMaxProgNameLen]
    effCopyProgram = 30,              // deprecated
    effConnectInput = 31,             // deprecated
    effConnectOutput = 32,            // deprecated
    effGetInputProperties = 33,       // index, ptr: VstPinProperties*
    effGetOutputProperties = 34,      // index, ptr: VstPinProperties*
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,       // deprecated
    effGetDestinationBuffer = 37,     // deprecated
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,  // deprecated
    effSetBypass = 44,                  // value: on/off
    effGetEffectName = 45,              // ptr: char[kVstMaxEffectNameLen]
    effGetErrorText = 46,               // deprecated
    effGetVendorString = 47,            // ptr: char[kVstMaxVendorStrLen]
    effGetProductString = 48,           // ptr: char[kVstMaxProductStrLen]
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,                      // ptr: const char*; 1 yes, -1 no, 0 unknown
    effGetTailSize = 52,
    effIdle = 53,                       // deprecated
    effGetIcon = 54,                    // deprecated
    effSetViewPosition = 55,            // deprecated
    effGetParameterProperties = 56,     // index, ptr: VstParameterProperties*
    effKeysRequired = 57,               // deprecated
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,        // value: VstProcessPrecision
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Requests the plug-in sends to the host callback.
enum AudioMasterOpcodes : VstInt32 {
    audioMasterAutomate = 0,            // index, opt: value
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterPinConnected = 4,        // deprecated
    audioMasterWantMidi = 6,            // deprecated
    audioMasterGetTime = 7,             // value: VstTimeInfoFlags filter; returns VstTimeInfo*
    audioMasterProcessEvents = 8,       // ptr: VstEvents*
    audioMasterSetTime = 9,             // deprecated
    audioMasterTempoAt = 10,            // deprecated
    audioMasterGetNumAutomatableParameters = 11,  // deprecated
    audioMasterGetParameterQuantization = 12,     // deprecated
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,           // deprecated
    audioMasterSizeWindow = 15,         // index: width, value: height
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetPreviousPlug = 20,    // deprecated
    audioMasterGetNextPlug = 21,        // deprecated
    audioMasterWillReplaceOrAccumulate = 22,  // deprecated
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterSetOutputSampleRate = 30,  // deprecated
    audioMasterGetOutputSpeakerArrangement = 31,  // deprecated
    audioMasterGetVendorString = 32,    // ptr: char[kVstMaxVendorStrLen]
    audioMasterGetProductString = 33,   // ptr: char[kVstMaxProductStrLen]
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterSetIcon = 36,            // deprecated
    audioMasterCanDo = 37,              // ptr: const char*
    audioMasterGetLanguage = 38,
    audioMasterOpenWindow = 39,         // deprecated
    audioMasterCloseWindow = 40,        // deprecated
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,          // index
    audioMasterEndEdit = 44,            // index
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
    audioMasterEditFile = 47,           // deprecated
    audioMasterGetChunkFile = 48,       // deprecated
    audioMasterGetInputSpeakerArrangement = 49,  // deprecated
};

enum VstStringLengths : VstInt32 {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLen = 24,
    kVstMaxFileNameLen = 100,
};

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

enum VstProcessPrecision : VstInt32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

enum VstProcessLevels : VstInt32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4,
};

enum VstAutomationStates : VstInt32 {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff = 1,
    kVstAutomationRead = 2,
    kVstAutomationWrite = 3,
    kVstAutomationReadWrite = 4,
};

// Events: the host hands a VstEvents list to effProcessEvents before each
// process call. deltaFrames is the frame within the next block.
enum VstEventTypes : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;      // hosts send the size of the concrete record
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0,
};

struct VstMidiEvent {
    VstInt32 type;          // kVstMidiType
    VstInt32 byteSize;      // sizeof(VstMidiEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;         // VstMidiEventFlags
    VstInt32 noteLength;    // frames, 0 when unknown
    VstInt32 noteOffset;    // frames into the note when played from a loop, 0 otherwise
    char midiData[4];       // status and up to two data bytes, last byte 0
    char detune;            // cents, -64..63
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    VstInt32 type;          // kVstSysExType
    VstInt32 byteSize;      // sizeof(VstMidiSysexEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;         // 0
    VstInt32 dumpBytes;     // length of sysexDump
    VstIntPtr resvd1;       // 0
    char* sysexDump;        // F0 ... F7
    VstIntPtr resvd2;       // 0
};

// A variable-length list: numEvents pointers follow in events[].
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

// Host time and musical position. The plug-in names the fields it needs in
// the audioMasterGetTime filter; the host marks the ones it filled in flags.
enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;           // always valid
    double sampleRate;          // always valid
    double nanoSeconds;         // kVstNanosValid
    double ppqPos;              // quarter notes, kVstPpqPosValid
    double tempo;               // BPM, kVstTempoValid
    double barStartPos;         // quarter notes, kVstBarsValid
    double cycleStartPos;       // kVstCyclePosValid
    double cycleEndPos;         // kVstCyclePosValid
    VstInt32 timeSigNumerator;  // kVstTimeSigValid
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;       // kVstSmpteValid
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;  // kVstClockValid
    VstInt32 flags;             // VstTimeInfoFlags
};

// A key for effEditKeyDown/effEditKeyUp: index carries character, value virt
// and opt modifier.
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

// Editor rectangle in pixels.
struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;             // VstPinPropertiesFlags
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;             // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLen];
    char future[16];
};

// The layouts Linux x86_64 hosts and plug-ins agree on.
#if defined(__x86_64__)
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(sizeof(VstEvents) == 32);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(ERect) == 8);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(sizeof(VstParameterProperties) == 152);
#endif
