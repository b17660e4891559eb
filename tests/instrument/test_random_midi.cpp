// Random MIDI streams against a model of the keyboard: which keys are down,
// which voice each one plays, what the pedal holds. After every render call
// the voices' gates and keyboard voltages must be the model's, and the
// output finite and bounded. Seeded, so a failure replays exactly.

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "DSP/keyboard.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"
#include "patch_library/patch_library.h"

namespace {

enum class Build { Vst, AudioUnit, AudioUnitPerChannel };

// What a musician expects of the keyboard, step by step as the instrument
// receives it.
struct KeyModel {
    bool au = false;
    bool perChannel = false;  // the Audio Unit's voice-per-channel setting
    int voices = 0;           // extra voices (parameter 81)
    std::array<int, kNumNotes> isOn{}, velocity{}, heldVelocity{};
    // Per voice: gate, the key its lower CV plays (polyphonic and per channel)
    std::array<bool, kNumVoices> gate{};
    std::array<int, kNumVoices> voiceKey{};
    std::array<bool, kNumVoices> pedalDown{}, keyHeld{};
    std::array<int, kNumVoices> lastNote{};
    // Per channel's voice: its channel's keys down, oldest first.
    std::array<std::vector<int>, kNumVoices> channelKeys;
    int roundRobin = 0;
    // The voice each key lifted for a patch sounded on (-1: none, its voice
    // was stolen; 0 from the duophonic keyboard).
    std::array<int, kNumNotes> liftedVoice{};
    // Outside the channels' own voices: the channels that struck each key,
    // and the channel whose strike each polyphonic voice plays (-1: none).
    std::array<uint16_t, kNumNotes> holders{};
    // The channels that struck a key they held again in the frame of
    // keyRestruckAt: their key-up in that frame is the older note's.
    std::array<uint16_t, kNumNotes> keyRestruckChannels{};
    std::array<long, kNumNotes> keyRestruckAt{};
    std::array<int, kNumVoices> voiceChannel{};
    // The frame a key already down was struck again in, and (polyphonic) the
    // voice it took; that frame's note-off of the key ends only the older notes.
    std::array<long, kNumNotes> restruckAt{};
    std::array<int, kNumNotes> restruckVoice{};
    // The same per channel's voice, for its own keys.
    std::array<std::array<long, kNumNotes>, kNumVoices> channelRestruckAt{};
    long frame = -1;  // of the event played (-1: none of the queue's)

    KeyModel()
    {
        forgetRestrikes();
        voiceChannel.fill(-1);
    }
    void forgetRestrikes()
    {
        restruckAt.fill(-1);
        keyRestruckAt.fill(-1);
        for (auto& at : channelRestruckAt)
            at.fill(-1);
    }

    bool duophonic() const { return voices == 0; }
    bool channelVoices() const { return au && perChannel && voices > 0; }
    bool anyDown() const { return std::find(isOn.begin(), isOn.end(), 1) != isOn.end(); }

    void strike(int channel, int note, int vel)
    {
        if (duophonic()) {
            if (isOn[note] == 1 && frame >= 0)
                restruckAt[note] = frame;
            isOn[note] = 1;
            velocity[note] = heldVelocity[note] = vel;
            gate[0] = true;
            keyHeld[0] = true;
            lastNote[0] = note;
        } else if (channelVoices()) {
            if (channel > voices)
                return;
            isOn[note] = 1;
            velocity[note] = heldVelocity[note] = vel;
            std::vector<int>& keys = channelKeys[size_t(channel)];
            if (std::find(keys.begin(), keys.end(), note) != keys.end() && frame >= 0)
                channelRestruckAt[size_t(channel)][size_t(note)] = frame;
            keys.erase(std::remove(keys.begin(), keys.end(), note), keys.end());
            keys.push_back(note);
            gate[channel] = true;
            voiceKey[channel] = note;
            keyHeld[channel] = true;
            lastNote[channel] = note;
        } else {
            const int n = voices + 1;
            int chosen = -1;
            for (int tries = 0; tries < n && chosen < 0; ++tries) {
                roundRobin = (roundRobin + 1) % n;
                if (!gate[size_t(roundRobin)])
                    chosen = roundRobin;
            }
            if (chosen < 0)
                chosen = roundRobin = (roundRobin + 1) % n;
            if (isOn[note] == 1 && frame >= 0) {
                restruckAt[note] = frame;
                restruckVoice[note] = chosen;
            }
            voiceKey[size_t(chosen)] = note;
            voiceChannel[size_t(chosen)] = channel;
            gate[size_t(chosen)] = true;
            isOn[note] = 1;
            velocity[note] = heldVelocity[note] = vel;
        }
    }

