// A small sine synthesizer built on our VST 2.4 layer, loaded by the tests
// through our host. It exercises what a real instrument uses of the layer:
// events at their frame, parameters with names and displays, a chunked
// state that refuses bad data, time info with a chosen filter, the editor
// slot, both precisions, and it answers a few vendor-specific probes so that
// tests can see what it received.
//
// Built a second time with TEST_SYNTH_FAULTS, it also carries the faults
// the validator must catch, one chosen at creation by the environment
// variable SORVELIN_TEST_SYNTH_FAULT.

#include "platform/vst/vst_plugin.h"
#include "tests/vst/test_synth_probe.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Renders up to eight decaying sine voices from MIDI notes. processEvents copies incoming MIDI
// into a ring queue, and the next audio call runs render, which takes each event off the queue at
// its frame through dueEvents and noteEvent before mixing that frame. Parameters live in atomics
// that render reads once per block, so a change is heard from the next block on. getChunk and
// setChunk move the parameters and program name through one fixed-size record. The fault picked at
// construction acts after the block is mixed, or inside the parameter and state calls.
constexpr int kVoices = 8;
constexpr int kQueueSize = 256;

class TestSynthEditor : public AEffEditor {
public:
    explicit TestSynthEditor(AudioEffect* effect) : AEffEditor(effect) { effect->setEditor(this); }

    bool getRect(ERect** rect) override
    {
        *rect = &rect_;
        return true;
    }
    // No window system here: only a real parent handle opens a view.
    bool open(void* parent) override
    {
        // The base class is told of the call even when parent is null; only the return value
        // depends on the handle.
        AEffEditor::open(parent);
        return parent != nullptr;
    }

private:
    // The fields run top, left, bottom, right, so this is 200 wide and 100 high. getRect hands out
    // a pointer to this member, which stays valid only as long as the editor does.
    ERect rect_{0, 0, 100, 200};
};

// The first five faults act in injectFault; CrashBadState acts in setChunk, StateDrift in getChunk
// and NanParameter in setParameter. A new value needs both a name in chosenFault and a place that
// acts on it.
enum class Fault {
    None,
    Allocate,       // heap use in the audio call
    OpenFile,       // file access in the audio call
    NaN,            // NaN output while a voice sounds
    Overrun,        // writes one frame past the block
    Denormal,       // a denormal sample in every block
    CrashBadState,  // dies on a state of the wrong size
    StateDrift,     // every saved state differs from the last
    NanParameter,   // stores NaN parameter values
};

// Without TEST_SYNTH_FAULTS the environment is not read at all and the result is None. With it, a
// name that matches no table entry also gives None, so a misspelt fault runs as a plain synth.
Fault chosenFault()
{
#ifdef TEST_SYNTH_FAULTS
    const char* name = std::getenv("SORVELIN_TEST_SYNTH_FAULT");
    const std::string fault = name != nullptr ? name : "";
    const std::pair<const char*, Fault> faults[] = {
        {"allocate", Fault::Allocate},   {"open-file", Fault::OpenFile},
        {"nan", Fault::NaN},             {"overrun", Fault::Overrun},
        {"denormal", Fault::Denormal},   {"crash-bad-state", Fault::CrashBadState},
        {"state-drift", Fault::StateDrift}, {"nan-parameter", Fault::NanParameter},
    };
    for (const auto& [text, value] : faults)
        if (fault == text)
            return value;
#endif
    return Fault::None;
}

struct Voice {
    int note = -1;
    double phase = 0.0;
    double increment = 0.0;  // radians per frame
    float level = 0.0f;     // velocity gain
    float envelope = 0.0f;  // 1 while held, falls to 0 in release
    bool releasing = false;
};

class TestSynth : public AudioEffectX {
public:
    explicit TestSynth(audioMasterCallback host) : AudioEffectX(host, 1, kTestSynthParams)
    {
        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing();
        canDoubleReplacing();
        programsAreChunks();
        isSynth();
        setUniqueID(kTestSynthId);
        params_[kTestSynthGain].store(0.5f);
        params_[kTestSynthTune].store(0.5f);
        params_[kTestSynthRelease].store(0.1f);
        vst_strncpy(programName_, "Init", sizeof programName_);
        // The editor registers itself with the effect in its constructor, which is why the pointer
        // is not kept here.
        new TestSynthEditor(this);
    }
    ~TestSynth() override { delete[] scratch_; }

