// MIDI: the host's event call queues channel messages; the render loop drains
// them frame by frame into the handlers below.

#include <algorithm>

#include "DSP/controller_map.h"
#include "DSP/internal_clock.h"
#include "DSP/lfo.h"
#include "instrument/engine_access.h"
#include "instrument/map_walk.h"
#include "instrument/synced_phase.h"
#include "instrument/instrument.h"
#include "patch_library/patch_library.h"

namespace {

// Bank select and program change run on the audio thread, so they move the
// library's selection through its fields, allocating nothing. The effect is
// that of setCurrentGroup and changeMidiPatch; the group's program index is
// kept up to date by every edit that changes programs, so it is not rebuilt.
bool selectBank(QYXUKTMk7PatchLibrary& library, int index)
{
    if (index < 0 || index >= static_cast<int>(library.groups.size()))
        return false;
    library.currentGroup = index;
    QYXUKTMk7Group& group = *library.groups[size_t(index)];
    if (group.currentCategory < 0 || group.currentCategory >= static_cast<int>(group.categories.size()))
        group.currentCategory = 0;
    if (!group.categories.empty()) {
        QYXUKTMk7Category& category = *group.categories[size_t(group.currentCategory)];
        if (category.currentPatch < 0 || category.currentPatch >= static_cast<int>(category.patches.size()))
            category.currentPatch = 0;
    }
    return true;
}

bool selectProgram(QYXUKTMk7PatchLibrary& library, int program)
{
    const int g = library.currentGroup;
    if (program < 0 || program > 127 || g < 0 || g >= static_cast<int>(library.groups.size()))
        return false;
    QYXUKTMk7Group& group = *library.groups[size_t(g)];
    const QYXUKTMk7Patch* wanted = group.midiPatchIndex[size_t(program)];
    if (!wanted)
        return false;
    for (size_t c = 0; c < group.categories.size(); ++c) {
        QYXUKTMk7Category& category = *group.categories[c];
        for (size_t p = 0; p < category.patches.size(); ++p) {
            if (category.patches[p].get() == wanted) {
                group.currentCategory = static_cast<int>(c);
                category.currentPatch = static_cast<int>(p);
                return true;
            }
        }
    }
    return false;
}

// Moves the library's selection by `select` (a bank select or a program
// change); whether it chose something. Moved away from the patch playing, the
// sound has no place in the library any more: Save must then ask for one
// rather than write it over the patch now selected.
template <typename Select>
bool moveSelection(QYXUKTMk7PatchLibrary& library, Select select)
{
    const QYXUKTMk7Patch* playing = library.getCurrentPatch();
    const bool chosen = select();
    if (library.loadedPatchKind == LOADED_CURRENT_PATCH && library.getCurrentPatch() != playing)
        library.loadedPatchKind = LOADED_NO_LIBRARY_PATCH;
    return chosen;
}

}  // namespace

bool Sorvelin_Instrument::queueMidiEvent(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (status < 0x80 || status >= 0xF0)
        return false;  // channel messages only
    MidiQueueEntry entry;
    entry.offset = offset < 0 ? 0 : offset;
    entry.status = status;
    entry.data1 = data1 & 0x7F;
    entry.data2 = data2 & 0x7F;
    if (midiQueue.push(entry))
        return true;
    const int kind = entry.status & 0xF0;
    const int channel = entry.status & 0x0F;
    if (kind == 0x80 || (kind == 0x90 && entry.data2 == 0)) {
        const int bit = channel * kNumNotes + entry.data1;
        refusedReleases[bit / 64].fetch_or(uint64_t(1) << (bit % 64), std::memory_order_relaxed);
    } else if (kind == 0xB0 && (entry.data1 == 123 || entry.data1 == 120)) {
        refusedAllNotesOff.fetch_or(1u << channel, std::memory_order_relaxed);
    } else if (kind == 0xB0 && (entry.data1 == 68 || entry.data1 == 121)) {
        if (entry.data1 == 121)
            refusedResets.fetch_or(1u << channel, std::memory_order_relaxed);
        else if (!variant.voicePerChannelKeyboards)
            return false;
        // Only where it is position matters: a pedal let go behind the flood
        // would sustain for good, one pressed there would cut keys it holds.
        if (variant.voicePerChannelKeyboards)
            refusedPedal[channel].store(entry.data1 == 68 ? entry.data2 : 0, std::memory_order_relaxed);
    } else {
        return false;
    }
    refusedReleasesPending.store(true, std::memory_order_release);
    return true;
}

