// Key events: the note tables, the duophonic keyboard on voice 0, round-robin
// voice allocation with stealing, and velocity routing through the controller
// map. Also the panel's envelope and portamento buttons.

#include <algorithm>
#include <utility>

#include "DSP/controller_map.h"
#include "DSP/envelope.h"
#include "DSP/keyboard.h"
#include "DSP/lfo.h"
#include "instrument/map_walk.h"
#include "instrument/engine_access.h"
#include "instrument/instrument.h"

namespace {

bool validNote(int note) { return note >= 0 && note < kNumNotes; }

// A velocity-driven level on a silent voice is in place within 40 frames,
// before its attack is heard. On a voice that may be sounding (a stolen
// voice, a retrigger, a legato key, a key struck in its release) a step that
// fast is a click: it glides over 5 ms instead.
constexpr float kSoundingVelocitySpeed = 200.0f;

float velocityRampSpeed(synth_graph& g)
{
    const bool sounding = voice_ar(g)->state() != ENV_IDLE || voice_adsr(g)->state() != ENV_IDLE;
    return sounding ? kSoundingVelocitySpeed : synth_graph::FAST_RAMP_SPEED;
}

}  // namespace

void Sorvelin_Instrument::SetNoteIsOn(int note, int velocity)
{
    if (!validNote(note))
        return;  // keys of 128 and above, from any source, are ignored
    velocity &= 0x7F;
    std::lock_guard lock(renderLock);
    if (variant.voicePerChannelKeyboards) {
        // Keyboard notes and patch re-strikes play voice 0's keyboard with no
        // extra voices or in voice-per-channel mode.
        if (voices == 0 || voicePerChannel)
            handleVoiceKeyboard(note, velocity, 0);
        else
            handlePolyNotes(note, velocity);
        return;
    }
    if (voices > 0)
        handlePolyNotes(note, velocity);
    else
        handleMk3Kbd(note, velocity);
}

void Sorvelin_Instrument::SetKeyboard(long key)
{
    if (key < 0 || key >= 2 * kNumNotes)
        return;
    const bool strike = key < kNumNotes;
    const int note = static_cast<int>(strike ? key : key - kNumNotes);
    std::lock_guard lock(renderLock);
    if (otherSourceHoldsKey(panelKeyDown, midiKeyDown, note, strike))
        return;
    SetNoteIsOn(note, strike ? 64 : 0);
}

void Sorvelin_Instrument::midiKey(int channel, int note, int velocity)
{
    if (!validNote(note))
        return;
    if (otherChannelHoldsKey(channel, note, (velocity & 0x7F) > 0)) {
        releaseChannelVoices(channel, note);
        return;
    }
    if (otherSourceHoldsKey(midiKeyDown, panelKeyDown, note, (velocity & 0x7F) > 0))
        return;
    keyEventChannel = channel;
    SetNoteIsOn(note, velocity);
    keyEventChannel = -1;
}

bool Sorvelin_Instrument::otherSourceHoldsKey(bool (&mine)[kNumNotes], bool (&other)[kNumNotes], int note,
                                              bool strike)
{
    // The panel's mouse and a MIDI keyboard on one key: letting go of one
    // must not silence the key the other still holds down. A strike of a key
    // that is up starts afresh (the other's mark may be left from a key that
    // was lifted some other way since).
    if (strike) {
        if (noteTables.noteIsOn[note] != 1)
            other[note] = false;
        mine[note] = true;
        return false;
    }
    mine[note] = false;
    return other[note] && noteTables.noteIsOn[note] == 1;
}

bool Sorvelin_Instrument::otherChannelHoldsKey(int channel, int note, bool strike)
{
    const uint16_t mine = uint16_t(1u << (channel & 0x0F));
    uint16_t& holders = midiKeyChannels[note];
    if (strike) {
        if (noteTables.noteIsOn[note] != 1)
            holders = 0;  // marks left from a key lifted some other way
        if ((holders & mine) && keyEventStamp != 0) {
            if (keyRestruckStamp[note] != keyEventStamp)
                keyRestruckChannels[note] = 0;
            keyRestruckStamp[note] = keyEventStamp;
            keyRestruckChannels[note] |= mine;
        }
        holders |= mine;
        return false;
    }
    // The older note's key-up of a key this channel struck again in this
    // frame: the channel keeps the key for its newer note.
    if (keyEventStamp != 0 && keyRestruckStamp[note] == keyEventStamp && (keyRestruckChannels[note] & mine)) {
        keyRestruckChannels[note] &= uint16_t(~mine);
        return (holders & uint16_t(~mine)) != 0 && noteTables.noteIsOn[note] == 1;
    }
    // A channel that never struck the key lets it go all the same: a track
    // moved to another channel while its note sounded must not leave it on.
    // Nor may the other channels' marks outlive it: the key is up for them
    // too, and a mark kept would hold the key when it is next struck from
    // the panel and let go on MIDI.
    const bool struckHere = (holders & mine) != 0;
    holders = struckHere ? uint16_t(holders & ~mine) : 0;
    return struckHere && holders != 0 && noteTables.noteIsOn[note] == 1;
}

