#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DSP/synth_graph.h"
#include "instrument/midi_map_list.h"
#include "instrument/instrument_variant.h"
#include "instrument/midi_queue.h"
#include "instrument/note_tables.h"
#include "instrument/parameter_table.h"
#include "instrument/patch_snapshot.h"
#include "instrument/tunings.h"
#include "instrument/tuning_writer.h"
#include "patch_library/patch_library.h"

class midi_map;
struct controller_map;
class QYXUKTMk7Patch;
class QYXUKTMk7PatchLibrary;

constexpr int kNumVoices = 9;

// The loudest sample the host receives: +24 dBFS. A louder one is limited to
// it, a non-finite one replaced by silence.
constexpr float kOutputCeiling = 15.848932f;
// A value beyond this in the mix or in a module's state (100 dB above a
// module's 10 V full level; loud patches stay below 1000) has run away: the
// engine clears that state within the block (calls of fewer than 32 frames:
// by the end of the call that brings them to 32).
constexpr float kRunawayLevel = 1.0e5f;

// Both channels of a frame as the lanes of one vector: left, right and two
// unused lanes kept 0 (GCC vector extension, as DSP/vco_lanes.h uses).
using StereoLanes = float __attribute__((vector_size(16)));

// Values the instrument publishes for its editor; written by the audio thread,
// read by the editor without locking.
enum InternalParameterSlot : int {
    kLeftLevel = 0,
    kRightLevel,
    kRenderMicros,
    kRenderFrames,
    kMidiLed,
    kLastMidiController,
    // Patch changes (written by the render loop) and MIDI selections.
    kPatchFadingOut,
    kPatchFadedIn,
    kMidiPatchSelected,
    kNumInternalParameters
};

struct InternalParameterBlock {
    std::atomic<float> slot[kNumInternalParameters];
};


// The duophonic keyboard of voice 0.
struct DuoKeyState {
    int32_t upperNote = NO_UPPER_NOTE;
    int32_t lowerNote = NO_LOWER_NOTE;
    int32_t lastNote = 0;
    bool keyHeld = false;
};

// Which patch LoadPatch applies.
enum PatchKind : int { kCurrentPatch = 0, kResetPatch = 1, kSessionPatch = 2 };

// The host-independent instrument: the whole sound engine (nine voices and
// the shared modules), MIDI queue and handlers, keyboard and voice allocation,
// tunings, parameter values and their dispatch, controller map, MIDI-map list,
// patch library and the patch bridge, and the per-sample render loop.
//
// Threads: the render call holds renderLock for its whole length; every change
// made from another thread takes the same lock briefly, so it lands between two
// render calls. The lock is recursive because the handlers that run inside the
// render call reach the same public operations. A patch change requested on the
// audio thread never waits: the render loop applies it once its fade-out ends.
class Sorvelin_Instrument {
public:
    explicit Sorvelin_Instrument(float initialSampleRate = 44100.0f,
                                 InstrumentVariant variant = InstrumentVariant::vst());
    virtual ~Sorvelin_Instrument();

    Sorvelin_Instrument(const Sorvelin_Instrument&) = delete;
    Sorvelin_Instrument& operator=(const Sorvelin_Instrument&) = delete;

    // --- Render loop ---
    // Replaces outputs[0] and outputs[1] (either may be null) with `frames`
    // frames; inputs[0], inputs[1] may be null or absent.
    // Audio thread; holds the render lock throughout.
    virtual void process(float** inputs, float** outputs, int32_t frames);
    // Every frame, both channels at once: defined here so that it inlines.
    StereoLanes filter_dc(StereoLanes frame)
    {
        const StereoLanes y = (frame - dcIn) + dcCoefficient * dcOut;
        dcIn = frame;
        dcOut = y;
        return y + y;
    }
    // A frame beyond the output ceiling, after the DC blocker: limited to the
    // ceiling, or silenced with the blocker's history when it ran away or is
    // not a number (true then).
    bool limitFrame(float& left, float& right);

    // --- Host lifecycle ---
    // Releases every key and clears any state that ran away.
    virtual void suspend();
    // A rate that is not a positive finite number in the supported range is
    // ignored: hosts may report 0 before they know it.
    // Takes the render lock; any thread.
    virtual void setSampleRate(float sampleRate);
    static bool supportsSampleRate(double sampleRate);

