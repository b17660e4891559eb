// Whole patches between the library and the running instrument: applying one
// (with the fade hand-shake of the render loop) and capturing the settings.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/controller_map.h"
#include "DSP/reverb.h"
#include "DSP/vco.h"
#include "instrument/engine_access.h"
#include "instrument/instrument.h"
#include "patch_library/patch_library.h"

namespace {

// The longest a request from outside the render call waits for the fade-out
// (in pauses of 1 ms) before it applies the patch itself.
constexpr int kFadeWaitChecks = 502;
// A host that lets this long pass without a render call, beyond three of its
// last call's length, has stopped rendering (transport stopped, offline).
constexpr float kStallMs = 20.0f;
constexpr float kLongestCallMs = 150.0f;

}  // namespace

void Sorvelin_Instrument::liftHeldKeys()
{
    forgetRestrikes();  // lifted keys leave no voice sounding
    if (variant.voicePerChannelKeyboards && voicePerChannel && voices > 0) {
        // Each channel's key sounds on the channel's voice and its key-up ends
        // it there: the keys stay down through the patch. Lifted and struck
        // again they would all go through voice 0's keyboard, which no
        // channel's key-up then closes.
        for (int note = 0; note < kNumNotes; ++note)
            noteTables.heldVelocity[note] = 0;
        return;
    }
    // A key lifted before and still down keeps its velocity: a patch that
    // changes the keyboard lifts the keys again while it is applied, and
    // they are to sound once it is.
    KeyBatch together(*this);
    for (int note = 0; note < kNumNotes; ++note) {
        if (noteTables.noteIsOn[note] == 1) {
            int velocity = noteTables.noteVelocity[note];
            liftedVoice[note] = voices == 0 ? 0 : -1;  // the duophonic keyboard plays voice 0
            for (int v = 0; v <= voices && voices > 0; ++v)
                if (voiceNote[v] == note && voice_kbd_gate(voice[v])->note_gate != 0)
                    liftedVoice[note] = static_cast<int8_t>(v);
            SetNoteIsOn(note, 0);
            noteTables.heldVelocity[note] = velocity;
        }
    }
}

void Sorvelin_Instrument::liftKeysForKeyboardChange()
{
    // A channel's keys count only while its voice plays them: whatever the
    // new keyboard, they start again from none.
    for (synth_graph& g : voice)
        g.key_state.channelKeyCount = 0;
    forgetRestrikes();
    if (!(variant.voicePerChannelKeyboards && voicePerChannel && voices > 0)) {
        liftHeldKeys();
        if (variant.voicePerChannelKeyboards && voice[0].key_state.pedalDown) {
            // A voice the pedal sustains past its keys ends with the mode too:
            // the polyphonic keyboard's pedal release would not reach it.
            voice[0].key_state.pedalDown = false;
            voice[0].key_state.keyHeld = false;
            releaseVoice(0);
        }
        return;
    }
    // Each channel's keyboard holds its own voice, its pedal too: the mode
    // change ends them all (a pedal lifted later would reach another voice).
    for (int v = 0; v <= voices; ++v) {
        voice[v].key_state.keyHeld = false;
        voice[v].key_state.pedalDown = false;
        releaseVoice(v);
    }
    for (int note = 0; note < kNumNotes; ++note)
        noteTables.noteIsOn[note] = 0;
    forgetKeySources();
}

void Sorvelin_Instrument::muteForPatchChange()
{
    for (synth_graph& g : voice) {
        g.setAttenuation(g.sig_mixer_output, 0.0f);
        g.setAttenuation(g.sig_mixer_reverb, 0.0f);
    }
    reverb* room = shared_reverb(voice[0]);
    room->set_left_level(0.0f);
    room->set_right_level(0.0f);
}

