// Our host against our plug-in layer (the test synth) and against
// third-party VST 2.4 plug-ins from Debian.

#include "tests/vst/test_synth_probe.h"
#include "tools/vsthost/plugin_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace vsthost;

namespace {

// Drives plug-ins through the host classes and checks what they answer and how they sound. The
// helper here opens a library and creates an instance, recording a test failure and returning null
// if either step fails, so each test asserts the result before using it. The tests then set
// parameters, exchange states or render blocks, and read results back through the dispatcher, the
// host's log and the synth's vendor probes. Rendering goes through one helper that feeds event
// lists block by block and moves the transport on.
std::unique_ptr<PluginInstance> load(const std::string& path, bool keepMapped = false)
{
    std::string error;
    auto library = PluginLibrary::open(path, error, keepMapped);
    EXPECT_NE(library, nullptr) << error;
    if (library == nullptr)
        return nullptr;
    auto plugin = PluginInstance::create(library, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

std::unique_ptr<PluginInstance> loadTestSynth()
{
    return load(TEST_SYNTH_PATH);
}

// Renders blocks of `block` frames; events[i] go to block i. Returns the
// left channel.
std::vector<float> render(PluginInstance& plugin, int blocks, int block,
                          std::vector<EventList>* events = nullptr)
{
    AudioBuffers buffers(plugin.numInputs(), plugin.numOutputs(), block);
    EventList empty;
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b) {
        // Blocks beyond the end of the events vector get an empty list but are still processed
        // with one, so the plug-in's event call can come in every block.
        EventList& list = events != nullptr && b < int(events->size()) ? (*events)[b] : empty;
        buffers.process(plugin, list, block);
        // Advanced after the block, so the plug-in sees the position of the block's start. After
        // render returns, the transport is therefore one block ahead of what the plug-in last saw.
        plugin.transport().advance(block, plugin.sampleRate());
        for (int i = 0; i < block; ++i)
            left.push_back(buffers.sample(plugin, 0, i));
    }
    return left;
}

// Covers from up to but not including to, cut at the end of the samples. A NaN never becomes the
// peak, because std::max keeps its first argument when the comparison is false; allFinite has to
// look for those.
float peak(const std::vector<float>& samples, std::size_t from = 0,
           std::size_t to = std::size_t(-1))
{
    float p = 0.0f;
    for (std::size_t i = from; i < samples.size() && i < to; ++i)
        p = std::max(p, std::fabs(samples[i]));
    return p;
}

bool allFinite(const std::vector<float>& samples)
{
    for (float s : samples)
        if (!std::isfinite(s))
            return false;
    return true;
}

}  // namespace

TEST(VstLayer, IdentityAndQueriesThroughTheDispatcher)
{
    auto synth = loadTestSynth();
    ASSERT_NE(synth, nullptr);
    AEffect* e = synth->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, kTestSynthId);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, kTestSynthParams);
    EXPECT_EQ(e->numPrograms, 1);
    // Each flag mirrors a call in the synth's constructor, except the editor flag, which follows
    // from the editor registering itself.
    for (VstInt32 flag : {effFlagsIsSynth, effFlagsCanReplacing, effFlagsProgramChunks,
                          effFlagsCanDoubleReplacing, effFlagsHasEditor})
        EXPECT_TRUE(synth->hasFlag(flag)) << flag;
    EXPECT_EQ(synth->category(), kPlugCategSynth);
    EXPECT_EQ(synth->vstVersion(), kVstVersion);
    EXPECT_EQ(synth->effectName(), "Test Synth");
    EXPECT_EQ(synth->vendorString(), "Sorvelin Tests");
    EXPECT_EQ(synth->productString(), "Test Synth 1.0");
    EXPECT_EQ(synth->vendorVersion(), 100);
    EXPECT_EQ(synth->canDo("receiveVstMidiEvent"), 1);
    EXPECT_EQ(synth->canDo("sendVstEvents"), -1);
    EXPECT_EQ(synth->programName(), "Init");

    VstPinProperties pin{};
    // Output 1 is the right channel and the last one, so index 2 must be refused by the synth's
    // range check.
    EXPECT_EQ(synth->dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Test R");
    EXPECT_EQ(synth->dispatch(effGetOutputProperties, 2, 0, &pin), 0);

    // Calls whose buffer pointer is missing are answered by the layer.
    EXPECT_EQ(synth->dispatch(effGetEffectName, 0, 0, nullptr), 0);
    EXPECT_EQ(synth->dispatch(effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(synth->dispatch(effCanDo, 0, 0, nullptr), 0);

    ERect* rect = nullptr;
    EXPECT_EQ(synth->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 200);
    EXPECT_EQ(rect->bottom - rect->top, 100);
    // A null parent makes the test editor report that no view was opened; idle and close must
    // still be accepted after that.
    EXPECT_EQ(synth->dispatch(effEditOpen, 0, 0, nullptr), 0);
    synth->dispatch(effEditIdle);
    synth->dispatch(effEditClose);
}

TEST(VstLayer, OpenQueryAndCloseWithoutResumeAtZeroRate)
{
    // Hosts scanning plug-ins never resume and report 0 for rate and block.
    auto synth = loadTestSynth();
    ASSERT_NE(synth, nullptr);
    synth->open();
    synth->setSampleRate(0.0);
    synth->setBlockSize(0);
    EXPECT_EQ(synth->dispatch(effVendorSpecific, kProbeHostSampleRate), 0);
    EXPECT_FALSE(synth->parameterDisplay(kTestSynthGain).empty());
    AudioBuffers buffers(0, 2, 64);
    EventList events;
    // The note is really taken at frame 0, so the silence checked below comes from the zero rate
    // and not from a lack of notes.
    events.addMidi(0, 0x90, 60, 100);
    buffers.process(*synth, events, 64);  // rate 0: silent, no fault
    EXPECT_EQ(buffers.sample(*synth, 0, 63), 0.0f);
    synth->close();
    EXPECT_FALSE(synth->isOpen());
}

TEST(VstLayer, ParametersNamesDisplaysAndAutomation)
{
    auto synth = loadTestSynth();
    ASSERT_NE(synth, nullptr);
    struct Case {
        int index;
        float value;
        const char* name;
        const char* label;
        const char* display;
    };
    // The displays follow from the values: 20*log10(0.5) is -6.02 dB, and (1.0 - 0.5) * 24 is 12
    // semitones.
    for (const Case& c : {Case{kTestSynthGain, 0.5f, "Gain", "dB", "-6.02"},
                          Case{kTestSynthTune, 1.0f, "Tune", "semi", "12"},
                          Case{kTestSynthRelease, 0.25f, "Release", "s", "0.25"}}) {
        synth->setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(synth->getParameter(c.index), c.value);
        EXPECT_EQ(synth->parameterName(c.index), c.name);
        EXPECT_EQ(synth->parameterLabel(c.index), c.label);
        EXPECT_EQ(synth->parameterDisplay(c.index), c.display);
    }
    EXPECT_EQ(synth->findParameter("Release"), kTestSynthRelease);

    // Indices outside the table never reach the plug-in.
    synth->setParameter(kTestSynthParams, 0.3f);
    synth->setParameter(-1, 0.3f);
    EXPECT_EQ(synth->getParameter(kTestSynthParams), 0.0f);
    EXPECT_EQ(synth->parameterName(kTestSynthParams), "");
    // ... and their text queries still answer an empty string in a buffer
    // the host left uninitialised.
    for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay})
        for (VstInt32 index : {VstInt32(-1), VstInt32(kTestSynthParams), VstInt32(100000)}) {
            char text[kVstMaxParamStrLen];
            // The filler makes an untouched buffer visible: without a terminator written by the
            // call, the first character would still be x.
            std::memset(text, 'x', sizeof text);
            synth->dispatch(opcode, index, 0, text);
            EXPECT_EQ(text[0], '\0') << "opcode " << opcode << ", index " << index;
        }

    // setParameterAutomated sets the value and tells the host.
    synth->dispatch(effVendorSpecific, kProbeAutomate, kTestSynthGain, nullptr, 0.75f);
    EXPECT_FLOAT_EQ(synth->getParameter(kTestSynthGain), 0.75f);
    EXPECT_EQ(synth->log().automateCount.load(), 1);
    EXPECT_EQ(synth->log().lastAutomateIndex.load(), kTestSynthGain);
    EXPECT_FLOAT_EQ(synth->log().lastAutomateValue.load(), 0.75f);
}

