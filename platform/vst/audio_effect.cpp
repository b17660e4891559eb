/*
 * Connects the host's C function pointers to a C++ plug-in object and carries the object's own
 * requests back through the host callback. The constructor fills the embedded AEffect record with
 * the free functions below and stores the object's address in it. Apart from the accumulating
 * process call, which does nothing, those functions recover the object from the record, filter the
 * arguments and make a virtual call. Opcodes reach AudioEffectX::dispatcher first, which hands
 * what it does not handle to AudioEffect::dispatcher. The record lives inside the object, so after
 * effClose the host must use neither.
 */
#include "platform/vst/audio_effect.h"

#include "platform/vst/aeff_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define SORVELIN_VST_HAVE_MXCSR 1
#endif

namespace {

// Render calls run with denormals flushed (FTZ | DAZ), whatever the host set;
// the host's own state comes back afterwards. A host that runs with them on
// already (many do) costs no register write.
class DenormalFlushScope {
public:
#ifdef SORVELIN_VST_HAVE_MXCSR
    // Reading the register first lets both ends decide from the same saved value. For example,
    // 0x1f80 has neither mode bit set, so 0x9fc0 is written here and 0x1f80 is put back at the
    // end.
    DenormalFlushScope() : saved(_mm_getcsr())
    {
        // Compares against the full mask, so a host with just one of the two modes on still gets
        // the write.
        if ((saved & kModes) != kModes)
            _mm_setcsr(saved | kModes);
    }
    ~DenormalFlushScope()
    {
        // Tests the saved value, not the current one: the register is written back exactly when
        // the constructor changed it.
        if ((saved & kModes) != kModes)
            _mm_setcsr(saved);
    }

private:
    // 0x8000 is the flush-to-zero bit and 0x0040 the denormals-are-zero bit of MXCSR.
    static constexpr unsigned kModes = 0x8040u;
    unsigned saved;
#endif
};

// The void pointer was stored from an AudioEffect*, so it must be cast back to that same type and
// not to a derived class. A null record or an unset object gives null, which the callers treat as
// nothing to do.
AudioEffect* objectOf(AEffect* effect)
{
    return effect != nullptr ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

// Dereferences effect unchecked, so callers test objectOf first. With numParams 4, indices 0 to 3
// pass; with 0 parameters none does.
bool validParameter(AEffect* effect, VstInt32 index)
{
    return index >= 0 && index < effect->numParams;
}

extern "C" VstIntPtr dispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                    VstIntPtr value, void* ptr, float opt)
{
    AudioEffect* object = objectOf(effect);
    if (object == nullptr)
        return 0;
    // The dispatcher runs before the delete so that close() still sees the complete derived
    // object. Its result is dropped and 1 is returned, because nothing of the object may be read
    // after the delete.
    if (opcode == effClose) {
        object->dispatcher(opcode, index, value, ptr, opt);
        delete object;
        return 1;
    }
    return object->dispatcher(opcode, index, value, ptr, opt);
}

extern "C" void processAccumulating(AEffect*, float**, float**, VstInt32)
{
    // The accumulating call is gone from 2.4; hosts use processReplacing.
    // Leaving the outputs untouched adds silence.
}

// Shared body of the float and double render calls. Calling through the member pointer still
// dispatches virtually, so the plug-in's override runs. A frame count of 0 is passed on; a
// negative one returns before the floating-point state is touched.
template <typename Sample, void (AudioEffect::*render)(Sample**, Sample**, VstInt32)>
void processEffect(AEffect* effect, Sample** inputs, Sample** outputs, VstInt32 frames)
{
    AudioEffect* object = objectOf(effect);
    if (object == nullptr || frames < 0)
        return;
    // Must stay a named local declared ahead of the render call: its destructor restores the
    // host's state once rendering returns.
    DenormalFlushScope flush;
    (object->*render)(inputs, outputs, frames);
}

extern "C" void processReplacingEffect(AEffect* effect, float** inputs, float** outputs,
                                       VstInt32 frames)
{
    processEffect<float, &AudioEffect::processReplacing>(effect, inputs, outputs, frames);
}

extern "C" void processDoubleReplacingEffect(AEffect* effect, double** inputs, double** outputs,
                                             VstInt32 frames)
{
    processEffect<double, &AudioEffect::processDoubleReplacing>(effect, inputs, outputs, frames);
}

extern "C" void setParameterEffect(AEffect* effect, VstInt32 index, float value)
{
    AudioEffect* object = objectOf(effect);
    // The null test has to come first, since validParameter reads the record.
    if (object != nullptr && validParameter(effect, index))
        object->setParameter(index, value);
}

extern "C" float getParameterEffect(AEffect* effect, VstInt32 index)
{
    AudioEffect* object = objectOf(effect);
    if (object == nullptr || !validParameter(effect, index))
        return 0.0f;
    return object->getParameter(index);
}

// Clears a host text buffer so that a plug-in that writes nothing still
// answers a terminated string.
char* clearedText(void* ptr)
{
    char* text = static_cast<char*>(ptr);
    text[0] = 0;
    return text;
}

}  // namespace