    void release(int channel, int note)
    {
        if (duophonic()) {
            // Struck again in this frame: the key-up is the older note's.
            const bool olderNoteOff = frame >= 0 && restruckAt[note] == frame;
            restruckAt[note] = -1;
            if (olderNoteOff)
                return;
            isOn[note] = 0;
            velocity[note] = heldVelocity[note] = 0;
            if (lastNote[0] == note)
                keyHeld[0] = false;
            if (!anyDown() && !(au && pedalDown[0]))
                gate[0] = false;
        } else if (channelVoices()) {
            if (channel > voices)
                return;
            // Struck again on the channel in this frame: the older note's key-up.
            long& restruck = channelRestruckAt[size_t(channel)][size_t(note)];
            const bool olderNoteOff = frame >= 0 && restruck == frame;
            restruck = -1;
            if (olderNoteOff)
                return;
            isOn[note] = 0;
            velocity[note] = heldVelocity[note] = 0;
            // Legato on one channel: the latest of its keys still down sounds.
            std::vector<int>& keys = channelKeys[size_t(channel)];
            keys.erase(std::remove(keys.begin(), keys.end(), note), keys.end());
            keyHeld[size_t(channel)] = !keys.empty();
            if (!keys.empty())
                voiceKey[size_t(channel)] = lastNote[size_t(channel)] = keys.back();
            else if (!pedalDown[size_t(channel)])
                gate[size_t(channel)] = false;
        } else {
            const bool olderNoteOff = frame >= 0 && restruckAt[note] == frame;
            restruckAt[note] = -1;
            for (int v = 0; v <= voices; ++v)
                if (voiceKey[size_t(v)] == note && !(olderNoteOff && v == restruckVoice[note]))
                    gate[size_t(v)] = false;
            if (olderNoteOff)
                return;
            isOn[note] = 0;
            velocity[note] = heldVelocity[note] = 0;
        }
    }

    // Key events from MIDI: a key two channels struck stays down until both
    // let it go; the first one's release ends only the voice it struck.
    void midiStrike(int channel, int note, int vel)
    {
        if (!channelVoices()) {
            if (isOn[size_t(note)] != 1)
                holders[size_t(note)] = 0;
            const uint16_t mine = uint16_t(1u << channel);
            if ((holders[size_t(note)] & mine) && frame >= 0) {
                if (keyRestruckAt[size_t(note)] != frame)
                    keyRestruckChannels[size_t(note)] = 0;
                keyRestruckAt[size_t(note)] = frame;
                keyRestruckChannels[size_t(note)] |= mine;
            }
            holders[size_t(note)] |= mine;
        }
        strike(channel, note, vel);
    }

    void midiRelease(int channel, int note)
    {
        if (!channelVoices()) {
            const uint16_t mine = uint16_t(1u << channel);
            const bool struckHere = (holders[size_t(note)] & mine) != 0;
            bool othersHold = false;
            if (frame >= 0 && keyRestruckAt[size_t(note)] == frame && (keyRestruckChannels[size_t(note)] & mine)) {
                // The older note's key-up: the channel keeps the key.
                keyRestruckChannels[size_t(note)] &= uint16_t(~mine);
                othersHold = (holders[size_t(note)] & uint16_t(~mine)) != 0;
            } else {
                holders[size_t(note)] = struckHere ? uint16_t(holders[size_t(note)] & ~mine) : 0;
                othersHold = struckHere && holders[size_t(note)] != 0;
            }
            if (othersHold && isOn[size_t(note)] == 1) {
                const bool olderNoteOff = frame >= 0 && restruckAt[size_t(note)] == frame;
                restruckAt[size_t(note)] = -1;
                if (!duophonic())
                    for (int v = 0; v <= voices; ++v)
                        if (voiceKey[size_t(v)] == note && voiceChannel[size_t(v)] == channel &&
                            !(olderNoteOff && v == restruckVoice[size_t(note)])) {
                            gate[size_t(v)] = false;
                            voiceChannel[size_t(v)] = -1;
                        }
                return;
            }
        }
        release(channel, note);
    }

