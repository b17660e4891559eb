// The Audio Unit component through its entry, as a host drives it: identity,
// formats, parameters, properties, saved state, presets, teardown, listeners.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <utility>

#include "DSP/envelope.h"
#include "DSP/internal_clock.h"
#include "DSP/keyboard.h"
#include "DSP/rate.h"
#include "DSP/simple_modules.h"
#include "instrument/engine_access.h"
#include "patch_library/patch_library.h"
#include "tests/audiounit/au_fixture.h"
#include "tests/instrument/fixture_files.h"
#include "tests/signal_edges.h"

using namespace SorvelinAUProperty;

namespace {

TEST_F(AuTest, IdentityChannelsAndView)
{
    EXPECT_EQ(CallComponentVersion(unit), 0x10600);
    EXPECT_EQ(unit->description.componentType, osTypeOf("aumu"));
    UInt32 size = 0;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, nullptr,
                                   &size),
              noErr);
    ASSERT_EQ(size, 3 * sizeof(AUChannelInfo));
    AUChannelInfo channels[3];
    AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, channels, &size);
    EXPECT_EQ(channels[0].inChannels, 1);
    EXPECT_EQ(channels[1].inChannels, 2);
    EXPECT_EQ(channels[2].inChannels, 0);
    for (const AUChannelInfo& c : channels)
        EXPECT_EQ(c.outChannels, 2);
    ComponentDescription view;
    size = sizeof view;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &view,
                                   &size),
              noErr);
    EXPECT_EQ(view.componentType, osTypeOf("auvw"));
    EXPECT_EQ(view.componentSubType, osTypeOf("kPNV"));
    EXPECT_EQ(view.componentManufacturer, osTypeOf("QyXs"));
    AudioUnitCocoaViewInfo cocoa;
    size = sizeof cocoa;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &cocoa, &size), fnfErr)
        << "no view bundle among the resources";
}

TEST_F(AuTest, StreamFormats)
{
    EXPECT_EQ(format(kAudioUnitScope_Output).mSampleRate, 44100.0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(setFormat(kAudioUnitScope_Output, 48000, 2), noErr);
    EXPECT_EQ(rate, 48000) << "the voices retune";
    EXPECT_EQ(setFormat(kAudioUnitScope_Output, 32000, 2), noErr);
    EXPECT_EQ(rate, 32000) << "rates below 44.1 kHz retune the voices too";
    EXPECT_EQ(setFormat(kAudioUnitScope_Output, 4000, 2), kAudioUnitErr_FormatNotSupported)
        << "a rate the engine cannot play is refused, not kept from it";
    EXPECT_EQ(format(kAudioUnitScope_Output).mSampleRate, 32000.0);
    EXPECT_EQ(rate, 32000);
    EXPECT_EQ(setFormat(kAudioUnitScope_Output, 48000, 2), noErr);

    // Refused changes change nothing, not even the rate.
    EXPECT_EQ(setFormat(kAudioUnitScope_Output, 96000, 1), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(format(kAudioUnitScope_Output).mChannelsPerFrame, 2u);
    EXPECT_EQ(au(unit).outputSampleRate(), 48000.0);
    EXPECT_EQ(setFormat(kAudioUnitScope_Output, 48000, 3), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(setFormat(kAudioUnitScope_Input, 48000, 3), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(setFormat(kAudioUnitScope_Input, 48000, 1), noErr) << "a mono input is fine";
    EXPECT_EQ(format(kAudioUnitScope_Input).mChannelsPerFrame, 1u);
    CAStreamBasicDescription f(48000, 2);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f),
              kAudioUnitErr_InvalidElement);
}

// There is one input bus: the render callback of another is refused, not read
// from an element that does not exist.
TEST_F(AuTest, TheRenderCallbackOfAMissingInputIsRefused)
{
    AURenderCallbackStruct callback{};
    UInt32 size = 0;
    Boolean writable = false;
    for (AudioUnitElement element : {1u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, element,
                                           &size, &writable),
                  kAudioUnitErr_InvalidElement)
            << element;
        size = sizeof callback;
        EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, element,
                                       &callback, &size),
                  kAudioUnitErr_InvalidElement)
            << element;
    }
    size = sizeof callback;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                   &size),
              noErr);
    EXPECT_EQ(callback.inputProc, nullptr);
}

TEST_F(AuTest, ParameterQueries)
{
    UInt32 size = 0;
    AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, nullptr, &size);
    EXPECT_EQ(size, 180 * sizeof(AudioUnitParameterID));
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, scope, 0, nullptr, &size);
        EXPECT_EQ(size, 0u);
        // Hosts ask with a buffer all the same: an empty list, nothing copied.
        AudioUnitParameterID ids[4] = {7, 7, 7, 7};
        size = sizeof ids;
        EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, scope, 0, ids, &size), noErr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(ids[0], 7u);
    }
    AudioUnitParameterInfo info;
    size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 76, &info, &size),
              noErr);
    EXPECT_STREQ(info.name, "Voice-Per-Channel MIDI Recv");
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Boolean);
    EXPECT_EQ(CFStringToStdString(info.cfNameString), "Voice-Per-Channel MIDI Recv");
    AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 82, &info, &size);
    EXPECT_STREQ(info.name, "Voices");
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Indexed);
    EXPECT_EQ(info.maxValue, 8.0f);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 180, &info, &size),
              kAudioUnitErr_InvalidParameter);

    CFArrayRef names = nullptr;
    size = sizeof names;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 91, &names,
                                   &size),
              noErr);
    EXPECT_EQ(CFArrayGetCount(names), 90);
    EXPECT_EQ(CFStringToStdString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 0))), "No Connection");
    CFRelease(names);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 90, &names,
                                   &size),
              kAudioUnitErr_InvalidProperty);

    struct ClumpCase {
        SInt32 id, length;
        OSStatus result;
        const char* name;
    };
    for (const ClumpCase& c : {ClumpCase{12, 0, noErr, "Reverb"}, ClumpCase{12, 3, noErr, "Rev"},
                               ClumpCase{15, 63, noErr, "General"}, ClumpCase{16, 0, kAudioUnitErr_InvalidProperty, ""},
                               ClumpCase{0, 0, kAudioUnitErr_InvalidPropertyValue, ""}}) {
        AudioUnitParameterNameInfo clump;
        clump.inID = c.id;
        clump.inDesiredLength = c.length;
        size = sizeof clump;
        EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &clump,
                                       &size),
                  c.result)
            << c.id;
        if (c.result == noErr) {
            EXPECT_EQ(CFStringToStdString(clump.outName), c.name);
            CFRelease(clump.outName);
        }
    }
}

TEST_F(AuTest, ValuesAsSetAndAsApplied)
{
    Sorvelin_AUInstrument& core = au(unit).instrumentCore();
    struct Case {
        AudioUnitParameterID id;
        Float32 value;
        int coreId;
        float applied;
    };
    for (const Case& c : {Case{82, 8.7f, 81, 8.0f}, Case{82, -3.0f, 81, 0.0f}, Case{7, 0.0f, 7, 0.01f},
                          Case{163, 200.0f, 162, 89.0f}, Case{77, 1.0f, 76, 1.0f}}) {
        ASSERT_EQ(set(c.id, c.value), noErr);
        EXPECT_EQ(get(c.id), c.value) << "the host reads the value it set, id " << c.id;
        EXPECT_EQ(core.parameterValue(c.coreId), c.applied) << "the engine works on the clamped value, id " << c.id;
    }
    EXPECT_EQ(core.activeVoices(), 0);
    // A jack set to its own position connects nothing.
    synth_graph& g = core.voiceGraph(8);
    ASSERT_EQ(set(91, 47.0f), noErr);
    EXPECT_EQ(g.sig_follower_in->source, g.mod_sample_hold);
    ASSERT_EQ(set(91, 1.0f), noErr);
    EXPECT_EQ(g.sig_follower_in->source, g.sig_follower_in->default_source);
    ASSERT_EQ(set(91, 47.0f), noErr);
    ASSERT_EQ(set(91, 0.5f), noErr);  // index 0: no connection
    EXPECT_EQ(g.sig_follower_in->source, g.sig_follower_in->default_source);
    EXPECT_EQ(get(91), 0.5f);
    // A set in the input scope is only stored.
    EXPECT_EQ(AudioUnitSetParameter(unit, 82, kAudioUnitScope_Input, 0, 5.0f, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(set(200, 1.0f), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(set(45, NAN), paramErr);
    ASSERT_EQ(set(76, 1.0f), noErr);
    EXPECT_TRUE(core.voicePerChannelOn());
}

OSStatus constantInput(void* value, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* data)
{
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<float*>(data->mBuffers[c].mData)[i] = *static_cast<float*>(value) * float(c + 1);
    return noErr;
}

TEST_F(AuTest, AMonoInputFeedsAudioInputOneOnly)
{
    ASSERT_EQ(setFormat(kAudioUnitScope_Input, 44100, 1), noErr);
    float value = 0.25f;
    AURenderCallbackStruct callback{constantInput, &value};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                   sizeof callback),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    ASSERT_EQ(render(64), noErr);
    synth_graph& g = au(unit).instrumentCore().voiceGraph(0);
    EXPECT_EQ(shared_audio_in(g, 1)->sample, 0.25f);
    EXPECT_EQ(shared_audio_in(g, 2)->sample, 0.0f) << "input 2 keeps its last sample";
}

// An input callback may hand back buffers of its own, valid for that call
// only; it may also hand back fewer buffers or samples than asked for.
struct InputHost {
    enum Reply { ownBuffers, shortBuffers, oneBuffer, noBuffer } reply = ownBuffers;
    std::vector<std::vector<float>> given;  // the buffers handed back, freed after each call
    std::vector<const void*> offered;       // what each call was offered for channel 0
    float value = 0.5f;

    static OSStatus pull(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data)
    {
        auto& host = *static_cast<InputHost*>(self);
        host.offered.push_back(data->mBuffers[0].mData);
        host.given.assign(data->mNumberBuffers, std::vector<float>(frames, host.value));
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            data->mBuffers[c].mData = host.reply == noBuffer ? nullptr : host.given[c].data();
            data->mBuffers[c].mDataByteSize = (host.reply == shortBuffers ? frames / 2 : frames) * sizeof(float);
        }
        if (host.reply == oneBuffer)
            data->mNumberBuffers = 1;
        return noErr;
    }
};

TEST_F(AuTest, InputBuffersTheCallbackHandsBackAreUsedForThatCallOnly)
{
    InputHost host;
    AURenderCallbackStruct callback{InputHost::pull, &host};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                   sizeof callback),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    synth_graph& g = au(unit).instrumentCore().voiceGraph(0);
    ASSERT_EQ(render(64), noErr);
    EXPECT_EQ(shared_audio_in(g, 2)->sample, 0.5f) << "the callback's own buffers are read";
    const void* own = host.offered[0];
    for (InputHost::Reply reply : {InputHost::ownBuffers, InputHost::shortBuffers, InputHost::oneBuffer,
                                   InputHost::noBuffer, InputHost::ownBuffers}) {
        host.reply = reply;
        host.value += 0.125f;
        const size_t before = host.offered.size();
        ASSERT_EQ(render(64), noErr) << reply;
        EXPECT_EQ(host.offered[before], own) << "a call is offered the unit's buffers, not an earlier call's";
        const bool whole = reply == InputHost::ownBuffers;
        EXPECT_EQ(shared_audio_in(g, 1)->sample == host.value, whole)
            << "buffers short of the call, or missing, are not read (" << reply << ")";
    }
    EXPECT_EQ(shared_audio_in(g, 2)->sample, host.value);
}

