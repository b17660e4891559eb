// The keyboard of the variant voicePerChannelKeyboards: every voice keeps its
// own stored notes and hold pedal, so that in voice-per-channel mode MIDI
// channel n plays voice n with a keyboard of its own. Velocity is routed on
// every keyboard note-on; the pedal holds the gate after the last key.

#include <utility>

#include "DSP/envelope.h"
#include "DSP/keyboard.h"
#include "DSP/lfo.h"
#include "instrument/engine_access.h"
#include "instrument/instrument.h"

void Sorvelin_Instrument::setVoicePerChannel(bool on)
{
    std::lock_guard lock(renderLock);
    if (on != voicePerChannel && voices > 0)
        liftKeysForKeyboardChange();
    // A channel's controllers, bend and pressure set its voice alone and
    // leave the stored value: with the mode off every voice plays the
    // stored settings again, or a note landing on a voice a channel had
    // bent would sound bent.
    if (!on && voicePerChannel)
        for (int v = 0; v < kNumVoices; ++v)
            for (int id = 2; id <= kParamMasterVolume; ++id)
                setParameterObject(v, id, parValues[id]);
    voicePerChannel = on;
}

void Sorvelin_Instrument::routeChannelNote(int channel, int note, int velocity)
{
    if (note < 0 || note >= kNumNotes)
        return;
    velocity &= 0x7F;
    std::lock_guard lock(renderLock);
    if (voices > 0 && voicePerChannel) {
        handleVoiceKeyboard(note, velocity, channel & 0x0F);
        return;
    }
    // The keyboard the panel plays too.
    if (otherChannelHoldsKey(channel, note, velocity > 0)) {
        releaseChannelVoices(channel, note);
        return;
    }
    if (otherSourceHoldsKey(midiKeyDown, panelKeyDown, note, velocity > 0))
        return;
    keyEventChannel = channel;
    if (voices == 0)
        handleVoiceKeyboard(note, velocity, 0);
    else
        handlePolyNotes(note, velocity);
    keyEventChannel = -1;
}

bool Sorvelin_Instrument::clearPedalEdges(int lastVoice)
{
    bool beyond = false;
    for (int v = 0; v < kNumVoices; ++v) {
        VoiceKeyboardState& ks = voice[v].key_state;
        if (v <= lastVoice)
            ks.pedalPressed = ks.pedalReleased = false;
        else
            beyond |= ks.pedalPressed || ks.pedalReleased;
    }
    return beyond;
}

void Sorvelin_Instrument::releaseVoice(int voiceIndex)
{
    synth_graph& g = voice[voiceIndex];
    if (repeatMode == 0)
        setLfoRepeat(voiceIndex, false);
    set_kbd_gate(voice_kbd_gate(g), 0);
    // The LFO is shared: its gate stays open while another voice's key is down.
    if (!anyKeyGateOpen())
        gate_lfo(shared_lfo(g), 0);
}

