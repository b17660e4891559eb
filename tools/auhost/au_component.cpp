/*
 * Hosts one Audio Unit inside this process. open() loads the library, makes an instance through
 * its entry and registers two callbacks; the caller then sets the rate and slice size, calls
 * initialize() and renders block after block. render() moves the sample clock on, and the unit can
 * ask for beat, tempo and transport through the callbacks, which answer from what setHostBeat()
 * and setTransport() last stored. States travel as property lists, which two free functions write
 * to and read from files with the cli helpers.
 */
#include "tools/auhost/au_component.h"

#include "tools/command-line/command_line.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/audiounit/CAStreamBasicDescription.h"
#include "platform/corefoundation/CFPropertyList.h"

namespace auhost {

std::unique_ptr<AuComponent> AuComponent::open(const std::string& libraryPath, std::string& error,
                                               const char* entryName)
{
    // Owned from the start, so that each early return below runs the destructor, which undoes just
    // the steps already done.
    std::unique_ptr<AuComponent> c(new AuComponent);
    // Kept loaded for the process: unloading code with thread-local storage
    // upsets leak checkers, and hosts keep components mapped anyway.
    c->library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!c->library) {
        const char* why = dlerror();
        error = "cannot load " + libraryPath + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<ComponentEntryProc>(dlsym(c->library, entryName));
    if (!entry) {
        error = libraryPath + " has no entry " + entryName;
        return nullptr;
    }
    OSStatus result = OpenAComponent(entry, &c->instance);
    if (result != noErr) {
        error = "opening the component failed (" + std::to_string(result) + ")";
        return nullptr;
    }
    HostCallbackInfo callbacks;
    // The callbacks get this raw pointer back as self. It stays valid when the unique_ptr is
    // handed to the caller, since the object itself does not move on the heap.
    callbacks.hostUserData = c.get();
    callbacks.beatAndTempoProc = &AuComponent::beatAndTempo;
    callbacks.transportStateProc = &AuComponent::transportState;
    AudioUnitSetProperty(c->instance, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &callbacks,
                         sizeof callbacks);
    return c;
}

// Undoes open() in reverse: the instance is closed while the library is still held, because its
// code lives there. A null member means that open() stopped before that step.
AuComponent::~AuComponent()
{
    if (instance) {
        if (initialized)
            AudioUnitUninitialize(instance);
        CloseComponent(instance);
    }
    if (library)
        dlclose(library);
}

OSStatus AuComponent::beatAndTempo(void* self, Float64* beat, Float64* tempo)
{
    auto* c = static_cast<AuComponent*>(self);
    // A null pointer means that the unit did not ask for this value.
    if (beat)
        *beat = c->hostBeat;
    if (tempo)
        *tempo = c->hostTempo;
    return noErr;
}

OSStatus AuComponent::transportState(void* self, Boolean* isPlaying, Boolean* transportStateChanged,
                                     Float64* currentSampleInTimeLine, Boolean* isCycling, Float64* cycleStartBeat,
                                     Float64* cycleEndBeat)
{
    auto* c = static_cast<AuComponent*>(self);
    Transport& t = c->transport;
    if (!t.known)
        return kAudioUnitErr_NoConnection;
    if (isPlaying)
        *isPlaying = t.playing;
    if (transportStateChanged)
        *transportStateChanged = t.changed;
    // A change is reported once: later answers say false until setTransport() sees another
    // difference.
    t.changed = false;
    if (currentSampleInTimeLine)
        *currentSampleInTimeLine = t.sample;
    if (isCycling)
        *isCycling = t.cycling;
    if (cycleStartBeat)
        *cycleStartBeat = t.cycling ? t.cycleStart : 0;
    if (cycleEndBeat)
        *cycleEndBeat = t.cycling ? t.cycleEnd : 0;
    return noErr;
}

void AuComponent::setTransport(bool playing, double sampleInTimeLine, bool cycling, double cycleStartBeat,
                               double cycleEndBeat)
{
    Transport& t = transport;
    // Compared before the fields are overwritten, and kept once true until a query clears it: stop
    // to play, then two more calls with play before a query, still answers "changed". The sample
    // position is left out, as it moves in normal play; loop ends count only while cycling.
    t.changed = t.changed || !t.known || playing != t.playing || cycling != t.cycling ||
                (cycling && (cycleStartBeat != t.cycleStart || cycleEndBeat != t.cycleEnd));
    t.known = true;
    t.playing = playing;
    t.sample = sampleInTimeLine;
    t.cycling = cycling;
    t.cycleStart = cycleStartBeat;
    t.cycleEnd = cycleEndBeat;
}

OSStatus AuComponent::setSampleRate(double rate)
{
    CAStreamBasicDescription format(rate, 2);
    OSStatus r = AudioUnitSetProperty(instance, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                      sizeof(AudioStreamBasicDescription));
    if (r != noErr)
        return r;
    // When the input format is refused, the output already has the new rate.
    return AudioUnitSetProperty(instance, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                sizeof(AudioStreamBasicDescription));
}

OSStatus AuComponent::setMaxFramesPerSlice(UInt32 frames)
{
    return AudioUnitSetProperty(instance, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                &frames, sizeof frames);
}

OSStatus AuComponent::initialize()
{
    OSStatus r = AudioUnitInitialize(instance);
    // Only a successful start is noted, so that the destructor uninitializes only a unit that was
    // initialized.
    if (r == noErr)
        initialized = true;
    return r;
}

OSStatus AuComponent::uninitialize()
{
    initialized = false;
    return AudioUnitUninitialize(instance);
}

OSStatus AuComponent::render(float* left, float* right, UInt32 frames)
{
    AudioBufferListN<2> buffers;
    // One single-channel buffer each, pointing at the caller's memory, so left and right must both
    // hold `frames` floats: 256 frames make 1024 bytes per buffer.
    buffers.mBuffers[0] = {1, frames * UInt32(sizeof(float)), left};
    buffers.mBuffers[1] = {1, frames * UInt32(sizeof(float)), right};
    AudioTimeStamp time;
    time.mSampleTime = sampleTime;
    time.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    OSStatus r = AudioUnitRender(instance, &flags, &time, 0, frames, buffers.list());
    // The clock moves on even when the render failed: blocks of 256 start at 0, 256, 512.
    sampleTime += frames;
    return r;
}

OSStatus AuComponent::midi(UInt8 status, UInt8 data1, UInt8 data2, UInt32 offset)
{
    return MusicDeviceMIDIEvent(instance, status, data1, data2, offset);
}

OSStatus AuComponent::sysex(const std::vector<UInt8>& message)
{
    return MusicDeviceSysEx(instance, message.data(), static_cast<UInt32>(message.size()));
}

OSStatus AuComponent::setParameter(AudioUnitParameterID id, Float32 value)
{
    return AudioUnitSetParameter(instance, id, kAudioUnitScope_Global, 0, value, 0);
}

Float32 AuComponent::parameter(AudioUnitParameterID id) const
{
    // The status is not passed on; starting from 0 gives a defined result when the read writes
    // nothing.
    Float32 value = 0;
    AudioUnitGetParameter(instance, id, kAudioUnitScope_Global, 0, &value);
    return value;
}

OSStatus AuComponent::saveState(CFPropertyListRef* out)
{
    UInt32 size = sizeof(CFPropertyListRef);
    return AudioUnitGetProperty(instance, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, out, &size);
}

OSStatus AuComponent::restoreState(CFPropertyListRef state)
{
    // The property's value is the reference itself, hence its address and the size of a pointer.
    // The caller's reference is not released here.
    return AudioUnitSetProperty(instance, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                                sizeof state);
}

bool writePresetFile(const std::string& path, CFPropertyListRef state, std::string& error)
{
    CFDataRef xml = CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (!xml) {
        error = "the state is not a property list";
        return false;
    }
    const bool written = cli::writeFileReplacing(path, CFDataGetBytePtr(xml), std::size_t(CFDataGetLength(xml)));
    CFRelease(xml);
    if (!written)
        error = "cannot write " + path;
    return written;
}

CFPropertyListRef readPresetFile(const std::string& path, std::string& error)
{
    // A preset is a few kilobytes of XML.
    constexpr std::size_t kMostBytes = std::size_t(64) << 20;
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!cli::readWholeFile(path, kMostBytes, bytes, why)) {
        error = "cannot read " + path + " (" + why + ")";
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    // The list does not depend on the data once parsed, so the data goes on success and failure
    // alike. The list belongs to the caller, who releases it.
    CFRelease(data);
    if (!list)
        error = path + " is not an XML property list";
    return list;
}

}  // namespace auhost