TEST(VstLayer, ChunkRoundTripAndRefusedStates)
{
    auto synth = loadTestSynth();
    ASSERT_NE(synth, nullptr);
    synth->setParameter(kTestSynthGain, 0.2f);
    synth->setParameter(kTestSynthTune, 0.9f);
    char name[kVstMaxProgNameLen] = "Saved";
    synth->dispatch(effSetProgramName, 0, 0, name);
    const std::vector<std::uint8_t> state = synth->getChunk();
    ASSERT_EQ(state.size(), sizeof(TestSynthState));

    // Both values move away from the saved ones, so the later checks can tell a restored state
    // from one that was never applied.
    synth->setParameter(kTestSynthGain, 0.8f);
    synth->setParameter(kTestSynthTune, 0.1f);
    // The garbage has the right size and so gets past the size check, to be refused by its
    // contents. The truncated copy is one byte short and fails on size alone.
    std::vector<std::uint8_t> garbage(state.size(), 0xAB);
    std::vector<std::uint8_t> truncated(state.begin(), state.end() - 1);
    EXPECT_FALSE(synth->setChunk(garbage.data(), garbage.size()));
    EXPECT_FALSE(synth->setChunk(truncated.data(), truncated.size()));
    EXPECT_FALSE(synth->setChunk(nullptr, 10));
    EXPECT_FALSE(synth->setChunk(state.data(), 0));
    EXPECT_FLOAT_EQ(synth->getParameter(kTestSynthGain), 0.8f);  // untouched

    EXPECT_TRUE(synth->setChunk(state.data(), state.size()));
    EXPECT_FLOAT_EQ(synth->getParameter(kTestSynthGain), 0.2f);
    EXPECT_FLOAT_EQ(synth->getParameter(kTestSynthTune), 0.9f);
    EXPECT_EQ(synth->programName(), "Saved");
    // Saving again right after loading must give the same bytes, so the record may hold nothing
    // that changes from one save to the next.
    EXPECT_EQ(synth->getChunk(), state);
}