    void setParameter(VstInt32 index, float value) override
    {
        // Values outside 0..1 are ignored rather than clamped, so the old value stays. The index
        // is not checked and must already lie within the table.
        if (!(value >= 0.0f && value <= 1.0f) && fault_ != Fault::NanParameter)  // also refuses NaN
            return;
        params_[index].store(value);
    }
    float getParameter(VstInt32 index) override { return params_[index].load(); }

    void getParameterName(VstInt32 index, char* text) override
    {
        static constexpr const char* names[kTestSynthParams] = {"Gain", "Tune", "Release"};
        vst_strncpy(text, names[index], kVstMaxParamStrLen);
    }
    void getParameterLabel(VstInt32 index, char* text) override
    {
        static constexpr const char* labels[kTestSynthParams] = {"dB", "semi", "s"};
        vst_strncpy(text, labels[index], kVstMaxParamStrLen);
    }
    void getParameterDisplay(VstInt32 index, char* text) override
    {
        const float v = params_[index].load();
        switch (index) {
        case kTestSynthGain:
            dB2string(v, text, kVstMaxParamStrLen);
            break;
        case kTestSynthTune:
            // Maps 0..1 to -12..12 and rounds to a whole semitone: 1.0 shows 12, 0.5 shows 0, and
            // 0.52 (0.48 semitones) also shows 0, although render uses the exact value.
            int2string(VstInt32(std::lround((v - 0.5f) * 24.0f)), text, kVstMaxParamStrLen);
            break;
        default:
            float2string(v, text, kVstMaxParamStrLen);
            break;
        }
    }

    void getProgramName(char* name) override { vst_strncpy(name, programName_, kVstMaxProgNameLen); }
    void setProgramName(char* name) override
    {
        vst_strncpy(programName_, name, sizeof programName_);
    }

    VstInt32 getChunk(void** data, bool) override
    {
        // The record is a member because the host receives a pointer to it and reads it after this
        // call returns. The next getChunk overwrites it.
        TestSynthState& s = chunk_;
        std::memcpy(s.magic, kTestSynthStateMagic, 4);
        s.version = 1;
        for (int i = 0; i < kTestSynthParams; ++i)
            s.params[i] = params_[i].load();
        vst_strncpy(s.name, programName_, sizeof s.name);
        if (fault_ == Fault::StateDrift)
            std::snprintf(s.name, sizeof s.name, "save %d", ++saves_);
        *data = &chunk_;
        return sizeof chunk_;
    }

    VstInt32 setChunk(void* data, VstInt32 size, bool) override
    {
        // The size must be checked before the copy below, which reads a full record from data.
        if (size != VstInt32(sizeof(TestSynthState))) {
            if (fault_ == Fault::CrashBadState)
                std::abort();
            return 0;
        }
        // Every check works on this local copy and comes before the first store, so a refused
        // state leaves parameters and program name as they were.
        TestSynthState s;
        std::memcpy(&s, data, sizeof s);
        // The memchr check demands a terminator inside the name array; without it the string copy
        // below could read past the record's end.
        if (std::memcmp(s.magic, kTestSynthStateMagic, 4) != 0 || s.version != 1 ||
            std::memchr(s.name, 0, sizeof s.name) == nullptr)
            return 0;
        for (float v : s.params)
            if (!(v >= 0.0f && v <= 1.0f))
                return 0;
        for (int i = 0; i < kTestSynthParams; ++i)
            params_[i].store(s.params[i]);
        vst_strncpy(programName_, s.name, sizeof programName_);
        return 1;
    }

    bool getEffectName(char* name) override
    {
        vst_strncpy(name, "Test Synth", kVstMaxEffectNameLen);
        return true;
    }
    bool getVendorString(char* text) override
    {
        vst_strncpy(text, "Sorvelin Tests", kVstMaxVendorStrLen);
        return true;
    }
    bool getProductString(char* text) override
    {
        vst_strncpy(text, "Test Synth 1.0", kVstMaxProductStrLen);
        return true;
    }
    VstInt32 getVendorVersion() override { return 100; }
    VstInt32 canDo(char* text) override
    {
        return std::strcmp(text, "receiveVstEvents") == 0 ||
                       std::strcmp(text, "receiveVstMidiEvent") == 0
                   ? 1
                   : -1;
    }
    bool getOutputProperties(VstInt32 index, VstPinProperties* p) override
    {
        if (index < 0 || index > 1)
            return false;
        vst_strncpy(p->label, index == 0 ? "Test L" : "Test R", kVstMaxLabelLen);
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }
    bool setProcessPrecision(VstInt32 precision) override
    {
        // Nothing has to be switched here: both audio calls go to the same render template, so
        // either precision works at any time.
        return precision == kVstProcessPrecision32 || precision == kVstProcessPrecision64;
    }