// Every render call asks: the flag is looked at first, before the locked
// exchange that takes it, and only then the loops (whose registers the call
// would otherwise save every time).
void Sorvelin_Instrument::releaseRefusedKeys(int32_t frame)
{
    if (refusedReleasesPending.load(std::memory_order_relaxed))
        takeRefusedReleases(frame);
}

__attribute__((noinline)) void Sorvelin_Instrument::takeRefusedReleases(int32_t frame)
{
    if (!refusedReleasesPending.exchange(false, std::memory_order_acquire))
        return;
    KeyBatch together(*this);
    // After everything the ring held: these came after it. The resets first
    // (a pedal pressed after one is kept below), then the pedal at its last
    // position, so that keys it held when let go still end.
    auto controller = [&](int channel, uint8_t number, uint8_t value) {
        MidiQueueEntry message;
        message.offset = frame;
        message.status = static_cast<uint8_t>(0xB0 | channel);
        message.data1 = number;
        message.data2 = value;
        dispatchMidi(message);
    };
    for (uint32_t bits = refusedResets.exchange(0, std::memory_order_acq_rel); bits; bits &= bits - 1)
        controller(__builtin_ctz(bits), 121, 0);
    for (int channel = 0; channel < 16; ++channel)
        if (const uint8_t value = refusedPedal[channel].exchange(kNoPedal, std::memory_order_acq_rel); value != kNoPedal)
            controller(channel, 68, value);
    for (uint32_t bits = refusedAllNotesOff.exchange(0, std::memory_order_acq_rel); bits; bits &= bits - 1)
        controller(__builtin_ctz(bits), 123, 0);
    for (int word = 0; word < kReleaseWords; ++word) {
        for (uint64_t bits = refusedReleases[word].exchange(0, std::memory_order_acq_rel); bits; bits &= bits - 1) {
            const int bit = word * 64 + __builtin_ctzll(bits);
            MidiQueueEntry release;
            release.offset = frame;
            release.status = static_cast<uint8_t>(0x80 | (bit / kNumNotes));
            release.data1 = static_cast<uint8_t>(bit % kNumNotes);
            dispatchMidi(release);
        }
    }
}

void Sorvelin_Instrument::handleMIDIpackets(int32_t frame, bool lastFrame)
{
    // At the call's last frame everything still queued is due: an offset past
    // the block acts there rather than waiting behind the next block's events.
    // What acts at one frame acts at once.
    KeyBatch together(*this);
    keyEventStamp = (uint64_t(renderCallSerial) << 32) + uint64_t(uint32_t(frame)) + 1;
    while (const MidiQueueEntry* entry = midiQueue.front()) {
        if (entry->offset > frame && !lastFrame)
            break;
        MidiQueueEntry copy = *entry;
        midiQueue.pop();
        dispatchMidi(copy);
    }
    keyEventStamp = 0;
}

void Sorvelin_Instrument::midiLightOn()
{
    internalParams.slot[kMidiLed] = 1.0f;
    midiLedCountdown = 20;
}

