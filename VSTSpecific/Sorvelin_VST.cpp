#include "VSTSpecific/Sorvelin_VST.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VSTSpecific/vst_build_settings.h"
#include "patch_library/patch_library.h"
#include "platform/corefoundation/MacRoman.h"

namespace {

constexpr VstInt32 kNumPrograms = 1;
constexpr int kProgramNameBytes = 24;  // names end with a zero byte

VstInt32 code(const char (&chars)[5]) { return static_cast<VstInt32>(fourcc(chars)); }

// Program names go to the host in UTF-8 (the library keeps Mac Roman text),
// cut to the host's buffer at a character boundary.
void copyProgramName(std::string_view macRoman, char* text)
{
    const std::string utf8 = macRomanToUtf8(macRoman);
    std::size_t length = std::min<std::size_t>(utf8.size(), kProgramNameBytes - 1);
    while (length > 0 && length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(text, utf8.data(), length);
    text[length] = 0;
}

}  // namespace

Sorvelin_VST::Sorvelin_VST(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParameters),
      Sorvelin_Instrument(SharedEngineRate::startingRate(getSampleRate()))
{
    if (audioMaster) {
        setNumOutputs(2);
        canProcessReplacing(true);
        programsAreChunks(true);
        setNumInputs(2);
        if (vst_build::kIsSynth)
            isSynth(true);
        setUniqueID(code(vst_build::kProcessorUniqueID));
    }
    if (vst_build::kStartupCategory[0] != '\0')
        loadFirstPatchOfCategory(vst_build::kStartupCategory);
    patchesShown.store(soundNamings(), std::memory_order_relaxed);
}

VstIntPtr Sorvelin_VST::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Hosts send the event list before every render call, most often empty:
    // straight to it, past the general opcode table.
    if (opcode == effProcessEvents)
        return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    const VstIntPtr answer = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    // A patch chosen on the panel or by a MIDI program change, or the sound
    // saved under a new name, renames the program; hosts show the name they
    // read last until told. Never from the audio thread, nor from the
    // queries the host makes once told.
    if (opcode == effEditIdle || opcode == effIdle || opcode == effSetChunk) {
        // A host may restore a state on another thread than its editor's idle.
        const uint32_t applied = soundNamings();
        if (patchesShown.exchange(applied, std::memory_order_relaxed) != applied)
            updateDisplay();
    }
    return answer;
}

Sorvelin_VST::~Sorvelin_VST() = default;

void Sorvelin_VST::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    process(inputs, outputs, sampleFrames);
}

VstInt32 Sorvelin_VST::processEvents(VstEvents* events)
{
    if (!events)
        return 1;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (!event || event->type != kVstMidiType)
            continue;  // System Exclusive and other kinds are ignored
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        queueMidiEvent(midi->deltaFrames, static_cast<uint8_t>(midi->midiData[0]),
                       static_cast<uint8_t>(midi->midiData[1]), static_cast<uint8_t>(midi->midiData[2]));
    }
    return 1;
}

void Sorvelin_VST::suspend()
{
    Sorvelin_Instrument::suspend();
}

void Sorvelin_VST::resume()
{
    // Switched on again (the host starts its transport, or moves it): the
    // sound starts from rest, not with what rang when it was switched off.
    resetVoices();
    AudioEffectX::resume();
}

void Sorvelin_VST::setSampleRate(float sampleRate)
{
    AudioEffectX::setSampleRate(sampleRate);
    Sorvelin_Instrument::setSampleRate(sampleRate);
}

void Sorvelin_VST::setParameter(VstInt32 index, float value)
{
    Sorvelin_Instrument::setParameter(index, value);
}

void Sorvelin_VST::onParameterChanged(int id, float hostValue, bool tellHost)
{
    if (tellHost)
        callHost(audioMasterAutomate, id, 0, nullptr, hostValue);
}

float Sorvelin_VST::getParameter(VstInt32 index)
{
    return Sorvelin_Instrument::getParameter(index);
}

void Sorvelin_VST::getParameterLabel(VstInt32 index, char* label)
{
    Sorvelin_Instrument::getParameterLabel(index, label);
}

void Sorvelin_VST::getParameterDisplay(VstInt32 index, char* text)
{
    Sorvelin_Instrument::getParameterDisplay(index, text);
}

void Sorvelin_VST::getParameterName(VstInt32 index, char* text)
{
    Sorvelin_Instrument::getParameterName(index, text);
}

