/*
 * A host reaches a component through one ComponentParameters block: what selects the operation and
 * params carries the arguments, which the receiver casts back by position. The open call ties a
 * ComponentInstanceRecord to the object it creates, and storage leads later calls back to that
 * object. Formats, buffer lists and time stamps describe the audio that a render call moves. The
 * records hold plain pointers and release nothing, so ownership of strings and buffers has to be
 * settled by the code that fills and reads them.
 */
#pragma once

// The Audio Unit component interface between a host and a component, as our
// host, validator and component use it: plain types, property and parameter
// records, result codes and the component call (selector + argument block).
// Both sides are built from these sources, so the argument block is simply
// the call's arguments in order.

#include <cstdint>

#include "platform/corefoundation/CFCollections.h"

using OSStatus = int32_t;
using ComponentResult = int32_t;
using OSType = uint32_t;
using UInt8 = uint8_t;
using UInt16 = uint16_t;
using SInt16 = int16_t;
using UInt32 = uint32_t;
using SInt32 = int32_t;
using UInt64 = uint64_t;
using SInt64 = int64_t;
using Float32 = float;
using Float64 = double;

using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using AudioUnitRenderActionFlags = UInt32;
using MusicDeviceInstrumentID = UInt32;

// The array reference accepts exactly five chars, so a literal of four characters plus its
// terminator compiles and one of another length does not. The first character lands in the top
// byte: "lpcm" gives 0x6C70636D.
constexpr OSType osTypeOf(const char (&c)[5])
{
    // Going through uint8_t first stops a negative char from sign-extending and setting the bytes
    // above its own.
    return (OSType(uint8_t(c[0])) << 24) | (OSType(uint8_t(c[1])) << 16) | (OSType(uint8_t(c[2])) << 8) |
           OSType(uint8_t(c[3]));
}

enum : AudioUnitScope { kAudioUnitScope_Global = 0, kAudioUnitScope_Input = 1, kAudioUnitScope_Output = 2 };

// noErr is shared by the Carbon and Audio Unit stand-ins.
#ifndef SORVELIN_NOERR_DEFINED
#define SORVELIN_NOERR_DEFINED
// Any header that defines noErr must test the same macro, since a second enumerator of that name
// in one scope would not compile.
enum : OSStatus { noErr = 0 };
#endif
enum : OSStatus {
    paramErr = -50,
    fnfErr = -43,
    memFullErr = -108,
    // The bit pattern 0x80008000 read as a signed 32-bit value; ComponentEntryPoint returns it for
    // any call but open and close when there is no instance.
    badComponentInstance = -2147450880,
    badComponentSelector = -2147450878,
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_Initialized = -10849,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_GetUIComponentList = 18,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_ParameterClumpName = 35,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_ClassInfoFromDocument = 50,
};

// Parameter units and flags.
enum : UInt32 {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_Hertz = 8,
};
// Single bits to be combined with OR: readable and writable together give 0xC0000000. The unsigned
// literal matters for bit 31, which a signed int cannot hold as a positive value.
enum : UInt32 {
    kAudioUnitParameterFlag_HasClump = 1u << 20,
    kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
    kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
};

struct ComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    UInt32 componentFlags = 0;
    UInt32 componentFlagsMask = 0;
};

// The component call: selector and arguments in call order.
enum : SInt16 {
    // ComponentEntryPoint handles open and close itself, because the object does not exist before
    // the first or after the second. The version call goes to the instance like the rest, so it
    // needs an opened component.
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentVersionSelect = -4,
    kAudioUnitInitializeSelect = 1,
    kAudioUnitUninitializeSelect = 2,
    kAudioUnitGetPropertyInfoSelect = 3,
    kAudioUnitGetPropertySelect = 4,
    kAudioUnitSetPropertySelect = 5,
    kAudioUnitGetParameterSelect = 6,
    kAudioUnitSetParameterSelect = 7,
    kAudioUnitResetSelect = 9,
    kAudioUnitAddPropertyListenerSelect = 10,
    kAudioUnitRemovePropertyListenerSelect = 11,
    kAudioUnitRenderSelect = 14,
    kAudioUnitRemovePropertyListenerWithUserDataSelect = 18,
    // The selectors from here on are the ones MusicDeviceBase answers before AUBase sees the call.
    kMusicDeviceMIDIEventSelect = 0x0101,
    kMusicDeviceSysExSelect = 0x0102,
    kMusicDevicePrepareInstrumentSelect = 0x0103,
    kMusicDeviceReleaseInstrumentSelect = 0x0104,
    kMusicDeviceStartNoteSelect = 0x0105,
    kMusicDeviceStopNoteSelect = 0x0106,
};

using MusicDeviceInstrumentID = UInt32;
using MusicDeviceGroupID = UInt32;
using NoteInstanceID = UInt32;
struct MusicDeviceNoteParams {
    // Counts the values that follow, here pitch and velocity.
    UInt32 argCount = 2;
    Float32 mPitch = 0;
    Float32 mVelocity = 0;
};

// Nothing in the block records the type of an argument, so caller and receiver must agree on each
// position. A new call can take at most eight arguments, each fitting an intptr_t.
struct ComponentParameters {
    UInt8 flags = 0;
    UInt8 paramSize = 0;
    SInt16 what = 0;
    intptr_t params[8] = {};
};

struct ComponentInstanceRecord;
using ComponentEntryProc = ComponentResult (*)(ComponentParameters* params, void* storage);