    void pedal(int channel, int value)
    {
        if (!au)
            return;  // the VST build has no hold pedal
        const int target = channelVoices() ? channel : 0;
        if (target > voices)
            return;
        pedalDown[size_t(target)] = value > 63;
        if (pedalDown[size_t(target)])
            return;
        if (duophonic() && !anyDown())
            gate[0] = false;
        else if (channelVoices() && !keyHeld[size_t(target)])
            gate[size_t(target)] = false;
    }

    void allNotesOff()
    {
        forgetRestrikes();
        holders.fill(0);
        keyRestruckChannels.fill(0);
        for (int v = 0; v <= voices; ++v) {
            keyHeld[size_t(v)] = false;
            gate[size_t(v)] = false;
            channelKeys[size_t(v)].clear();
        }
        isOn.fill(0);
        velocity.fill(0);
        heldVelocity.fill(0);
    }

    // Every key down lifted, its velocity kept for a strike after a patch.
    void liftHeldKeys()
    {
        forgetRestrikes();
        frame = -1;
        for (int note = 0; note < kNumNotes; ++note) {
            if (isOn[note] == 1) {
                const int vel = velocity[note];
                liftedVoice[note] = voices == 0 ? 0 : -1;
                for (int v = 0; v <= voices && voices > 0; ++v)
                    if (voiceKey[size_t(v)] == note && gate[size_t(v)])
                        liftedVoice[note] = v;
                release(0, note);
                heldVelocity[note] = vel;
            }
        }
    }

    void liftForKeyboardChange()
    {
        forgetRestrikes();
        for (std::vector<int>& keys : channelKeys)
            keys.clear();
        if (!channelVoices()) {
            liftHeldKeys();
            if (au && pedalDown[0]) {
                pedalDown[0] = keyHeld[0] = false;
                gate[0] = false;
            }
            return;
        }
        for (int v = 0; v <= voices; ++v)
            keyHeld[size_t(v)] = pedalDown[size_t(v)] = gate[size_t(v)] = false;
        isOn.fill(0);
        holders.fill(0);
        keyRestruckChannels.fill(0);
    }

    void setVoices(int count)
    {
        if ((voices == 0) != (count == 0))
            liftForKeyboardChange();
        for (int k = voices + 1; k <= count; ++k) {
            gate[size_t(k)] = false;
            voiceKey[size_t(k)] = 0;
            pedalDown[size_t(k)] = keyHeld[size_t(k)] = false;
            lastNote[size_t(k)] = 0;
            channelKeys[size_t(k)].clear();
        }
        voices = count;
    }

    void setPerChannel(bool on)
    {
        if (on != perChannel && voices > 0)
            liftForKeyboardChange();
        perChannel = on;
    }

    void patchApplied(int count)
    {
        frame = -1;  // the keys are struck again outside the queue's events
        setVoices(count);
        const bool poly = !channelVoices() && voices > 0;
        // A key goes back to the voice it sounded on when that voice is
        // there and free, before any other key is struck; the round robin
        // takes no part in it.
        for (int note = 0; note < kNumNotes && poly; ++note) {
            const int v = liftedVoice[note];
            if (heldVelocity[note] == 0 || isOn[note] != 0 || v < 0 || v > voices || gate[size_t(v)])
                continue;
            voiceKey[size_t(v)] = note;
            voiceChannel[size_t(v)] = -1;
            gate[size_t(v)] = true;
            isOn[note] = 1;
            velocity[note] = heldVelocity[note];
        }
        for (int note = 0; note < kNumNotes; ++note) {
            if (heldVelocity[note] == 0 || isOn[note] != 0)
                continue;
            // A key that had lost its voice steals none back.
            const bool allTaken = std::find(gate.begin(), gate.begin() + voices + 1, false) == gate.begin() + voices + 1;
            if (poly && liftedVoice[note] < 0 && allTaken) {
                isOn[note] = 1;  // down, on no voice
                velocity[note] = heldVelocity[note];
                continue;
            }
            strike(channelVoices() ? 0 : -1, note, heldVelocity[note]);  // no channel's strike
        }
    }
};

struct Event {
    int offset;
    uint8_t status, data1, data2;
    bool flood = false;  // one of a burst of automation, logged as a count
};

class RandomMidi : public InstrumentTest {
protected:
    synth_graph& g(int v) { return instrument->voiceGraph(v); }
    int gate(int v) { return voice_kbd_gate(g(v))->note_gate; }
    float lowerCv(int v) { return voice_kbd_lower(g(v))->note_voltage.value; }
    float upperCv(int v) { return voice_kbd_upper(g(v))->note_voltage.value; }
    float key(int note) { return instrument->tuningTables().keyVoltage[note] - 1.0f; }