    // --- MIDI (event call side and render side) ---
    // Queues one channel message; false when the ring is full (the message is
    // dropped) or it is not a channel message. A key release the full ring
    // refuses is kept aside and acts at the end of the next render call.
    // No lock (a single-producer ring): the host's event call, before the render call.
    bool queueMidiEvent(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2);
    // The handlers below run inside the render call (lock held); HandleSysEx
    // also takes the lock when called from elsewhere.
    void handleMIDIpackets(int32_t frame, bool lastFrame);
    virtual void HandleControlChange(int channel, int controller, int value, int32_t offset);
    virtual void HandlePitchWheel(int channel, int lsb, int msb, int32_t offset);
    virtual void HandleChannelPressure(int channel, int value, int32_t offset);
    virtual void HandleProgramChange(int channel, int program);
    virtual void HandlePolyPressure(int channel, int note, int value, int32_t offset);
    virtual void HandleResetAllControllers(int channel);
    virtual void HandleAllNotesOff(int channel);
    virtual void HandleAllSoundOff(int channel);
    virtual void HandleSysEx(const uint8_t* data, size_t length);
    void processModWheel(int value);
    void processChannelPressure(int value);
    void processPolyphonic(int note, int value);

    // --- Keyboard state per voice (variant voicePerChannelKeyboards) ---
    // A note from MIDI channel `channel`: voice 0's keyboard with no extra
    // voices, the channel's voice in voice-per-channel mode, else allocation.
    // routeChannelNote and setVoicePerChannel take the render lock; the
    // others here run inside the render call.
    void routeChannelNote(int channel, int note, int velocity);
    void handleVoiceKeyboard(int note, int velocity, int voiceIndex);
    void releaseVoice(int voiceIndex);
    void holdPedal(int channel, int value);
    void allNotesOffVoices();
    void setVoicePerChannel(bool on);
    bool voicePerChannelOn() const { return voicePerChannel; }
    const VoiceKeyboardState& voiceKeyboard(int voiceIndex) const { return voice[voiceIndex].key_state; }
    // Applies an MTS single-note tuning change; false (nothing changes) when
    // the message is shorter than its entry count says or a note is above 127.
    // Takes the render lock.
    bool handleSingleNoteTuningDump(const uint8_t* data, size_t length);
    // Hands a received bulk dump to the writer's thread to store as tuning file `program`.
    void postTuningDump(int program, const uint8_t* data, size_t length);

    // Stops rendering for good (the host's teardown): every later render call
    // is silent and touches nothing; returns once no render call is inside.
    // Takes the render lock (waits for a render call to end); any thread.
    void shutDown();
    bool isShutDown() const { return shuttingDown; }
    // Lets a shut-down instrument render again (a host that initializes again).
    void resumeAfterShutDown() { shuttingDown = false; }
    // Clears what rings on (reverb, and every voice's modules: oscillators,
    // filters, envelopes, lag, sample and hold...) and any state that ran
    // away; notes, parameters and the patch stay as they are, and a key held
    // through it sounds again at once. Takes the render lock; any thread.
    void resetVoices();
    InternalParameterBlock& internalParameterBlock() { return internalParams; }
    const InstrumentVariant& buildVariant() const { return variant; }
    // True while DoLoad applies a patch that was asked for immediately.
    bool applyingImmediateLoad() const { return applyingPatch && loadImmediate; }

    // --- Keyboard ---
    // SetNoteIsOn, triggerEnv and triggerPorta take the render lock (the
    // panel's keyboard and buttons); the others run inside the render call.
    void SetNoteIsOn(int note, int velocity);
    void SetKeyboard(long key);  // below 128 strikes, 128..255 releases key - 128
    void handleMk3Kbd(int note, int velocity);
    void handlePolyNotes(int note, int velocity);
    void processMonoVelocity(int note, int velocity);
    void processPolyVelocity(int note, int velocity, int voiceIndex);
    bool areNotesOn() const;
    // Whether a key holds any voice 0..voices open (the shared LFO's key gate).
    bool anyKeyGateOpen() const;
    void triggerEnv(bool on);
    void triggerPorta(bool on);