void Sorvelin_Instrument::LoadPatch(int which, bool immediate)
{
    // Loads from outside the render call follow one another; the render lock
    // is not held while one waits for the fade.
    std::unique_lock<std::mutex> serial(patchLoadSerial, std::defer_lock);
    if (!onRenderThread())
        serial.lock();
    // Another instance on the same data folder (a second track) may have
    // saved this patch since the library was read: without an open editor
    // nothing else catches up, and the old settings would be applied. Not on
    // the audio thread, which touches no file.
    if (which == kCurrentPatch && library && !onRenderThread())
        library->catchUpIfChangedElsewhere();
    {
        std::lock_guard lock(renderLock);
        fadedOut = false;
        if (!library)
            return;
        library->loadedPatchKind = which;
        ++library->patchLoads;
        const QYXUKTMk7Patch* patch = nullptr;
        switch (which) {
        case kCurrentPatch: patch = library->getCurrentPatch(); break;
        case kResetPatch: patch = library->resetPatch.get(); break;
        case kSessionPatch: patch = library->sessionPatch.get(); break;
        default: break;
        }
        library->loadedPatch = which == kCurrentPatch ? patch : nullptr;
        if (!patch)
            return;
        if (!pendingPatch)
            liftHeldKeys();
        // A copy the instrument owns: a library reload or edit before the fade
        // ends cannot pull the patch away.
        pendingSlot.copyFrom(*patch, !onRenderThread());
        pendingPatch = &pendingSlot;
        // Controllers sent before this change were for the patch it replaces.
        heldControllers.clear();
        // The fade goes on from where it is (1 unless a change is still
        // fading): back up to full level it would click.
        loadImmediate = immediate;
        // The voices go quiet at the normal speed, under the fade: at the
        // fast one they were cut off in 40 frames, a click before the fade
        // had moved. The fast ramps are for the patch once faded out.
        if (variant.callerAppliesPatch)
            internalParams.slot[kPatchFadingOut] = 0.0f;
        muteForPatchChange();
        if (!immediate && onRenderThread())
            return;  // the render loop applies it when its fade-out ends
    }
    if (!immediate)
        awaitFadeOut();
    {
        std::lock_guard lock(renderLock);
        applyPendingLoad(immediate);
        fadedOut = false;
    }
    reportDeferredChanges();
}

void Sorvelin_Instrument::applyPendingLoad(bool immediate)
{
    std::lock_guard lock(renderLock);
    if (!pendingPatch)
        return;
    // Nothing fades in an immediate load, nor one the render loop never
    // reached (the host is not rendering), so its ramps must not either: each
    // covers its whole distance in one frame, and the next frame rendered has
    // every value at its target (a note struck there sounds as every later
    // one does).
    const bool unfaded = immediate || fadeGain >= 1.0f;
    if (unfaded) {
        for (synth_graph& g : voice)
            g.setAttenuationSpeed(static_cast<float>(rate));
    } else if (variant.callerAppliesPatch) {
        // A fade the host stopped short of silence: the patch still ramps
        // in as fast as after a whole one.
        for (synth_graph& g : voice)
            g.setAttenuationSpeed(synth_graph::FAST_RAMP_SPEED);
    }
    DoLoad();
    if (unfaded) {
        for (synth_graph& g : voice)
            g.setAttenuationSpeed(synth_graph::NORMAL_RAMP_SPEED);
    }
}

bool Sorvelin_Instrument::renderLoopMovesFade(uint64_t nowMicros) const
{
    if (!ready || shuttingDown || renderingSuspended || renderCallSerial == 0)
        return false;
    if (bypass && powerGain <= 0.0f)
        return false;  // silent calls leave the fade where it is
    const float callMs = internalParams.slot[kRenderFrames] * 1000.0f / static_cast<float>(rate);
    const float stallMs = kStallMs + 3.0f * std::clamp(callMs, 0.0f, kLongestCallMs);
    return nowMicros < lastRenderEndMicros ||
           static_cast<float>(nowMicros - lastRenderEndMicros) <= stallMs * 1000.0f;
}

void Sorvelin_Instrument::awaitFadeOut()
{
    if (onRenderThread())
        return;
    // While the host renders, the fade runs its course (0.1 s of audio, a
    // call or two at large blocks): applied before it ends, the old sound
    // would stop with a click. A host that suspended the plug-in, stopped
    // calling or renders silence never moves it: nothing sounds, and the
    // patch is applied at once.
    for (int check = 0; check < kFadeWaitChecks; ++check) {
        {
            std::lock_guard lock(renderLock);
            if (!pendingPatch || fadedOut || !renderLoopMovesFade(clockMicros()))
                return;
        }
        pauseForRenderLoop();
    }
}

