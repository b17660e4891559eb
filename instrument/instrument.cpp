// Construction, host lifecycle, accessors and the saved state.

#include "instrument/instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/controller_map.h"
#include "DSP/envelope.h"
#include "DSP/reverb.h"
#include "DSP/vco.h"
#include "instrument/data_folder.h"
#include "instrument/engine_access.h"
#include "patch_library/file_io.h"
#include "patch_library/patch_library.h"

namespace {

// Sample rates the engine supports; anything else from a host is ignored.
constexpr float kMinSampleRate = 8000.0f;
constexpr float kMaxSampleRate = 384000.0f;

// Saved states beyond this are refused unread. It is the limit of a patch
// file: a patch the instrument could load (notes and all) is a state it saved
// and must be able to restore.
constexpr size_t kMaxStateBytes = kMaxTextFileBytes;

// The live instances and the rate each last gave the engine, newest last.
// The engine rate is the process's: when the instance that set it last goes,
// the newest of the others gets theirs back, or an instance made or told
// another rate only to be looked at would leave those playing computing
// their times at its rate.
struct EngineRateClaim {
    const Sorvelin_Instrument* instance;
    int rate;
};
std::mutex engineRateClaimsLock;
std::vector<EngineRateClaim> engineRateClaims;

void claimEngineRate(const Sorvelin_Instrument* instance, int engineRate)
{
    std::lock_guard lock(engineRateClaimsLock);
    std::erase_if(engineRateClaims, [&](const EngineRateClaim& c) { return c.instance == instance; });
    engineRateClaims.push_back({instance, engineRate});
}

void releaseEngineRate(const Sorvelin_Instrument* instance)
{
    std::lock_guard lock(engineRateClaimsLock);
    const bool newest = !engineRateClaims.empty() && engineRateClaims.back().instance == instance;
    std::erase_if(engineRateClaims, [&](const EngineRateClaim& c) { return c.instance == instance; });
    if (newest && !engineRateClaims.empty())
        ::rate = engineRateClaims.back().rate;
}

}  // namespace

Sorvelin_Instrument::Sorvelin_Instrument(float initialSampleRate, InstrumentVariant buildVariant)
    : variant(buildVariant)
{
    for (auto& slot : internalParams.slot)
        slot = 0.0f;
    for (int k = 0; k < kNumVoices; ++k)
        voiceList[k] = &voice[k];
    loadedName.reserve(PatchSnapshot::kTextCapacity);
    loadedAuthor.reserve(PatchSnapshot::kTextCapacity);
    loadedDate.reserve(PatchSnapshot::kTextCapacity);
    loadedNotes.reserve(PatchSnapshot::kNotesCapacity);
    initProcess(initialSampleRate);
    claimEngineRate(this, ::rate);
    tuningWriter = std::make_unique<TuningDumpWriter>(dataFolder);
    suspend();
    LoadPatch(kCurrentPatch, true);
}

Sorvelin_Instrument::~Sorvelin_Instrument()
{
    releaseEngineRate(this);
    std::printf("deleting VST\n");
    tuningWriter.reset();  // stores what is still pending
    library.reset();
    std::printf("deleted patchlib\n");
}

void Sorvelin_Instrument::initProcess(float initialSampleRate)
{
    if (!supportsSampleRate(initialSampleRate))
        initialSampleRate = 44100.0f;
    ready = false;
    pendingPatch = nullptr;
    fadeGain = 1.0f;

    dataFolder = getPatchLibraryFolderName();
    installFactoryData(dataFolder);
    library = std::make_unique<QYXUKTMk7PatchLibrary>(dataFolder, '/');
    library->treeGuard = &libraryTreeGuard;
    std::printf("created qyxPatchLibrary(%p)\n", static_cast<void*>(library.get()));
    // Without a usable data folder the library is empty: the built-in reset
    // patch keeps the instrument playing.
    if (library->resetPatch->items.empty())
        library->resetPatch->readPatch(factoryResetPatchText());

    const int n = countParameters(parInfo);
    for (int id = 0; id < n; ++id)
        parValues[id] = parInfo[id].defaultValue;

    voices = 0;
    fadingVoices = 0;
    std::fill(std::begin(droppedMixerGain), std::end(droppedMixerGain), -1.0f);
    roundRobin = 0;
    BuildEquiTemperedTables(tuning);

    BuildMidiMapList();
    mapCollection.currentName = kDefaultMidiMapName;
    mapCollection.currentMapIndex = 0;

    for (int v = 0; v < kNumVoices; ++v) {
        voice[v].setupDefaultPatch(initialSampleRate, &globals);
        voiceNote[v] = 0;
    }
    std::fill(std::begin(noteTables.noteIsOn), std::end(noteTables.noteIsOn), 0);
    kbdGatesEnvelopes = true;

    midiMap = std::make_unique<midi_map>();
    mapCollection.currentMap = midiMap.get();
    reserveControllerRoom();
    LoadMidiMap(0);

    dcCoefficient = dcCoefficientAt(initialSampleRate);
    voicesRate = initialSampleRate;
    dcIn = dcOut = StereoLanes{};
    for (auto& slot : internalParams.slot)
        slot = 0.0f;
    internalParams.slot[kRenderFrames] = 512.0f;
    midiLedCountdown = 0;
    latchInterval = 0;
    latchOn = false;
    bypass = 0;
    ready = true;
    clockBeatOffset = lfoBeatOffset = 0.0f;
}

