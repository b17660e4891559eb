/*
 * Plays the host's side of VST 2.4 for one plug-in. create() runs the library's entry and ties the
 * returned AEffect to a PluginInstance through its user field. Calls then go out through
 * dispatch() or the effect's function pointers, and the plug-in's own calls come back through
 * hostCallback() to answer(), which replies from the stored rate, block size and transport and
 * counts requests in log_. startUp() brings the plug-in to the processing state, and close() takes
 * it back down and ends the use of the effect. AudioBuffers supplies the channel memory and sends
 * a block's events before its audio.
 */
#include "tools/vsthost/plugin_instance.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace vsthost {

namespace {

// The instance whose entry call is running on this thread: a plug-in may
// call the host from its constructor, before we know its AEffect record.
thread_local PluginInstance* constructing = nullptr;
// Depth of process calls on this thread, for the process level.
thread_local int processDepth = 0;

constexpr const char* kHostCanDo[] = {
    "sendVstEvents",       "sendVstMidiEvent", "sendVstTimeInfo",
    "receiveVstEvents",    "receiveVstMidiEvent",
    "supportShell",        "shellCategory",
};

// A scope object, so that the early return in processReplacing also lowers the depth. A counter
// instead of a flag lets a nested scope end without clearing the outer one.
struct ProcessScope {
    ProcessScope() { ++processDepth; }
    ~ProcessScope() { --processDepth; }
};

}  // namespace

// Converts frames to quarter notes: 512 frames at 44100 Hz and 120 beats per minute move ppqPos by
// about 0.0232. Without a positive rate only samplePos moves.
void Transport::advance(int frames, double sampleRate)
{
    if (sampleRate > 0.0)
        ppqPos += frames / sampleRate * tempo / 60.0;
    samplePos += frames;
    updateBarStart();
}