void Sorvelin_Instrument::releaseChannelVoices(int channel, int note)
{
    // The key stays down: a note-off of a note struck again within this
    // frame is not waiting for it, and the voice of that strike sounds on.
    const bool olderNoteOff = takeOlderNoteOff(note);
    if (voices == 0)
        return;  // the keyboard voice plays the key for every channel
    for (int v = 0; v <= voices; ++v) {
        if (voiceNote[v] != note || voiceStruckBy[v] != channel || (olderNoteOff && v == restruckVoice[note]))
            continue;
        voiceStruckBy[v] = -1;
        set_kbd_gate(voice_kbd_gate(voice[v]), 0);
        if (repeatMode == 0)
            setLfoRepeat(v, false);
    }
    // The other channel's voice may have been stolen since.
    if (!anyKeyGateOpen())
        gate_lfo(shared_lfo(voice[0]), 0);
}

void Sorvelin_Instrument::forgetKeySources()
{
    for (int note = 0; note < kNumNotes; ++note) {
        panelKeyDown[note] = midiKeyDown[note] = false;
        midiKeyChannels[note] = 0;
        keyRestruckChannels[note] = 0;
    }
}

bool Sorvelin_Instrument::areNotesOn() const
{
    for (int note = 0; note < kNumNotes; ++note)
        if (noteTables.noteIsOn[note] == 1)
            return true;
    return false;
}

bool Sorvelin_Instrument::anyKeyGateOpen() const
{
    for (int v = 0; v <= voices; ++v)
        if (voice_kbd_gate(voice[v])->note_gate != 0)
            return true;
    return false;
}

Sorvelin_Instrument::HeldNotes Sorvelin_Instrument::heldNotes() const
{
    HeldNotes held;
    for (int n = 0; n < kNumNotes; ++n) {
        if (noteTables.noteIsOn[n] == 1) {
            held.lowest = std::min(held.lowest, n);
            held.highest = std::max(held.highest, n);
        }
    }
    return held;
}

int Sorvelin_Instrument::latchedUpperNote(int lowest) const
{
    return std::clamp(lowest + latchInterval, 0, kNumNotes - 1);
}

void Sorvelin_Instrument::retuneSoundingKeys(const bool (&retuned)[kNumNotes])
{
    auto resend = [&](kbd_cv* cv, int note) {
        if (validNote(note) && retuned[note])
            set_kbd_cv(cv, tuning.keyVoltage[note]);
    };
    const bool keyboardPerVoice = variant.voicePerChannelKeyboards && (voices == 0 || voicePerChannel);
    if (keyboardPerVoice) {
        for (int v = 0; v <= voices; ++v) {
            const VoiceKeyboardState& ks = voice[v].key_state;
            resend(voice_kbd_upper(voice[v]), ks.upperNote);
            resend(voice_kbd_lower(voice[v]), ks.lowerNote);
        }
    } else if (voices == 0) {
        resend(voice_kbd_upper(voice[0]), keyState.upperNote);
        resend(voice_kbd_lower(voice[0]), keyState.lowerNote);
    } else {
        for (int v = 0; v <= voices; ++v)
            resend(voice_kbd_lower(voice[v]), voiceNote[v]);
    }
}

void Sorvelin_Instrument::followHeldKeys(synth_graph& g, int& upperNote, int& lowerNote, const HeldNotes& held,
                                         bool resend)
{
    if (latchOn) {
        if (lowerNote != held.lowest || resend) {
            lowerNote = held.lowest;
            set_kbd_cv(voice_kbd_lower(g), tuning.keyVoltage[lowerNote]);
            upperNote = latchedUpperNote(held.lowest);
            set_kbd_cv(voice_kbd_upper(g), tuning.keyVoltage[upperNote]);
        }
        return;
    }
    if (upperNote != held.highest || resend) {
        upperNote = held.highest;
        set_kbd_cv(voice_kbd_upper(g), tuning.keyVoltage[upperNote]);
    }
    if (lowerNote != held.lowest || resend) {
        lowerNote = held.lowest;
        set_kbd_cv(voice_kbd_lower(g), tuning.keyVoltage[lowerNote]);
    }
}