void Sorvelin_Instrument::settlePendingLoad()
{
    if (onRenderThread())
        return;
    awaitFadeOut();
    // fadedOut stays as it is: a LoadPatch waiting for it (the Audio Unit
    // build's caller) goes on and finds nothing left to apply.
    applyPendingLoad(false);
    reportDeferredChanges();
}

bool Sorvelin_Instrument::loadFirstPatchOfCategory(const std::string& category)
{
    if (!library)
        return false;
    for (size_t g = 0; g < library->groups.size(); ++g) {
        const auto& categories = library->groups[g]->categories;
        for (size_t c = 0; c < categories.size(); ++c) {
            if (categories[c]->name != category || categories[c]->patches.empty())
                continue;
            // Applied as the session's patch, as a restored state is: the
            // selection (and with it what program changes choose) stays.
            {
                std::lock_guard lock(renderLock);
                QYXUKTMk7Patch* session = library->sessionPatch.get();
                const std::string filename = session->patchFilename, path = session->patchPath;
                const char separator = session->separator;
                *session = *categories[c]->patches.front();
                session->patchFilename = filename;
                session->patchPath = path;
                session->separator = separator;
            }
            LoadPatch(kSessionPatch, true);
            return true;
        }
    }
    return false;
}

void Sorvelin_Instrument::DoLoad()
{
    std::lock_guard lock(renderLock);
    if (!pendingPatch)
        return;
    const PatchSnapshot& p = *pendingPatch;
    const bool mayAllocate = !onRenderThread();
    struct ApplyingMark {
        bool& flag;
        explicit ApplyingMark(bool& f) : flag(f) { flag = true; }
        ~ApplyingMark() { flag = false; }
    } applying(applyingPatch);
    struct DeferringMark {
        bool& flag;
        DeferringMark(bool& f, bool on) : flag(f) { flag = on; }
        ~DeferringMark() { flag = false; }
    } deferring(deferringReports, !onRenderThread() && reportsOutsideRenderLock());

    shared_reverb(voice[0])->mute();
    endDroppedVoiceFades();
    for (synth_graph& g : voice) {
        g.reset_oscillators();
        g.clear_filter();
    }
    clearRunawayState(false);

    copyBounded(loadedName, p.patchName, mayAllocate);
    copyBounded(loadedAuthor, p.patchAuthor, mayAllocate);
    copyBounded(loadedDate, p.patchDate, mayAllocate);
    copyBounded(loadedNotes, p.patchNotes, mayAllocate);
    loadedProgram = p.midiProgram;
    loadedShowNotes = p.showNotes;

    clockSync = p.clockSync;
    lfoSync = p.lfoSync;
    setClockPulses(p.clockPulses);
    setLfoPulses(p.lfoPulses);
    clockBeatOffset = std::isfinite(p.clockBeatOffset) ? p.clockBeatOffset : 0.0f;
    lfoBeatOffset = std::isfinite(p.lfoBeatOffset) ? p.lfoBeatOffset : 0.0f;
    swapSyncGenerators();
    if (variant.voicePerChannelRecord)
        setVoicePerChannel(p.voicePerChannel != 0.0f);

    midiMap->clear_patch_info();

    for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id)
        setParameterDenormalAutomated(id, 0.0f);
    setParameterDenormalAutomated(kParamClockSync, static_cast<float>(clockSync));
    setParameterDenormalAutomated(kParamClockPulses, static_cast<float>(clockPulses));
    setParameterDenormalAutomated(kParamLfoSync, static_cast<float>(lfoSync));
    setParameterDenormalAutomated(kParamLfoPulses, static_cast<float>(lfoPulses));
    // The header's beat offsets as parameters too, so that their stored values
    // and listeners follow a patch that carries no offset items.
    setParameterDenormalAutomated(kParamLfoBeatOffset, lfoBeatOffset);
    setParameterDenormalAutomated(kParamClockBeatOffset, clockBeatOffset);

    // Defaults for items that older patches lack.
    for (auto [code, value] : {std::pair{fourcc("vfkb"), 1.0f}, {fourcc("v1si"), 0.0f}, {fourcc("v3si"), 0.0f}}) {
        int id = findPluginIndexFromOSType(code);
        if (id > 0)
            setParameterDenormalAutomated(id, value);
    }

    float masterVolume = 1.0f;
    for (const PatchSnapshot::Item& item : p.items) {
        if (item.tag == fourcc("vpcr") && variant.voicePerChannelRecord && (item.type == 0 || item.type == 1)) {
            setVoicePerChannel(item.type == 0 ? item.intValue != 0 : item.realValue > 0.5);
            continue;
        }
        int id = findPluginIndexFromOSType(item.tag);
        // Ids 0 and 1 are never stored in a patch; an item whose tag did not
        // parse (four zero bytes) would otherwise land on Master Bypass.
        if (id < 2)
            continue;
        switch (item.type) {
        case 0:
            setParameterDenormalAutomated(id, static_cast<float>(item.intValue));
            break;
        case 1: {
            // A value beyond a float (an infinity once narrowed) is the end
            // of the range it lies towards, as any value beyond the range
            // is: refused, the knob would keep the previous patch's value.
            constexpr double kFloatLimit = std::numeric_limits<float>::max();
            setParameterDenormalAutomated(id, static_cast<float>(std::clamp(item.realValue, -kFloatLimit, kFloatLimit)));
            break;
        }
        case 2:
        case 3: {
            const int position = item.type == 2 ? findCableIndexFromOSType(item.cable) : 0;
            // Every cord parameter was set to 0 above, so a jack still
            // empty needs nothing: its own item says only that nothing
            // feeds it. (The cords are wired once, at the end of the load.)
            if (position <= 0 && isCordParameter(id) && parValues[id] == 0.0f)
                break;
            setParameterDenormalAutomated(id, position > 0 ? static_cast<float>(position) : 0.0f);
            break;
        }
        default:
            break;
        }
        // The level the knob took, whatever form the item had (an integer
        // item carries no real value): the output follows what is shown and
        // saved again.
        if (id == kParamMasterVolume)
            masterVolume = parValues[kParamMasterVolume];

    }

    // The items set the cord parameters only: every cord is wired here, in
    // the order a live change wires them, whatever order the file lists.
    rewireCords();

    for (const PatchSnapshot::Controller& c : p.controllers) {
        if (c.parameterId < 2 || c.parameterId > kLastCordParameter)
            continue;
        midiMap->map_controller(1, c.controller, c.channel, c.parameterId, c.sources & SOURCE_PATCH_MASK,
                                0.0f, 127.0f, c.velLow, c.velHigh, c.modLow, c.modHigh, c.atLow,
                                c.atHigh, 0, c.velCurve, c.modCurve, c.atCurve, 0, c.velInvert,
                                c.modInvert, c.atInvert);
    }
    // Through the new patch's own sources, before its keys are struck again.
    replayHeldControllers();

    if (!std::isfinite(masterVolume))
        masterVolume = 1.0f;
    masterVolume = std::clamp(masterVolume, 0.0f, 1.0f);
    for (synth_graph& g : voice) {
        g.setAttenuation(g.sig_mixer_output, masterVolume);
        g.setAttenuation(g.sig_mixer_reverb, masterVolume);
        g.setAttenuationSpeed(synth_graph::NORMAL_RAMP_SPEED);
    }

    if (variant.dcBlockerFollowsRate) {
        dcCoefficient = dcCoefficientAt(float(rate));
        dcIn = dcOut = StereoLanes{};
    }

    // A key struck during the fade is down already, on a voice of its own.
    // Keys lifted from another keyboard are not struck on the voice-per-
    // channel one: their channels are not known, and struck on voice 0 they
    // would sound on until a key-up on channel 0, which theirs are not.
    const bool perChannelKeys = variant.voicePerChannelKeyboards && voicePerChannel && voices > 0;
    // Struck on another voice, a key would sound twice while the one it was
    // lifted from rings out its release under the new patch. The keys that
    // can go back go first, so that another key's round robin cannot take
    // their voice; going back leaves the round-robin pointer where playing
    // left it, or the next keys would take other voices than without the
    // change. A key whose voice had been stolen takes a free voice only:
    // stealing one it would silence another key of the chord instead.
    auto anyVoiceFree = [this] {
        for (int v = 0; v <= voices; ++v)
            if (voice_kbd_gate(voice[v])->note_gate == 0)
                return true;
        return false;
    };
    for (const bool home : {true, false}) {
        for (int note = 0; note < kNumNotes; ++note) {
            if (noteTables.heldVelocity[note] == 0 || noteTables.noteIsOn[note] != 0)
                continue;
            if (perChannelKeys) {
                noteTables.heldVelocity[note] = 0;
                continue;
            }
            const int lifted = liftedVoice[note];
            const bool free = voices > 0 && lifted >= 0 && lifted <= voices &&
                              voice_kbd_gate(voice[lifted])->note_gate == 0;
            if (home != free)
                continue;
            if (voices > 0 && lifted < 0 && !anyVoiceFree()) {
                // Down on no voice, as before the change.
                noteTables.noteIsOn[note] = 1;
                noteTables.noteVelocity[note] = noteTables.heldVelocity[note];
                continue;
            }
            const int pointer = roundRobin;
            if (free)
                roundRobin = (lifted + voices) % (voices + 1);
            SetNoteIsOn(note, noteTables.heldVelocity[note]);
            if (free)
                roundRobin = pointer;
        }
    }

    pendingPatch = nullptr;
    appliedPatchCount.fetch_add(1, std::memory_order_release);
}