// The record starts zeroed by its initialiser, so no flags are set until the derived constructor
// declares them. One input, two outputs and the ID are defaults that setNumInputs, setNumOutputs
// and setUniqueID replace.
AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processAccumulating;
    cEffect.setParameter = setParameterEffect;
    cEffect.getParameter = getParameterEffect;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored as AudioEffect*, the type objectOf casts back to.
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEffect;
    // Filled in whether or not the double flag is set, so a host that ignores the flag reaches the
    // silent default and not a null pointer.
    cEffect.processDoubleReplacing = processDoubleReplacingEffect;
}

// Runs after the derived destructor, so an editor's destructor must not call into the derived
// plug-in. Deleting a null editor does nothing, but a registered one must come from new.
AudioEffect::~AudioEffect()
{
    delete editor;
}

void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Without a callback every request answers 0, which the wrappers below pass on as false, null or
// zero.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt)
{
    return audioMaster != nullptr ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// Only swaps the pointer and updates the flag: an editor registered earlier is not deleted here.
// Passing null clears the flag.
void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The value is stored before the host is told, so a host that reads the parameter back during
    // the callback gets the new one.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstInt32 AudioEffect::getMasterVersion()
{
    // A host too old to answer is a 1.0 host.
    VstInt32 version = VstInt32(callHost(audioMasterVersion));
    return version != 0 ? version : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId()
{
    return VstInt32(callHost(audioMasterCurrentId));
}

void AudioEffect::masterIdle()
{
    callHost(audioMasterIdle);
}

// Answers the 1.0 opcodes. The meaning of index, value, ptr and opt changes with the opcode, so
// each case picks and checks its own; unknown opcodes answer 0.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt)
{
    // Computed for every opcode but used only where index is a parameter number.
    const bool param = validParameter(&cEffect, index);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    // Only calls close(); the deletion belongs to dispatchEffect, so the object survives a direct
    // call to this method.
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // Checked at full width before narrowing: on a 64-bit build 0x100000000 would otherwise
        // turn into program 0.
        if (value >= 0 && value < numPrograms)
            setProgram(VstInt32(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr)
            setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr != nullptr)
            getProgramName(clearedText(ptr));
        return 0;
    // An index outside the table still gets an empty string: hosts read the
    // buffer whatever the index, and theirs is often uninitialised.
    case effGetParamLabel:
        if (ptr != nullptr) {
            char* text = clearedText(ptr);
            if (param)
                getParameterLabel(index, text);
        }
        return 0;
    case effGetParamDisplay:
        if (ptr != nullptr) {
            char* text = clearedText(ptr);
            if (param)
                getParameterDisplay(index, text);
        }
        return 0;
    case effGetParamName:
        if (ptr != nullptr) {
            char* text = clearedText(ptr);
            if (param)
                getParameterName(index, text);
        }
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(VstInt32(value));
        return 0;
    case effMainsChanged:
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    // The host's pointer is cleared before the editor is asked, so it reads null when there is no
    // editor.
    case effEditGetRect:
        if (ptr == nullptr)
            return 0;
        *static_cast<ERect**>(ptr) = nullptr;
        return editor != nullptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor != nullptr)
            editor->close();
        return 0;
    case effEditIdle:
        if (editor != nullptr)
            editor->idle();
        return 0;
    case effIdentify:
        return vstFourCC('N', 'v', 'E', 'f');
    case effGetChunk:
        if (ptr == nullptr)
            return 0;
        *static_cast<void**>(ptr) = nullptr;
        // A nonzero index asks for the current program alone, zero for the whole bank. The result
        // is the byte size, and the out pointer stays null if the plug-in sets nothing.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        // An absent or empty state is refused here; anything else is the
        // plug-in's to judge.
        if (ptr == nullptr || value <= 0 || value > 0x7fffffff)
            return 0;
        return setChunk(ptr, VstInt32(value), index != 0);
    default:
        return 0;
    }
}

void AudioEffect::processDoubleReplacing(double** /*inputs*/, double** outputs, VstInt32 sampleFrames)
{
    // A replacing call that wrote nothing would hand the host its buffers back
    // as they came: the last block again, or whatever the memory held.
    if (outputs == nullptr)
        return;
    // Goes by the declared output count and skips null channels, so the host's array must hold at
    // least numOutputs entries.
    for (VstInt32 c = 0; c < cEffect.numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill_n(outputs[c], sampleFrames, 0.0);
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen)
{
    // Tested before the conversion to size_t, where a negative length would become a huge one.
    // Nothing is written in this case, not even a terminator.
    if (maxLen <= 0)
        return;
    std::snprintf(text, std::size_t(maxLen), "%.2f", double(value));
}

void AudioEffect::int2string(VstInt32 value, char* text, VstInt32 maxLen)
{
    if (maxLen <= 0)
        return;
    std::snprintf(text, std::size_t(maxLen), "%d", int(value));
}

void AudioEffect::dB2string(float value, char* text, VstInt32 maxLen)
{
    if (maxLen <= 0)
        return;
    // Written as a negated comparison so that NaN, as well as zero and negative gains, shows
    // "-inf" and never reaches the logarithm. A gain of 0.5 gives 20 * log10(0.5), shown as
    // "-6.02"; 1.0 gives "0.00".
    if (!(value > 0.0f))
        vst_strncpy(text, "-inf", std::size_t(maxLen));
    else
        float2string(20.0f * std::log10(value), text, maxLen);
}

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms,
                           VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams)
{
}