    // Every patch of the library gets the keyboard defaults too, with a
    // Voices setting of its own.
    void plainLibraryPatches(std::mt19937& random)
    {
        QYXUKTMk7PatchLibrary* library = instrument->getPatchLibrary();
        for (auto& group : library->groups)
            for (auto& category : group->categories)
                for (auto& patch : category->patches) {
                    for (auto [id, value] : {std::pair{69, 1}, {38, 1}, {62, 1}, {76, 0}})
                        patch->updateItemSetting(ITEM_INTEGER, ostypemap[id], value, double(value), 0);
                    patch->updateItemSetting(ITEM_INTEGER, ostypemap[kParamVoices], int(random() % 9), 0.0, 0);
                    for (int cord = kFirstCordParameter; cord <= kLastCordParameter; ++cord)
                        patch->updateItemSetting(ITEM_CORD_UNPLUGGED, ostypemap[cord], 0, 0.0, 0);
                }
    }

    // The differences between the instrument and the model, empty when none.
    std::string compare(const KeyModel& m)
    {
        std::ostringstream out;
        if (instrument->activeVoices() != m.voices)
            out << "voices " << instrument->activeVoices() << ", model " << m.voices << "; ";
        for (int v = 0; v <= m.voices; ++v) {
            if (gate(v) != int(m.gate[size_t(v)]))
                out << "voice " << v << " gate " << gate(v) << ", model " << m.gate[size_t(v)] << "; ";
            if (!m.gate[size_t(v)] || !gate(v))
                continue;
            if (m.duophonic()) {
                int lowest = -1, highest = -1;
                for (int n = 0; n < kNumNotes; ++n)
                    if (m.isOn[size_t(n)]) {
                        if (lowest < 0)
                            lowest = n;
                        highest = n;
                    }
                if (lowest >= 0 && (lowerCv(0) != key(lowest) || upperCv(0) != key(highest)))
                    out << "duophonic voltages not keys " << lowest << " and " << highest << "; ";
            } else if (lowerCv(v) != key(m.voiceKey[size_t(v)])) {
                out << "voice " << v << " not at key " << m.voiceKey[size_t(v)] << "; ";
            } else if (m.channelVoices() && upperCv(v) != key(m.voiceKey[size_t(v)])) {
                out << "voice " << v << " upper CV not at key " << m.voiceKey[size_t(v)] << "; ";
            }
        }
        return out.str();
    }