void Sorvelin_Instrument::dispatchMidi(const MidiQueueEntry& entry)
{
    if (variant.voicePerChannelKeyboards) {
        dispatchChannelMidi(entry);
        return;
    }
    const int kind = entry.status & 0xF0;
    const int channel = entry.status & 0x0F;
    const int data1 = entry.data1 & 0x7F;
    const int data2 = entry.data2 & 0x7F;
    switch (kind) {
    case 0x90:
    case 0x80:
        midiLightOn();
        midiKey(channel, data1, kind == 0x90 ? data2 : 0);
        break;
    case 0xB0:
        midiLightOn();
        internalParams.slot[kLastMidiController] = static_cast<float>(channel * 256 + data1);
        if (data1 == 0) {
            if (library)
                moveSelection(*library, [&] { return selectBank(*library, data2); });
        } else {
            if (data1 == 123)
                HandleAllNotesOff(channel);
            if (data1 == 120)
                HandleAllSoundOff(channel);
            if (data1 == 121)
                HandleResetAllControllers(channel);
            HandleControlChange(channel, data1, data2, entry.offset);
            holdControllerForPendingPatch(channel, data1, data2);
        }
        break;
    case 0xE0:
        midiLightOn();
        internalParams.slot[kLastMidiController] = static_cast<float>(0xE000 + channel * 256);
        HandlePitchWheel(channel, data1, data2, entry.offset);
        holdControllerForPendingPatch(channel, kWheelSlot, data1 + data2 * 128);
        break;
    case 0xC0:
        midiLightOn();
        HandleProgramChange(channel, data1);
        break;
    case 0xD0:
        midiLightOn();
        HandleChannelPressure(channel, data1, entry.offset);
        holdControllerForPendingPatch(channel, kPressureSlot, data1);
        break;
    case 0xA0:
        midiLightOn();
        HandlePolyPressure(channel, data1, data2, entry.offset);
        break;
    default:
        break;
    }
}

// The target of a MIDI-driven change in the variant voicePerChannelKeyboards:
// in voice-per-channel mode the channel's voice only (parameters 2..75, the
// stored value unchanged; channels above the voice count change nothing),
// otherwise every voice. Either way the change is reported.
void Sorvelin_Instrument::applyMidiTarget(int channel, int id, float v)
{
    if (voicePerChannel) {
        if (channel <= voices && id >= 2 && id <= kParamMasterVolume)
            setParameterObject(channel, id, std::clamp(v, parInfo[id].minValue, parInfo[id].maxValue));
    } else {
        setParameterDenormal(id, v);
    }
    onMidiParameterChange(id, v);
}

void Sorvelin_Instrument::dispatchChannelMidi(const MidiQueueEntry& entry)
{
    const int kind = entry.status & 0xF0;
    const int channel = entry.status & 0x0F;
    const int data1 = entry.data1 & 0x7F;
    const int data2 = entry.data2 & 0x7F;
    const bool curves = variant.fixedPointCurves;
    switch (kind) {
    case 0x80:
    case 0x90:
        midiLightOn();
        routeChannelNote(channel, data1, kind == 0x90 ? data2 : 0);
        break;
    case 0xA0:
        walkMapSource(*midiMap, SOURCE_AFTERTOUCH, 0, 0, data2, midiDrivenParameter, [&](int id, float v) {
            if (voicePerChannel) {
                if (channel <= voices)
                    setParameterObject(channel, id, v);
                return;
            }
            setParameterOfVoicesHolding(data1, id, v);
        }, curves);
        break;
    case 0xB0:
        if (data1 == 121) {
            HandleResetAllControllers(channel);
            // The hold pedal is a controller at rest when up: left down, every
            // key after a host's stop or locate would sustain for good.
            holdPedal(channel, 0);
            break;
        }
        if (data1 == 123 || data1 == 120) {
            allNotesOffVoices();
            break;
        }
        midiLightOn();
        internalParams.slot[kLastMidiController] = static_cast<float>(channel * 256 + data1);
        if (data1 == 0) {
            if (library && moveSelection(*library, [&] { return selectBank(*library, data2); }))
                internalParams.slot[kMidiPatchSelected] = 1.0f;
            break;
        }
        if (data1 == 68)
            holdPedal(channel, data2);
        applyChannelController(channel, data1, data2);
        holdControllerForPendingPatch(channel, data1, data2);
        break;
    case 0xC0:
        midiLightOn();
        if (library && moveSelection(*library, [&] { return selectProgram(*library, data1); })) {
            internalParams.slot[kMidiPatchSelected] = 1.0f;
            if (!variant.programChangeSelectsOnly)
                LoadPatch(kCurrentPatch, false);
        }
        break;
    case 0xD0:
        applyChannelController(channel, kPressureSlot, data1);
        holdControllerForPendingPatch(channel, kPressureSlot, data1);
        break;
    case 0xE0:
        midiLightOn();
        internalParams.slot[kLastMidiController] = static_cast<float>(0xE000 + channel * 256);
        applyChannelController(channel, kWheelSlot, data1 + data2 * 128);
        holdControllerForPendingPatch(channel, kWheelSlot, data1 + data2 * 128);
        break;
    default:
        break;
    }
}

