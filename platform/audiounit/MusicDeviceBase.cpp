/*
 * Turns music device calls into handler calls. The dispatcher unpacks the argument slots, splits a
 * MIDI status byte into message and channel, and passes channel messages to HandleMidiEvent, which
 * picks the handler. Selectors it does not know go on to AUBase.
 */
#include "platform/audiounit/MusicDeviceBase.h"

// Expects status with the channel bits cleared: 0x91 would match no case and be dropped with
// noErr.
OSStatus AUMIDIBase::HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 startFrame)
{
    switch (status) {
    case 0x80: return HandleNoteOff(channel, data1, data2, startFrame);
    case 0x90:
        // MIDI treats a note-on with velocity 0 as a note-off, so it must not start a note.
        return data2 == 0 ? HandleNoteOff(channel, data1, 0, startFrame) : HandleNoteOn(channel, data1, data2, startFrame);
    case 0xA0: return HandlePolyPressure(channel, data1, data2, startFrame);
    case 0xB0:
        // These three controller numbers are channel mode messages; their handlers get neither the
        // value nor startFrame.
        if (data1 == 120) return HandleAllSoundOff(channel);
        if (data1 == 121) return HandleResetAllControllers(channel);
        if (data1 == 123) return HandleAllNotesOff(channel);
        return HandleControlChange(channel, data1, data2, startFrame);
    case 0xC0: return HandleProgramChange(channel, data1);
    case 0xD0: return HandleChannelPressure(channel, data1, startFrame);
    // The two 7-bit halves go on uncombined, low half first: the centre, 8192, arrives as 0 and
    // 64.
    case 0xE0: return HandlePitchWheel(channel, data1, data2, startFrame);
    default: return noErr;
    }
}

ComponentResult MusicDeviceBase::ComponentEntryDispatch(ComponentParameters* p)
{
    switch (p->what) {
    case kMusicDeviceMIDIEventSelect: {
        const UInt32 status = static_cast<UInt32>(p->params[0]);
        // From 0xF0 up the low four bits are not a channel, so splitting such a status would
        // misread it.
        if (status < 0x80 || status >= 0xF0)
            return noErr;  // channel messages only
        // Status 0x93 becomes message 0x90 on channel 3; the masks keep data bytes within 0 to
        // 127.
        return HandleMidiEvent(static_cast<UInt8>(status & 0xF0), static_cast<UInt8>(status & 0x0F),
                               static_cast<UInt8>(p->params[1] & 0x7F), static_cast<UInt8>(p->params[2] & 0x7F),
                               static_cast<UInt32>(p->params[3]));
    }
    case kMusicDeviceSysExSelect: {
        // Unlike the MIDI case above, this is refused until the unit is initialized.
        if (!IsInitialized())
            return kAudioUnitErr_Uninitialized;
        const auto* data = reinterpret_cast<const UInt8*>(p->params[0]);
        const UInt32 length = static_cast<UInt32>(p->params[1]);
        if (!data || length == 0)
            return paramErr;
        return HandleSysEx(data, length);
    }
    case kMusicDevicePrepareInstrumentSelect:
        return PrepareInstrument(static_cast<MusicDeviceInstrumentID>(p->params[0]));
    case kMusicDeviceReleaseInstrumentSelect:
        return ReleaseInstrument(static_cast<MusicDeviceInstrumentID>(p->params[0]));
    case kMusicDeviceStartNoteSelect:
        return StartNote(static_cast<MusicDeviceInstrumentID>(p->params[0]),
                         static_cast<MusicDeviceGroupID>(p->params[1]), reinterpret_cast<NoteInstanceID*>(p->params[2]),
                         static_cast<UInt32>(p->params[3]),
                         reinterpret_cast<const MusicDeviceNoteParams*>(p->params[4]));
    case kMusicDeviceStopNoteSelect:
        // The group comes first here, whereas StartNote takes the instrument before it.
        return StopNote(static_cast<MusicDeviceGroupID>(p->params[0]), static_cast<NoteInstanceID>(p->params[1]),
                        static_cast<UInt32>(p->params[2]));
    default:
        return AUBase::ComponentEntryDispatch(p);
    }
}