TEST_F(AuTest, MasterBypassSilences)
{
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    MusicDeviceMIDIEvent(unit, 0x90, 69, 100, 0);
    std::vector<float> left;
    ASSERT_EQ(render(8192, &left), noErr);
    EXPECT_GT(rmsOf(left, 4096), 1e-3);
    set(1, 0.5f);
    left.clear();
    render(2048, &left);
    EXPECT_GT(rmsOf(left), 1e-3) << "0.5 does not silence";
    set(1, 0.0f);
    left.clear();
    render(2048, &left);
    EXPECT_EQ(rmsOf(left, 441), 0.0) << "silent once the switch's short fade is over";
    set(1, 1.0f);
    left.clear();
    render(4096, &left);
    EXPECT_GT(rmsOf(left, 2048), 1e-3);
}

TEST_F(AuTest, CustomProperties)
{
    UInt32 size = 0;
    Boolean writable = true;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kGetInternalParameters, kAudioUnitScope_Global, 0, &size, &writable),
              noErr);
    EXPECT_EQ(size, 36u);
    EXPECT_FALSE(writable);
    unsigned char buffer[72] = {};
    size = sizeof buffer;
    ASSERT_EQ(AudioUnitGetProperty(unit, kGetInternalParameters, kAudioUnitScope_Global, 0, buffer, &size), noErr);
    InternalParameterBlock* block = nullptr;
    std::memcpy(&block, buffer, sizeof block);
    EXPECT_EQ(block->slot[kRenderFrames].load(), 512.0f);

    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, kSelectPatch, kAudioUnitScope_Global, 0, &size, &writable),
              kAudioUnitErr_InvalidProperty);
    void* address = nullptr;
    size = 8;
    ASSERT_EQ(AudioUnitGetProperty(unit, kGetPatchLibrary, kAudioUnitScope_Global, 0, &address, &size), noErr);
    EXPECT_EQ(address, au(unit).instrumentCore().getPatchLibrary());
    EXPECT_EQ(AudioUnitGetProperty(unit, 64030, kAudioUnitScope_Global, 0, &address, &size),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(setProperty(64030, 1.0f), noErr) << "unknown properties are accepted";

    // The on-screen keyboard on the duophonic keyboard.
    const NoteTables& notes = au(unit).instrumentCore().notes();
    EXPECT_EQ(setProperty(kKeyboardNote, 60.0f), noErr);
    EXPECT_EQ(notes.noteIsOn[60], 1);
    EXPECT_EQ(voice_kbd_gate(au(unit).instrumentCore().voiceGraph(0))->note_gate, 1);
    EXPECT_EQ(setProperty(kKeyboardNote, 188.0f), noErr);
    EXPECT_EQ(notes.noteIsOn[60], 0);
    for (float bad : {60.5f, -1.0f, 256.0f, NAN}) {
        EXPECT_EQ(setProperty(kKeyboardNote, bad), noErr);
        for (int n = 0; n < 128; ++n)
            ASSERT_EQ(notes.noteIsOn[n], 0) << bad;
    }
    // Short payloads are refused.
    const uint16_t two = 1;
    for (AudioUnitPropertyID id : {kKeyboardNote, kLoadTuning, kLoadMidiMap, kTriggerEnv, kTriggerPorta})
        EXPECT_EQ(setProperty(id, two), kAudioUnitErr_InvalidPropertyValue) << id;
    const int64_t eight = 0;
    EXPECT_EQ(setProperty(kAudioUnitProperty_ClassInfoFromDocument, two), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfoFromDocument, kAudioUnitScope_Input, 0, &eight, 8),
              kAudioUnitErr_InvalidScope);
    // A MIDI map that does not exist leaves the name, and the failure is told.
    const std::string name = au(unit).instrumentCore().getMidiMapInfo()->currentName;
    EXPECT_EQ(setProperty(kLoadMidiMap, int64_t(7)), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(au(unit).instrumentCore().getMidiMapInfo()->currentName, name);
    EXPECT_EQ(name, "Default Map");
}

TEST_F(AuTest, ResetKeepsNotesAndAPatchLoadFollowsTheRate)
{
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
    render(2048);
    const std::string name = au(unit).instrumentCore().getLoadedName();
    ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), noErr);
    EXPECT_EQ(au(unit).instrumentCore().notes().noteIsOn[60], 1);
    EXPECT_EQ(au(unit).instrumentCore().getLoadedName(), name);

    // The meters: each call's sum of squares against a 0.9 decay per call.
    const float level = au(unit).instrumentCore().getMeterVal(kLeftLevel);
    EXPECT_GT(level, 0.0f);
    set(1, 0.0f);
    render(1024);  // the switch's short fade, then a silent call
    EXPECT_EQ(au(unit).instrumentCore().getMeterVal(kLeftLevel), 0.0f);
    set(1, 1.0f);

    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    ASSERT_EQ(setFormat(kAudioUnitScope_Output, 96000, 2), noErr);
    EXPECT_FLOAT_EQ(au(unit).instrumentCore().dcBlockerCoefficient(), 1.0f - 10.0f / 96000.0f)
        << "the DC blocker follows the rate at once";
    setProperty(kSelectPatch, int64_t(0));
    EXPECT_FLOAT_EQ(au(unit).instrumentCore().dcBlockerCoefficient(), 1.0f - 10.0f / 96000.0f);
}

// The engine's rate is one value for the process. A unit opened beside one
// that plays (a scan, a second track) must not retime it: the envelope times
// the playing unit works out from then on stay those of its rate. The new
// unit still reports its default format, and initializing it without another
// applies that rate, as a host that read the format expects.
TEST_F(AuTest, ASecondUnitLeavesTheRateOfTheOnePlayingAlone)
{
    ASSERT_EQ(setFormat(kAudioUnitScope_Output, 48000, 2), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
    std::vector<float> left;
    ASSERT_EQ(render(4096, &left), noErr);
    ASSERT_GT(rmsOf(left), 1e-4);
    const envelope* adsr = voice_adsr(au(unit).instrumentCore().voiceGraph(0));
    ASSERT_EQ(set(33, 0.5f), noErr);  // ADSR attack, seconds
    const double attackAt48k = adsr->attack_coef();
    ASSERT_EQ(set(33, 0.4f), noErr);

    AudioUnit second = open();
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(set(33, 0.5f), noErr);
    EXPECT_EQ(adsr->attack_coef(), attackAt48k);
    ASSERT_EQ(render(512), noErr);
    EXPECT_EQ(rate, 48000);

    Float64 reported = 0;
    UInt32 size = sizeof reported;
    ASSERT_EQ(AudioUnitGetProperty(second, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &reported,
                                   &size),
              noErr);
    EXPECT_EQ(reported, 44100.0) << "the default format is what it was";
    ASSERT_EQ(AudioUnitInitialize(second), noErr);
    EXPECT_EQ(rate, 44100) << "initialized at its format, the unit plays at its rate";

    // One given its format first keeps it through Initialize.
    AudioUnit third = open();
    ASSERT_EQ(setFormat(kAudioUnitScope_Output, 96000, 2, third), noErr);
    ASSERT_EQ(AudioUnitInitialize(third), noErr);
    EXPECT_EQ(rate, 96000);
}

// A unit's format given again at its own rate after another unit moved the
// process's engine to another rate brings the engine back to it, as a VST
// host's rate given again does: the element's format alone would read as
// nothing changed, and the unit would go on at the other unit's rate.
TEST_F(AuTest, AFormatGivenAgainAfterAnotherUnitsRateBringsItsRateBack)
{
    ASSERT_EQ(setFormat(kAudioUnitScope_Output, 48000, 2), noErr);
    ASSERT_EQ(setFormat(kAudioUnitScope_Input, 48000, 2), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    AudioUnit other = open();
    ASSERT_EQ(setFormat(kAudioUnitScope_Output, 96000, 2, other), noErr);
    ASSERT_EQ(rate, 96000);
    for (AudioUnitScope scope : {kAudioUnitScope_Output, kAudioUnitScope_Input}) {
        ASSERT_EQ(setFormat(kAudioUnitScope_Output, 96000, 2, other), noErr);
        ASSERT_EQ(setFormat(scope, 48000, 2), noErr);
        EXPECT_EQ(rate, 48000) << (scope == kAudioUnitScope_Output ? "output" : "input");
    }
    close(other);
}

// Hosts send a unit's formats again while it plays (at a transport start, a
// track's input switched between mono and stereo). A format at the rate the
// unit already plays at must leave the sound alone: retimed, the engine
// empties the reverb and starts the oscillators' band-limiting afresh.
TEST_F(AuTest, AFormatAtTheSameRateLeavesTheSoundingNoteAndReverbAlone)
{
    struct Resend {
        const char* what;
        AudioUnitScope scope;
        UInt32 channels;
    };
    const Resend resends[] = {
        {"the output format again", kAudioUnitScope_Output, 2},
        {"the input format again", kAudioUnitScope_Input, 2},
        {"a mono input at the same rate", kAudioUnitScope_Input, 1},
    };
    for (const Resend& r : resends) {
        AudioUnit steady = open(), resent = open();
        for (AudioUnit u : {steady, resent}) {
            ASSERT_EQ(setFormat(kAudioUnitScope_Output, 48000, 2, u), noErr);
            ASSERT_EQ(setFormat(kAudioUnitScope_Input, 48000, 2, u), noErr);
            ASSERT_EQ(AudioUnitInitialize(u), noErr);
            MusicDeviceMIDIEvent(u, 0x90, 60, 100, 0);
        }
        std::vector<float> a, b;
        ASSERT_EQ(render(4096, &a, nullptr, steady), noErr);
        ASSERT_EQ(render(4096, &b, nullptr, resent), noErr);
        ASSERT_EQ(setFormat(r.scope, 48000, r.channels, resent), noErr) << r.what;
        ASSERT_EQ(render(8192, &a, nullptr, steady), noErr);
        ASSERT_EQ(render(8192, &b, nullptr, resent), noErr);
        ASSERT_GT(rmsOf(a), 1e-3);
        size_t differ = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differ += a[i] != b[i];
        EXPECT_EQ(differ, 0u) << r.what;
        close(steady);
        close(resent);
    }
}

// Keys held through a format change, between uninitialize and initialize or
// while initialized, are released by their note-offs afterwards.
TEST_F(AuTest, KeysHeldThroughAFormatChangeAreReleasedByTheirNoteOffs)
{
    Sorvelin_AUInstrument& core = au(unit).instrumentCore();
    const auto gatesOpen = [&core] {
        int open = 0;
        for (int v = 0; v < 9; ++v)
            open += voice_kbd_gate(core.voiceGraph(v))->note_gate != 0;
        return open;
    };
    for (Float32 voices : {0.0f, 3.0f}) {
        ASSERT_EQ(set(82, voices), noErr);
        ASSERT_EQ(AudioUnitInitialize(unit), noErr);
        MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
        MusicDeviceMIDIEvent(unit, 0x90, 64, 100, 0);
        ASSERT_EQ(render(512), noErr);
        ASSERT_GT(gatesOpen(), 0);
        ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
        ASSERT_EQ(setFormat(kAudioUnitScope_Output, 96000, 2), noErr);
        ASSERT_EQ(AudioUnitInitialize(unit), noErr);
        ASSERT_EQ(setFormat(kAudioUnitScope_Input, 96000, 2), noErr);  // initialized
        MusicDeviceMIDIEvent(unit, 0x80, 60, 0, 0);
        MusicDeviceMIDIEvent(unit, 0x80, 64, 0, 0);
        ASSERT_EQ(render(512), noErr);
        EXPECT_EQ(gatesOpen(), 0) << "voices " << voices;
        ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
        ASSERT_EQ(setFormat(kAudioUnitScope_Output, 44100, 2), noErr);
        ASSERT_EQ(setFormat(kAudioUnitScope_Input, 44100, 2), noErr);
    }
}

// A note sounds from its offset in the render call, in slices longer than
// 4096 frames too.
TEST_F(AuTest, NotesStartAtTheirOffsetInLongSlices)
{
    constexpr UInt32 kSlice = 8192;
    for (UInt32 offset : {100u, 4095u, 4096u, 6000u, 8000u}) {
        AudioUnit u = open();
        ASSERT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, kSlice, sizeof kSlice, u), noErr);
        ASSERT_EQ(set(33, 0.003f, u), noErr);  // the shortest attack
        ASSERT_EQ(AudioUnitInitialize(u), noErr);
        std::vector<float> l(kSlice), r(kSlice);
        AudioBufferListN<2> buffers;
        buffers.mBuffers[0] = {1, kSlice * 4, l.data()};
        buffers.mBuffers[1] = {1, kSlice * 4, r.data()};
        AudioTimeStamp time;
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(AudioUnitRender(u, &flags, &time, 0, kSlice, buffers.list()), noErr);
        MusicDeviceMIDIEvent(u, 0x90, 60, 127, offset);
        ASSERT_EQ(AudioUnitRender(u, &flags, &time, 0, kSlice, buffers.list()), noErr);
        const auto first = std::find_if(l.begin(), l.end(), [](float x) { return std::fabs(x) > 1e-6f; });
        ASSERT_NE(first, l.end()) << offset;
        EXPECT_GE(first - l.begin(), offset) << "sounds before its offset";
        EXPECT_LE(first - l.begin(), offset + 8);
        close(u);
    }
}