void Sorvelin_Instrument::handleVoiceKeyboard(int note, int velocity, int voiceIndex)
{
    if (voiceIndex < 0 || voiceIndex > voices || note < 0 || note >= kNumNotes)
        return;
    // With no extra voices there is one keyboard, whatever the channel: it
    // plays every key down, or releasing any key would cut the others.
    const bool perChannel = voicePerChannel && voices > 0;
    // A key struck again and let go in one frame (a sequencer's repeated
    // note): the note-off is the older note's, the key stays down.
    if (perChannel ? isOlderNoteOffOfRestruckChannelKey(voiceIndex, note, velocity)
                   : isOlderNoteOffOfRestruckKey(note, velocity))
        return;
    synth_graph& g = voice[voiceIndex];
    VoiceKeyboardState& ks = voice[voiceIndex].key_state;
    noteTables.noteIsOn[note] = velocity != 0 ? 1 : 0;
    noteTables.noteVelocity[note] = noteTables.heldVelocity[note] = velocity;

    const HeldNotes held = heldNotes();
    int lowest = held.lowest, highest = held.highest;

    auto setUpper = [&](int n) {
        ks.upperNote = n;
        set_kbd_cv(voice_kbd_upper(g), tuning.keyVoltage[n]);
    };
    auto setLower = [&](int n) {
        ks.lowerNote = n;
        set_kbd_cv(voice_kbd_lower(g), tuning.keyVoltage[n]);
    };

    if (highest >= 0 && !perChannel) {
        if (velocity > 0)
            processMonoVelocity(note, velocity);
        if (velocity == 0 && keyBatchDepth > 0) {
            heldKeysMovePending = true;
        } else {
            // Voice 0's CVs are sent again after a retuning, though its keys are the same.
            const bool stale = voiceIndex == 0 && std::exchange(keyVoltagesStale, false);
            followHeldKeys(g, ks.upperNote, ks.lowerNote, held, stale);
        }
    }
    if (perChannel) {
        // The shared note tables know nothing of channels: each channel's
        // voice keeps its own keys down, so that a key-up ends the voice only
        // with the channel's last key (legato on one channel).
        if (velocity > 0) {
            ks.pressChannelKey(note);
            setUpper(note);
            setLower(note);
        } else {
            const bool sounding = ks.latestChannelKey() == note;
            ks.liftChannelKey(note);
            const int back = ks.latestChannelKey();
            if (back >= 0 && sounding) {
                setUpper(back);
                setLower(back);
            }
            lowest = back >= 0 ? back : NO_LOWER_NOTE;
            highest = back >= 0 ? back : NO_UPPER_NOTE;
        }
    }

    if (velocity > 0) {
        // A pedal held since an earlier frame sustains: further keys play
        // legato, but a key it finds with the gate closed still opens it.
        const bool pedalAllows =
            !ks.pedalDown || ks.pedalPressed || voice_kbd_gate(g)->note_gate == 0;
        // With the latch the stored notes always differ: the held keys decide.
        const bool firstKey = (latchOn && !perChannel ? highest == lowest : ks.upperNote == ks.lowerNote) &&
                              pedalAllows;
        if (firstKey) {
            set_kbd_gate(voice_kbd_gate(g), 1);
            gate_lfo(shared_lfo(g), 1);
            set_kbd_trigger(voice_kbd_trigger(g));
            if (kbdGatesEnvelopes) {
                trigger_env(voice_adsr(g));
                trigger_env(voice_ar(g));
                if (repeatMode == 0)
                    setLfoRepeat(voiceIndex, true);
            }
            if (repeatMode == 0)
                set_lfo_phase(shared_lfo(g), 0.0f);
        } else if (multipleTrigger && pedalAllows) {
            set_kbd_trigger(voice_kbd_trigger(g));
            if (kbdGatesEnvelopes) {
                trigger_env(voice_adsr(g));
                trigger_env(voice_ar(g));
            }
            if (repeatMode == 0)
                set_lfo_phase(shared_lfo(g), 0.0f);
        }
        ks.keyHeld = true;
        ks.lastNote = note;
    } else if (perChannel) {
        ks.keyHeld = ks.channelKeyCount > 0;
        if (ks.keyHeld)
            ks.lastNote = ks.latestChannelKey();
    } else if (ks.lastNote == note) {
        ks.keyHeld = false;
    }

    if (highest == NO_UPPER_NOTE && lowest == NO_LOWER_NOTE) {
        if (!perChannel)
            heldKeysMovePending = false;
        if (!ks.pedalDown)
            releaseVoice(voiceIndex);
    }
}

void Sorvelin_Instrument::holdPedal(int channel, int value)
{
    const bool perChannel = voicePerChannel && voices > 0;
    const int target = perChannel ? (channel & 0x0F) : 0;
    if (target > voices)
        return;
    VoiceKeyboardState& ks = voice[target].key_state;
    if (!ks.pedalDown && value >= 64)
        ks.pedalPressed = pedalEdgesPending = true;
    if (ks.pedalDown && value < 64)
        ks.pedalReleased = pedalEdgesPending = true;
    ks.pedalDown = value > 63;
    // The polyphonic keyboard's voices are not the pedal's to end: their own
    // key-ups do, and voice 0's keyboard state knows nothing of its key.
    const bool keyboardVoice = voices == 0 || perChannel;
    // A channel's voice plays its last key only; the duophonic keyboard plays
    // every key down, and the last one struck may be up while others are not.
    const bool keyDown = perChannel ? ks.keyHeld : areNotesOn();
    if (keyboardVoice && !ks.pedalDown && !keyDown)
        releaseVoice(target);
}

void Sorvelin_Instrument::allNotesOffVoices()
{
    forgetRestrikes();
    forgetKeySources();
    for (int v = 0; v <= voices; ++v) {
        voice[v].key_state.keyHeld = false;
        voice[v].key_state.channelKeyCount = 0;
        releaseVoice(v);
    }
    // The keys are up too: left down in the tables, the keyboard would take
    // them for held keys and play the next key legato on a closed gate, at
    // their pitch.
    for (int note = 0; note < kNumNotes; ++note)
        noteTables.noteIsOn[note] = noteTables.noteVelocity[note] = noteTables.heldVelocity[note] = 0;
}