void Sorvelin_VST::setProgram(VstInt32) {}
void Sorvelin_VST::setProgramName(char*) {}

void Sorvelin_VST::getProgramName(char* name)
{
    // At most a buffer's worth of Mac Roman characters can fit once converted.
    char shown[kProgramNameBytes];
    {
        auto lock = lockRender();
        std::snprintf(shown, sizeof shown, "%s", getLoadedName().c_str());
    }
    copyProgramName(shown, name);
}

bool Sorvelin_VST::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text)
{
    // The instrument has one program: the patch playing. Hosts ask for their
    // program list with category -1 or 0, so index 0 of either names it; the
    // library's patches, which setProgram never gives, would be wrong there.
    if (category < 0 || (category == 0 && index == 0)) {
        if (index != 0)
            return false;
        getProgramName(text);
        return true;
    }
    QYXUKTMk7PatchLibrary* library = getPatchLibrary();
    if (!library)
        return false;
    // A host asks name by name: only the one name is copied under the lock
    // (copying the category's list for each made listing a large category
    // quadratic, every call holding the audio thread up).
    char shown[kProgramNameBytes];
    {
        auto lock = lockRender();
        std::string_view name;
        if (!library->patchMenuName(category, index, name))
            return false;
        const std::size_t length = std::min(name.size(), sizeof shown - 1);
        std::memcpy(shown, name.data(), length);
        shown[length] = 0;
    }
    copyProgramName(shown, text);
    return true;
}

VstInt32 Sorvelin_VST::getNumCategories()
{
    QYXUKTMk7PatchLibrary* library = getPatchLibrary();
    if (!library)
        return 1;
    auto lock = lockRender();
    return static_cast<VstInt32>(library->getCurrentCategoryNames().size());
}

bool Sorvelin_VST::copyProgram(VstInt32 destination)
{
    return destination <= 0;
}

VstInt32 Sorvelin_VST::getChunk(void** data, bool)
{
    chunkBuffer = saveStateText();
    *data = chunkBuffer.data();
    return static_cast<VstInt32>(chunkBuffer.size());
}

VstInt32 Sorvelin_VST::setChunk(void* data, VstInt32 byteSize, bool)
{
    if (byteSize > 0)
        restoreStateText(data, static_cast<size_t>(byteSize));
    return 0;
}

bool Sorvelin_VST::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1)
        return false;
    std::snprintf(properties->label, sizeof properties->label, "QZ77 %1d", index + 1);
    // Hosts read the short label too and often hand the record in uncleared:
    // left alone it is their garbage, without a terminator.
    std::snprintf(properties->shortLabel, sizeof properties->shortLabel, "QZ77 %1d", index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    properties->arrangementType = 1;  // stereo
    return true;
}

bool Sorvelin_VST::getEffectName(char* name)
{
    vst_strncpy(name, vst_build::kEffectName, kVstMaxEffectNameLen);
    return true;
}

bool Sorvelin_VST::getVendorString(char* text)
{
    vst_strncpy(text, vst_build::kVendorString, kVstMaxVendorStrLen);
    return true;
}

bool Sorvelin_VST::getProductString(char* text)
{
    vst_strncpy(text, vst_build::kProductString, kVstMaxProductStrLen);
    return true;
}

VstInt32 Sorvelin_VST::getVendorVersion()
{
    return 1600;
}

VstInt32 Sorvelin_VST::canDo(char* text)
{
    if (std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0)
        return 1;
    return -1;
}

bool Sorvelin_VST::readHostBeat(HostBeat* position)
{
    const VstTimeInfo* info = getTimeInfo(kVstPpqPosValid | kVstTempoValid | kVstCyclePosValid);
    if (!info || !(info->flags & kVstPpqPosValid))
        return false;
    position->quarterNotes = info->ppqPos;
    position->tempo = (info->flags & kVstTempoValid) ? info->tempo : 0.0;
    position->playing = (info->flags & kVstTransportPlaying) != 0;
    if ((info->flags & kVstTransportCycleActive) && (info->flags & kVstCyclePosValid)) {
        position->loopStart = info->cycleStartPos;
        position->loopEnd = info->cycleEndPos;
    }
    return true;
}

// Master Bypass and the library selection lists (with the MIDI light) are not
// settings of a patch: the saved state does not carry them, so the host must
// not record them as automation either.
bool Sorvelin_VST::canParameterBeAutomated(VstInt32 index)
{
    return index != kParamMasterBypass && !isLibrarySelectionParameter(index);
}