void Sorvelin_Instrument::FillPatch(QYXUKTMk7Patch* p)
{
    if (!p)
        return;
    std::lock_guard lock(renderLock);
    p->clockSync = clockSync;
    p->clockPulses = clockPulses;
    p->lfoSync = lfoSync;
    p->lfoPulses = lfoPulses;
    // A setting given twice (a text put together by hand) plays its last
    // item, while capturing updates the first: the later ones go, or they
    // would bring back the value they gave over every change.
    auto captured = [this](std::uint32_t tag) {
        if (variant.voicePerChannelRecord && tag == fourcc("vpcr"))
            return true;
        const int id = findPluginIndexFromOSType(tag);
        return id >= 2 && (id <= kParamLfoPulses || id >= kFirstCordParameter);
    };
    for (auto it = p->items.begin(); it != p->items.end(); ++it) {
        const std::uint32_t tag = it->tagCode();
        if (!captured(tag))
            continue;
        auto later = std::remove_if(it + 1, p->items.end(),
                                    [tag](const item_setting& item) { return item.tagCode() == tag; });
        if (later != p->items.end()) {
            p->items.erase(later, p->items.end());
            p->dirty = 1;
        }
    }
    if (variant.voicePerChannelRecord) {
        p->carriesVoicePerChannel = true;
        p->voicePerChannel = voicePerChannel ? 1.0f : 0.0f;
        p->updateItemSetting(ITEM_REAL, fourcc("vpcr"), 0, voicePerChannel ? 1.0 : 0.0, 0);
    }
    for (int id = 2; id <= kLastCordParameter; ++id) {
        const jack_id_t code = ostypemap[id];
        const float value = parValues[id];
        if (id <= kParamVoices) {
            if (modemap[id] == kStoreInteger)
                p->updateItemSetting(ITEM_INTEGER, code, static_cast<int64_t>(value), 0.0, 0);
            else
                p->updateItemSetting(ITEM_REAL, code, 0, value, 0);
        } else if (id >= kFirstCordParameter) {
            int position = static_cast<int>(value);
            if (value > 0.0f && position >= 1 && position < kNumCablePositions)
                p->updateItemSetting(ITEM_CORD, code, 0, 0.0, cablemap[position]);
            else
                p->updateItemSetting(ITEM_CORD_UNPLUGGED, code, 0, 0.0, 0);
        }
    }
    // The sync settings live in the header, but older patches also carry
    // them as items, which a load applies after the header: such items take
    // the values that play, or they would bring back the sync of the patch
    // that first held them. A patch without them gets none.
    const std::pair<jack_id_t, int> syncItems[] = {{ostypemap[kParamClockSync], clockSync},
                                                   {ostypemap[kParamClockPulses], clockPulses},
                                                   {ostypemap[kParamLfoSync], lfoSync},
                                                   {ostypemap[kParamLfoPulses], lfoPulses}};
    for (item_setting& item : p->items) {
        for (auto [code, value] : syncItems) {
            if (item.tagCode() != code)
                continue;
            // A real item stays real; anything else becomes the integer
            // item these settings are stored as.
            if (item.type == ITEM_REAL) {
                item.realValue = value;
            } else {
                item.type = ITEM_INTEGER;
                item.intValue = value;
                item.realValue = 0.0;
                std::memset(item.cable, 0, sizeof item.cable);
            }
            p->dirty = 1;
        }
    }
    p->clearControllers();
    for (int id = 2; id <= 80; ++id) {
        const controller_map* r = midiMap->find_controller_map(id);
        if (!r)
            continue;
        p->addController(r->controller, r->channel, r->parameterId, r->sources & SOURCE_PATCH_MASK,
                         r->ctlLow, r->ctlHigh, r->velLow, r->velHigh, r->modLow, r->modHigh,
                         r->atLow, r->atHigh, r->ctlCurve, r->velCurve, r->modCurve, r->atCurve,
                         r->ctlInvert, r->velInvert, r->modInvert, r->atInvert);
    }
}

