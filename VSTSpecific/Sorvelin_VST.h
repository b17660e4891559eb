#pragma once

#include <atomic>
#include <string>

#include "instrument/instrument.h"
#include "instrument/shared_rate.h"
#include "platform/vst/audio_effect.h"

// What a VST host loads: answers the host's calls and hands each one to the
// instrument, which holds all the sound and state.
class Sorvelin_VST : public AudioEffectX, public Sorvelin_Instrument {
public:
    explicit Sorvelin_VST(audioMasterCallback audioMaster);
    ~Sorvelin_VST() override;

    // Rendering and events.
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    VstInt32 processEvents(VstEvents* events) override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float sampleRate) override;

    // Parameters: the one virtual both bases share.
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    bool canParameterBeAutomated(VstInt32 index) override;

    // Programs: one program, the current patch; the library's patches are
    // listed by category.
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    VstInt32 getNumCategories() override;
    bool copyProgram(VstInt32 destination) override;

    // After the calls of the host's main thread that may follow a patch
    // change (editor idle, a restored state), tells the host to read the
    // program name again.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Saved state: the current patch as patch text.
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;

    // Identity.
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstInt32 canDo(char* text) override;

protected:
    // Changes the instrument makes itself: the host records those of patches.
    void onParameterChanged(int id, float hostValue, bool tellHost) override;
    bool reportsOutsideRenderLock() const override { return true; }
    bool readHostBeat(HostBeat* position) override;

private:
    std::string chunkBuffer;  // the text last handed to the host
    std::atomic<uint32_t> patchesShown{0};  // soundNamings() when the host was last told
    SharedEngineRate sharingRate;  // made after the instrument, so it is not counted at its start
};
