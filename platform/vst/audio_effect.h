#pragma once

// Plug-in side of the VST 2.4 interface: AudioEffect (the 1.0 core: programs,
// parameters, processing, editor slot) and AudioEffectX (the 2.x additions:
// events, time info, names, canDo, pins, categories). A plug-in derives from
// AudioEffectX, sets its counts and flags in its constructor and overrides
// what it answers; the static trampolines here turn the host's calls on the
// AEffect record into virtual calls on the object.
//
// Robustness the layer adds for every plug-in built on it:
// - parameter indices outside 0..numParams-1 never reach the plug-in;
// - a null ptr argument for an opcode that writes or reads through ptr is
//   answered with 0 without calling the plug-in;
// - negative frame counts are dropped; every render call runs with
//   flush-to-zero and denormals-are-zero set, the host's floating-point
//   control state restored afterwards;
// - no C++ exception crosses into the host from the entry point.

#include "platform/vst/vst_abi.h"

class AEffEditor;

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();  // deletes the editor

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Every host request arrives here; overrides should fall back to the base.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);

    // Lifecycle: open after creation, close before deletion; suspend/resume
    // around processing (effMainsChanged).
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    // Processing. The rate and block size start at 44100 Hz and 1024 frames
    // and may later be 0 when a host reports nothing: never divide by them.
    virtual void setSampleRate(float newRate) { sampleRate = newRate; }
    virtual void setBlockSize(VstInt32 newSize) { blockSize = newSize; }
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    // Without an override: silence (only a host that ignores the flags calls it).
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    // Parameters, normalised 0..1 across the interface.
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }
    // Sets the parameter (through the virtual setParameter) and tells the host.
    virtual void setParameterAutomated(VstInt32 index, float value);

    // Programs and names. Text buffers: program names kVstMaxProgNameLen,
    // parameter strings kVstMaxParamStrLen bytes including the terminator
    // (hosts usually pass more, but a plug-in must not count on it).
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(VstInt32 /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 /*index*/, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 /*index*/, char* text) { *text = 0; }

    // Saved state (with programsAreChunks): getChunk hands out a buffer the
    // plug-in owns until the next getChunk and returns its size.
    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/ = false) { return 0; }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/ = false)
    {
        return 0;
    }

    // Declarations for the host, made in the constructor.
    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    virtual void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    virtual void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    virtual void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    virtual void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }

    // The editor slot: the editor registers itself here; the plug-in deletes
    // it on destruction. Sets or clears effFlagsHasEditor.
    virtual void setEditor(AEffEditor* newEditor);
    virtual AEffEditor* getEditor() { return editor; }

    // Host queries.
    virtual VstInt32 getMasterVersion();
    virtual VstInt32 getCurrentUniqueId();
    virtual void masterIdle();
    virtual float getSampleRate() { return sampleRate; }
    virtual VstInt32 getBlockSize() { return blockSize; }

    AEffect* getAeffect() { return &cEffect; }

    // Formatting helpers for parameter displays; each writes at most
    // maxLen - 1 characters and a terminator.
    static void float2string(float value, char* text, VstInt32 maxLen);
    static void int2string(VstInt32 value, char* text, VstInt32 maxLen);
    static void dB2string(float value, char* text, VstInt32 maxLen);  // linear gain in

protected:
    void setFlag(VstInt32 flag, bool state);
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);

    float sampleRate = 44100.0f;
    AEffEditor* editor = nullptr;
    audioMasterCallback audioMaster = nullptr;
    VstInt32 numPrograms = 0;
    VstInt32 numParams = 0;
    VstInt32 curProgram = 0;
    VstInt32 blockSize = 1024;
    AEffect cEffect{};
};

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) override;

    // Asks the host for MIDI events (older hosts want this on every resume).
    void resume() override { wantEvents(); }

    // Events: called before each process call, also with an empty list.
    virtual VstInt32 processEvents(VstEvents* /*events*/) { return 0; }

    // Parameters.
    virtual bool canParameterBeAutomated(VstInt32 /*index*/) { return true; }
    virtual bool string2parameter(VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual bool getParameterProperties(VstInt32 /*index*/, VstParameterProperties* /*p*/)
    {
        return false;
    }

    // Programs.
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/)
    {
        return false;
    }
    virtual VstInt32 getNumCategories() { return 1; }
    virtual bool copyProgram(VstInt32 /*destination*/) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }

    // Connections and identity. Names: effect name kVstMaxEffectNameLen,
    // vendor and product kVstMaxVendorStrLen / kVstMaxProductStrLen bytes.
    virtual bool getInputProperties(VstInt32 /*index*/, VstPinProperties* /*p*/) { return false; }
    virtual bool getOutputProperties(VstInt32 /*index*/, VstPinProperties* /*p*/) { return false; }
    // kPlugCategSynth with the synth flag, else kPlugCategUnknown.
    virtual VstPlugCategory getPlugCategory();
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 /*lArg*/, VstIntPtr /*lArg2*/, void* /*ptrArg*/,
                                     float /*floatArg*/)
    {
        return 0;
    }
    // 1 yes, -1 no, 0 don't know.
    virtual VstInt32 canDo(char* /*text*/) { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 getTailSize() { return 0; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }

    // Processing state.
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual bool setProcessPrecision(VstInt32 /*precision*/) { return false; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }

    // Declarations.
    virtual void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    virtual void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    // Calls to the host.
    // The host's time record with at least the fields named in filter
    // (VstTimeInfoFlags) when it can give them; null when it has none.
    virtual VstTimeInfo* getTimeInfo(VstInt32 filter);
    virtual bool sendVstEventsToHost(VstEvents* events);
    virtual bool ioChanged();
    virtual bool sizeWindow(VstInt32 width, VstInt32 height);
    virtual bool updateDisplay();
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);
    virtual VstInt32 getCurrentProcessLevel();
    virtual VstInt32 getAutomationState();
    virtual double getHostSampleRate();
    virtual VstInt32 getHostBlockSize();
    virtual bool getHostVendorString(char* text);    // kVstMaxVendorStrLen
    virtual bool getHostProductString(char* text);   // kVstMaxProductStrLen
    virtual VstInt32 getHostVendorVersion();
    virtual VstInt32 canHostDo(char* text);
    virtual void wantEvents(VstInt32 filter = 1);
};

// Bounded string copies for host buffers: at most maxLen - 1 characters and
// always a terminator (maxLen > 0).
char* vst_strncpy(char* dst, const char* src, std::size_t maxLen);
char* vst_strncat(char* dst, const char* src, std::size_t maxLen);