TEST_F(AuTest, SelectPatchWithoutRenderingEndsByItsLimit)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(setProperty(kSelectPatch, int64_t(0)), noErr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    EXPECT_FALSE(au(unit).instrumentCore().isPatchPending());
}

TEST_F(AuTest, StateRoundTripAndRefusals)
{
    set(82, 3.0f);
    set(76, 1.0f);
    set(163, 89.0f);  // Left Output to Multiple 4
    set(40, 7.25f);
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
              noErr);
    CFStringRef key = CFStringCreateWithStdString("SorvelinMk7-DATA-KEY");
    auto text = static_cast<CFDataRef>(static_cast<CFTypeRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), key)));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->bytes.back(), 0) << "the text without its terminator";

    AudioUnit fresh = open();
    ASSERT_EQ(setProperty(kAudioUnitProperty_ClassInfo, state, sizeof state, fresh), noErr);
    EXPECT_EQ(get(82, fresh), 3.0f);
    EXPECT_EQ(get(76, fresh), 1.0f);
    EXPECT_EQ(get(163, fresh), 89.0f);
    EXPECT_EQ(get(40, fresh), 7.25f);
    EXPECT_TRUE(au(fresh).instrumentCore().voicePerChannelOn());
    CFPropertyListRef again = nullptr;
    AudioUnitGetProperty(fresh, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &again, &size);
    auto textAgain = static_cast<CFDataRef>(static_cast<CFTypeRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(again), key)));
    EXPECT_EQ(text->bytes, textAgain->bytes) << "byte-identical in a fresh instance";
    CFRelease(again);

    // Too short, missing, another component's dictionary: refused, nothing changes.
    auto* cut = const_cast<CFDictionaryObject*>(static_cast<CFDictionaryRef>(state));
    CFDataRef shortText = CFDataCreate(nullptr, text->bytes.data(), 4999);
    CFDictionarySetValue(cut, key, shortText);
    CFRelease(shortText);
    set(82, 5.0f, fresh);
    EXPECT_EQ(setProperty(kAudioUnitProperty_ClassInfoFromDocument, state, sizeof state, fresh),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(au(fresh).instrumentCore().activeVoices(), 5);
    CFMutableDictionaryRef other =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(setProperty(kAudioUnitProperty_ClassInfo, static_cast<CFPropertyListRef>(other), 8, fresh),
              kAudioUnitErr_InvalidPropertyValue);
    CFRelease(other);
    CFRelease(key);
    CFRelease(state);
}

// Notes as long as a patch file may carry (beyond a few MiB) are saved with
// the state, so restoring that state must take them back.
TEST_F(AuTest, AStateWithLongNotesRestoresAsSaved)
{
    Sorvelin_Instrument& core = au(unit).instrumentCore();
    std::string text = core.saveStateText();
    const std::size_t notesAt = text.find("7 : PatchNotes = ");
    ASSERT_NE(notesAt, std::string::npos);
    text = text.substr(0, notesAt) + "7 : PatchNotes = " + std::string(std::size_t(5) << 20, 'n') + "\n";
    ASSERT_TRUE(core.restoreStateText(text.data(), text.size()));

    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
              noErr);
    AudioUnit fresh = open();
    EXPECT_EQ(setProperty(kAudioUnitProperty_ClassInfo, state, sizeof state, fresh), noErr);
    CFRelease(state);
    const std::string saved = core.saveStateText();
    EXPECT_GT(saved.size(), std::size_t(5) << 20);
    EXPECT_TRUE(au(fresh).instrumentCore().saveStateText() == saved) << "the notes came back whole";
}

// The view's Save As names the patch it writes (here in place of the dialog)
// and sends kWritePatch: the saved state then names that patch, also once
// restored in a fresh instance.
TEST_F(AuTest, TheStateNamesThePatchTheViewJustWrote)
{
    Sorvelin_Instrument& core = au(unit).instrumentCore();
    QYXUKTMk7PatchLibrary* library = core.getPatchLibrary();
    QYXUKTMk7Patch* patch = library->getCurrentPatch();
    ASSERT_NE(patch, nullptr);
    ASSERT_NE(core.saveStateText().find("4 : PatchName = " + patch->patchName), std::string::npos);
    patch->patchName = "Inst One";
    patch->patchNotes = "Notes of Inst One";
    patch->midiProgram = 29;
    patch->setDirty(1);
    ASSERT_EQ(setProperty(kWritePatch, int64_t(0)), noErr);
    const std::string state = core.saveStateText();
    for (const char* line : {"4 : PatchName = Inst One\n", "15 : 29\n", "7 : PatchNotes = Notes of Inst One"})
        EXPECT_NE(state.find(line), std::string::npos) << line;

    AudioUnit fresh = open();
    Sorvelin_Instrument& other = au(fresh).instrumentCore();
    ASSERT_TRUE(other.restoreStateText(state.data(), state.size()));
    EXPECT_EQ(other.getLoadedName(), "Inst One");
    EXPECT_TRUE(other.saveStateText() == state) << "saved again, the state names the same patch";
}

// What a saved state holds, as bytes: the parameter block, the name and the
// patch text.
std::string stateBytes(AudioUnit u)
{
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    if (AudioUnitGetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size) != noErr)
        return "no state";
    std::string bytes;
    for (const char* key : {"data", "name", "SorvelinMk7-DATA-KEY"}) {
        CFStringRef k = CFStringCreateWithStdString(key);
        auto value = static_cast<CFTypeRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), k));
        CFRelease(k);
        if (CFGetTypeID(value) == kCFTypeIDData)
            bytes.append(static_cast<CFDataRef>(value)->bytes.begin(), static_cast<CFDataRef>(value)->bytes.end());
        else
            bytes += CFStringToStdString(static_cast<CFStringRef>(value));
        bytes += '|';
    }
    CFRelease(state);
    return bytes;
}

TEST_F(AuTest, HostileStatesAreRefusedBeforeAnythingChanges)
{
    // A good state of another sound, named by a preset, as a host would save it.
    AudioUnit donor = open();
    CFArrayRef presets = nullptr;
    UInt32 size = sizeof presets;
    AudioUnitGetProperty(donor, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size);
    const AUPreset offered = *static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 0));
    setProperty(kAudioUnitProperty_PresentPreset, offered, sizeof offered, donor);
    CFRelease(presets);
    set(40, 7.25f, donor);
    set(87, 3.0f, donor);
    CFPropertyListRef good = nullptr;
    size = sizeof good;
    ASSERT_EQ(AudioUnitGetProperty(donor, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &good, &size),
              noErr);
    auto goodDictionary = static_cast<CFDictionaryRef>(good);

    CFNumberRef number = nullptr;
    const SInt32 seven = 7;
    number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    CFStringRef string = CFStringCreateWithStdString("text where another type belongs");
    CFDataRef garbage = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(std::string(6000, 'x').data()), 6000);
    CFDataRef oddBlock = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\0\0\0\2abcdefgh"), 12);
    CFMutableDictionaryRef nested =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    struct Case {
        const char* key;
        CFTypeRef value;
    };
    const Case cases[] = {
        {"data", string},     {"data", number},     {"data", nested},     {"data", oddBlock},
        {"name", number},     {"name", garbage},    {"version", string},  {"subtype", garbage},
        {"SorvelinMk7-DATA-KEY", string},           {"SorvelinMk7-DATA-KEY", number},
        {"SorvelinMk7-DATA-KEY", nested},           {"SorvelinMk7-DATA-KEY", garbage},
    };
    set(40, 2.5f);
    const std::string before = stateBytes(unit);
    for (const Case& c : cases) {
        CFMutableDictionaryRef hostile =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const auto& [key, value] : goodDictionary->entries)
            CFDictionarySetValue(hostile, key, value);
        CFStringRef key = CFStringCreateWithStdString(c.key);
        CFDictionarySetValue(hostile, key, c.value);
        CFRelease(key);
        CFPropertyListRef list = hostile;
        EXPECT_EQ(setProperty(kAudioUnitProperty_ClassInfo, list), kAudioUnitErr_InvalidPropertyValue)
            << c.key << " of type " << CFGetTypeID(c.value);
        EXPECT_TRUE(stateBytes(unit) == before) << "a refused state changed the instrument (" << c.key << ")";
        EXPECT_EQ(get(40), 2.5f);
        CFRelease(hostile);
    }
    ASSERT_EQ(setProperty(kAudioUnitProperty_ClassInfo, good), noErr) << "the good state still restores";
    EXPECT_EQ(get(40), 7.25f);
    EXPECT_EQ(get(87), 3.0f);
    EXPECT_TRUE(stateBytes(unit) == stateBytes(donor));
    for (CFTypeRef object : {CFTypeRef(number), CFTypeRef(string), CFTypeRef(garbage), CFTypeRef(oddBlock),
                             CFTypeRef(nested), good})
        CFRelease(object);
}