// Answers the 2.x opcodes and turns the plug-in's bool results into 1 or 0. A plug-in that
// overrides this should end in a call to it, or it loses both this layer and the base one.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt)
{
    const bool param = validParameter(&cEffect, index);
    switch (opcode) {
    case effProcessEvents:
        return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return param && canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return param && ptr != nullptr && string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetNumProgramCategories:
        return getNumCategories();
    case effGetProgramNameIndexed:
        // Here value is the category and index the program, hence the swapped order in the call.
        return ptr != nullptr && getProgramNameIndexed(VstInt32(value), index, clearedText(ptr)) ? 1
                                                                                                : 0;
    case effCopyProgram:
        return copyProgram(index) ? 1 : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1
                                                                                                 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr))
                   ? 1
                   : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr != nullptr && getEffectName(clearedText(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(clearedText(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(clearedText(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        // Mouse wheel over the editor travels as a vendor-specific call.
        if (index == vstFourCC('s', 't', 'C', 'A') && value == vstFourCC('W', 'h', 'e', 'e'))
            return editor != nullptr && editor->onWheel(opt) ? 1 : 0;
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        // A null question answers 0, the same as "don't know".
        return ptr != nullptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getTailSize();
    case effGetParameterProperties:
        return param && ptr != nullptr &&
                       getParameterProperties(index, static_cast<VstParameterProperties*>(ptr))
                   ? 1
                   : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        if (editor == nullptr)
            return 0;
        // Rebuilds the key from the three arguments; virt keeps only the low 8 bits of value.
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        const bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
        return used ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor != nullptr && editor->setKnobMode(VstInt32(value)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetProcessPrecision:
        return setProcessPrecision(VstInt32(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // Lifecycle, program, parameter text, editor window and chunk opcodes take this path.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstPlugCategory AudioEffectX::getPlugCategory()
{
    return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

// The host returns the record's address as an integer. Callers must test for null, then check
// flags for the fields they asked for.
VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

// Counts only an answer of exactly 1 as success, whereas the other bool wrappers accept any
// nonzero value.
bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height)
{
    // Width travels in the index argument and height in value.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

// Opens an edit gesture on one parameter; close it with endEdit on the same index, with the
// setParameterAutomated calls in between.
bool AudioEffectX::beginEdit(VstInt32 index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

VstInt32 AudioEffectX::getCurrentProcessLevel()
{
    return VstInt32(callHost(audioMasterGetCurrentProcessLevel));
}

VstInt32 AudioEffectX::getAutomationState()
{
    return VstInt32(callHost(audioMasterGetAutomationState));
}

// The answer comes back as an integer, so a fractional rate cannot be expressed, and 0 means none
// was given. The stored sampleRate is not updated.
double AudioEffectX::getHostSampleRate()
{
    return double(callHost(audioMasterGetSampleRate));
}

VstInt32 AudioEffectX::getHostBlockSize()
{
    return VstInt32(callHost(audioMasterGetBlockSize));
}

bool AudioEffectX::getHostVendorString(char* text)
{
    // Cleared first so that a host that does not answer leaves an empty string; text must not be
    // null.
    text[0] = 0;
    return callHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text)
{
    text[0] = 0;
    return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion()
{
    return VstInt32(callHost(audioMasterGetVendorVersion));
}

VstInt32 AudioEffectX::canHostDo(char* text)
{
    return VstInt32(callHost(audioMasterCanDo, 0, 0, text));
}

// AudioEffectX::resume sends this request, so an override of resume that skips the base version
// must call it itself.
void AudioEffectX::wantEvents(VstInt32 filter)
{
    callHost(audioMasterWantMidi, 0, filter);
}

// Unlike strncpy, it terminates whenever maxLen is above 0 and does not pad the rest. Copying
// "-inf" with maxLen 4 stores "-in" and the terminator.
char* vst_strncpy(char* dst, const char* src, std::size_t maxLen)
{
    if (maxLen == 0)
        return dst;
    std::size_t n = 0;
    // Written as n + 1 < maxLen to keep the last byte free for the terminator.
    while (n + 1 < maxLen && src[n] != 0) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
    return dst;
}

// maxLen is the size of the whole buffer, not the number of characters to add as in strncat. With
// "ab" in dst and maxLen 5, three bytes remain, so two characters and a terminator are appended.
char* vst_strncat(char* dst, const char* src, std::size_t maxLen)
{
    const std::size_t used = strnlen(dst, maxLen);
    // If dst holds no terminator within maxLen, used equals maxLen and dst is left as it was.
    if (used < maxLen)
        vst_strncpy(dst + used, src, maxLen - used);
    return dst;
}