void Sorvelin_Instrument::applyChannelController(int channel, int slot, int value)
{
    const bool curves = variant.fixedPointCurves;
    auto everyVoice = [&](int id, float v) {
        setParameterDenormal(id, v);
        onMidiParameterChange(id, v);
    };
    if (slot == 1)
        walkMapSource(*midiMap, SOURCE_MOD_WHEEL, 0, 0, value, midiDrivenParameter, everyVoice, curves);
    else if (slot == kPressureSlot)
        walkMapSource(*midiMap, SOURCE_AFTERTOUCH, 0, 0, value, midiDrivenParameter, everyVoice, curves);
    else
        walkMapSource(*midiMap, SOURCE_CONTROLLER, slot == kWheelSlot ? PITCH_WHEEL_CONTROLLER : slot, channel,
                      value, midiDrivenParameter, [&](int id, float v) { applyMidiTarget(channel, id, v); }, curves);
}

void Sorvelin_Instrument::holdControllerForPendingPatch(int channel, int slot, int value)
{
    // Bank select and the channel mode messages set no parameter.
    if (!pendingPatch || slot == 0 || (slot >= 120 && slot < 128))
        return;
    heldControllers.value[channel & 15][slot] = static_cast<int16_t>(value);
    heldControllers.any = true;
}

void Sorvelin_Instrument::replayHeldControllers()
{
    if (!heldControllers.any)
        return;
    for (int channel = 0; channel < 16; ++channel) {
        for (int slot = 0; slot < kHeldSlots; ++slot) {
            const int value = heldControllers.value[channel][slot];
            if (value < 0)
                continue;
            if (variant.voicePerChannelKeyboards)
                applyChannelController(channel, slot, value);
            else if (slot == kWheelSlot)
                HandlePitchWheel(channel, value & 0x7F, value >> 7, 0);
            else if (slot == kPressureSlot)
                HandleChannelPressure(channel, value, 0);
            else
                HandleControlChange(channel, slot, value, 0);
        }
    }
    heldControllers.clear();
}

void Sorvelin_Instrument::HandleControlChange(int channel, int controller, int value, int32_t)
{
    if (controller == 1) {
        processModWheel(value);
        return;
    }
    walkMapSource(*midiMap, SOURCE_CONTROLLER, controller, channel, value, midiDrivenParameter,
                  [this](int id, float v) { setParameterDenormal(id, v); });
}

void Sorvelin_Instrument::HandlePitchWheel(int channel, int lsb, int msb, int32_t)
{
    const int value = (lsb & 0x7F) + (msb & 0x7F) * 128;
    walkMapSource(*midiMap, SOURCE_CONTROLLER, PITCH_WHEEL_CONTROLLER, channel, value, midiDrivenParameter,
                  [this](int id, float v) { setParameterDenormal(id, v); });
}

void Sorvelin_Instrument::processModWheel(int value)
{
    walkMapSource(*midiMap, SOURCE_MOD_WHEEL, 0, 0, value, midiDrivenParameter,
                  [this](int id, float v) { setParameterDenormal(id, v); });
}

void Sorvelin_Instrument::processChannelPressure(int value)
{
    walkMapSource(*midiMap, SOURCE_AFTERTOUCH, 0, 0, value, midiDrivenParameter,
                  [this](int id, float v) { setParameterDenormal(id, v); });
}

void Sorvelin_Instrument::HandleChannelPressure(int, int value, int32_t)
{
    processChannelPressure(value);
}

void Sorvelin_Instrument::processPolyphonic(int note, int value)
{
    walkMapSource(*midiMap, SOURCE_AFTERTOUCH, 0, 0, value, midiDrivenParameter,
                  [this, note](int id, float v) { setParameterOfVoicesHolding(note, id, v); });
}

