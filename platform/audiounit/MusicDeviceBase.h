#pragma once

#include "platform/audiounit/AUBase.h"

// MIDI reception of an Audio Unit: the music-device calls split the status
// byte and hand each channel message to HandleMidiEvent, whose default
// dispatches it to the handlers below; System Exclusive goes to HandleSysEx
// once the unit is initialized.
class AUMIDIBase {
public:
    virtual ~AUMIDIBase() = default;
    virtual OSStatus HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 startFrame);
    virtual OSStatus HandleSysEx(const UInt8*, UInt32) { return noErr; }
    virtual OSStatus HandleNoteOn(UInt8, UInt8, UInt8, UInt32) { return noErr; }
    virtual OSStatus HandleNoteOff(UInt8, UInt8, UInt8, UInt32) { return noErr; }
    virtual OSStatus HandleControlChange(UInt8, UInt8, UInt8, UInt32) { return noErr; }
    virtual OSStatus HandlePitchWheel(UInt8, UInt8, UInt8, UInt32) { return noErr; }
    virtual OSStatus HandleChannelPressure(UInt8, UInt8, UInt32) { return noErr; }
    virtual OSStatus HandleProgramChange(UInt8, UInt8) { return noErr; }
    virtual OSStatus HandlePolyPressure(UInt8, UInt8, UInt8, UInt32) { return noErr; }
    virtual OSStatus HandleResetAllControllers(UInt8) { return noErr; }
    virtual OSStatus HandleAllNotesOff(UInt8) { return noErr; }
    virtual OSStatus HandleAllSoundOff(UInt8) { return noErr; }
};

class MusicDeviceBase : public AUBase, public AUMIDIBase {
public:
    MusicDeviceBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups = 0)
        : AUBase(instance, numInputs, numOutputs, numGroups)
    {
    }
    ComponentResult ComponentEntryDispatch(ComponentParameters* params) override;

    // The music-device calls besides MIDI; a device that takes its notes as
    // MIDI keeps these: they return noErr and do nothing.
    virtual OSStatus PrepareInstrument(MusicDeviceInstrumentID) { return noErr; }
    virtual OSStatus ReleaseInstrument(MusicDeviceInstrumentID) { return noErr; }
    virtual OSStatus StartNote(MusicDeviceInstrumentID, MusicDeviceGroupID, NoteInstanceID*, UInt32,
                               const MusicDeviceNoteParams*)
    {
        return noErr;
    }
    virtual OSStatus StopNote(MusicDeviceGroupID, NoteInstanceID, UInt32) { return noErr; }
};