void Sorvelin_Instrument::reserveControllerRoom()
{
    // A patch load may add one record per parameter on the audio thread: keep
    // room so that never reallocates there.
    midiMap->maps.reserve(midiMap->maps.size() + kParameterTableRows);
}

void Sorvelin_Instrument::shutDown()
{
    shuttingDown = true;
    // The render call holds the lock for its whole length: once we have it,
    // no call is inside, and every later one sees the flag first.
    std::lock_guard lock(renderLock);
}

void Sorvelin_Instrument::clearReadouts()
{
    for (InternalParameterSlot slot : {kLeftLevel, kRightLevel, kRenderMicros, kMidiLed, kLastMidiController})
        internalParams.slot[slot].store(0.0f, std::memory_order_relaxed);
    midiLedCountdown = 0;
}

void Sorvelin_Instrument::resetVoices()
{
    std::lock_guard lock(renderLock);
    // The shared modules too (the reverb's input and last output, the
    // follower's peak, the output sums) and the DC blocker: what is left in
    // them would sound on from where it stopped.
    globals.clear_module_states();
    dcIn = dcOut = StereoLanes{};
    // Every module at rest, its CV sent again: a key held through the reset
    // opens its envelopes again and the filter follows its CV at once.
    for (synth_graph& g : voice)
        g.clear_module_states();
}

void Sorvelin_Instrument::suspend()
{
    // Every key goes up, whichever keyboard holds it.
    {
        std::lock_guard lock(renderLock);
        forgetKeySources();
        // No render call comes until the host resumes: a patch change asked
        // for meanwhile has no fade to wait for.
        renderingSuspended = true;
        // Nor one to let the readouts fall: the editor would show the last
        // levels, load and MIDI light for as long as the host stays stopped.
        clearReadouts();
    }
    for (int note = 0; note < kNumNotes; ++note)
        SetKeyboard(note + kNumNotes);
    clearRunawayState(false);
}

bool Sorvelin_Instrument::supportsSampleRate(double sampleRate)
{
    return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
}

void Sorvelin_Instrument::setSampleRate(float sampleRate)
{
    if (!supportsSampleRate(sampleRate))
        return;
    std::lock_guard lock(renderLock);
    // Retiming empties the reverb and restarts the oscillators' band-limiting:
    // the rate given again (hosts do, at a resume or a format sent twice while
    // notes sound) leaves the sound alone.
    if (sampleRate == voicesRate && float(rate) == sampleRate)
        return;
    voicesRate = sampleRate;
    // The voices keep their keys: a key down through the change must still
    // find its voice when it is released.
    for (int v = 0; v < kNumVoices; ++v)
        voice[v].proc_signal_setrate(voice[v].mod_output, static_cast<int>(sampleRate));
    dcCoefficient = dcCoefficientAt(float(rate));
    claimEngineRate(this, ::rate);
}

void Sorvelin_Instrument::getSyncInfo(int* clockSyncOut, int* clockPulsesOut, int* lfoSyncOut,
                                      int* lfoPulsesOut) const
{
    std::lock_guard lock(renderLock);
    *clockSyncOut = clockSync;
    *clockPulsesOut = clockPulses;
    *lfoSyncOut = lfoSync;
    *lfoPulsesOut = lfoPulses;
}

