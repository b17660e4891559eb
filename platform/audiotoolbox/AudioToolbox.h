#pragma once

// The host side of Audio Unit components and AudioToolbox's parameter
// listeners, as one shared library that hosts and components both link (as
// the system framework would be): opening a component through its entry, the
// component calls, and listeners that deliver parameter changes on a run loop.
//
// Listeners: a notification (from any thread, the render thread included)
// takes one slot of a fixed pool without locking or allocating; deliveries run
// on the listener's run loop when that loop runs. After AUListenerDispose
// returns, the listener gets no further delivery.

#include "platform/audiounit/AudioUnitTypes.h"

#define SORVELIN_TOOLBOX_API __attribute__((visibility("default")))

extern "C++" {

// --- Components ---
SORVELIN_TOOLBOX_API OSStatus OpenAComponent(ComponentEntryProc entry, ComponentInstance* out);
SORVELIN_TOOLBOX_API OSStatus CloseComponent(ComponentInstance instance);
SORVELIN_TOOLBOX_API OSStatus CallComponentVersion(ComponentInstance instance);

SORVELIN_TOOLBOX_API OSStatus AudioUnitInitialize(AudioUnit unit);
SORVELIN_TOOLBOX_API OSStatus AudioUnitUninitialize(AudioUnit unit);
SORVELIN_TOOLBOX_API OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
SORVELIN_TOOLBOX_API OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                                       AudioUnitElement element, UInt32* size, Boolean* writable);
// With data null only the size is reported.
SORVELIN_TOOLBOX_API OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element, void* data, UInt32* ioSize);
SORVELIN_TOOLBOX_API OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element, const void* data, UInt32 size);
SORVELIN_TOOLBOX_API OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id,
                                                           AudioUnitPropertyListenerProc proc, void* refCon);
// Removes every registration of proc for id; the WithUserData form only those
// made with userData.
SORVELIN_TOOLBOX_API OSStatus AudioUnitRemovePropertyListener(AudioUnit unit, AudioUnitPropertyID id,
                                                              AudioUnitPropertyListenerProc proc);
SORVELIN_TOOLBOX_API OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                                          AudioUnitPropertyListenerProc proc,
                                                                          void* userData);
SORVELIN_TOOLBOX_API OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                                                    AudioUnitElement element, AudioUnitParameterValue* value);
SORVELIN_TOOLBOX_API OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                                                    AudioUnitElement element, AudioUnitParameterValue value,
                                                    UInt32 bufferOffset);
SORVELIN_TOOLBOX_API OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* flags,
                                              const AudioTimeStamp* time, UInt32 outputBus, UInt32 frames,
                                              AudioBufferList* data);
SORVELIN_TOOLBOX_API OSStatus MusicDeviceMIDIEvent(AudioUnit unit, UInt32 status, UInt32 data1, UInt32 data2,
                                                   UInt32 offsetSampleFrame);
SORVELIN_TOOLBOX_API OSStatus MusicDeviceSysEx(AudioUnit unit, const UInt8* data, UInt32 length);
SORVELIN_TOOLBOX_API OSStatus MusicDevicePrepareInstrument(AudioUnit unit, MusicDeviceInstrumentID instrument);
SORVELIN_TOOLBOX_API OSStatus MusicDeviceReleaseInstrument(AudioUnit unit, MusicDeviceInstrumentID instrument);
SORVELIN_TOOLBOX_API OSStatus MusicDeviceStartNote(AudioUnit unit, MusicDeviceInstrumentID instrument,
                                                   MusicDeviceGroupID group, NoteInstanceID* outNote,
                                                   UInt32 offsetSampleFrame, const MusicDeviceNoteParams* params);
SORVELIN_TOOLBOX_API OSStatus MusicDeviceStopNote(AudioUnit unit, MusicDeviceGroupID group, NoteInstanceID note,
                                                  UInt32 offsetSampleFrame);

// --- Run loops ---
struct RunLoopObject;
using CFRunLoopRef = RunLoopObject*;
// The calling thread's run loop (created on first use; never on the render thread).
SORVELIN_TOOLBOX_API CFRunLoopRef CFRunLoopGetCurrent();
enum : SInt32 { kCFRunLoopRunFinished = 1, kCFRunLoopRunTimedOut = 3, kCFRunLoopRunHandledSource = 4 };
// Delivers what is due for this thread's run loop, waiting up to `seconds` for
// something when nothing is; with returnAfterSourceHandled it returns after
// the first delivery round.
SORVELIN_TOOLBOX_API SInt32 CFRunLoopRunInMode(CFStringRef mode, double seconds, Boolean returnAfterSourceHandled);

// --- Parameter listeners ---
struct AUListenerObject;
using AUParameterListenerRef = AUListenerObject*;
using AUParameterListenerProc = void (*)(void* userData, void* object, const AudioUnitParameter* parameter,
                                         AudioUnitParameterValue value);
SORVELIN_TOOLBOX_API OSStatus AUListenerCreate(AUParameterListenerProc proc, void* userData, CFRunLoopRef runLoop,
                                               CFStringRef runLoopMode, Float32 notificationInterval,
                                               AUParameterListenerRef* outListener);
SORVELIN_TOOLBOX_API OSStatus AUListenerDispose(AUParameterListenerRef listener);
SORVELIN_TOOLBOX_API OSStatus AUListenerAddParameter(AUParameterListenerRef listener, void* object,
                                                     const AudioUnitParameter* parameter);
SORVELIN_TOOLBOX_API OSStatus AUListenerRemoveParameter(AUParameterListenerRef listener, void* object,
                                                        const AudioUnitParameter* parameter);
// Sets the parameter through the component call, then notifies.
SORVELIN_TOOLBOX_API OSStatus AUParameterSet(AUParameterListenerRef sendingListener, void* sendingObject,
                                             const AudioUnitParameter* parameter, AudioUnitParameterValue value,
                                             UInt32 bufferOffset);
// Queues a notification with the parameter's current value for every
// listener of the parameter except the sender. Safe on the render thread.
SORVELIN_TOOLBOX_API OSStatus AUParameterListenerNotify(AUParameterListenerRef sendingListener,
                                                        void* sendingObject, const AudioUnitParameter* parameter);
// Notifications dropped because the pool was full (diagnostics).
SORVELIN_TOOLBOX_API UInt64 AUParameterListenerDroppedCount();
}
