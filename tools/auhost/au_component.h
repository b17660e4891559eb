#pragma once

// A host's handle on one Audio Unit component library: loads the library,
// opens an instance through its entry, sets formats and renders stereo
// blocks, delivers MIDI and System Exclusive, and moves saved states to and
// from preset files (.aupreset: an XML property list).

#include <memory>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioToolbox.h"

namespace auhost {

class AuComponent {
public:
    // Loads the library and opens one instance; null with a message on failure.
    static std::unique_ptr<AuComponent> open(const std::string& libraryPath, std::string& error,
                                             const char* entryName = "Sorvelin_AUEntry");
    ~AuComponent();
    AuComponent(const AuComponent&) = delete;
    AuComponent& operator=(const AuComponent&) = delete;

    AudioUnit unit() const { return instance; }

    // Output (and input) stream formats: canonical float at `rate`.
    OSStatus setSampleRate(double rate);
    OSStatus setMaxFramesPerSlice(UInt32 frames);
    OSStatus initialize();
    OSStatus uninitialize();

    // Renders `frames` frames into left and right.
    OSStatus render(float* left, float* right, UInt32 frames);
    // The host's position handed to the component with each render.
    void setHostBeat(double beat, double tempo)
    {
        hostBeat = beat;
        hostTempo = tempo;
    }
    // The host's transport, answered to the component's transport-state
    // query once set (before, the query fails, as with a host that keeps no
    // transport): playing or stopped, the first frame's place in the
    // timeline, and the loop it cycles (beats, end above start) if any.
    void setTransport(bool playing, double sampleInTimeLine, bool cycling = false, double cycleStartBeat = 0,
                      double cycleEndBeat = 0);

    OSStatus midi(UInt8 status, UInt8 data1, UInt8 data2, UInt32 offset = 0);
    OSStatus sysex(const std::vector<UInt8>& message);

    OSStatus setParameter(AudioUnitParameterID id, Float32 value);
    Float32 parameter(AudioUnitParameterID id) const;

    // The instance's class info (caller releases), and its restore.
    OSStatus saveState(CFPropertyListRef* out);
    OSStatus restoreState(CFPropertyListRef state);

private:
    AuComponent() = default;
    static OSStatus beatAndTempo(void* self, Float64* beat, Float64* tempo);
    static OSStatus transportState(void* self, Boolean* isPlaying, Boolean* transportStateChanged,
                                   Float64* currentSampleInTimeLine, Boolean* isCycling, Float64* cycleStartBeat,
                                   Float64* cycleEndBeat);

    void* library = nullptr;
    AudioUnit instance = nullptr;
    bool initialized = false;
    double sampleTime = 0;
    double hostBeat = 0, hostTempo = 120;
    struct Transport {
        bool known = false;
        bool playing = false;
        bool changed = false;  // started, stopped or cycling changed since the last answer
        double sample = 0;
        bool cycling = false;
        double cycleStart = 0, cycleEnd = 0;
    } transport;
};

// Preset files. Writing: false when the state is not a property list or the
// file cannot be written. Reading: null with a message for a missing file or
// one that is not an XML property list.
bool writePresetFile(const std::string& path, CFPropertyListRef state, std::string& error);
CFPropertyListRef readPresetFile(const std::string& path, std::string& error);

}  // namespace auhost