void Transport::updateBarStart()
{
    // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3. A denominator of zero or less falls
    // back to four.
    const double barLength =
        timeSigDenominator > 0 ? timeSigNumerator * 4.0 / timeSigDenominator : 4.0;
    // With bars of 3, position 7 lies in the bar that starts at 6. The small addend lets a
    // position that rounding left just under a bar line count as on it; a bar length of zero skips
    // the division.
    barStartPos = barLength > 0.0 ? std::floor(ppqPos / barLength + 1e-9) * barLength : 0.0;
}

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                       void* ptr, float opt)
{
    PluginInstance* self = nullptr;
    // The user field is set only after the entry has returned, so calls made during construction
    // fall through to the thread's constructing instance.
    if (effect != nullptr && effect->user != nullptr)
        self = static_cast<PluginInstance*>(effect->user);
    else
        self = constructing;
    if (self != nullptr)
        return self->answer(opcode, index, value, ptr, opt);
    // No instance known (a call from a thread we never gave the plug-in):
    // answer what needs no state.
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

PluginInstance::PluginInstance(std::shared_ptr<PluginLibrary> library)
    : library_(std::move(library))
{
}

std::unique_ptr<PluginInstance> PluginInstance::create(std::shared_ptr<PluginLibrary> library,
                                                       std::string& error)
{
    std::unique_ptr<PluginInstance> instance(new PluginInstance(library));
    // Saved and put back, so that a create() running inside another one on the same thread leaves
    // the outer instance in place.
    PluginInstance* previous = constructing;
    constructing = instance.get();
    AEffect* effect = library->entry()(hostCallback);
    constructing = previous;

    // On both failures effect_ is still null, so the destructor's close() does not call into the
    // rejected effect.
    if (effect == nullptr) {
        error = library->path() + ": the plug-in's entry returned no effect";
        return nullptr;
    }
    if (effect->magic != kEffectMagic) {
        error = library->path() + ": the entry's answer is not a VST plug-in (bad magic)";
        return nullptr;
    }
    // From here on the callback finds this instance on any thread, through the effect it is given.
    effect->user = instance.get();
    instance->effect_ = effect;
    return instance;
}

PluginInstance::~PluginInstance()
{
    close();
}

VstIntPtr PluginInstance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt)
{
    // Makes a call after close() harmless to the caller: it gets 0, the same as from a plug-in
    // that does not know the opcode.
    if (effect_ == nullptr)
        return 0;
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void PluginInstance::open()
{
    dispatch(effOpen);
    opened_ = true;
}

void PluginInstance::setSampleRate(double rate)
{
    // Stored before the plug-in is told, because it may ask for the host's sample rate from within
    // this call and should get the new one. setBlockSize keeps the same order.
    sampleRate_ = rate;
    dispatch(effSetSampleRate, 0, 0, nullptr, float(rate));
}

void PluginInstance::setBlockSize(int frames)
{
    blockSize_ = frames;
    dispatch(effSetBlockSize, 0, frames);
}

bool PluginInstance::setDoublePrecision(bool wanted)
{
    // Doubles are used only when both wanted and supported; the result tells the caller which
    // precision was actually set.
    double_ = wanted && hasFlag(effFlagsCanDoubleReplacing);
    dispatch(effSetProcessPrecision, 0, double_ ? kVstProcessPrecision64 : kVstProcessPrecision32);
    return double_;
}

void PluginInstance::resume()
{
    dispatch(effMainsChanged, 0, 1);
    resumed_ = true;
}

void PluginInstance::suspend()
{
    dispatch(effMainsChanged, 0, 0);
    resumed_ = false;
}

void PluginInstance::startProcess()
{
    dispatch(effStartProcess);
    processing_ = true;
}

void PluginInstance::stopProcess()
{
    dispatch(effStopProcess);
    processing_ = false;
}

void PluginInstance::startUp(double sampleRate, int blockSize, bool doublePrecision)
{
    // effOpen is sent once; a later startUp() after shutDown() repeats only the steps from the
    // sample rate on. Rate, block size and precision are set while the plug-in is still suspended
    // on a first start.
    if (!opened_)
        open();
    setSampleRate(sampleRate);
    setBlockSize(blockSize);
    setDoublePrecision(doublePrecision);
    resume();
    startProcess();
}

void PluginInstance::shutDown()
{
    // Undoes startUp() in reverse order. Each flag skips a stage that was not reached, so calling
    // this twice sends nothing the second time.
    if (processing_)
        stopProcess();
    if (resumed_)
        suspend();
}

void PluginInstance::close()
{
    // Lets the destructor follow an explicit close() without sending effClose again.
    if (effect_ == nullptr)
        return;
    shutDown();
    dispatch(effClose);
    // effClose ends the life of the effect record, so the pointer must not be used after it.
    effect_ = nullptr;
    opened_ = false;
}

std::string PluginInstance::text(VstInt32 opcode, VstInt32 index)
{
    // Generous buffer: plug-ins often write past the nominal lengths.
    char buffer[512] = {};
    dispatch(opcode, index, 0, buffer);
    // Ends the string even if the plug-in filled all 512 bytes. If it writes nothing, the zeroed
    // buffer gives an empty string.
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

std::string PluginInstance::effectName()
{
    return text(effGetEffectName, 0);
}

std::string PluginInstance::vendorString()
{
    return text(effGetVendorString, 0);
}

std::string PluginInstance::productString()
{
    return text(effGetProductString, 0);
}

VstInt32 PluginInstance::vendorVersion()
{
    return VstInt32(dispatch(effGetVendorVersion));
}

VstInt32 PluginInstance::vstVersion()
{
    return VstInt32(dispatch(effGetVstVersion));
}

VstInt32 PluginInstance::category()
{
    return VstInt32(dispatch(effGetPlugCategory));
}

VstInt32 PluginInstance::canDo(const char* what)
{
    return VstInt32(dispatch(effCanDo, 0, 0, const_cast<char*>(what)));
}

int PluginInstance::findParameter(const std::string& name)
{
    // Compares exactly, including case; among equal names the lowest index wins.
    for (int i = 0; i < numParams(); ++i)
        if (parameterName(i) == name)
            return i;
    return -1;
}

std::string PluginInstance::parameterName(int index)
{
    return text(effGetParamName, index);
}

std::string PluginInstance::parameterLabel(int index)
{
    return text(effGetParamLabel, index);
}

std::string PluginInstance::parameterDisplay(int index)
{
    return text(effGetParamDisplay, index);
}

float PluginInstance::getParameter(int index)
{
    // Goes straight through effect_ without the null test that dispatch() has, so it is valid only
    // until close(). The same holds for setParameter and the process calls.
    return effect_->getParameter(effect_, index);
}

void PluginInstance::setParameter(int index, float value)
{
    effect_->setParameter(effect_, index, value);
}

std::string PluginInstance::programName()
{
    return text(effGetProgramName, 0);
}

void PluginInstance::setProgram(int program)
{
    dispatch(effSetProgram, 0, program);
}

std::vector<std::uint8_t> PluginInstance::getChunk(bool preset)
{
    void* data = nullptr;
    // Index 1 asks for the current program, 0 for the whole bank. The plug-in owns the bytes it
    // points to, so they are copied before returning.
    const VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

bool PluginInstance::setChunk(const void* data, std::size_t size, bool preset)
{
    return dispatch(effSetChunk, preset ? 1 : 0, VstIntPtr(size), const_cast<void*>(data)) != 0;
}

void PluginInstance::sendEvents(EventList& events)
{
    // Event delivery counts as processing too: a plug-in that asks for the process level meanwhile
    // is told realtime.
    ProcessScope scope;
    dispatch(effProcessEvents, 0, 0, events.list());
}

void PluginInstance::processReplacing(float** inputs, float** outputs, int frames)
{
    ProcessScope scope;
    // Both the function and the flag are needed; a plug-in with only one of them takes the
    // accumulating path below.
    if (effect_->processReplacing != nullptr && hasFlag(effFlagsCanReplacing)) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
        return;
    }
    // A plug-in from before replacing processing adds to the outputs.
    for (int c = 0; c < numOutputs(); ++c)
        std::memset(outputs[c], 0, sizeof(float) * std::size_t(frames > 0 ? frames : 0));
    // Adding to cleared buffers gives the same result as replacing. With no process function the
    // outputs stay silent.
    if (effect_->process != nullptr)
        effect_->process(effect_, inputs, outputs, frames);
}

void PluginInstance::processDoubleReplacing(double** inputs, double** outputs, int frames)
{
    ProcessScope scope;
    // Called without a check, so the caller must first have had true from setDoublePrecision().
    effect_->processDoubleReplacing(effect_, inputs, outputs, frames);
}

VstTimeInfo* PluginInstance::timeInfo(VstInt32 filter)
{
    log_.timeRequests.fetch_add(1, std::memory_order_relaxed);
    log_.lastTimeFilter.store(filter, std::memory_order_relaxed);

    // Position and rate are always there; the rest only when asked for, as
    // real hosts do.
    VstTimeInfo& info = timeInfo_;
    // Rebuilt on each request, so that no flag from an earlier filter remains. The plug-in
    // receives a pointer to this one member, which the next request overwrites.
    info = VstTimeInfo{};
    info.samplePos = transport_.samplePos;
    info.sampleRate = sampleRate_;
    info.flags = transport_.playing ? kVstTransportPlaying : 0;
    if (transport_.cycling)
        info.flags |= kVstTransportCycleActive;
    if ((filter & kVstNanosValid) != 0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        info.nanoSeconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        info.flags |= kVstNanosValid;
    }
    if ((filter & kVstPpqPosValid) != 0) {
        info.ppqPos = transport_.ppqPos;
        info.flags |= kVstPpqPosValid;
    }
    if ((filter & kVstTempoValid) != 0) {
        info.tempo = transport_.tempo;
        info.flags |= kVstTempoValid;
    }
    // Needs both the request and an active cycle; otherwise the flag stays off and the positions
    // stay zero.
    if ((filter & kVstCyclePosValid) != 0 && transport_.cycling) {
        info.cycleStartPos = transport_.cycleStartPos;
        info.cycleEndPos = transport_.cycleEndPos;
        info.flags |= kVstCyclePosValid;
    }
    if ((filter & kVstBarsValid) != 0) {
        info.barStartPos = transport_.barStartPos;
        info.flags |= kVstBarsValid;
    }
    if ((filter & kVstTimeSigValid) != 0) {
        info.timeSigNumerator = transport_.timeSigNumerator;
        info.timeSigDenominator = transport_.timeSigDenominator;
        info.flags |= kVstTimeSigValid;
    }
    return &info;
}

VstIntPtr PluginInstance::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        // Index and value go in before the count, whose release order lets a reader that acquires
        // the new count see them as well.
        log_.lastAutomateIndex.store(index, std::memory_order_relaxed);
        log_.lastAutomateValue.store(opt, std::memory_order_relaxed);
        log_.automateCount.fetch_add(1, std::memory_order_release);
        return 1;
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterCurrentId:
        return 0;
    case audioMasterIdle:
        return 0;
    case audioMasterWantMidi:
        log_.wantMidiCount.fetch_add(1, std::memory_order_relaxed);
        return 1;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(timeInfo(VstInt32(value)));
    case audioMasterProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        // Counts events, not calls: one list of three adds 3.
        if (events != nullptr && events->numEvents > 0)
            log_.eventsFromPlugin.fetch_add(events->numEvents, std::memory_order_relaxed);
        return 1;
    }
    case audioMasterIOChanged:
        log_.ioChangedCount.fetch_add(1, std::memory_order_relaxed);
        return 0;
    case audioMasterSizeWindow:
        log_.sizeWindowCount.fetch_add(1, std::memory_order_relaxed);
        return 0;
    case audioMasterGetSampleRate:
        // The answer is an integer, so a fractional rate loses its fraction.
        return VstIntPtr(sampleRate_);
    case audioMasterGetBlockSize:
        return blockSize_;
    case audioMasterGetInputLatency:
    case audioMasterGetOutputLatency:
        return 0;
    case audioMasterGetCurrentProcessLevel:
        // The depth is kept per thread: a plug-in's own worker thread is told user level even
        // while the audio thread is processing.
        return processDepth > 0 ? kVstProcessLevelRealtime : kVstProcessLevelUser;
    case audioMasterGetAutomationState:
        return kVstAutomationOff;
    case audioMasterGetVendorString:
        if (ptr != nullptr)
            std::strcpy(static_cast<char*>(ptr), "Sorvelin");
        return 1;
    case audioMasterGetProductString:
        if (ptr != nullptr)
            std::strcpy(static_cast<char*>(ptr), "sorvelin vsthost");
        return 1;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterCanDo:
        if (ptr != nullptr)
            for (const char* yes : kHostCanDo)
                if (std::strcmp(static_cast<const char*>(ptr), yes) == 0)
                    return 1;
        return 0;
    case audioMasterGetLanguage:
        return 1;  // English
    case audioMasterGetDirectory:
        return reinterpret_cast<VstIntPtr>(library_->directory().c_str());
    case audioMasterUpdateDisplay:
        log_.updateDisplayCount.fetch_add(1, std::memory_order_relaxed);
        return 1;
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        log_.editCount.fetch_add(1, std::memory_order_relaxed);
        return 1;
    // Opcodes without a case get 0 and leave a trace in the log, with the latest one kept by
    // number.
    default:
        (void)opt;
        log_.lastUnknownOpcode.store(opcode, std::memory_order_relaxed);
        log_.unknownOpcodeCount.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
}