    // --- Parameters ---
    // Host value 0..1 in (clamped; NaN refused); applied to the engine. A host
    // binding overrides it to let its editor follow.
    // setParameter and the setParameterDenormal forms take the render lock
    // (any thread); the getters read without it.
    virtual void setParameter(int32_t id, float hostValue);
    float getParameter(int32_t id) const;
    void getParameterName(int32_t id, char* text) const;     // at most 24 bytes
    void getParameterLabel(int32_t id, char* text) const;    // at most 24 bytes
    void getParameterDisplay(int32_t id, char* text) const;  // at most 24 bytes
    void setParameterObject(int voiceIndex, int id, float engineValue);
    // setParameterObject on every voice playing `note` while its key is down
    // (polyphonic pressure).
    void setParameterOfVoicesHolding(int note, int id, float engineValue);
    // Engine value in (clamped to the row's range; NaN refused), applied
    // exactly, then reported through onParameterChanged: the editor follows,
    // and with the automated form the host is told.
    void setParameterDenormal(int id, float engineValue);
    void setParameterDenormalAutomated(int id, float engineValue);
    float hostValueFromEngine(int id, float engineValue) const;

    // --- Patches ---
    // LoadPatch, DoLoad, FillPatch, WritePatch, saveStateText and
    // restoreStateText take the render lock; any thread (LoadPatch from the
    // audio thread only queues the load).
    void LoadPatch(int which, bool immediate);
    // Applies the first patch of the first category named `category` (in
    // library order) at once, as the session's patch; the library's selection
    // stays. False, changing nothing, when there is no such patch.
    bool loadFirstPatchOfCategory(const std::string& category);
    void DoLoad();
    // The host set a factory preset's values: that sound, named `name`, is
    // what plays now, no library patch (the panel and saved states say so).
    void factoryPresetApplied(const std::string& name);
    void FillPatch(QYXUKTMk7Patch* patch);
    // Writes the current patch, with any changes of the library a failed
    // write left in memory; false (the library tells why) when not written.
    bool WritePatch();
    // The library patch the sound was loaded from was renamed (the patch
    // manager's OK): the sound goes by the new name, also when edited since.
    // True when the name changed. Not the audio thread.
    bool loadedPatchRenamed();
    void LockPatch();
    void UnlockPatch();
    // The host's saved state: the current settings as patch text, those of a
    // patch change still fading out once it is applied (settlePendingLoad).
    std::string saveStateText();
    // Restores a saved state; untrusted input. False (and nothing changes)
    // when the data is missing, too large or not patch text.
    bool restoreStateText(const void* data, size_t size);

    // --- Tunings, MIDI maps, data folder ---
    // handleBulkTuningDump, BuildMidiMapList and LoadMidiMap take the render
    // lock; LoadTuning reads its file unlocked (editor thread), then applies
    // it through handleBulkTuningDump.
    // LoadTuning first waits for the dumps received before it to be stored.
    // False (the tuning in use and its number stay) when the file is missing
    // or is no bulk dump.
    bool LoadTuning(long number);
    // The number of the tuning file loaded last (0 until one loads): an
    // editor opened later must offer the tuning that plays. Not stored in
    // saved states.
    int currentTuningNumber() const { return tuningNumber.load(std::memory_order_relaxed); }
    bool handleBulkTuningDump(const uint8_t* data, size_t length);
    // Returns once every tuning dump received before the call is on disk
    // (HandleSysEx applies a dump at once and leaves its file to the writer's
    // thread). Never on the audio thread.
    void waitForStoredTunings() { tuningWriter->waitUntilStored(); }
    void BuildMidiMapList();
    // False when the map file is missing or malformed (the map in use stays).
    bool LoadMidiMap(int number);

    // --- Accessors for the editor (main thread; storage read in place) ---
    QYXUKTMk7PatchLibrary* getPatchLibrary() { return library.get(); }
    midi_map_collection* getMidiMapInfo() { return &mapCollection; }
    const char* getPatchLibraryPath() const { return dataFolder.c_str(); }
    const NoteEntry* getNoteIsOn() const { return noteTables.noteIsOn; }
    // The two sync readers take the render lock; the rest read without it.
    void getSyncInfo(int* clockSyncOut, int* clockPulsesOut, int* lfoSyncOut, int* lfoPulsesOut) const;
    void getInvSyncInfo(int* clockSyncOut, float* clockScaleOut, int* lfoSyncOut, float* lfoScaleOut,
                        float* clockOffsetOut, float* lfoOffsetOut) const;
    float getMeterVal(int slot) const;
    ParInfoRecord getParamInfo(int id) const { return ::getParamInfo(id); }
    const std::string& getLoadedName() const { return loadedName; }
    // Counts the patches applied (any thread): a host binding tells its host
    // when the program name may have changed.
    uint32_t patchesApplied() const { return appliedPatchCount.load(std::memory_order_acquire); }
    // Counts every change of the name the sound goes by: patches applied, and
    // the sound written into the library (a Save As names it anew) or named
    // after a factory preset without a load.
    uint32_t soundNamings() const
    {
        return patchesApplied() + renamingCount.load(std::memory_order_acquire);
    }