bool Sorvelin_Instrument::WritePatch()
{
    if (!library)
        return false;
    std::string name, author, date, notes;
    int32_t program = -1, showNotes = 0;
    {
        std::lock_guard lock(renderLock);
        QYXUKTMk7Patch* current = library->getCurrentPatch();
        if (!current)
            return false;
        FillPatch(current);
        name = current->patchName;
        author = current->patchAuthor;
        date = current->patchDate;
        notes = current->patchNotes;
        program = current->midiProgram;
        showNotes = current->showNotes;
    }
    // Under the data folder's lock, after what other instances wrote.
    if (!library->syncLibrary())
        return false;
    // The sound is now the patch just written (a Save As names a new one):
    // the host's saved state and the panel name it from here on.
    // Copied, not moved: the fields keep the room reserved for loads on the
    // audio thread.
    std::lock_guard lock(renderLock);
    copyBounded(loadedName, name, true);
    copyBounded(loadedAuthor, author, true);
    copyBounded(loadedDate, date, true);
    copyBounded(loadedNotes, notes, true);
    loadedProgram = program;
    loadedShowNotes = showNotes;
    renamingCount.fetch_add(1, std::memory_order_release);
    return true;
}

bool Sorvelin_Instrument::loadedPatchRenamed()
{
    std::lock_guard lock(renderLock);
    if (!library || library->loadedPatchKind != LOADED_CURRENT_PATCH || !library->loadedPatch ||
        !library->holdsPatch(library->loadedPatch))
        return false;
    const std::string& name = library->loadedPatch->patchName;
    if (name.empty() || name == loadedName)
        return false;
    copyBounded(loadedName, name, true);
    renamingCount.fetch_add(1, std::memory_order_release);
    return true;
}