void Sorvelin_Instrument::settleHeldKeys()
{
    if (!std::exchange(heldKeysMovePending, false) || voices != 0)
        return;
    const HeldNotes held = heldNotes();
    if (held.highest < 0)
        return;
    const bool resend = std::exchange(keyVoltagesStale, false);
    if (variant.voicePerChannelKeyboards) {
        VoiceKeyboardState& ks = voice[0].key_state;
        followHeldKeys(voice[0], ks.upperNote, ks.lowerNote, held, resend);
    } else {
        followHeldKeys(voice[0], keyState.upperNote, keyState.lowerNote, held, resend);
    }
}

void Sorvelin_Instrument::handleMk3Kbd(int note, int velocity)
{
    if (isOlderNoteOffOfRestruckKey(note, velocity))
        return;
    synth_graph& g = voice[0];
    noteTables.noteIsOn[note] = velocity > 0 ? 1 : 0;
    noteTables.noteVelocity[note] = noteTables.heldVelocity[note] = velocity;

    const HeldNotes held = heldNotes();
    const int lowest = held.lowest, highest = held.highest;

    if (highest >= 0) {
        // A voltage is skipped when its key has not changed, unless a
        // retuning or the polyphonic keyboard moved it since.
        if (velocity == 0 && keyBatchDepth > 0)
            heldKeysMovePending = true;
        else
            followHeldKeys(g, keyState.upperNote, keyState.lowerNote, held, std::exchange(keyVoltagesStale, false));
    }

    if (velocity > 0) {
        keyState.keyHeld = true;
        keyState.lastNote = note;
        const bool onlyKey = highest == lowest;
        if (onlyKey) {
            set_kbd_gate(voice_kbd_gate(g), 1);
            gate_lfo(shared_lfo(g), 1);
        }
        // The first key always strikes; further keys only in multiple-trigger
        // mode, otherwise they play legato.
        if (onlyKey || multipleTrigger) {
            set_kbd_trigger(voice_kbd_trigger(g));
            if (kbdGatesEnvelopes) {
                trigger_env(voice_ar(g));
                trigger_env(voice_adsr(g));
                processMonoVelocity(note, velocity);
                if (onlyKey && repeatMode == 0)
                    setLfoRepeat(0, true);
            }
            if (repeatMode == 0)
                set_lfo_phase(shared_lfo(g), 0.0f);
        }
    } else if (keyState.lastNote == note) {
        keyState.keyHeld = false;
    }

    if (highest < 0) {
        heldKeysMovePending = false;
        if (repeatMode == 0)
            setLfoRepeat(0, false);
        set_kbd_gate(voice_kbd_gate(g), 0);
        gate_lfo(shared_lfo(g), 0);
    }
}

void Sorvelin_Instrument::handlePolyNotes(int note, int velocity)
{
    const int n = voices + 1;
    if (velocity > 0) {
        // A voice is free when its gate is off, whatever key it last played:
        // that key may be down again on another voice, and asking the note
        // table would then steal a sounding note while voices sit idle.
        int chosen = -1;
        for (int tries = 0; tries < n; ++tries) {
            roundRobin = (roundRobin + 1) % n;
            if (voice_kbd_gate(voice[roundRobin])->note_gate == 0) {
                chosen = roundRobin;
                break;
            }
        }
        if (chosen < 0) {
            roundRobin = (roundRobin + 1) % n;
            chosen = roundRobin;
            if (repeatMode == 0)
                for (int v = 0; v <= voices; ++v)
                    set_lfo_phase(shared_lfo(voice[v]), 0.0f);
        }
        if (markRestrike(note))
            restruckVoice[note] = static_cast<int8_t>(chosen);
        synth_graph& g = voice[chosen];
        voiceNote[chosen] = note;
        voiceStruckBy[chosen] = static_cast<int8_t>(keyEventChannel);
        set_kbd_cv(voice_kbd_lower(g), tuning.keyVoltage[note]);
        set_kbd_gate(voice_kbd_gate(g), 1);
        set_kbd_trigger(voice_kbd_trigger(g));
        if (kbdGatesEnvelopes) {
            trigger_env(voice_ar(g));
            trigger_env(voice_adsr(g));
            processPolyVelocity(note, velocity, chosen);
            if (repeatMode == 0)
                setLfoRepeat(chosen, true);
        }
        gate_lfo(shared_lfo(g), 1);
        noteTables.noteIsOn[note] = 1;
        noteTables.noteVelocity[note] = noteTables.heldVelocity[note] = velocity;
        return;
    }
    // A key struck again while down and let go in the same frame: a
    // sequencer's abutting notes of one key, whose events within a frame
    // come in any order. The note-off is the older note's; the newest
    // strike sounds on and its key stays down.
    const bool olderNoteOff = takeOlderNoteOff(note);
    for (int v = 0; v <= voices; ++v) {
        if (voiceNote[v] != note || (olderNoteOff && v == restruckVoice[note]))
            continue;
        synth_graph& g = voice[v];
        set_kbd_gate(voice_kbd_gate(g), 0);
        if (repeatMode == 0)
            setLfoRepeat(v, false);
    }
    // The LFO is shared: its gate stays open while another voice's key is down.
    if (!anyKeyGateOpen())
        gate_lfo(shared_lfo(voice[0]), 0);
    if (olderNoteOff)
        return;
    noteTables.noteIsOn[note] = 0;
    noteTables.noteVelocity[note] = noteTables.heldVelocity[note] = 0;
}