    // The editor's controller-map edits (MIDI learn, the map editor's OK):
    // the record of `id` gets exactly these sources (keep mask 0). Ranges:
    // controller, velocity, mod wheel, aftertouch as low/high pairs; then
    // their four curves followed by their four inverts.
    // Both take the render lock (editor thread).
    void mapControllerFromEditor(int controller, int channel, int id, int sources, const float ranges[8],
                                 const int curvesAndInverts[8]);
    // A copy of the record of `id`; false when it has none.
    bool copyControllerMap(int id, controller_map* out) const;

    // Serialises a change made outside the render call (editor, dialogs).
    std::unique_lock<std::recursive_mutex> lockRender() { return std::unique_lock(renderLock); }
    // The same lock for a caller that cannot hold a lock object (another
    // library's editor view, through plain function pointers).
    void lockRenderRaw() { renderLock.lock(); }
    void unlockRenderRaw() { renderLock.unlock(); }
    // The lock if no other thread holds it (a render call, a patch being
    // applied); an empty lock otherwise.
    std::unique_lock<std::recursive_mutex> tryLockRender()
    {
        return std::unique_lock(renderLock, std::try_to_lock);
    }

    // For tests and diagnostics.
    synth_graph& voiceGraph(int index) { return voice[index]; }
    synth_globals& sharedModules() { return globals; }
    float parameterValue(int id) const { return parValues[id]; }
    int activeVoices() const { return voices; }
    const TuningTables& tuningTables() const { return tuning; }
    const DuoKeyState& duoKeyState() const { return keyState; }
    const NoteTables& notes() const { return noteTables; }
    float currentFadeGain() const
    {
        std::lock_guard lock(renderLock);
        return fadeGain;
    }
    bool isPatchPending() const
    {
        std::lock_guard lock(renderLock);
        return pendingPatch != nullptr;
    }
    midi_map& controllerMap() { return *midiMap; }
    uint32_t droppedMidiEvents() const { return midiQueue.droppedCount(); }
    int bypassed() const { return bypass; }
    float dcBlockerCoefficient() const { return dcCoefficient[0]; }

protected:
    // The clock the render calls are timed by, and one pause of a thread
    // waiting for the render loop (1 ms); tests put their own time in.
    virtual uint64_t clockMicros() const;
    virtual void pauseForRenderLoop();

    // The lowest and highest notes held (NO_LOWER_NOTE and NO_UPPER_NOTE
    // when none is).
    struct HeldNotes {
        int lowest = NO_LOWER_NOTE, highest = NO_UPPER_NOTE;
    };
    HeldNotes heldNotes() const;
    // With the interval latch: the upper key for lower key `lowest`, the
    // keyboard's nearest end where the interval reaches past it.
    int latchedUpperNote(int lowest) const;
    // Sets a duophonic keyboard's two CVs from the keys held (with the
    // interval latch when it is on); a CV whose key has not changed is left
    // alone unless `resend`.
    void followHeldKeys(synth_graph& g, int& upperNote, int& lowerNote, const HeldNotes& held, bool resend);
    // Key events handled as one (a frame's MIDI, all notes off, keys lifted
    // for a patch): a key-up moves the duophonic keyboard's CVs onto the
    // keys still down only once the batch is over, and only if some still
    // are. Keys let go together then keep their pitches in the
    // release, as they do let go one by one with nothing left down, instead
    // of the lower key landing on the upper one (or the other way round)
    // before the gate closes. The caller holds the render lock.
    class KeyBatch {
    public:
        explicit KeyBatch(Sorvelin_Instrument& owner) : instrument(owner) { ++instrument.keyBatchDepth; }
        ~KeyBatch()
        {
            if (--instrument.keyBatchDepth == 0)
                instrument.settleHeldKeys();
        }
        KeyBatch(const KeyBatch&) = delete;
        KeyBatch& operator=(const KeyBatch&) = delete;

