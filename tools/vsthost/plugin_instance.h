#pragma once

// One instance of a VST 2.4 plug-in, seen from the host: creation through
// the library's entry, the host callback's answers, the start-up and
// shut-down sequences, queries, parameters, saved state, events and
// processing. Our stand-in for a host application; the render tool and the
// validator drive plug-ins through it.
//
// Threads: one thread creates, starts and closes the instance; process,
// sendEvents and the transport belong to the audio thread; parameters and
// state may be set from other threads (that is the plug-in's concern). The
// host log counters are atomic.

#include "platform/vst/vst_abi.h"
#include "tools/vsthost/event_list.h"
#include "tools/vsthost/plugin_library.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vsthost {

// Musical position the host reports in its time info. The driver moves it
// on before each block (advance for a constant tempo, or set the fields).
struct Transport {
    double samplePos = 0.0;     // frames since the start of the song
    double ppqPos = 0.0;        // quarter notes since the start
    double tempo = 120.0;       // beats per minute
    double barStartPos = 0.0;   // quarter-note position of the current bar
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool playing = true;
    // A loop the transport plays (kVstTransportCycleActive), in quarter notes.
    bool cycling = false;
    double cycleStartPos = 0.0, cycleEndPos = 0.0;

    void advance(int frames, double sampleRate);
    // barStartPos from ppqPos and the time signature.
    void updateBarStart();
};

// What the plug-in asked of the host, for tests and the validator.
struct HostLog {
    std::atomic<int> automateCount{0};
    std::atomic<int> lastAutomateIndex{-1};
    std::atomic<float> lastAutomateValue{0.0f};
    std::atomic<int> timeRequests{0};
    std::atomic<int> lastTimeFilter{0};
    std::atomic<int> eventsFromPlugin{0};
    std::atomic<int> wantMidiCount{0};
    std::atomic<int> ioChangedCount{0};
    std::atomic<int> sizeWindowCount{0};
    std::atomic<int> editCount{0};           // begin and end edit calls
    std::atomic<int> updateDisplayCount{0};
    std::atomic<int> unknownOpcodeCount{0};
    std::atomic<int> lastUnknownOpcode{-1};
};

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                       void* ptr, float opt);

class PluginInstance {
public:
    // Calls the library's entry with our host callback. Refuses a null or
    // non-VST answer (bad magic) with a message in error.
    static std::unique_ptr<PluginInstance> create(std::shared_ptr<PluginLibrary> library,
                                                  std::string& error);
    ~PluginInstance();  // shuts down and closes what is still open

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    AEffect* effect() const { return effect_; }
    bool isOpen() const { return effect_ != nullptr; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);

    // The standard start-up: effOpen, sample rate, block size, precision
    // (64-bit only when asked for and the plug-in flags it), mains on,
    // start process. The steps are also available one by one.
    void startUp(double sampleRate, int blockSize, bool doublePrecision = false);
    // Stop process and mains off, when running.
    void shutDown();
    // Shuts down and sends effClose; the plug-in deletes itself.
    void close();

    void open();
    void setSampleRate(double rate);
    void setBlockSize(int frames);
    // True when 64-bit processing was chosen (the plug-in must flag it).
    bool setDoublePrecision(bool wanted);
    void resume();
    void suspend();
    void startProcess();
    void stopProcess();
    bool isResumed() const { return resumed_; }
    bool usesDouble() const { return double_; }

    // Identity and capabilities.
    int numInputs() const { return effect_->numInputs; }
    int numOutputs() const { return effect_->numOutputs; }
    int numParams() const { return effect_->numParams; }
    int numPrograms() const { return effect_->numPrograms; }
    VstInt32 flags() const { return effect_->flags; }
    VstInt32 uniqueId() const { return effect_->uniqueID; }
    bool hasFlag(VstInt32 flag) const { return (effect_->flags & flag) != 0; }
    std::string effectName();
    std::string vendorString();
    std::string productString();
    VstInt32 vendorVersion();
    VstInt32 vstVersion();
    VstInt32 category();
    VstInt32 canDo(const char* what);

    // Parameters, normalised 0..1.
    int findParameter(const std::string& name);  // -1 when none has that name
    std::string parameterName(int index);
    std::string parameterLabel(int index);
    std::string parameterDisplay(int index);
    float getParameter(int index);
    void setParameter(int index, float value);
    std::string programName();
    void setProgram(int program);

    // Saved state (for plug-ins with program chunks).
    std::vector<std::uint8_t> getChunk(bool preset = false);
    // True when the plug-in accepted the data.
    bool setChunk(const void* data, std::size_t size, bool preset = false);

    // Audio thread: the block's events (every block, also when empty), then
    // the replacing process call in the chosen precision.
    void sendEvents(EventList& events);
    void processReplacing(float** inputs, float** outputs, int frames);
    void processDoubleReplacing(double** inputs, double** outputs, int frames);

    Transport& transport() { return transport_; }
    const HostLog& log() const { return log_; }
    double sampleRate() const { return sampleRate_; }
    int blockSize() const { return blockSize_; }
    const PluginLibrary& library() const { return *library_; }

private:
    explicit PluginInstance(std::shared_ptr<PluginLibrary> library);

    friend VstIntPtr hostCallback(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    VstTimeInfo* timeInfo(VstInt32 filter);
    std::string text(VstInt32 opcode, VstInt32 index);

    std::shared_ptr<PluginLibrary> library_;
    AEffect* effect_ = nullptr;
    double sampleRate_ = 0.0;  // 0 until set, as real hosts report before start-up
    int blockSize_ = 0;
    bool opened_ = false;
    bool resumed_ = false;
    bool processing_ = false;
    bool double_ = false;
    Transport transport_;
    VstTimeInfo timeInfo_{};
    HostLog log_;
};

// Buffers for one plug-in's inputs and outputs, in both precisions, with
// the pointer arrays process calls take. Inputs are silent unless filled.
class AudioBuffers {
public:
    AudioBuffers(int inputs, int outputs, int maxFrames);

    float** in() { return inPtr_.data(); }
    float** out() { return outPtr_.data(); }
    double** inDouble() { return inPtrD_.data(); }
    double** outDouble() { return outPtrD_.data(); }
    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }
    int maxFrames() const { return maxFrames_; }
    // Output sample as float whichever precision was rendered.
    float sample(const PluginInstance& plugin, int channel, int frame) const;

    // Sends the events, then renders frames (at most maxFrames) into out().
    void process(PluginInstance& plugin, EventList& events, int frames);

private:
    int inputs_;
    int outputs_;
    int maxFrames_;
    std::vector<float> inData_, outData_;
    std::vector<double> inDataD_, outDataD_;
    std::vector<float*> inPtr_, outPtr_;
    std::vector<double*> inPtrD_, outPtrD_;
};

}  // namespace vsthost