// One opened component: its entry, the instance its open created, and its
// description (filled by the component's dispatcher at open).
struct ComponentInstanceRecord {
    ComponentEntryProc entry = nullptr;
    // Null until open stores the created object here.
    void* storage = nullptr;
    // Filled before PostConstructor runs, so it can already be read there.
    ComponentDescription description;
};
using ComponentInstance = ComponentInstanceRecord*;
using AudioUnit = ComponentInstance;

struct AudioStreamBasicDescription {
    Float64 mSampleRate = 0;
    UInt32 mFormatID = 0;
    UInt32 mFormatFlags = 0;
    UInt32 mBytesPerPacket = 0;
    UInt32 mFramesPerPacket = 0;
    // In a non-interleaved format this covers one channel only: canonical float stereo has 4 here,
    // not 8.
    UInt32 mBytesPerFrame = 0;
    UInt32 mChannelsPerFrame = 0;
    UInt32 mBitsPerChannel = 0;
    UInt32 mReserved = 0;
};
constexpr UInt32 kAudioFormatLinearPCM = osTypeOf("lpcm");
// Canonical audio sets all three bits, 1 + 8 + 32 = 41. IsCanonicalFloat does not test the packed
// bit.
enum : UInt32 {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
};

struct AudioBuffer {
    UInt32 mNumberChannels = 0;
    // Counted in bytes, not frames: 512 mono Float32 frames take 2048.
    UInt32 mDataByteSize = 0;
    void* mData = nullptr;
};
// sizeof covers a single buffer, so copying this struct by value loses every buffer after the
// first. Pass it by pointer and provide the storage elsewhere, as AudioBufferListN does.
struct AudioBufferList {
    UInt32 mNumberBuffers = 0;
    AudioBuffer mBuffers[1];  // mNumberBuffers of them
};
// A buffer list with room for `N` buffers.
template <int N>
struct AudioBufferListN {
    // Starts at the full capacity, before any memory is attached: entries within the count still
    // have a null mData until someone points them at samples.
    UInt32 mNumberBuffers = N;
    AudioBuffer mBuffers[N];
    // The cast relies on both structs having the same members in the same order, so a change to
    // one must be made in the other.
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(this); }
};

struct AudioTimeStamp {
    Float64 mSampleTime = 0;
    UInt64 mHostTime = 0;
    Float64 mRateScalar = 1;
    UInt64 mWordClockTime = 0;
    // Says which time fields hold real values; the default 0 marks none, so setting mSampleTime
    // also calls for kAudioTimeStampSampleTimeValid.
    UInt32 mFlags = 0;
    UInt32 mReserved = 0;
};
enum : UInt32 { kAudioTimeStampSampleTimeValid = 1 };

using AURenderCallback = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                                      UInt32 bus, UInt32 frames, AudioBufferList* data);
struct AURenderCallbackStruct {
    // Null means that the input has no source, which PullInput reports as
    // kAudioUnitErr_NoConnection.
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

using HostCallback_GetBeatAndTempo = OSStatus (*)(void* hostUserData, Float64* currentBeat, Float64* currentTempo);
// Any out pointer may be null: the host fills only those given.
using HostCallback_GetTransportState = OSStatus (*)(void* hostUserData, Boolean* isPlaying,
                                                    Boolean* transportStateChanged, Float64* currentSampleInTimeLine,
                                                    Boolean* isCycling, Float64* cycleStartBeat, Float64* cycleEndBeat);
// Each callback may be null and has to be tested before a call; hostUserData goes back to the host
// as the first argument.
struct HostCallbackInfo {
    void* hostUserData = nullptr;
    HostCallback_GetBeatAndTempo beatAndTempoProc = nullptr;
    void* musicalTimeLocationProc = nullptr;
    HostCallback_GetTransportState transportStateProc = nullptr;
    void* transportStateProc2 = nullptr;
};

// The fields have no defaults, so initialize both: {0, 2} describes no input and stereo output.
struct AUChannelInfo {
    SInt16 inChannels;
    SInt16 outChannels;
};

struct AudioUnitParameterInfo {
    // Holds 51 characters at most, plus the terminating zero.
    char name[52] = {};
    CFStringRef unitName = nullptr;
    // Has meaning only when flags contains kAudioUnitParameterFlag_HasClump.
    UInt32 clumpID = 0;
    CFStringRef cfNameString = nullptr;
    UInt32 unit = 0;
    Float32 minValue = 0;
    Float32 maxValue = 0;
    Float32 defaultValue = 0;
    UInt32 flags = 0;
};

// An id is unique only within its scope and element, so it takes all four fields to identify one
// parameter.
struct AudioUnitParameter {
    AudioUnit mAudioUnit = nullptr;
    AudioUnitParameterID mParameterID = 0;
    AudioUnitScope mScope = 0;
    AudioUnitElement mElement = 0;
};

// Copying a preset copies the string pointer without retaining it. SetPresentPresetName uses
// number -1 for a sound that is no factory preset.
struct AUPreset {
    SInt32 presetNumber = 0;
    CFStringRef presetName = nullptr;
};

// The caller fills the first two fields and the answer comes back in outName.
struct AudioUnitParameterNameInfo {
    SInt32 inID = 0;
    SInt32 inDesiredLength = 0;
    CFStringRef outName = nullptr;
};

struct AudioUnitCocoaViewInfo {
    CFURLRef mCocoaAUViewBundleLocation = nullptr;
    CFStringRef mCocoaAUViewClass[1] = {nullptr};
};

using AudioUnitPropertyListenerProc = void (*)(void* refCon, AudioUnit unit, AudioUnitPropertyID id,
                                               AudioUnitScope scope, AudioUnitElement element);