    private:
        Sorvelin_Instrument& instrument;
    };
    // A key-up in a batch left the CVs behind the keys still down.
    void settleHeldKeys();
    // After a retuning the duophonic keyboard must fetch the same key's new
    // voltage: its next key event sends both CVs again. The keys it holds
    // are kept, the interval latch takes its interval from them.
    void forgetKeyVoltages() { keyVoltagesStale = true; }
    // Sends every voice's keyboard CVs again whose note is marked in
    // `retuned`, held or still releasing (a real-time retuning).
    void retuneSoundingKeys(const bool (&retuned)[kNumNotes]);

    // A change made by the instrument itself (MIDI, velocity, patches), with
    // its host value; `tellHost` for the changes a host should record.
    virtual void onParameterChanged(int id, float hostValue, bool tellHost)
    {
        (void)id;
        (void)hostValue;
        (void)tellHost;
    }
    // True when onParameterChanged calls out to code that may wait on the
    // host's own locks (a VST host's automate callback): a patch applied off
    // the audio thread then reports its changes once the render lock is let
    // go, or a host that holds its lock around the render call deadlocks.
    virtual bool reportsOutsideRenderLock() const { return false; }

    // Called at the start of every render call, silent or not, inside the
    // render lock (the host binding hands over what the call's MIDI and the
    // other threads' changes collected).
    virtual void onRenderCallStart() {}

    // The host's musical position at the first frame of the call, if it
    // gives one.
    struct HostBeat {
        double quarterNotes = 0.0;
        double tempo = 0.0;    // quarter notes per minute; 0 when the host gives none
        bool playing = false;  // the position moves on through the call
        // The loop the transport plays (end above start), when the host
        // reports one: a host may jump back from its end within a call.
        double loopStart = 0.0, loopEnd = 0.0;
    };
    virtual bool readHostBeat(HostBeat* position)
    {
        (void)position;
        return false;
    }

    // A parameter changed by MIDI (controller map, velocity, pressure, bend)
    // in the variant voicePerChannelKeyboards, with the value sent in engine
    // units; in voice-per-channel mode the stored value may not have changed.
    virtual void onMidiParameterChange(int id, float engineValue)
    {
        (void)id;
        (void)engineValue;
    }


    void initProcess(float initialSampleRate);
    // Levels, load and MIDI light at rest; under the render lock.
    void clearReadouts();
    bool onRenderThread() const;

    // Engine side of setParameter: the dispatch table.
    void applyParameter(int id, float engineValue);
    void setFromEngineValue(int id, float engineValue, bool tellHost);
    void applyCord(int id, float engineValue);
    // Every voice wired as the cord parameters say, in the order a patch load
    // plugs them, whatever order they were set in.
    void rewireCords();
    // The jack a cord parameter's value names (0: none).
    static jack_id_t cordEnd(float engineValue);
    void applyEnvelopeGateSource(int voiceIndex, float engineValue);
    void applyKeyboardRepeat(int voiceIndex, float engineValue);
    void applyKeyboardOverride(int voiceIndex, int vcoIndex, float engineValue);
    void setLfoRepeat(int voiceIndex, bool on);
    void silenceVoice(int voiceIndex);
    // Voices dropped by a lower Voices setting while they sound: their mixer
    // gains ramp to 0 while the render loop still runs them, and come back
    // with the voice.
    void fadeOutDroppedVoice(int voiceIndex);
    void restoreDroppedVoice(int voiceIndex);
    void endDroppedVoiceFades();
    // Once the dropped voices' gains reach 0, the frames run Voices' again.
    void endFinishedVoiceFades();
    // The last voice the frames run: Voices', or a dropped one still fading.
    int renderedVoices() const { return std::max(voices, fadingVoices); }
    void swapSyncGenerators();
    void setClockPulses(int pulses);
    void setLfoPulses(int pulses);