TEST_F(AuTest, NoteAndInstrumentSelectorsAnswerWithoutEffect)
{
    EXPECT_EQ(MusicDevicePrepareInstrument(unit, 0), noErr);
    EXPECT_EQ(MusicDeviceReleaseInstrument(unit, 0), noErr);
    NoteInstanceID note = 0;
    MusicDeviceNoteParams params;
    params.mPitch = 60;
    params.mVelocity = 100;
    EXPECT_EQ(MusicDeviceStartNote(unit, 0, 0, &note, 0, &params), noErr);
    EXPECT_EQ(au(unit).instrumentCore().notes().noteIsOn[60], 0) << "notes arrive as MIDI only";
    EXPECT_EQ(MusicDeviceStopNote(unit, 0, note, 0), noErr);
}

struct PropertyCalls {
    int count = 0;
};

void countPropertyCall(void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    ++static_cast<PropertyCalls*>(refCon)->count;
}

TEST_F(AuTest, RemovedPropertyListenersAreNotCalledAgain)
{
    constexpr AudioUnitPropertyID kUnlisted = 64030;  // accepted, changes nothing, tells its listeners
    PropertyCalls a, b;
    auto owner = std::make_unique<PropertyCalls>();
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, kUnlisted, countPropertyCall, &a), noErr);
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, kUnlisted, countPropertyCall, &b), noErr);
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, kUnlisted, countPropertyCall, owner.get()), noErr);
    const int64_t word = 0;
    setProperty(kUnlisted, word);
    EXPECT_EQ(owner->count, 1);
    // An owner that goes away removes its listener first; nothing calls it after.
    ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit, kUnlisted, countPropertyCall, owner.get()), noErr);
    owner.reset();
    setProperty(kUnlisted, word);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(b.count, 2);
    ASSERT_EQ(AudioUnitRemovePropertyListener(unit, kUnlisted, countPropertyCall), noErr);
    setProperty(kUnlisted, word);
    EXPECT_EQ(a.count, 2) << "every registration of the procedure is gone";
    EXPECT_EQ(b.count, 2);
}

TEST_F(AuTest, SavedStateCarriesTheLiveClockSync)
{
    set(83, 1.0f);   // MIDIInternal Clock Sync
    set(84, 12.0f);  // MIDI Internal Clock Pulses
    set(86, 0.0f);   // MIDI LFO Pulses: clamped to 1, never 0
    const std::string text = au(unit).instrumentCore().saveStateText();
    EXPECT_NE(text.find("\n10 : 1, 12, 0, 1\n"), std::string::npos) << text.substr(text.find("\n10 :"), 20);
}

namespace {
struct BeatHost {
    double beat = 0.0, tempo = 0.0;
    bool failEveryOther = false;  // the callback fails every other time it is called
    int calls = 0;
    enum class Transport { None, Answered, Failing } transport = Transport::None;
    bool playing = false;
    bool cycling = false;
    double cycleStart = 0.0, cycleEnd = 0.0;
    static OSStatus report(void* self, Float64* beat, Float64* tempo)
    {
        auto* host = static_cast<BeatHost*>(self);
        if (host->failEveryOther && host->calls++ % 2 == 1)
            return -10876;
        *beat = host->beat;
        *tempo = host->tempo;
        return noErr;
    }
    static OSStatus reportTransport(void* self, Boolean* isPlaying, Boolean* changed, Float64* sample,
                                    Boolean* isCycling, Float64* cycleStart, Float64* cycleEnd)
    {
        auto* host = static_cast<BeatHost*>(self);
        if (host->transport == Transport::Failing)
            return -10876;
        *isPlaying = host->playing;
        *changed = false;
        *sample = 0;
        *isCycling = host->cycling;
        *cycleStart = host->cycleStart;
        *cycleEnd = host->cycleEnd;
        return noErr;
    }
};

class AuSync : public AuTest {
protected:
    // The unit's internal clock, synced to `host`, the unit initialized.
    const internal_clock* clockSyncedTo(BeatHost& host)
    {
        HostCallbackInfo callbacks;
        callbacks.hostUserData = &host;
        callbacks.beatAndTempoProc = &BeatHost::report;
        if (host.transport != BeatHost::Transport::None)
            callbacks.transportStateProc = &BeatHost::reportTransport;
        EXPECT_EQ(setProperty(kAudioUnitProperty_HostCallbacks, callbacks), noErr);
        set(83, 1.0f);  // MIDIInternal Clock Sync
        EXPECT_EQ(AudioUnitInitialize(unit), noErr);
        return shared_clock(au(unit).instrumentCore().voiceGraph(0));
    }

    // Transport sessions of about 1.5 s at 120 BPM, the host changing state
    // only between calls, as hosts do.
    enum class Session {
        Start,  // stopped for four calls, then playing
        Stop,   // playing, then stopped at a call after which a pulse was due
        Stopped,  // stopped from the first call on
        // The beat runs from the first call on while the host says stopped:
        Bounce,   // throughout (an offline bounce)
        CountIn,  // for a count-in of two beats, then says playing
    };
    static constexpr double kRate = 44100.0, kTempo = 120.0, kPulsesPerBeat = 24.0;
    static constexpr double kBeatsPerFrame = kTempo / 60.0 / kRate;
    struct Heard {
        std::vector<float> left;
        std::vector<long> edges, pulses;  // from the first frame measured on
    };
    // A fresh unit, the clock at one pulse a cycle corded alone to the left
    // output, rendered through `session` in calls of `slice` frames. A host
    // that cuts its buffers into `slicesPerBuffer` calls answers each of them
    // with the buffer's beat and state. Pulses are the frames where the
    // host's beat passes one.
    Heard renderSession(BeatHost::Transport transport, Session session, UInt32 slice, UInt32 slicesPerBuffer = 1)
    {
        const UInt32 buffer = slice * slicesPerBuffer;
        close(unit);
        unit = open();
        BeatHost host{0.0, kTempo};
        host.transport = transport;
        EXPECT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(4096)), noErr);
        clockSyncedTo(host);
        set(84, 1.0f);    // MIDI Internal Clock Pulses
        set(75, 0.0f);    // Master Volume: only the cord sounds
        set(161, 48.0f);  // the clock into the Left Direct Input
        const long calls = long(std::ceil(1.5 * kRate / buffer));
        const long frames = calls * long(buffer);
        // Standing or starting just short of a pulse, so that one falls in
        // the first call of a start even at 512 frames.
        const double justShort = 2.0 - 0.2 / kPulsesPerBeat;
        long startFrame = 0, stopFrame = frames;
        double fromBeat = 0.1;
        long saysPlayingFrom = -1;  // -1: the host says what it does
        if (session == Session::Start) {
            startFrame = 4 * long(buffer);
            fromBeat = justShort;
        } else if (session == Session::Bounce) {
            saysPlayingFrom = frames;
        } else if (session == Session::CountIn) {
            fromBeat = -2.0;
            saysPlayingFrom = long(std::ceil(2.0 / kBeatsPerFrame / slice)) * long(slice);
        } else if (session == Session::Stopped) {
            startFrame = frames;
            fromBeat = justShort;
        } else {
            for (stopFrame = calls / 2 * long(buffer); stopFrame < frames; stopFrame += buffer) {
                const double at = fromBeat + double(stopFrame) * kBeatsPerFrame;
                const double next = at + double(buffer) * kBeatsPerFrame;
                if (std::floor(at * kPulsesPerBeat) != std::floor(next * kPulsesPerBeat))
                    break;
            }
        }
        auto playingAt = [&](long f) { return f >= startFrame && f < stopFrame; };
        auto beatAt = [&](long f) {
            return fromBeat + double(std::clamp(f, startFrame, stopFrame) - startFrame) * kBeatsPerFrame;
        };
        Heard heard;
        std::vector<float> l(slice), r(slice);
        for (long at = 0; at < frames; at += slice) {
            const long bufferStart = at - at % long(buffer);
            host.beat = beatAt(bufferStart);
            host.playing = saysPlayingFrom < 0 ? playingAt(bufferStart) : bufferStart >= saysPlayingFrom;
            AudioBufferListN<2> buffers;
            buffers.mBuffers[0] = {1, slice * 4, l.data()};
            buffers.mBuffers[1] = {1, slice * 4, r.data()};
            AudioTimeStamp time;
            AudioUnitRenderActionFlags flags = 0;
            EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, slice, buffers.list()), noErr);
            heard.left.insert(heard.left.end(), l.begin(), l.end());
        }
        // A start is measured from the third call: the first call has its own
        // row. A beat running while the host says stopped is told from a stop
        // by its second call.
        const bool fromThirdCall = session == Session::Start || session == Session::Bounce ||
                                   session == Session::CountIn;
        const long from = fromThirdCall ? 2 * long(buffer) : 1;
        for (long f = from; f < frames; ++f)
            if (std::floor(beatAt(f) * kPulsesPerBeat) != std::floor(beatAt(f - 1) * kPulsesPerBeat))
                heard.pulses.push_back(f);
        for (long e : risingEdges(heard.left))
            if (e >= from)
                heard.edges.push_back(e);
        return heard;
    }
};
}  // namespace

namespace {

// Where the synced clock stands at the last frame of the call in which the
// host's beat is first seen moving, having stood at `held` for the call
// before: the transport started in that call, so this one plays the beats it
// passed as well as its own (skipped, their pulses would be lost) and ends
// where the host is.
double lastFrameClosingGap(double held, double beat, double beatsPerFrame)
{
    const double hostEnd = beat + 512 * beatsPerFrame;
    return held + 511 * (hostEnd - held) / 512;
}

// Every pulse the host's beat passed has one edge of the clock, within a frame.
void expectAnEdgeOnEveryPulse(const std::vector<long>& edges, const std::vector<long>& pulses)
{
    if (edges.size() != pulses.size()) {
        ADD_FAILURE() << edges.size() << " edges for " << pulses.size() << " pulses";
        return;
    }
    for (size_t k = 0; k < edges.size(); ++k)
        EXPECT_LE(std::labs(edges[k] - pulses[k]), 1) << "pulse " << k << " at frame " << pulses[k];
}

}  // namespace

// The beat-and-tempo callback says nothing of the transport: a host beat that
// stands holds the synced clock where it is (moved on at the tempo, it would
// pulse once a call just before a beat); a moving one is followed frame by
// frame at the tempo reported.
TEST_F(AuSync, SyncedClockHoldsWhileTheHostBeatStandsAndFollowsItWhileItMoves)
{
    BeatHost host{0.99, 120.0};
    const internal_clock* clock = clockSyncedTo(host);
    render(512);  // the first call has nothing to compare with
    for (int call = 0; call < 3; ++call) {
        render(512);
        EXPECT_FLOAT_EQ(clock->sync_phase, 0.99f) << call;
    }
    const double beatsPerFrame = 120.0 / 60.0 / 44100.0;
    for (int call = 0; call < 3; ++call) {
        host.beat += 512 * beatsPerFrame;
        render(512);
        const double last = call == 0 ? lastFrameClosingGap(0.99, host.beat, beatsPerFrame)
                                      : host.beat + 511 * beatsPerFrame;  // the call's last frame
        EXPECT_NEAR(clock->sync_phase, last - std::floor(last), 1e-6) << call;
    }
}