void Sorvelin_Instrument::getInvSyncInfo(int* clockSyncOut, float* clockScaleOut, int* lfoSyncOut,
                                         float* lfoScaleOut, float* clockOffsetOut,
                                         float* lfoOffsetOut) const
{
    std::lock_guard lock(renderLock);
    *clockSyncOut = clockSync;
    *clockScaleOut = static_cast<float>(clockPulseScale);
    *lfoSyncOut = lfoSync;
    *lfoScaleOut = static_cast<float>(lfoPulseScale);
    *clockOffsetOut = clockBeatOffset;
    *lfoOffsetOut = lfoBeatOffset;
}

float Sorvelin_Instrument::getMeterVal(int slot) const
{
    if (slot < 0 || slot >= kNumInternalParameters)
        return 0.0f;
    return internalParams.slot[slot];
}

std::string Sorvelin_Instrument::saveStateText()
{
    settlePendingLoad();
    std::lock_guard lock(renderLock);
    QYXUKTMk7Patch* session = library->sessionPatch.get();
    if (!pendingPatch) {
        // Items this build neither takes nor writes (the other build's
        // 'vpcr', a newer writer's) travel with the patch that brought them,
        // as the engine last applied it: those of a state restored before it
        // must not turn up in this one.
        auto foreign = [this](std::uint32_t tag) {
            if (variant.voicePerChannelRecord && tag == fourcc("vpcr"))
                return false;  // FillPatch writes it
            return findPluginIndexFromOSType(tag) < 2;
        };
        std::erase_if(session->items, [&](const item_setting& item) {
            return foreign(item.tagCode()) &&
                   std::none_of(pendingSlot.items.begin(), pendingSlot.items.end(),
                                [&](const PatchSnapshot::Item& applied) { return applied.tag == item.tagCode(); });
        });
        for (const PatchSnapshot::Item& applied : pendingSlot.items)
            if (foreign(applied.tag))
                session->updateItemSetting(applied.type, applied.tag, applied.intValue, applied.realValue,
                                           applied.cable);
    }
    FillPatch(session);
    session->patchName = loadedName;
    session->patchAuthor = loadedAuthor;
    session->patchDate = loadedDate;
    session->patchNotes = loadedNotes;
    session->clockSync = clockSync;
    session->clockPulses = clockPulses;
    session->lfoSync = lfoSync;
    session->lfoPulses = lfoPulses;
    // The program and notes flag of the same patch as the name: the library's
    // selection may have moved on since it was applied.
    session->midiProgram = loadedProgram;
    session->showNotes = loadedShowNotes;
    return session->createPatchText();
}

namespace {

// A saved state must read as patch text that sets at least one parameter and
// runs to its last record (the notes, which every writer puts last): anything
// else (garbage, binary, an empty or cut-off text) is refused before the
// instrument changes.
bool endsWithNotesRecord(const std::string& text)
{
    static constexpr std::string_view kNotes = "7 : PatchNotes";
    for (size_t at = text.find(kNotes); at != std::string::npos; at = text.find(kNotes, at + 1))
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r')
            return true;
    return false;
}

bool looksLikePatchState(const std::string& text, const QYXUKTMk7Patch& parsed)
{
    if (!endsWithNotesRecord(text))
        return false;
    int known = 0;
    for (const item_setting& item : parsed.items)
        if (findPluginIndexFromOSType(item.tagCode()) >= 2)
            ++known;
    // The reader adds a full master volume when the text has none.
    if (text.find("mvol") == std::string::npos && known > 0)
        --known;
    return known > 0;
}

}  // namespace

bool Sorvelin_Instrument::restoreStateText(const void* data, size_t size)
{
    if (!data || size == 0 || size > kMaxStateBytes)
        return false;
    std::string text(static_cast<const char*>(data), size);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();  // some hosts keep a terminator with the text
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    QYXUKTMk7Patch parsed("session", "", dataFolder, 'q', "", "", "");
    parsed.carriesVoicePerChannel = variant.voicePerChannelRecord;
    parsed.readPatch(text);
    if (!looksLikePatchState(text, parsed))
        return false;
    {
        std::lock_guard lock(renderLock);
        QYXUKTMk7Patch* session = library->sessionPatch.get();
        parsed.patchFilename = session->patchFilename;
        parsed.patchPath = session->patchPath;
        parsed.separator = session->separator;
        *session = std::move(parsed);
    }
    LoadPatch(kSessionPatch, true);
    return true;
}