    // The synced clock and LFO phases at `frame` of the call.
    void followHostBeat(int32_t frame);
    void advanceFade(float** outputs, int32_t frames);
    void advanceFadePerSample(float** outputs, int32_t frames);
    // Clears the hold pedal's edges of voices 0..lastVoice; true while a
    // voice beyond them still holds one.
    bool clearPedalEdges(int lastVoice);
    void applyMidiTarget(int channel, int id, float engineValue);
    void dispatchChannelMidi(const MidiQueueEntry& entry);
    // The parameter side of a controller (0..127), the pitch wheel
    // (kWheelSlot, 14-bit value) or channel pressure (kPressureSlot) in the
    // variant voicePerChannelKeyboards.
    void applyChannelController(int channel, int slot, int value);
    // Controllers that come after a patch change, while it still fades out,
    // are meant for the new patch: the load would put their parameters back
    // to the patch's values, so their last values are played again over it.
    void holdControllerForPendingPatch(int channel, int slot, int value);
    void replayHeldControllers();
    void dispatchMidi(const MidiQueueEntry& entry);
    void midiLightOn();
    void liftHeldKeys();
    // Every key's next note-off ends all of its voices again.
    void forgetRestrikes();
    // A key struck again while down in this frame's events (a sequencer's
    // abutting notes come within a frame in any order): true when it was
    // down, so that the frame's note-off of the key is the older note's.
    bool markRestrike(int note);
    // Whether this note-off of `note` is the older note's of a key struck
    // again in the same frame, which the key outlives; it counts once.
    bool takeOlderNoteOff(int note);
    // Both for a keyboard of one voice: false, or true for that note-off.
    bool isOlderNoteOffOfRestruckKey(int note, int velocity);
    // The same for one channel's keys on its own voice (voice per channel):
    // another channel's notes of the key are not the channel's.
    bool isOlderNoteOffOfRestruckChannelKey(int voiceIndex, int note, int velocity);
    // Lifts the keys down through the keyboard mode that struck them, before
    // Voices or the voice-per-channel mode changes it.
    void liftKeysForKeyboardChange();
    // The panel's keyboard and MIDI hold a key each on its own: true when
    // this release is to leave the key down, the other still holding it.
    bool otherSourceHoldsKey(bool (&mine)[kNumNotes], bool (&other)[kNumNotes], int note, bool strike);
    // MIDI channels hold a key each on their own too (two tracks on one
    // key): true when this channel's release is to leave the key to another
    // channel that struck it. A release from a channel that holds no strike
    // of the key still ends it.
    bool otherChannelHoldsKey(int channel, int note, bool strike);
    void forgetKeySources();
    // A MIDI key event through the keyboard the panel also plays.
    void midiKey(int channel, int note, int velocity);
    void muteForPatchChange();
    // DoLoad of the load pending, if any, from outside the render call: the
    // ramps jump when nothing fades it (immediate, or the fade never began).
    void applyPendingLoad(bool immediate);
    // A load still fading out when the host asks for its state is what the
    // musician chose, and what the state is to bring back: waits for the
    // render loop to apply it, or applies it when the host stopped rendering.
    void settlePendingLoad();
    // Waits (off the audio thread, render lock free) while render calls move
    // the fade of the pending load; returns once it has faded out, nothing is
    // pending, or nothing renders to move it.
    void awaitFadeOut();
    // Whether render calls still come that move the fade (render lock held):
    // not before the first call, after suspend or shut-down, while bypassed
    // to silence, nor once no call has come for a few call lengths.
    bool renderLoopMovesFade(uint64_t nowMicros) const;
    // Clears the moving state of every voice up to `lastVoice` whose state
    // ran away, and with `mixRanAway` of all of them, the shared modules and
    // the DC blocker.
    void clearRunawayState(bool mixRanAway, int lastVoice = kNumVoices - 1);
    void reserveControllerRoom();

    const InstrumentVariant variant;

    // Engine.
    synth_globals globals;
    synth_graph voice[kNumVoices];
    // The voices as the frames run them, a list kept as it is (run_frame's
    // list_kept).
    synth_graph* voiceList[kNumVoices] = {};