void Sorvelin_Instrument::factoryPresetApplied(const std::string& name)
{
    std::lock_guard lock(renderLock);
    copyBounded(loadedName, name, true);
    copyBounded(loadedAuthor, std::string(), true);
    copyBounded(loadedDate, std::string(), true);
    copyBounded(loadedNotes, std::string(), true);
    loadedProgram = -1;
    loadedShowNotes = 0;
    renamingCount.fetch_add(1, std::memory_order_release);
    if (!library)
        return;
    library->loadedPatchKind = LOADED_FACTORY_PRESET;
    library->loadedPatch = nullptr;
    library->loadedPresetName = name;
    ++library->patchLoads;  // open panels redraw the plates
}

namespace {

void setLockFlag(QYXUKTMk7PatchLibrary& library, std::recursive_mutex& renderLock, int flag)
{
    {
        std::lock_guard lock(renderLock);
        QYXUKTMk7Patch* current = library.getCurrentPatch();
        if (!current || current->locked == flag)
            return;
        current->locked = flag;
        current->setDirty(1);
    }
    library.syncLibrary();
}

}  // namespace

void Sorvelin_Instrument::LockPatch()
{
    if (library)
        setLockFlag(*library, renderLock, 1);
}

void Sorvelin_Instrument::UnlockPatch()
{
    if (library)
        setLockFlag(*library, renderLock, 0);
}