    void suspend() override
    {
        // Drops sounding voices and queued events, so a note held before suspend does not sound on
        // after resume.
        for (Voice& v : voices_)
            v = Voice{};
        queueRead_ = queueWrite_ = 0;
    }

    VstInt32 processEvents(VstEvents* events) override
    {
        // Counted before the list is looked at, so a call with no events counts too; the tests use
        // this to see one call per block.
        eventCalls_.fetch_add(1);
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const VstEvent* e = events->events[i];
            if (e == nullptr || e->type != kVstMidiType)
                continue;
            // One slot stays empty so that equal indices can only mean an empty queue; 256 slots
            // therefore hold at most 255 events.
            const int next = (queueWrite_ + 1) % kQueueSize;
            if (next == queueRead_)
                break;  // full: the newest are dropped
            // The type check above is what permits this cast. The event is copied whole, so the
            // queue keeps no pointer into the host's list.
            queue_[queueWrite_] = *reinterpret_cast<const VstMidiEvent*>(e);
            queueWrite_ = next;
        }
        return 1;
    }

    VstIntPtr vendorSpecific(VstInt32 selector, VstIntPtr value, void* ptr, float opt) override
    {
        switch (selector) {
        case kProbeSetTimeFilter:
            timeFilter_ = VstInt32(value);
            return 1;
        case kProbeLastTime:
            if (!gotTime_ || ptr == nullptr)
                return 0;
            *static_cast<VstTimeInfo*>(ptr) = lastTime_;
            return 1;
        case kProbeAutomate:
            setParameterAutomated(VstInt32(value), opt);
            return 1;
        case kProbeEventCalls:
            return eventCalls_.load();
        case kProbeHostSampleRate:
            return VstIntPtr(getHostSampleRate());
        default:
            return 0;
        }
    }

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        render(inputs, outputs, frames);
    }
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) override
    {
        render(inputs, outputs, frames);
    }