// The struck voice ramps at the velocity speed while its velocity parameters
// are set.
void Sorvelin_Instrument::processMonoVelocity(int /*note*/, int velocity)
{
    synth_graph& g = voice[0];
    const float speed = velocityRampSpeed(g);
    walkMapSource(*midiMap, SOURCE_VELOCITY, 0, 0, velocity, midiDrivenParameter, [&](int id, float v) {
        g.setAttenuationSpeed(speed);
        setParameterDenormal(id, v);
        g.setAttenuationSpeed(synth_graph::NORMAL_RAMP_SPEED);
        if (variant.voicePerChannelKeyboards)
            onMidiParameterChange(id, v);
    }, variant.fixedPointCurves);
}

void Sorvelin_Instrument::processPolyVelocity(int /*note*/, int velocity, int voiceIndex)
{
    synth_graph& g = voice[voiceIndex];
    const float speed = velocityRampSpeed(g);
    walkMapSource(*midiMap, SOURCE_VELOCITY, 0, 0, velocity, midiDrivenParameter, [&](int id, float v) {
        g.setAttenuationSpeed(speed);
        setParameterObject(voiceIndex, id, v);
        g.setAttenuationSpeed(synth_graph::NORMAL_RAMP_SPEED);
    }, variant.fixedPointCurves);
}

bool Sorvelin_Instrument::markRestrike(int note)
{
    if (keyEventStamp == 0 || noteTables.noteIsOn[note] != 1)
        return false;
    restruckStamp[note] = keyEventStamp;
    return true;
}

bool Sorvelin_Instrument::takeOlderNoteOff(int note)
{
    const bool older = keyEventStamp != 0 && restruckStamp[note] == keyEventStamp;
    restruckStamp[note] = 0;
    return older;
}

bool Sorvelin_Instrument::isOlderNoteOffOfRestruckKey(int note, int velocity)
{
    if (velocity > 0) {
        markRestrike(note);
        return false;
    }
    return takeOlderNoteOff(note);
}

bool Sorvelin_Instrument::isOlderNoteOffOfRestruckChannelKey(int voiceIndex, int note, int velocity)
{
    uint64_t& stamp = channelRestruckStamp[voiceIndex][note];
    if (velocity > 0) {
        if (keyEventStamp != 0 && voice[voiceIndex].key_state.holdsChannelKey(note))
            stamp = keyEventStamp;
        return false;
    }
    const bool older = keyEventStamp != 0 && stamp == keyEventStamp;
    stamp = 0;
    return older;
}

void Sorvelin_Instrument::forgetRestrikes()
{
    std::fill(std::begin(restruckStamp), std::end(restruckStamp), uint64_t(0));
    for (auto& stamps : channelRestruckStamp)
        std::fill(std::begin(stamps), std::end(stamps), uint64_t(0));
}

void Sorvelin_Instrument::triggerEnv(bool on)
{
    std::lock_guard lock(renderLock);
    envelope* ar = voice_ar(voice[0]);
    envelope* adsr = voice_adsr(voice[0]);
    if (on) {
        gate_start(ar);
        gate_start(adsr);
        trigger_env(ar);
        trigger_env(adsr);
    } else {
        gate_end(ar);
        gate_end(adsr);
    }
}

void Sorvelin_Instrument::triggerPorta(bool on)
{
    std::lock_guard lock(renderLock);
    bool isOn = get_porta_on_off(voice_kbd_lower(voice[0])) != 0;
    if (isOn == on)
        return;
    for (synth_graph& g : voice) {
        set_porta_on_off(voice_kbd_lower(g), on ? 1 : 0);
        set_porta_on_off(voice_kbd_upper(g), on ? 1 : 0);
    }
}