    // Parameters.
    const ParInfoRecord* parInfo = asParInfo;
    // Engine units; atomic so the host and editor may read them while the
    // audio thread changes them.
    std::atomic<float> parValues[kParameterTableRows + 10];
    int32_t bypass = 0;
    // The output's gain under the power switch: it ramps to 0 over a few
    // milliseconds when bypassed and back to 1 when not, so the switch never
    // cuts the sound off mid-wave. At 0 and bypassed the call is silent.
    float powerGain = 1.0f;
    static constexpr float kPowerFadeSeconds = 0.005f;
    bool kbdGatesEnvelopes = true;
    bool multipleTrigger = false;
    int32_t repeatMode = 1;
    int32_t voices = 0;
    // The highest dropped voice still fading out (0: none).
    int32_t fadingVoices = 0;
    // A dropped voice's mixer gain from before its fade (-1: not dropped).
    float droppedMixerGain[kNumVoices] = {};
    int32_t voiceNote[kNumVoices] = {};
    int32_t roundRobin = 0;
    // The frame of the queued key event being handled: the render call's
    // serial above, the frame + 1 below (0 outside the queue's events).
    uint64_t keyEventStamp = 0;
    // Render calls so far (0: none yet). 64 bits: a host calling a frame at
    // a time makes 2^32 calls in 27 hours at 44.1 kHz, and a count back at 0
    // read as a host that never rendered.
    uint64_t renderCallSerial = 0;
    // The frame in which a key already down was struck again, and the voice
    // that took it: a note-off of that key in the same frame ends the older
    // notes only (see handlePolyNotes).
    uint64_t restruckStamp[kNumNotes] = {};
    int8_t restruckVoice[kNumNotes] = {};
    // The voice each key lifted for a patch change sounded on (-1: none found),
    // so that it is struck again there and not beside its own release.
    int8_t liftedVoice[kNumNotes] = {};
    // Per channel's voice (voice per channel), as restruckStamp.
    uint64_t channelRestruckStamp[kNumVoices][kNumNotes] = {};
    int32_t latchInterval = 0;
    bool latchOn = false;
    // Which of the two keyboards holds each key down (render lock).
    bool panelKeyDown[kNumNotes] = {};
    bool midiKeyDown[kNumNotes] = {};
    uint16_t midiKeyChannels[kNumNotes] = {};  // a bit per channel that struck the key
    // The channels that struck a key they already held in the frame of
    // keyRestruckStamp: their note-off in that frame is the older note's,
    // and the channel still holds the key.
    uint16_t keyRestruckChannels[kNumNotes] = {};
    uint64_t keyRestruckStamp[kNumNotes] = {};
    // The MIDI channel whose strike a polyphonic voice plays (-1: another
    // source), and the channel of the key event being handled.
    int8_t voiceStruckBy[kNumVoices] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int keyEventChannel = -1;
    // Ends the polyphonic voices `channel` struck on `note`, the key staying
    // down for another channel.
    void releaseChannelVoices(int channel, int note);

    // Render state.
    // The DC blocker's pole: a time constant of 0.1 s at every rate.
    static StereoLanes dcCoefficientAt(float sampleRate)
    {
        const float pole = 1.0f - 10.0f / sampleRate;
        return StereoLanes{pole, pole, 0.0f, 0.0f};
    }
    StereoLanes dcCoefficient = {};
    float voicesRate = 0.0f;  // the rate the voices were last set to
    // The blocker's last input and output.
    StereoLanes dcIn = {}, dcOut = {};
    // The frame a render call is at, where its attached audio inputs read.
    int32_t renderFrame = 0;
    // Frames rendered since the voices' states were last scanned for a
    // runaway value: calls shorter than kRunawayScanFrames share one scan.
    static constexpr int32_t kRunawayScanFrames = 32;
    int32_t framesSinceRunawayScan = 0;
    InternalParameterBlock internalParams;
    int32_t midiLedCountdown = 0;
    std::atomic<bool> ready{false};

    // MIDI, keyboard, tunings.
    std::unique_ptr<midi_map> midiMap;
    NoteTables noteTables;
    MidiEventQueue midiQueue;
    // Key releases the full ring refused, one bit per channel and key (set by
    // the event call, taken by the render call): a flood of other messages
    // must not leave a key hanging. So too the messages that end keys or a
    // sustain: all notes off (a bit per channel) and the hold pedal's last
    // position per channel (kNoPedal when none was refused).
    static constexpr int kReleaseWords = 16 * kNumNotes / 64;
    static constexpr uint8_t kNoPedal = 0xFF;
    std::atomic<uint64_t> refusedReleases[kReleaseWords] = {};
    std::atomic<uint32_t> refusedAllNotesOff{0};
    // Reset all controllers, a bit per channel: a host's stop sends it to
    // bring a bend back to rest, and a flood of automation comes with stops.
    std::atomic<uint32_t> refusedResets{0};
    std::atomic<uint8_t> refusedPedal[16] = {kNoPedal, kNoPedal, kNoPedal, kNoPedal, kNoPedal, kNoPedal,
                                             kNoPedal, kNoPedal, kNoPedal, kNoPedal, kNoPedal, kNoPedal,
                                             kNoPedal, kNoPedal, kNoPedal, kNoPedal};
    std::atomic<bool> refusedReleasesPending{false};
    void releaseRefusedKeys(int32_t frame);
    void takeRefusedReleases(int32_t frame);
    TuningTables tuning;
    DuoKeyState keyState;
    bool keyVoltagesStale = false;  // voice 0's CVs may not be its keys' voltages
    int keyBatchDepth = 0;
    bool heldKeysMovePending = false;  // see KeyBatch
    std::atomic<bool> voicePerChannel{false};  // read by the host thread too
    std::atomic<bool> shuttingDown{false};
    double lastHostBeat = 0.0;
    int32_t midiDrivenParameter = -1;