private:
    template <typename Sample>
    void render(Sample** /*inputs*/, Sample** outputs, VstInt32 frames)
    {
        // When the host returns no time info, the last one received is kept, and the time probe
        // goes on answering with it.
        if (VstTimeInfo* info = getTimeInfo(timeFilter_)) {
            lastTime_ = *info;
            gotTime_ = true;
        }
        const float rate = getSampleRate();
        const float gain = params_[kTestSynthGain].load();
        const float tune = (params_[kTestSynthTune].load() - 0.5f) * 24.0f;
        const float release = params_[kTestSynthRelease].load();
        // Envelope drop per frame. A release of 0.1 s at 48000 gives 1/4801, a fade of about 4801
        // frames; a release of 0 gives 1, which ends the voice after a single frame. The added 1
        // also keeps the divisor above zero.
        const float releaseStep = rate > 0.0f ? 1.0f / (release * rate + 1.0f) : 1.0f;
        // Must be set before any increment call in this block, since both the loop below and notes
        // started by dueEvents read it.
        tuning_ = tune;
        // Held notes follow a changed tune or sample rate at the block start. Their phase is left
        // alone, so the wave continues without a jump.
        for (Voice& v : voices_)
            if (v.note >= 0)
                v.increment = increment(v.note);
        for (VstInt32 i = 0; i < frames; ++i) {
            // Runs before mixing so that a note starts or begins its release on exactly this
            // frame. A new note has phase 0, so its first frame is still zero and sound follows
            // one frame later.
            dueEvents(i, frames);
            float sum = 0.0f;
            for (Voice& v : voices_) {
                if (v.note < 0 || rate <= 0.0f)
                    continue;
                sum += float(std::sin(v.phase)) * v.level * v.envelope;
                v.phase += v.increment;
                if (v.phase > 2.0 * M_PI)
                    v.phase -= 2.0 * M_PI;
                if (v.releasing) {
                    v.envelope -= releaseStep;
                    // The reset puts note back to -1, which marks the voice as free for noteEvent.
                    if (v.envelope <= 0.0f)
                        v = Voice{};
                }
            }
            outputs[0][i] = Sample(sum * gain);
            outputs[1][i] = Sample(sum * gain);
        }
        injectFault(outputs, frames);
    }

    template <typename Sample>
    void injectFault(Sample** outputs, VstInt32 frames)
    {
        // Runs after mixing, so nothing overwrites what is planted here. NaN needs a voice still
        // in use at the end of the block and touches only the first left sample.
        switch (fault_) {
        case Fault::Allocate:
            delete[] scratch_;
            scratch_ = new char[16];
            break;
        case Fault::OpenFile:
            if (FILE* file = std::fopen("/dev/null", "r"))
                std::fclose(file);
            break;
        case Fault::NaN:
            for (const Voice& v : voices_)
                if (v.note >= 0 && frames > 0)
                    outputs[0][0] = Sample(NAN);
            break;
        case Fault::Overrun:
            outputs[1][frames] = Sample(0);
            break;
        case Fault::Denormal:
            if (frames > 0)
                outputs[1][frames - 1] = Sample(1e-40f);
            break;
        default:
            break;
        }
    }

    // Events whose frame has come; one past the block acts on its last frame.
    void dueEvents(VstInt32 frame, VstInt32 frames)
    {
        while (queueRead_ != queueWrite_) {
            const VstMidiEvent& e = queue_[queueRead_];
            // Events are taken strictly in queue order, so one not yet due holds back those behind
            // it; the host must send them sorted by frame. On the last frame this test never
            // returns, which empties the queue before the next block, whose frames count from 0
            // again.
            if (e.deltaFrames > frame && !(frame == frames - 1))
                return;
            noteEvent(std::uint8_t(e.midiData[0]), std::uint8_t(e.midiData[1]) & 0x7f,
                      std::uint8_t(e.midiData[2]) & 0x7f);
            queueRead_ = (queueRead_ + 1) % kQueueSize;
        }
    }

    void noteEvent(std::uint8_t status, int note, int velocity)
    {
        const int kind = status & 0xf0;
        if (kind == 0x90 && velocity > 0) {
            // With all eight voices in use, the first one is cut off and reused.
            Voice* chosen = &voices_[0];
            for (Voice& v : voices_)
                if (v.note < 0) {
                    chosen = &v;
                    break;
                }
            *chosen = Voice{note, 0.0, increment(note), 0.25f * float(velocity) / 127.0f, 1.0f, false};
        } else if (kind == 0x80 || kind == 0x90) {
            for (Voice& v : voices_)
                if (v.note == note)
                    v.releasing = true;
        }
    }

    double increment(int note)
    {
        const double rate = getSampleRate();
        if (rate <= 0.0)
            return 0.0;
        // Equal temperament around note 69 at 440 Hz. With no tuning at 48000, note 69 advances
        // about 0.0576 radians per frame, and note 57 half of that.
        return 2.0 * M_PI * 440.0 * std::pow(2.0, (note - 69 + tuning_) / 12.0) / rate;
    }

    std::array<std::atomic<float>, kTestSynthParams> params_;
    float tuning_ = 0.0f;
    char programName_[kVstMaxProgNameLen] = {};
    TestSynthState chunk_{};
    std::array<Voice, kVoices> voices_{};
    std::array<VstMidiEvent, kQueueSize> queue_{};
    // Plain indices shared by processEvents, suspend and render, so those calls must not overlap.
    // The parameters are atomic and may change during a block.
    int queueRead_ = 0;
    int queueWrite_ = 0;
    std::atomic<int> eventCalls_{0};
    VstInt32 timeFilter_ = kVstPpqPosValid | kVstTempoValid;
    VstTimeInfo lastTime_{};
    bool gotTime_ = false;
    // Read once per instance: changing the environment variable later affects only synths created
    // afterwards.
    const Fault fault_ = chosenFault();
    char* scratch_ = nullptr;
    int saves_ = 0;
};

}  // namespace

// Has external linkage, unlike the types above, so code outside this file can call it. Each call
// builds a separate synth with its own state.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new TestSynth(audioMaster);
}

SORVELIN_VST_ENTRY_POINTS()