TEST(VstLayer, EventsActAtTheirFrameAndTheEventCallComesEveryBlock)
{
    auto synth = loadTestSynth();
    ASSERT_NE(synth, nullptr);
    synth->startUp(48000.0, 512);
    std::vector<EventList> events(4);
    // Block 1 starts at frame 512, so the note begins at frame 612 of the output. Velocity 127
    // gives level 0.25, and the default gain of 0.5 brings the peak to about 0.125.
    events[1].addMidi(100, 0x90, 69, 127);
    events[2].addMidi(9999, 0x80, 69, 0);  // past the block: acts on its last frame
    const std::vector<float> out = render(*synth, 4, 512, &events);

    EXPECT_EQ(peak(out, 0, 512 + 100), 0.0f) << "sound before the note's frame";
    EXPECT_GT(peak(out, 512 + 100, 512 + 110), 0.0f);
    // These 500 frames lie inside block 2, before its last frame, 1535, where the note-off acts;
    // the note is at full level throughout.
    EXPECT_GT(peak(out, 1024, 1024 + 500), 0.05f);
    // Only two of the four blocks carry events, so a count of 4 shows that empty lists are
    // delivered too.
    EXPECT_EQ(synth->dispatch(effVendorSpecific, kProbeEventCalls), 4);
    EXPECT_EQ(synth->log().wantMidiCount.load(), 1);  // asked on resume
}

TEST(VstLayer, TimeInfoCarriesOnlyTheRequestedFields)
{
    auto synth = loadTestSynth();
    ASSERT_NE(synth, nullptr);
    synth->startUp(48000.0, 480);
    synth->transport().tempo = 150.0;
    struct Case {
        VstInt32 filter;
        VstInt32 expectSet;
        VstInt32 expectClear;
    };
    const Case cases[] = {
        {kVstPpqPosValid, kVstPpqPosValid, kVstTempoValid | kVstBarsValid | kVstTimeSigValid},
        {kVstTempoValid, kVstTempoValid, kVstPpqPosValid | kVstBarsValid},
        {kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid,
         kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid, kVstCyclePosValid},
        {0, 0, kVstPpqPosValid | kVstTempoValid},
    };
    // One synth serves all cases and its transport runs on between them, so the positions below
    // are compared with the transport and not with fixed numbers.
    for (const Case& c : cases) {
        synth->dispatch(effVendorSpecific, kProbeSetTimeFilter, c.filter);
        render(*synth, 10, 480);  // 0.1 s = 0.25 quarter notes at 150 BPM
        VstTimeInfo info{};
        ASSERT_EQ(synth->dispatch(effVendorSpecific, kProbeLastTime, 0, &info), 1);
        EXPECT_EQ(synth->log().lastTimeFilter.load(), c.filter);
        EXPECT_EQ(info.flags & c.expectSet, c.expectSet) << c.filter;
        EXPECT_EQ(info.flags & c.expectClear, 0) << c.filter;
        EXPECT_TRUE(info.flags & kVstTransportPlaying);
        EXPECT_EQ(info.sampleRate, 48000.0);
        // The info dates from the start of the last block, while the transport has already moved
        // 480 frames past it.
        EXPECT_EQ(info.samplePos, synth->transport().samplePos - 480);
        // A field that was not requested must stay 0, not merely lack its flag.
        EXPECT_EQ(info.tempo, (c.filter & kVstTempoValid) ? 150.0 : 0.0);
        if (c.filter & kVstPpqPosValid) {
            // One block is 480 / 48000 = 0.01 s, and 150 BPM is 2.5 quarter notes per second, so
            // the transport is 0.025 ahead.
            EXPECT_NEAR(info.ppqPos, synth->transport().ppqPos - 0.025, 1e-9);
        }
        if (c.filter & kVstTimeSigValid) {
            EXPECT_EQ(info.timeSigNumerator, 4);
            EXPECT_EQ(info.timeSigDenominator, 4);
        }
    }
}