    // Files.
    std::string dataFolder;
    std::unique_ptr<TuningDumpWriter> tuningWriter;  // stores received dumps
    std::atomic<int> tuningNumber{0};
    midi_map_collection mapCollection;
    std::unique_ptr<QYXUKTMk7PatchLibrary> library;

    // Patch change hand-shake with the render loop. The pending patch is a copy
    // the instrument owns, so editing or reloading the library cannot free it.
    PatchSnapshot pendingSlot;
    PatchSnapshot* pendingPatch = nullptr;
    static constexpr int kWheelSlot = 128, kPressureSlot = 129, kHeldSlots = 130;
    struct HeldControllers {
        int16_t value[16][kHeldSlots];  // -1: nothing came
        bool any = false;
        HeldControllers() { clear(); }
        void clear()
        {
            for (auto& channel : value)
                for (int16_t& v : channel)
                    v = -1;
            any = false;
        }
    } heldControllers;
    float fadeGain = 1.0f;
    std::atomic<bool> fadedOut{false};
    // The host suspended the plug-in and has not rendered since; when the
    // last render call ended (render lock).
    bool renderingSuspended = false;
    // A cord changed since the cords were last wired in load order (render
    // lock): the next render call wires them again.
    bool cordsNeedRewiring = false;
    uint64_t lastRenderEndMicros = 0;
    bool loadImmediate = false;
    bool applyingPatch = false;
    // Changes of a patch applied off the audio thread still to be reported,
    // one bit per id, and which of them the host is to record (render lock).
    bool deferringReports = false;
    std::uint64_t deferredReports[3] = {};
    std::uint64_t deferredTells[3] = {};
    void reportDeferredChanges();
    std::atomic<uint32_t> appliedPatchCount{0};
    std::atomic<uint32_t> renamingCount{0};
    // One patch load at a time from outside the render call; not held by the
    // render call, so the fade-out proceeds while a load waits.
    std::mutex patchLoadSerial;
    // The patch the sound comes from (the last one applied, or written by
    // WritePatch): what the saved state and the panel name.
    std::string loadedName, loadedNotes, loadedAuthor, loadedDate;
    int32_t loadedProgram = -1, loadedShowNotes = 0;

    // Host-beat synchronisation.
    int32_t clockSync = 0, clockPulses = 24, lfoSync = 0, lfoPulses = 24;
    // Cycles per beat, in double: 24 / pulses rounded to a float put the
    // phase off the beat by a share that grows with the song position (a
    // seventh of a cycle a day into the song at 7 pulses).
    double clockPulseScale = 1.0, lfoPulseScale = 1.0;
    float clockBeatOffset = 0.0f, lfoBeatOffset = 0.0f;
    // The hold pedal marked an edge that a frame's start has not cleared
    // yet: most frames have none to clear.
    bool pedalEdgesPending = false;
    // This call's host position, moved on frame by frame; where the next
    // call starts if the host gives it no position.
    bool syncToHost = false;
    // The generators swapSyncGenerators chose: the synced ones only while
    // the phases follow the host.
    bool followingHost = false;
    double syncBeat = 0.0, syncBeatsPerFrame = 0.0, syncBeatsPerSecond = 0.0, syncNextBeat = 0.0;
    // The host's loop while the position plays inside it (length 0: none).
    double syncLoopStart = 0.0, syncLoopLength = 0.0;
    // Frames followed since the host last gave a position, and how far the
    // phases are still ahead of the host after a call that closed a gap.
    double syncFramesSincePosition = 0.0, syncLead = 0.0;
    double wrapIntoHostLoop(double beat) const;

    mutable std::recursive_mutex renderLock;

    // The library changes its tree in memory under the render lock.
    struct RenderLockTreeGuard final : LibraryTreeGuard {
        explicit RenderLockTreeGuard(std::recursive_mutex& lock) : lock_(lock) {}
        void lockTree() override { lock_.lock(); }
        void unlockTree() override { lock_.unlock(); }
        std::recursive_mutex& lock_;
    } libraryTreeGuard{renderLock};
};