// The playhead moved while the transport stands holds the clock at the new
// beat (run on at the tempo for a call, it pulsed there and jumped back); a
// transport that then starts is followed from its second call, and a jump
// back while it plays (a loop) goes on moving.
TEST_F(AuSync, SyncedClockStandsAtAPlayheadMovedWhileStopped)
{
    BeatHost host{0.5, 120.0};
    const internal_clock* clock = clockSyncedTo(host);
    const double step = 512 * 120.0 / 60.0 / 44100.0;  // one call's beats
    render(512);  // the first call has nothing to compare with
    render(512);
    struct Case {
        const char* what;
        double beat;
        bool moving;
    };
    const Case cases[] = {
        {"moved while stopped", 0.995, false},
        {"moved again", 0.99, false},
        {"the transport's first call", 0.99, false},
        {"playing", 0.99 + step, true},
        {"playing on", 0.99 + 2 * step, true},
        {"the loop jumps back", 0.25, true},
        {"stopped", 0.25, false},
    };
    for (const Case& c : cases) {
        host.beat = c.beat;
        render(512);
        double last = c.moving ? c.beat + 511 * step / 512 : c.beat;
        if (c.moving && c.beat == 0.99 + step)
            last = lastFrameClosingGap(0.99, c.beat, step / 512);
        EXPECT_NEAR(clock->sync_phase, last - std::floor(last), 1e-6) << c.what;
    }
}

// A call the host answers nothing neither starts over from the last position
// it gave (the previous call's beats played again, a pulse twice) nor holds
// the clock: it moves on at the last tempo.
TEST_F(AuSync, SyncedClockMovesOnThroughCallsTheHostAnswersNothing)
{
    BeatHost host{0.5, 120.0, true};
    const internal_clock* clock = clockSyncedTo(host);
    const double beatsPerFrame = 120.0 / 60.0 / 44100.0;
    render(512);  // the first call has nothing to compare with
    for (int call = 1; call < 9; ++call) {
        host.beat += 512 * beatsPerFrame;
        render(512);
        const double last = host.beat + 511 * beatsPerFrame;
        EXPECT_NEAR(clock->sync_phase, last - std::floor(last), 1e-6) << call;
    }
}

// A transport that plays from the host's first call (an offline bounce) is
// followed from that call, whatever its size: held for it, the clock would
// catch up over the next call, late by a first call's length.
TEST_F(AuSync, TransportPlayingFromTheFirstCallIsFollowedAtOnce)
{
    const double beatsPerFrame = 120.0 / 60.0 / 44100.0;
    for (UInt32 first : {1u, 64u, 511u, 1156u}) {
        BeatHost host{0.75, 120.0};
        const internal_clock* clock = clockSyncedTo(host);
        for (UInt32 frames : {first, 64u, 1u, 1000u, 64u}) {
            AudioBufferListN<2> buffers;
            std::vector<float> l(frames), r(frames);
            buffers.mBuffers[0] = {1, frames * 4, l.data()};
            buffers.mBuffers[1] = {1, frames * 4, r.data()};
            AudioTimeStamp time;
            AudioUnitRenderActionFlags flags = 0;
            ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, frames, buffers.list()), noErr);
            const double last = host.beat + (frames - 1) * beatsPerFrame;
            EXPECT_NEAR(clock->sync_phase, last - std::floor(last), 1e-6) << "first call " << first << ", then " << frames;
            host.beat += frames * beatsPerFrame;
        }
        AudioUnitUninitialize(unit);
        close(unit);
        unit = open();
    }
}

// A host that answers every slice of its buffer with the beat of the
// buffer's start: once it has shown that, the synced clock plays one edge
// on every pulse of the host's beat, to the frame, instead of jumping back
// at each repeated answer and skipping ahead at the next.
TEST_F(AuSync, RepeatedBeatAnswersWithinAHostBufferKeepTheClockOnThePulses)
{
    struct Case {
        const char* what;
        std::vector<UInt32> slices;  // one host buffer, cut into slices
        UInt32 maxFrames;
    };
    const Case cases[] = {
        {"a buffer of 1024 in two slices", {512, 512}, 1024},
        {"a buffer of 1024 in three uneven slices", {100, 600, 324}, 1024},
        {"a buffer of 4096 in eight slices", {512, 512, 512, 512, 512, 512, 512, 512}, 4096},
    };
    const double rate = 44100.0, tempo = 120.0;
    const double beatsPerFrame = tempo / 60.0 / rate;
    const double cyclesPerBeat = 24.0;  // one pulse a cycle
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        close(unit);
        unit = open();
        BeatHost host{0.1, tempo};
        ASSERT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, c.maxFrames), noErr);
        clockSyncedTo(host);
        set(84, 1.0f);   // MIDI Internal Clock Pulses
        set(75, 0.0f);   // Master Volume: only the cord sounds
        set(161, 48.0f); // the clock into the Left Direct Input
        const long frames = long(rate * 2);
        std::vector<float> left;
        std::vector<float> l(4096), r(4096);
        auto beatAt = [&](long f) { return 0.1 + double(f) * beatsPerFrame; };
        for (long at = 0; at < frames;) {
            const long bufferStart = at;
            for (UInt32 n : c.slices) {
                host.beat = beatAt(bufferStart);
                AudioBufferListN<2> buffers;
                buffers.mBuffers[0] = {1, n * 4, l.data()};
                buffers.mBuffers[1] = {1, n * 4, r.data()};
                AudioTimeStamp time;
                AudioUnitRenderActionFlags flags = 0;
                ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, n, buffers.list()), noErr);
                left.insert(left.end(), l.begin(), l.begin() + n);
                at += n;
            }
        }
        // The first quarter second lets the unit learn the host's way of
        // answering; from then on every pulse is on its frame.
        const long from = long(rate / 4);
        std::vector<long> pulses;
        for (long f = from; f < long(left.size()); ++f)
            if (std::floor(beatAt(f) * cyclesPerBeat) != std::floor(beatAt(f - 1) * cyclesPerBeat))
                pulses.push_back(f);
        std::vector<long> edges;
        for (long e : risingEdges(left))
            if (e >= from)
                edges.push_back(e);
        expectAnEdgeOnEveryPulse(edges, pulses);
    }
}

// A host that tells its transport state: the synced clock starts, stops and
// stands on the very call the transport does. Read from the beat alone, a
// start came a call late, a stop ran a call past it and jumped back, and a
// first call on a stopped transport pulsed. A host that says stopped while
// its beat runs on is followed from its second such call: held at each
// call's beat, the clock pulsed only at call boundaries.
TEST_F(AuSync, HostTransportStateStartsAndStopsTheClockOnItsCall)
{
    struct Case {
        const char* what;
        Session session;
        UInt32 slice;
    };
    const Case cases[] = {
        {"start, slices of 512", Session::Start, 512},    {"start, slices of 4096", Session::Start, 4096},
        {"stop, slices of 512", Session::Stop, 512},      {"stop, slices of 4096", Session::Stop, 4096},
        {"stopped from the first call of 512", Session::Stopped, 512},
        {"stopped from the first call of 4096", Session::Stopped, 4096},
        {"says stopped while its beat runs, slices of 512", Session::Bounce, 512},
        {"says stopped while its beat runs, slices of 4096", Session::Bounce, 4096},
        {"says stopped through a count-in, slices of 512", Session::CountIn, 512},
        {"says stopped through a count-in, slices of 4096", Session::CountIn, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Heard heard = renderSession(BeatHost::Transport::Answered, c.session, c.slice);
        expectAnEdgeOnEveryPulse(heard.edges, heard.pulses);
    }
}

// A host that tells its transport state and repeats its buffer's beat to
// each slice of the buffer: from the start on, every pulse sounds on its
// frame. Read as positions, the repeats of the first buffer held the clock
// and the next buffer's beat skipped the pulses held back. The same host
// saying stopped while its beat runs on is followed from its second buffer:
// held at each repeat, the clock pulsed only at buffer boundaries.
TEST_F(AuSync, RepeatedBeatsOfAPlayingTransportKeepThePulsesFromTheStart)
{
    struct Case {
        const char* what;
        Session session;
        UInt32 slice, slicesPerBuffer;
    };
    const Case cases[] = {
        {"start, buffers of 1024 in two slices", Session::Start, 512, 2},
        {"start, buffers of 4096 in eight slices", Session::Start, 512, 8},
        {"start, buffers of 4096 in 64 slices", Session::Start, 64, 64},
        {"stop, buffers of 1024 in two slices", Session::Stop, 512, 2},
        {"stop, buffers of 4096 in eight slices", Session::Stop, 512, 8},
        {"says stopped while its beat runs, buffers of 4096 in eight slices", Session::Bounce, 512, 8},
        {"says stopped while its beat runs, buffers of 1024 in two slices", Session::Bounce, 512, 2},
        {"says stopped through a count-in, buffers of 4096 in eight slices", Session::CountIn, 512, 8},
        {"says stopped through a count-in, buffers of 1024 in two slices", Session::CountIn, 512, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Heard heard = renderSession(BeatHost::Transport::Answered, c.session, c.slice, c.slicesPerBuffer);
        expectAnEdgeOnEveryPulse(heard.edges, heard.pulses);
    }
}

// A host that repeats its buffer's beat and tempo to each slice, and whose
// tempo changes inside a buffer: the slices after the change carry on at the
// old tempo, and the next buffer's beat tells how far off that left the
// clock. Behind, it catches up over the next slice; ahead, it stands until
// the host has caught up, and from then on every pulse is on its frame.
// Standing only in the slices with a fresh beat, it stayed ahead for many
// buffers, its pulses early by thousands of frames.
TEST_F(AuSync, TempoChangedInsideARepeatingHostsBufferIsMadeUpByTheNextBuffer)
{
    struct Case {
        const char* what;
        double fromTempo, toTempo;
        UInt32 slicesPerBuffer;
    };
    const Case cases[] = {
        {"tempo down, buffers of 4096 in eight slices", 240.0, 60.0, 8},
        {"tempo down, buffers of 1024 in two slices", 240.0, 60.0, 2},
        {"tempo down a little, buffers of 4096 in eight slices", 180.0, 70.0, 8},
        {"tempo up, buffers of 4096 in eight slices", 60.0, 240.0, 8},
        {"tempo up, buffers of 1024 in two slices", 60.0, 240.0, 2},
    };
    constexpr UInt32 slice = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long buffer = long(slice * c.slicesPerBuffer);
        close(unit);
        unit = open();
        BeatHost host{0.1, c.fromTempo};
        host.transport = BeatHost::Transport::Answered;
        host.playing = true;
        ASSERT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(4096)), noErr);
        clockSyncedTo(host);
        set(84, 1.0f);    // MIDI Internal Clock Pulses
        set(75, 0.0f);    // Master Volume: only the cord sounds
        set(161, 48.0f);  // the clock into the Left Direct Input
        // The tempo changes early in a buffer, after half a second.
        const long change = long(std::ceil(0.5 * kRate / double(buffer))) * buffer + 100;
        const long frames = (change / buffer + long(std::ceil(2.0 * kRate / double(buffer)))) * buffer;
        auto tempoAt = [&](long f) { return f < change ? c.fromTempo : c.toTempo; };
        auto beatAt = [&](long f) {
            const long before = std::min(f, change);
            return 0.1 + double(before) * c.fromTempo / 60.0 / kRate +
                   double(f - before) * c.toTempo / 60.0 / kRate;
        };
        std::vector<float> left, l(slice), r(slice);
        for (long at = 0; at < frames; at += slice) {
            const long bufferStart = at - at % buffer;
            host.beat = beatAt(bufferStart);
            host.tempo = tempoAt(bufferStart);
            AudioBufferListN<2> buffers;
            buffers.mBuffers[0] = {1, slice * 4, l.data()};
            buffers.mBuffers[1] = {1, slice * 4, r.data()};
            AudioTimeStamp time;
            AudioUnitRenderActionFlags flags = 0;
            ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, slice, buffers.list()), noErr);
            left.insert(left.end(), l.begin(), l.end());
        }
        // The host tells of the change at the next buffer. Behind, the clock
        // is back on the beat after that buffer's first slice; ahead, once the
        // host has made up at its new tempo what the old one ran on.
        const long told = (change / buffer + 1) * buffer;
        const double ranOn = double(told - change) * (c.fromTempo - c.toTempo) / c.toTempo;
        const long from = told + (ranOn > 0.0 ? long(std::ceil(ranOn)) + 2 : long(slice));
        std::vector<long> pulses, edges;
        for (long f = from; f < frames; ++f)
            if (std::floor(beatAt(f) * kPulsesPerBeat) != std::floor(beatAt(f - 1) * kPulsesPerBeat))
                pulses.push_back(f);
        for (long e : risingEdges(left))
            if (e >= from)
                edges.push_back(e);
        expectAnEdgeOnEveryPulse(edges, pulses);
    }
}