void Sorvelin_Instrument::setParameterOfVoicesHolding(int note, int id, float engineValue)
{
    for (int k = 0; k <= voices; ++k)
        if (voiceNote[k] == note && noteTables.noteIsOn[note] == 1)
            setParameterObject(k, id, engineValue);
}

void Sorvelin_Instrument::HandlePolyPressure(int, int note, int value, int32_t)
{
    processPolyphonic(note, value);
}

void Sorvelin_Instrument::HandleProgramChange(int, int program)
{
    // A program no patch of the group holds loads nothing: reloading the
    // patch selected would undo what was changed since it was loaded.
    if (!library || !selectProgram(*library, program))
        return;
    LoadPatch(kCurrentPatch, false);
}

// Hosts send it at a stop or a loop's start, often without the wheel's own
// return to rest: a bend held there would stay on every later note. The
// wheel goes back to its rest position; other controllers keep their values
// (their parameters are the patch's settings, not positions of a control).
void Sorvelin_Instrument::HandleResetAllControllers(int channel)
{
    constexpr int kWheelRest = 8192;
    if (variant.voicePerChannelKeyboards)
        applyChannelController(channel, kWheelSlot, kWheelRest);
    else
        HandlePitchWheel(channel, kWheelRest & 0x7F, kWheelRest >> 7, 0);
    holdControllerForPendingPatch(channel, kWheelSlot, kWheelRest);
}
// Hosts send it at a stop or a panic, often without the note-offs of the
// keys still down: left sounding, those would hang until struck again.
void Sorvelin_Instrument::HandleAllNotesOff(int)
{
    KeyBatch together(*this);
    forgetRestrikes();
    forgetKeySources();
    for (int note = 0; note < kNumNotes; ++note) {
        if (noteTables.noteIsOn[note] == 1)
            SetNoteIsOn(note, 0);
        // Keys lifted for a patch still fading in are up too.
        noteTables.heldVelocity[note] = 0;
    }
}
// A panic sends it, not always with all notes off: the keys must not sound
// on behind it. They are let go; their envelopes end the sound.
void Sorvelin_Instrument::HandleAllSoundOff(int channel)
{
    HandleAllNotesOff(channel);
}

void Sorvelin_Instrument::HandleSysEx(const uint8_t* data, size_t length)
{
    if (!data || length == 0)
        return;
    if (variant.voicePerChannelKeyboards) {
        if (data[0] == 0xF8) {
            // MIDI clock: the synced generators take their phase from the
            // host beat the last render call saw.
            std::lock_guard lock(renderLock);
            synth_graph& lead = voice[0];
            if (clockSync)
                set_clock_value_midi(shared_clock(lead), syncedPhase(lastHostBeat, clockPulseScale, clockBeatOffset));
            if (lfoSync)
                set_square_midi(shared_lfo(lead), syncedPhase(lastHostBeat, lfoPulseScale, lfoBeatOffset));
        }
        if (length < 5 || data[3] != 0x08)
            return;
        if (data[4] == 0x02) {
            handleSingleNoteTuningDump(data, length);
            return;
        }
        if (data[4] != 0x01 || !handleBulkTuningDump(data, length))
            return;
        const int program = data[5] & 0x7F;
        if (program == 0 && variant.savesOnlyNumberedTunings)
            return;
        postTuningDump(program, data, length);
        return;
    }
    // A MIDI clock byte (0xF8) would advance host-beat synchronisation; nothing
    // counts clock bytes, so it changes nothing.
    if (length > 5 && data[3] == 0x08 && data[4] == 0x01 && handleBulkTuningDump(data, length))
        postTuningDump(data[5] & 0x7F, data, length);
}

void Sorvelin_Instrument::postTuningDump(int program, const uint8_t* data, size_t length)
{
    // The delivering thread may be the audio thread: the file is written by
    // the writer's. The lock keeps posters one at a time.
    std::lock_guard lock(renderLock);
    // Stored as that file, the dump is the tuning a dialog opened now offers.
    if (tuningWriter->post(program, data, length))
        tuningNumber.store(program, std::memory_order_relaxed);
}