TEST(VstLayer, DoublePrecisionMatchesSingleAndSuspendResumeCycles)
{
    std::vector<float> results[2];
    for (int precision = 0; precision < 2; ++precision) {
        auto synth = loadTestSynth();
        ASSERT_NE(synth, nullptr);
        synth->startUp(44100.0, 256, precision == 1);
        EXPECT_EQ(synth->usesDouble(), precision == 1);
        // Hosts suspend and resume several times around a render.
        for (int i = 0; i < 3; ++i) {
            // The cycles come before any event is sent, because the synth's suspend clears its
            // queue and voices and would swallow the note.
            synth->suspend();
            synth->resume();
        }
        std::vector<EventList> events(1);
        events[0].addMidi(10, 0x90, 57, 100);
        results[precision] = render(*synth, 4, 256, &events);
        EXPECT_TRUE(allFinite(results[precision]));
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    // The synth mixes in float for both precisions and converts only when storing, so the two
    // renders should agree almost exactly.
    for (std::size_t i = 0; i < results[0].size(); ++i)
        ASSERT_NEAR(results[0][i], results[1][i], 1e-6) << i;
    // Rules out two silent renders matching. Velocity 100 at gain 0.5 peaks near 0.098, well above
    // this limit.
    EXPECT_GT(peak(results[0]), 0.05f);
}

TEST(VstLayer, TwoInstancesKeepTheirOwnState)
{
    auto a = loadTestSynth();
    auto b = loadTestSynth();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->setParameter(kTestSynthGain, 0.1f);
    b->setParameter(kTestSynthGain, 0.9f);
    EXPECT_FLOAT_EQ(a->getParameter(kTestSynthGain), 0.1f);
    EXPECT_FLOAT_EQ(b->getParameter(kTestSynthGain), 0.9f);
    // Closing one instance must leave the other working, which would fail if they shared
    // parameters.
    a->close();
    EXPECT_FLOAT_EQ(b->getParameter(kTestSynthGain), 0.9f);
}

TEST(VstHost, RefusesFilesThatAreNotPlugins)
{
    std::string error;
    EXPECT_EQ(PluginLibrary::open("/nonexistent/plugin.so", error), nullptr);
    EXPECT_NE(error.find("cannot load"), std::string::npos);
    // A shared library without any entry point.
    error.clear();
    // This library does load, so the refusal has to come from the search for an entry point and
    // not from the loader.
    EXPECT_EQ(PluginLibrary::open("libm.so.6", error), nullptr);
}

// Third-party plug-ins: a note through our host makes finite, audible sound.
class ThirdPartyPlugin : public ::testing::TestWithParam<const char*> {};

TEST_P(ThirdPartyPlugin, RendersANote)
{
    const std::string path = GetParam();
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing: run scripts/deps.sh";
    // Plug-ins that keep settings in the home folder write into a scratch one.
    const auto home = std::filesystem::temp_directory_path() / "sorvelin-vst-home";
    std::filesystem::create_directories(home / ".local/share");
    std::filesystem::create_directories(home / ".config");
    // Set before the plug-in is loaded, since it may read these as early as its creation. The
    // values stay in place for the rest of the test process.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // Kept mapped: leak reports about their own allocations must name them.
    auto plugin = load(path, true);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->hasFlag(effFlagsIsSynth));
    EXPECT_GE(plugin->numOutputs(), 1);
    // One of the two names may be empty, but not both.
    EXPECT_FALSE(plugin->effectName().empty() && plugin->productString().empty());
    plugin->startUp(44100.0, 512);
    std::vector<EventList> events(20);
    events[1].addMidi(0, 0x90, 60, 110);
    events[15].addMidi(0, 0x80, 60, 0);
    const std::vector<float> out = render(*plugin, 20, 512, &events);
    EXPECT_TRUE(allFinite(out));
    // The note starts with block 1, at frame 512. The limit is low because the loudness of a
    // default sound differs between plug-ins.
    EXPECT_GT(peak(out, 512), 0.001f);
    plugin->close();
}

INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartyPlugin,
                         ::testing::Values("/usr/lib/vst/amsynth_vst.so",
                                           "/usr/lib/vst/Kars-vst.so"),
                         [](const auto& info) {
                             // Test names allow only letters, digits and underscores, so the paths
                             // cannot serve. The choice depends on the order of the values above,
                             // and a third plug-in would need a name of its own here.
                             return std::string(info.index == 0 ? "amsynth" : "Kars");
                         });