// A host without a transport answer that repeats a beat once and then gives a
// tempo it cannot mean (infinite, none, backwards): that answer proves
// nothing about how the host answers. Taken for a host that repeats its
// buffer's beat, a later stop read its repeated beats as no answer and the
// clock ran on past it.
TEST_F(AuSync, AnUnusableTempoDoesNotTeachThatTheHostRepeatsBeats)
{
    const double beatsPerCall = 512 * 120.0 / 60.0 / 44100.0;
    for (double tempo : {HUGE_VAL, -HUGE_VAL, 0.0, -120.0, std::nan("")}) {
        SCOPED_TRACE(tempo);
        close(unit);
        unit = open();
        BeatHost host{0.3, 120.0};
        ASSERT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(4096)), noErr);
        const internal_clock* clock = clockSyncedTo(host);
        for (int call = 0; call < 4; ++call) {
            host.beat += beatsPerCall;
            render(512);
        }
        render(512);  // the beat of the call before, once
        host.beat = 5.0;
        host.tempo = tempo;
        render(512);
        host.tempo = 120.0;
        for (int call = 0; call < 4; ++call) {
            host.beat += beatsPerCall;
            render(512);
        }
        // Stopped: the host's beat stands, and so does the clock.
        for (int call = 0; call < 3; ++call) {
            render(512);
            EXPECT_NEAR(clock->sync_phase, host.beat - std::floor(host.beat), 1e-6) << "stopped call " << call;
        }
    }
}

// A host that cycles a loop of no whole number of beats, whose end falls
// inside calls: the clock jumps back with the host within the call. Moved on
// past the end until the next call's position, it pulsed out of step and
// then jumped.
TEST_F(AuSync, TheHostsLoopTakesTheClockBackWithinACall)
{
    BeatHost host{0.0, kTempo};
    host.transport = BeatHost::Transport::Answered;
    host.playing = true;
    host.cycling = true;
    host.cycleEnd = 1.3;
    const UInt32 slice = 4096;
    ASSERT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, slice), noErr);
    const internal_clock* clock = clockSyncedTo(host);
    auto played = [&](double beat) { return std::fmod(beat, host.cycleEnd); };
    std::vector<float> l(slice), r(slice);
    double worst = 0.0;
    for (long call = 0; call < 40; ++call) {
        const double start = double(call) * slice * kBeatsPerFrame;
        host.beat = played(start);
        AudioBufferListN<2> buffers;
        buffers.mBuffers[0] = {1, slice * 4, l.data()};
        buffers.mBuffers[1] = {1, slice * 4, r.data()};
        AudioTimeStamp time;
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, slice, buffers.list()), noErr);
        const double last = played(start + (slice - 1) * kBeatsPerFrame);
        const double off = std::fabs(clock->sync_phase - (last - std::floor(last)));
        worst = std::max(worst, std::min(off, 1.0 - off));
    }
    EXPECT_LT(worst, 1e-5);
}

// Without a transport answer (no callback, or one that fails) the unit goes
// on guessing play and stop from the beat, both the same to the sample: at a
// start every pulse still sounds, the first ones up to a call late.
TEST_F(AuSync, WithoutATransportAnswerTheBeatAloneDecidesAsBefore)
{
    const Heard none = renderSession(BeatHost::Transport::None, Session::Start, 4096);
    const Heard failing = renderSession(BeatHost::Transport::Failing, Session::Start, 4096);
    ASSERT_EQ(none.left.size(), failing.left.size());
    EXPECT_TRUE(std::equal(none.left.begin(), none.left.end(), failing.left.begin()));
    ASSERT_EQ(none.edges.size(), none.pulses.size());
    ASSERT_FALSE(none.edges.empty());
    EXPECT_GT(none.edges[0] - none.pulses[0], 1000);
}

TEST_F(AuTest, ConcurrentPatchLoadsFollowOneAnother)
{
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop) {
            render(256);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<std::thread> loaders;
    for (int i = 0; i < 3; ++i)
        loaders.emplace_back([&, i] {
            setProperty(i % 2 ? SorvelinAUProperty::kResetPatch : kSelectPatch, int64_t(0));
        });
    for (std::thread& t : loaders)
        t.join();
    stop = true;
    renderer.join();
    EXPECT_FALSE(au(unit).instrumentCore().isPatchPending());
    std::vector<float> left;
    MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
    ASSERT_EQ(render(44100 / 2, &left), noErr);
    EXPECT_EQ(au(unit).instrumentCore().currentFadeGain(), 1.0f) << "faded back in";
}

TEST_F(AuTest, StatesMoveBetweenTheBuilds)
{
    // A VST build's state (its chunk text) restores in the Audio Unit...
    Sorvelin_Instrument vst(44100.0f);
    vst.setParameterDenormal(81, 4.0f);   // Voices
    vst.setParameterDenormal(76, 1.0f);   // Interval Latch
    vst.setParameterDenormal(162, 89.0f); // Left Output Plug to Multiple 4
    const std::string vstText = vst.saveStateText();
    ASSERT_GE(vstText.size(), 5000u);
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size);
    CFStringRef key = CFStringCreateWithStdString("SorvelinMk7-DATA-KEY");
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(vstText.data()), CFIndex(vstText.size()));
    CFDictionarySetValue(const_cast<CFDictionaryObject*>(static_cast<CFDictionaryRef>(state)), key, data);
    CFRelease(data);
    CFRelease(key);
    ASSERT_EQ(setProperty(kAudioUnitProperty_ClassInfo, state, sizeof state), noErr);
    CFRelease(state);
    EXPECT_EQ(get(82), 4.0f);
    EXPECT_EQ(get(77), 1.0f);
    EXPECT_EQ(get(163), 89.0f);
    EXPECT_EQ(get(76), 0.0f) << "no record 17: voice per channel off";

    // ...and the Audio Unit's text restores in the VST build.
    set(82, 2.0f);
    set(163, 0.0f);
    const std::string auText = au(unit).instrumentCore().saveStateText();
    Sorvelin_Instrument back(44100.0f);
    ASSERT_TRUE(back.restoreStateText(auText.data(), auText.size()));
    EXPECT_EQ(back.parameterValue(81), 2.0f);
    EXPECT_EQ(back.parameterValue(76), 1.0f);
    EXPECT_EQ(back.parameterValue(162), 0.0f);
}

TEST_F(AuTest, FactoryPreset)
{
    CFArrayRef presets = nullptr;
    UInt32 size = sizeof presets;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size),
              noErr);
    ASSERT_EQ(CFArrayGetCount(presets), 1);
    AUPreset offered = *static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 0));
    CFRelease(presets);
    EXPECT_EQ(CFStringToStdString(offered.presetName), "Preset 1");
    set(163, 89.0f);
    ASSERT_EQ(setProperty(kAudioUnitProperty_PresentPreset, offered), noErr) << "the offered number is accepted";
    EXPECT_FLOAT_EQ(get(1), 0.4f);
    EXPECT_EQ(get(7), 0.0f);
    EXPECT_EQ(au(unit).instrumentCore().parameterValue(7), 0.01f);
    EXPECT_EQ(get(82), 0.0f);
    // The pattern of ten ends at 54; 55 to 59 are at 1.
    const std::pair<AudioUnitParameterID, float> edges[] = {{54, 0.3f}, {55, 1.0f}, {59, 1.0f}, {60, 0.0f}};
    for (const auto& [id, value] : edges)
        EXPECT_FLOAT_EQ(get(id), value) << id;
    for (AudioUnitParameterID jack = 91; jack <= 179; ++jack)
        ASSERT_EQ(get(jack), 0.0f) << jack;
    AUPreset current;
    size = sizeof current;
    AudioUnitGetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &current, &size);
    EXPECT_EQ(current.presetNumber, offered.presetNumber);
    EXPECT_EQ(CFStringToStdString(current.presetName), "Preset 1");
    CFRelease(current.presetName);
    AUPreset other{offered.presetNumber + 1, offered.presetName};
    EXPECT_EQ(setProperty(kAudioUnitProperty_PresentPreset, other), kAudioUnitErr_InvalidPropertyValue);
}

// A host may apply the factory preset by its number alone, or hand a name
// that is not a string: the present preset is then named as the list names
// it, and the state saved after restores.
TEST_F(AuTest, AFactoryPresetAppliedWithoutAStringNameTakesItsOwnName)
{
    const SInt32 seven = 7;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    for (CFTypeRef name : {CFTypeRef(nullptr), CFTypeRef(number)}) {
        AudioUnit u = open();
        // Reinterpreted, as a host's pointer reaches the unit: no checked cast.
        const AUPreset byNumber{0, reinterpret_cast<CFStringRef>(name)};
        ASSERT_EQ(setProperty(kAudioUnitProperty_PresentPreset, byNumber, sizeof byNumber, u), noErr);
        AUPreset current{};
        UInt32 size = sizeof current;
        ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &current, &size),
                  noErr);
        EXPECT_EQ(current.presetNumber, 0);
        ASSERT_EQ(CFGetTypeID(current.presetName), kCFTypeIDString);
        EXPECT_EQ(CFStringToStdString(current.presetName), "Preset 1");
        CFRelease(current.presetName);

        CFPropertyListRef state = nullptr;
        size = sizeof state;
        ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
                  noErr);
        EXPECT_EQ(setProperty(kAudioUnitProperty_ClassInfo, state, sizeof state, open()), noErr)
            << "the state saved after the preset restores";
        CFRelease(state);
    }
    CFRelease(number);
}