// Negative channel counts become 0 and the length is at least one frame. Float and double storage
// are both set up here, so a change of precision needs no new buffers.
AudioBuffers::AudioBuffers(int inputs, int outputs, int maxFrames)
    : inputs_(inputs > 0 ? inputs : 0), outputs_(outputs > 0 ? outputs : 0),
      maxFrames_(maxFrames > 0 ? maxFrames : 1)
{
    const std::size_t frames = std::size_t(maxFrames_);
    inData_.assign(frames * std::size_t(inputs_), 0.0f);
    outData_.assign(frames * std::size_t(outputs_), 0.0f);
    inDataD_.assign(frames * std::size_t(inputs_), 0.0);
    outDataD_.assign(frames * std::size_t(outputs_), 0.0);
    // The arrays hold at least one (null) entry so that the host never
    // passes a null array, even to a plug-in without inputs.
    inPtr_.assign(std::size_t(inputs_ > 0 ? inputs_ : 1), nullptr);
    outPtr_.assign(std::size_t(outputs_ > 0 ? outputs_ : 1), nullptr);
    inPtrD_.assign(inPtr_.size(), nullptr);
    outPtrD_.assign(outPtr_.size(), nullptr);
    // Channels lie one after another, maxFrames_ apart: with 512 frames, channel 1 starts at
    // element 512.
    for (int c = 0; c < inputs_; ++c) {
        inPtr_[c] = inData_.data() + std::size_t(c) * frames;
        inPtrD_[c] = inDataD_.data() + std::size_t(c) * frames;
    }
    for (int c = 0; c < outputs_; ++c) {
        outPtr_[c] = outData_.data() + std::size_t(c) * frames;
        outPtrD_[c] = outDataD_.data() + std::size_t(c) * frames;
    }
}

float AudioBuffers::sample(const PluginInstance& plugin, int channel, int frame) const
{
    // The stride is maxFrames_ even after a shorter block: channel 1, frame 10 of 512-frame
    // buffers is element 522. Neither index is checked.
    const std::size_t at = std::size_t(channel) * std::size_t(maxFrames_) + std::size_t(frame);
    return plugin.usesDouble() ? float(outDataD_[at]) : outData_[at];
}

void AudioBuffers::process(PluginInstance& plugin, EventList& events, int frames)
{
    if (frames > maxFrames_)
        frames = maxFrames_;
    // Events go first because they apply to the process call that follows; sent afterwards they
    // would sound a block late.
    plugin.sendEvents(events);
    if (plugin.usesDouble())
        plugin.processDoubleReplacing(inDouble(), outDouble(), frames);
    else
        plugin.processReplacing(in(), out(), frames);
}

}  // namespace vsthost