    // Plays `blocks` render calls of random MIDI; returns the first
    // difference from the model with the events that led there.
    std::string play(Build build, unsigned seed, int blocks)
    {
        std::mt19937 random(seed);
        auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

        makeBuild(build != Build::Vst);
        keyDefaults();
        plainLibraryPatches(random);
        KeyModel m;
        m.au = build != Build::Vst;
        if (build == Build::AudioUnitPerChannel) {
            instrument->setVoicePerChannel(true);
            m.setPerChannel(true);
        }
        const int startVoices = pick(0, 8);
        set(kParamVoices, float(startVoices));
        m.setVoices(startVoices);

        const int keys[] = {48, 52, 55, 60, 60, 64, 67, 72};  // 60 twice: repeated keys
        std::ostringstream log;
        bool pending = false;
        uint32_t applied = instrument->patchesApplied();
        std::vector<float> left(512), right(512);
        for (int block = 0; block < blocks; ++block) {
            // Between calls: the host's parameter changes and rates.
            if (chance(0.06)) {
                const int count = pick(0, 8);
                log << "[voices " << count << "] ";
                set(kParamVoices, float(count));
                m.setVoices(count);
            }
            if (m.au && chance(0.02)) {
                const bool on = !m.perChannel;
                log << "[per channel " << on << "] ";
                instrument->setVoicePerChannel(on);
                m.setPerChannel(on);
            }
            if (chance(0.03)) {
                const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f};
                const float r = rates[pick(0, 3)];
                log << "[rate " << r << "] ";
                instrument->setSampleRate(r);
            }

            const int frames = chance(0.3) ? pick(1, 4) : pick(1, 512);
            std::vector<Event> events;
            const int count = pick(0, 6);
            for (int e = 0; e < count; ++e) {
                const int offset = pick(0, frames - 1);
                const uint8_t channel = uint8_t(pick(0, 3));
                const int what = pick(0, 99);
                const uint8_t note = uint8_t(keys[pick(0, 7)]);
                if (what < 30)
                    events.push_back({offset, uint8_t(0x90 | channel), note, uint8_t(pick(1, 127))});
                else if (what < 40) {
                    // A sequencer's repeated note: the new note-on, then the
                    // older note's note-off, at one frame.
                    events.push_back({offset, uint8_t(0x90 | channel), note, uint8_t(pick(1, 127))});
                    events.push_back({offset, uint8_t(0x80 | channel), note, 0});
                } else if (what < 60)
                    events.push_back({offset, uint8_t(0x80 | channel), note, uint8_t(pick(0, 127))});
                else if (what < 72)
                    events.push_back({offset, uint8_t(0x90 | channel), note, 0});
                else if (what < 82)
                    events.push_back({offset, uint8_t(0xB0 | channel), 68, uint8_t(chance(0.5) ? 127 : 0)});
                else if (what < 88)
                    events.push_back({offset, uint8_t(0xE0 | channel), uint8_t(pick(0, 127)), uint8_t(pick(0, 127))});
                else if (what < 91)  // all notes off, all sound off, reset all controllers
                    events.push_back({offset, uint8_t(0xB0 | channel), uint8_t(pick(0, 2) == 0 ? 121 : 123 - 3 * pick(0, 1)), 0});
                else if (what < 94)
                    events.push_back({offset, uint8_t(0xB0 | channel), 0, uint8_t(pick(0, 2))});
                else if (what < 96)
                    events.push_back({offset, uint8_t(0xB0 | channel), 64, uint8_t(pick(0, 127))});
                else
                    events.push_back({frames - 1, uint8_t(0xC0 | channel), uint8_t(pick(0, 3)), 0});
            }
            // A sequencer's dense automation: more than the ring holds in
            // one call, so the messages behind it find the ring full.
            if (chance(0.1)) {
                const int burst = pick(MidiEventQueue::kSize - 40, MidiEventQueue::kSize + 100);
                const int lastOffset = pick(0, frames - 1);
                for (int k = 0; k < burst; ++k)
                    events.push_back({pick(0, lastOffset), 0xB0, 7, uint8_t(k & 0x7F), true});
            }
            // Hosts deliver in time order; a program change goes last, so
            // that the model lifts the keys where the instrument did.
            std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
                const bool pa = (a.status & 0xF0) == 0xC0, pb = (b.status & 0xF0) == 0xC0;
                return pa != pb ? pb : a.offset < b.offset;
            });
            for (Event& e : events)
                if ((e.status & 0xF0) == 0xC0)
                    e.offset = frames - 1;
            log << "{" << frames << ":";
            // Behind a full ring only what ends keys, a sustain or a bend is
            // kept, to act after the ring's messages: each channel's reset of
            // its controllers, its pedal at its last position, then all notes
            // off, then the key releases.
            int inRing = 0, floods = 0;
            std::array<int, 16> keptPedal;
            keptPedal.fill(-1);
            std::array<bool, 16> keptAllOff{}, keptReset{};
            std::vector<std::pair<int, int>> keptReleases;
            for (const Event& e : events) {
                if (e.flood)
                    ++floods;
                else
                    log << " " << e.offset << "/" << std::hex << int(e.status) << "," << std::dec << int(e.data1)
                        << "," << int(e.data2) << (inRing < MidiEventQueue::kSize - 1 ? "" : "!");
                instrument->queueMidiEvent(e.offset, e.status, e.data1, e.data2);
                const int kind = e.status & 0xF0, channel = e.status & 0x0F;
                if (inRing++ >= MidiEventQueue::kSize - 1) {
                    if (kind == 0x80 || (kind == 0x90 && e.data2 == 0))
                        keptReleases.push_back({channel, e.data1});
                    else if (kind == 0xB0 && (e.data1 == 123 || e.data1 == 120))
                        keptAllOff[size_t(channel)] = true;
                    else if (kind == 0xB0 && (e.data1 == 68 || e.data1 == 121))
                        keptPedal[size_t(channel)] = e.data1 == 68 ? e.data2 : 0;
                    if (kind == 0xB0 && e.data1 == 121)
                        keptReset[size_t(channel)] = true;
                    continue;
                }
                m.frame = long(block) * 1024 + e.offset;
                if (kind == 0x90 && e.data2 > 0)
                    m.midiStrike(channel, e.data1, e.data2);
                else if (kind == 0x80 || kind == 0x90)
                    m.midiRelease(channel, e.data1);
                else if (kind == 0xB0 && e.data1 == 68)
                    m.pedal(channel, e.data2);
                else if (kind == 0xB0 && (e.data1 == 123 || e.data1 == 120))
                    m.allNotesOff();
                else if (kind == 0xB0 && e.data1 == 121)
                    m.pedal(channel, 0);  // the hold pedal goes to rest with the others
            }
            if (floods)
                log << " (" << floods << " automation)";
            log << "} ";
            float* outputs[2] = {left.data(), right.data()};
            instrument->process(nullptr, outputs, frames);
            m.frame = -1;
            for (int channel = 0; channel < 16; ++channel)
                if (keptReset[size_t(channel)])
                    m.pedal(channel, 0);
            for (int channel = 0; channel < 16; ++channel)
                if (keptPedal[size_t(channel)] >= 0)
                    m.pedal(channel, keptPedal[size_t(channel)]);
            if (std::find(keptAllOff.begin(), keptAllOff.end(), true) != keptAllOff.end())
                m.allNotesOff();
            std::sort(keptReleases.begin(), keptReleases.end());
            keptReleases.erase(std::unique(keptReleases.begin(), keptReleases.end()), keptReleases.end());
            for (auto [channel, note] : keptReleases)
                m.midiRelease(channel, note);