// Hosts show the present preset and save its name in the document: once the
// view loads or saves a patch, that patch's name is what plays, numbered -1
// (not a factory preset), and the present preset's listeners hear of it.
TEST_F(AuTest, ThePresentPresetNamesThePatchTheViewLoadedOrSaved)
{
    Sorvelin_Instrument& core = au(unit).instrumentCore();
    QYXUKTMk7PatchLibrary* library = core.getPatchLibrary();
    PropertyCalls told;
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, countPropertyCall, &told), noErr);
    const AUPreset factory{0, nullptr};
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string name;  // the present preset's afterwards
        SInt32 number;
    };
    const Step steps[] = {
        {"factory preset", [&] { setProperty(kAudioUnitProperty_PresentPreset, factory); }, "Preset 1", 0},
        {"library patch selected",
         [&] {
             library->setCurrentCategory(1);
             library->setCurrentPatchIndex(0);
             setProperty(kSelectPatch, int64_t(0));
         },
         "Round Bass", -1},
        {"factory preset again", [&] { setProperty(kAudioUnitProperty_PresentPreset, factory); }, "Preset 1", 0},
        {"reset patch", [&] { setProperty(SorvelinAUProperty::kResetPatch, int64_t(0)); }, library->resetPatch->patchName,
         -1},
        {"saved under a new name",
         [&] {
             QYXUKTMk7Patch* patch = library->getCurrentPatch();
             patch->patchName = "Inst One";
             patch->setDirty(1);
             setProperty(kWritePatch, int64_t(0));
         },
         "Inst One", -1},
        {"that patch selected", [&] { setProperty(kSelectPatch, int64_t(0)); }, "Inst One", -1},
        {"the patch playing renamed in the view's patch manager",
         [&] {
             QYXUKTMk7Patch* patch = library->getCurrentPatch();
             patch->patchName = "Inst Two";
             patch->setDirty(1);
             ASSERT_TRUE(library->syncLibrary());
             setProperty(kLoadedPatchRenamed, int64_t(0));
         },
         "Inst Two", -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = told.count;
        step.act();
        AUPreset current{};
        UInt32 size = sizeof current;
        ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &current,
                                       &size),
                  noErr);
        EXPECT_EQ(CFStringToStdString(current.presetName), step.name);
        EXPECT_EQ(current.presetNumber, step.number);
        CFRelease(current.presetName);
        EXPECT_GT(told.count, before) << "the host is told";
        EXPECT_NE(stateBytes(unit).find("|" + step.name + "|"), std::string::npos) << "the saved state's name";
    }
    AudioUnitRemovePropertyListener(unit, kAudioUnitProperty_PresentPreset, countPropertyCall);
}

// The view names the present preset on its own thread while the host reads
// it and saves the state on another: every read gets a live name (the one
// replaced is never handed out once released).
TEST_F(AuTest, ThePresentPresetReadOnAHostThreadWhileTheViewRenamesIt)
{
    ASSERT_EQ(setProperty(kSelectPatch, int64_t(0)), noErr);
    const std::string name = au(unit).instrumentCore().getLoadedName();
    ASSERT_FALSE(name.empty());
    std::atomic<bool> viewDone{false};
    std::thread view([&] {
        // Each load names the preset anew with a string of its own.
        for (int i = 0; i < 200; ++i)
            setProperty(kSelectPatch, int64_t(0));
        viewDone = true;
    });
    int reads = 0;
    while (!viewDone || reads == 0) {
        AUPreset present{};
        UInt32 size = sizeof present;
        // No ASSERT here: the view's thread must be joined.
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present,
                                 &size) != noErr) {
            ADD_FAILURE() << "the present preset could not be read";
            break;
        }
        EXPECT_EQ(CFStringToStdString(present.presetName), name);
        CFRelease(present.presetName);
        EXPECT_NE(stateBytes(unit).find("|" + name + "|"), std::string::npos) << "the saved state's name";
        ++reads;
    }
    view.join();
}

TEST_F(AuTest, CleanupWhileRenderingLeavesSilenceAndTheLibrary)
{
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread renderer([&] {
        std::vector<float> l(256), r(256);
        while (!stop) {
            AudioBufferListN<2> buffers;
            buffers.mBuffers[0] = {1, 1024, l.data()};
            buffers.mBuffers[1] = {1, 1024, r.data()};
            AudioTimeStamp time;
            AudioUnitRenderActionFlags flags = 0;
            AudioUnitRender(unit, &flags, &time, 0, 256, buffers.list());
            ++calls;
        }
    });
    while (calls < 20)
        std::this_thread::yield();
    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    stop = true;
    renderer.join();
    Sorvelin_AUInstrument& core = au(unit).instrumentCore();
    EXPECT_TRUE(core.isShutDown());
    set(1, 1.0f);
    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    float* outs[2] = {left.data(), right.data()};
    core.process(nullptr, outs, 256);
    EXPECT_EQ(rmsOf(left), 0.0) << "Master Bypass does not end the silence";
    EXPECT_NE(core.getPatchLibrary(), nullptr) << "the library outlives Cleanup";
    EXPECT_EQ(setProperty(kWritePatch, int64_t(0)), noErr);
    EXPECT_EQ(setProperty(kSelectPatch, int64_t(0)), noErr);
    // Initialized again, it plays again.
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    MusicDeviceMIDIEvent(unit, 0x90, 64, 100, 0);
    left.clear();
    ASSERT_EQ(render(8192, &left), noErr);
    EXPECT_GT(rmsOf(left, 4096), 1e-3);
}

struct Heard {
    std::vector<std::pair<AudioUnitParameterID, Float32>> changes;
};

void hear(void* user, void*, const AudioUnitParameter* p, AudioUnitParameterValue v)
{
    static_cast<Heard*>(user)->changes.emplace_back(p->mParameterID, v);
}

TEST_F(AuTest, TheChangeListIsHandedOverInsideTheRenderLock)
{
    // The on-screen keyboard appends to the list from this thread under the
    // render lock; the render call must not take the list without it.
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {};
    au(unit).instrumentCore().mapControllerFromEditor(7, 0, 40, 2, ranges, curves);  // velocity to VCA Initial Gain
    ASSERT_EQ(setProperty(kKeyboardNote, 60.0f), noErr);
    MidiParamChange** handoff = nullptr;
    UInt32 size = 8;
    AudioUnitGetProperty(unit, kGetMidiParamChanges, kAudioUnitScope_Global, 0, &handoff, &size);
    ASSERT_EQ(*handoff, nullptr);

    au(unit).instrumentCore().lockRenderRaw();
    std::thread renderer([this] { render(64); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(*handoff, nullptr) << "handed over while another thread held the render lock";
    au(unit).instrumentCore().unlockRenderRaw();
    renderer.join();
    ASSERT_NE(*handoff, nullptr);
    EXPECT_EQ((*handoff)->parameter.mParameterID, 40u);
}

TEST_F(AuTest, ListenersHearMidiAndPatchChangesUntilDisposed)
{
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {};
    au(unit).instrumentCore().mapControllerFromEditor(7, 0, 40, 1, ranges, curves);  // CC 7 to VCA Initial Gain
    // Notifications earlier tests left undelivered go to no one now, not to
    // a unit that happens to reuse a closed one's address.
    CFRunLoopRunInMode(nullptr, 0.0, false);
    Heard heard;
    AUParameterListenerRef listener = nullptr;
    ASSERT_EQ(AUListenerCreate(hear, &heard, CFRunLoopGetCurrent(), nullptr, 0, &listener), noErr);
    AudioUnitParameter gain{unit, 40, kAudioUnitScope_Global, 0};
    AUListenerAddParameter(listener, nullptr, &gain);

    MusicDeviceMIDIEvent(unit, 0xB0, 7, 127, 0);
    render(256);
    EXPECT_TRUE(heard.changes.empty()) << "deliveries wait for the run loop";
    CFRunLoopRunInMode(nullptr, 0.0, false);
    ASSERT_EQ(heard.changes.size(), 1u);
    EXPECT_NEAR(heard.changes[0].second, 10.0f, 0.01f);
    EXPECT_NEAR(get(40), 10.0f, 0.01f);

    // The change list: handed over at the next render call, bounded.
    render(1);
    MidiParamChange** handoff = nullptr;
    UInt32 size = 8;
    AudioUnitGetProperty(unit, kGetMidiParamChanges, kAudioUnitScope_Global, 0, &handoff, &size);
    ASSERT_NE(*handoff, nullptr);
    EXPECT_EQ((*handoff)->parameter.mParameterID, 40u);
    EXPECT_EQ((*handoff)->parameter.mAudioUnit, unit);
    for (int i = 0; i < 2000; ++i) {
        MusicDeviceMIDIEvent(unit, 0xB0, 7, uint8_t(i % 128), 0);
        if (i % 256 == 255)
            render(1);
    }
    render(1);
    int listed = 0;
    for (MidiParamChange* n = *handoff; n; n = n->next)
        ++listed;
    EXPECT_EQ(listed, 1) << "the list in the reader's hands stays as it was";
    *handoff = nullptr;  // the reader is done
    render(1);
    listed = 0;
    for (MidiParamChange* n = *handoff; n; n = n->next)
        ++listed;
    EXPECT_GT(listed, 100);
    EXPECT_LE(listed, 256);

    // A patch selected from the view tells the listeners; a saved state does not.
    heard.changes.clear();
    CFRunLoopRunInMode(nullptr, 0.0, false);
    heard.changes.clear();
    set(40, 3.0f);
    setProperty(kSelectPatch, int64_t(0));
    CFRunLoopRunInMode(nullptr, 0.0, false);
    EXPECT_FALSE(heard.changes.empty());

    ASSERT_EQ(AUListenerDispose(listener), noErr);
    heard.changes.clear();
    MusicDeviceMIDIEvent(unit, 0xB0, 7, 5, 0);
    render(256);
    CFRunLoopRunInMode(nullptr, 0.0, false);
    EXPECT_TRUE(heard.changes.empty()) << "nothing after dispose";
}

// A closed unit's notifications, queued or already moved to a run loop, are
// delivered to no one: a unit opened later may have the closed one's address.
TEST_F(AuTest, NotificationsOfAClosedUnitAreNotDelivered)
{
    CFRunLoopRunInMode(nullptr, 0.0, false);
    AudioUnit doomed = open();
    Heard heard;
    AUParameterListenerRef listener = nullptr;
    ASSERT_EQ(AUListenerCreate(hear, &heard, CFRunLoopGetCurrent(), nullptr, 0, &listener), noErr);
    AudioUnitParameter gain{doomed, 40, kAudioUnitScope_Global, 0};
    AudioUnitParameter pan{doomed, 45, kAudioUnitScope_Global, 0};
    AUListenerAddParameter(listener, nullptr, &gain);
    AUListenerAddParameter(listener, nullptr, &pan);
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &gain, 3.0f, 0), noErr);
    std::thread([] { CFRunLoopRunInMode(nullptr, 0.0, false); }).join();  // moves it to this thread's loop
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &pan, 0.25f, 0), noErr);  // still queued
    close(doomed);
    CFRunLoopRunInMode(nullptr, 0.0, false);
    EXPECT_TRUE(heard.changes.empty()) << heard.changes.size() << " notifications of a closed unit delivered";

    // Those of the units still open arrive as before.
    AudioUnitParameter kept{unit, 40, kAudioUnitScope_Global, 0};
    AUListenerAddParameter(listener, nullptr, &kept);
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &kept, 2.0f, 0), noErr);
    CFRunLoopRunInMode(nullptr, 0.0, false);
    ASSERT_EQ(heard.changes.size(), 1u);
    EXPECT_EQ(heard.changes[0].second, 2.0f);
    AUListenerDispose(listener);
}

// A long stretch of MIDI control with no view open fills the notification
// queue; a view opened then reads the values as they stand and must not be
// handed the old ones queued before it listened (the newest were dropped, so
// the last delivery put the knob back where it was thousands of changes ago).
TEST_F(AuTest, AListenerHearsOnlyChangesMadeAfterItRegistered)
{
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {};
    au(unit).instrumentCore().mapControllerFromEditor(7, 0, 40, 1, ranges, curves);  // CC 7 to VCA Initial Gain
    for (int i = 0; i < 6000; ++i) {
        MusicDeviceMIDIEvent(unit, 0xB0, 7, uint8_t(i * 7 % 128), 0);
        if (i % 64 == 63)
            render(1);
    }
    MusicDeviceMIDIEvent(unit, 0xB0, 7, 127, 0);
    render(1);
    const Float32 shown = get(40);
    ASSERT_NEAR(shown, 10.0f, 0.01f);

    Heard heard;
    AUParameterListenerRef listener = nullptr;
    ASSERT_EQ(AUListenerCreate(hear, &heard, CFRunLoopGetCurrent(), nullptr, 0, &listener), noErr);
    AudioUnitParameter gain{unit, 40, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUListenerAddParameter(listener, nullptr, &gain), noErr);
    CFRunLoopRunInMode(nullptr, 0.0, false);
    EXPECT_TRUE(heard.changes.empty()) << heard.changes.size() << " changes from before the listener delivered, the last "
                                       << heard.changes.back().second << " where " << shown << " plays";

    MusicDeviceMIDIEvent(unit, 0xB0, 7, 0, 0);
    render(1);
    CFRunLoopRunInMode(nullptr, 0.0, false);
    ASSERT_FALSE(heard.changes.empty());
    EXPECT_NEAR(heard.changes.back().second, get(40), 1e-6f);
    AUListenerDispose(listener);
}

}  // namespace

// A host re-sending every parameter's value (at transport start, automation
// holding it) during a note changes nothing, the switches included: VCO 1 and
// VCO 3 used as LFOs, the keyboard repeat at 0 and the ring modulator heard.
TEST_F(AuTest, EveryParameterSetToItsValueMidNoteChangesNothing)
{
    std::string patch = readFixture("tone.qyx");
    patch.insert(patch.find("4 : PatchName"), "1 : vfo1 = 1\n1 : vfo2 = 1\n1 : vfo3 = 1\n1 : vfrg = 1\n1 : rng1 = 1\n"
                                              "1 : rng2 = 1\n0 : kbd1 = 0  //\n0 : kbd3 = 0  //\n0 : krpt = 0  //\n"
                                              "1 : vibd = 0\n1 : vibp = 0.5\n");
    auto played = [&](AudioUnit u, int id) {
        EXPECT_TRUE(au(u).instrumentCore().restoreStateText(patch.data(), patch.size()));
        EXPECT_EQ(AudioUnitInitialize(u), noErr);
        MusicDeviceMIDIEvent(u, 0x90, 67, 100, 0);
        std::vector<float> left;
        render(2048, &left, nullptr, u);
        if (id >= 0) {
            EXPECT_EQ(set(AudioUnitParameterID(id), get(AudioUnitParameterID(id), u), u), noErr);
        }
        render(2048, &left, nullptr, u);
        return left;
    };
    const std::vector<float> expected = played(unit, -1);
    for (int id = 0; id < kAuNumParameters; ++id) {
        SCOPED_TRACE(id);
        AudioUnit again = open();
        EXPECT_EQ(played(again, id), expected);
        close(again);
    }
}

// Calls hosts make on an initialized unit: the slice limit given again at its
// value is no change and is taken; render buffer lists are taken only in the
// layout the unit writes, one channel per buffer.
TEST_F(AuTest, InitializedUnitTakesRepeatedSliceLimitAndRefusesInterleavedBuffers)
{
    const UInt32 slice = 1024;
    ASSERT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, slice), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    struct SliceCase {
        UInt32 frames;
        OSStatus expected;
    };
    for (const SliceCase& c : {SliceCase{slice, noErr}, SliceCase{512, kAudioUnitErr_Initialized},
                               SliceCase{4096, kAudioUnitErr_Initialized}})
        EXPECT_EQ(setProperty(kAudioUnitProperty_MaximumFramesPerSlice, c.frames), c.expected) << c.frames;

    std::vector<float> l(2 * slice, 7.0f), r(2 * slice, 7.0f);
    struct LayoutCase {
        const char* what;
        UInt32 channelsPerBuffer;
        OSStatus expected;
    };
    for (const LayoutCase& c : {LayoutCase{"one channel per buffer", 1, noErr},
                                LayoutCase{"interleaved pairs", 2, paramErr},
                                LayoutCase{"no channel", 0, paramErr}}) {
        std::fill(l.begin(), l.end(), 7.0f);
        AudioBufferListN<2> buffers;
        buffers.mBuffers[0] = {c.channelsPerBuffer, 512 * 8, l.data()};
        buffers.mBuffers[1] = {c.channelsPerBuffer, 512 * 8, r.data()};
        AudioTimeStamp time;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, 512, buffers.list()), c.expected) << c.what;
        if (c.expected != noErr) {
            EXPECT_EQ(l[0], 7.0f) << c.what << ": a refused call writes nothing";
        }
    }
    // The unit plays on after the refusals.
    std::vector<float> left;
    MusicDeviceMIDIEvent(unit, 0x90, 64, 127, 0);
    ASSERT_EQ(render(4096, &left), noErr);
    EXPECT_GT(rmsOf(left), 1e-4);
}

namespace {

// The patch text a saved state of `u` carries, and the state itself.
std::string stateText(CFPropertyListRef state)
{
    CFStringRef key = CFStringCreateWithStdString("SorvelinMk7-DATA-KEY");
    auto data = static_cast<CFDataRef>(static_cast<CFTypeRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), key)));
    CFRelease(key);
    return data ? std::string(data->bytes.begin(), data->bytes.end()) : std::string();
}

// Parameters (engine units, bit for bit) and voice-per-channel mode of two
// units, as their instruments play them.
std::string playedDifferences(Sorvelin_AU& a, Sorvelin_AU& b)
{
    std::string out;
    Sorvelin_Instrument& x = a.instrumentCore();
    Sorvelin_Instrument& y = b.instrumentCore();
    if (x.voicePerChannelOn() != y.voicePerChannelOn())
        out += "voice per channel\n";
    for (int id = 2; id <= kLastCordParameter; ++id) {
        if (id >= kParamGroupList && id <= kParamMidiLed)
            continue;
        const float p = x.parameterValue(id), q = y.parameterValue(id);
        const bool count = id >= kParamClockSync && id <= kParamLfoPulses;
        if (count ? int(p) != int(q) : std::memcmp(&p, &q, sizeof p) != 0)
            out += "id " + std::to_string(id) + ": " + std::to_string(p) + " vs " + std::to_string(q) + "\n";
    }
    return out;
}

}  // namespace

// A random session through the Audio Unit's own parameters and MIDI, saved
// as the host saves it (class info: parameter block and patch text) and
// restored into a fresh unit and into the same one: each plays what the
// session left, the host reads what plays, and the state saved again is the
// same text.
TEST_F(AuTest, RandomSessionsSurviveTheUnitsSavedState)
{
    const AuParameterRow* rows = auParameterTable();
    for (unsigned seed = 1; seed <= 25 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto below = [&](int n) { return int(random() % unsigned(n)); };
        AudioUnit live = open();
        ASSERT_EQ(AudioUnitInitialize(live), noErr);
        for (int step = 0, steps = 40 + below(160); step < steps; ++step) {
            const int what = below(10);
            if (what < 4) {
                set(AudioUnitParameterID(kAuFirstJack + below(kAuLastJack - kAuFirstJack + 1)),
                    float(below(kNumCablePositions)), live);
            } else if (what < 8) {
                AudioUnitParameterID id;
                do {
                    id = AudioUnitParameterID(2 + below(kAuFirstJack - 2));
                } while (id >= 87 && id <= 90);  // the library's lists and the light
                const float lo = rows[id].minValue, hi = rows[id].maxValue;
                // Just inside 0: the smallest value patch text's 40 decimals carry whole.
                const float inside = lo == 0.0f ? 1e-30f : std::nextafter(lo, hi);
                const float picks[] = {lo, hi, inside, std::nextafter(hi, lo),
                                       lo + (hi - lo) * float(below(1000)) / 999.0f};
                float v = picks[below(5)];
                if (id == 82 || (id >= 83 && id <= 86) || id == kAuVoicePerChannel)
                    v = std::round(v);  // whole counts and switches, as a host's stepped control
                set(id, v, live);
            } else if (what == 8) {
                MusicDeviceMIDIEvent(live, 0x90 | unsigned(below(3)), unsigned(36 + below(48)),
                                     unsigned(1 + below(127)), 0);
            } else {
                MusicDeviceMIDIEvent(live, 0xB0, unsigned(below(120)), unsigned(below(128)), 0);
            }
            if (below(4) == 0) {
                ASSERT_EQ(render(UInt32(1 + below(1500)), nullptr, nullptr, live), noErr);
            }
        }
        MusicDeviceMIDIEvent(live, 0xB0, 123, 0, 0);
        ASSERT_EQ(render(22050, nullptr, nullptr, live), noErr);

        CFPropertyListRef state = nullptr;
        UInt32 size = sizeof state;
        ASSERT_EQ(AudioUnitGetProperty(live, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
                  noErr);
        const std::string text = stateText(state);

        AudioUnit fresh = open();
        ASSERT_EQ(AudioUnitInitialize(fresh), noErr);
        ASSERT_EQ(setProperty(kAudioUnitProperty_ClassInfo, state, sizeof state, fresh), noErr);
        ASSERT_EQ(render(22050, nullptr, nullptr, fresh), noErr);
        EXPECT_EQ(playedDifferences(au(live), au(fresh)), "");
        for (AudioUnitParameterID id = 2; id < kAuNumParameters; ++id) {
            if (id >= 87 && id <= 90)
                continue;
            const float played = id == kAuVoicePerChannel
                                     ? (au(fresh).instrumentCore().voicePerChannelOn() ? 1.0f : 0.0f)
                                     : au(fresh).instrumentCore().parameterValue(coreIdFromAuId(int(id)));
            EXPECT_EQ(get(id, fresh), played) << "the host reads what plays, id " << id;
        }
        CFPropertyListRef again = nullptr;
        AudioUnitGetProperty(fresh, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &again, &size);
        EXPECT_EQ(stateText(again), text) << "saved again from the fresh unit";
        CFRelease(again);

        ASSERT_EQ(setProperty(kAudioUnitProperty_ClassInfo, state, sizeof state, live), noErr);
        ASSERT_EQ(render(22050, nullptr, nullptr, live), noErr);
        EXPECT_EQ(playedDifferences(au(live), au(fresh)), "") << "restored in place";
        AudioUnitGetProperty(live, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &again, &size);
        EXPECT_EQ(stateText(again), text) << "saved again in place";
        CFRelease(again);
        CFRelease(state);
        close(fresh);
        close(live);
    }
}