            // A program change in the VST build lifts the keys and strikes
            // them again once the patch is applied, at the end of its fade.
            // A fade still coming back from the last patch may end within
            // the call: the keys are then lifted and struck again in it.
            const bool nowPending = instrument->isPatchPending();
            if (instrument->patchesApplied() != applied) {
                applied = instrument->patchesApplied();
                if (!pending)
                    m.liftHeldKeys();
                m.patchApplied(instrument->activeVoices());
            } else if (nowPending && !pending) {
                m.liftHeldKeys();
            }
            pending = nowPending;
            for (int i = 0; i < frames; ++i)
                if (!std::isfinite(left[size_t(i)]) || !std::isfinite(right[size_t(i)]) ||
                    std::fabs(left[size_t(i)]) > kOutputCeiling || std::fabs(right[size_t(i)]) > kOutputCeiling)
                    return "output " + std::to_string(left[size_t(i)]) + " after " + log.str();
            const std::string diff = compare(m);
            if (!diff.empty())
                return diff + "\n after block " + std::to_string(block) + ": " + log.str();
        }
        // The musician lets go of everything: nothing may sound on.
        m.frame = long(blocks) * 1024;
        for (int channel = 0; channel < 4; ++channel) {
            instrument->queueMidiEvent(0, uint8_t(0xB0 | channel), 68, 0);
            m.pedal(channel, 0);
            for (int note : keys) {
                instrument->queueMidiEvent(0, uint8_t(0x80 | channel), uint8_t(note), 0);
                m.midiRelease(channel, note);
            }
        }
        float* outputs[2] = {left.data(), right.data()};
        instrument->process(nullptr, outputs, 64);
        // A fade that reaches silence in this call applies its patch.
        if (instrument->patchesApplied() != applied)
            m.patchApplied(instrument->activeVoices());
        for (int v = 0; v <= instrument->activeVoices(); ++v)
            if (gate(v) != 0 && !pending)
                return "voice " + std::to_string(v) + " hangs after every key and pedal let go: " + log.str();
        return compare(m);
    }
};

}  // namespace

TEST_F(RandomMidi, VoicesFollowTheKeysThroughRandomStreams)
{
    for (const Build build : {Build::Vst, Build::AudioUnit, Build::AudioUnitPerChannel}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "build " << int(build) << " seed " << seed);
            const std::string failure = play(build, seed, 250);
            EXPECT_TRUE(failure.empty()) << failure;
        }
    }
    instrument->setSampleRate(44100.0f);
}
