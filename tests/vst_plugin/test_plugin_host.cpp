// The plug-in driven through its dispatcher, as a host drives it.

#include <dlfcn.h>

#include <cstring>
#include <random>

#include "plugin_fixture.h"

namespace {

VstInt32 code(const char (&chars)[5])
{
    return VstInt32((uint32_t(uint8_t(chars[0])) << 24) | (uint32_t(uint8_t(chars[1])) << 16) |
                    (uint32_t(uint8_t(chars[2])) << 8) | uint32_t(uint8_t(chars[3])));
}

VstIntPtr hostAnsweringVersion0(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 0 : 0;
}

}  // namespace

TEST_F(PluginTest, AHostAnsweringVersion0GetsNoEffect)
{
    void* handle = ::dlopen(SORVELIN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    for (const char* entry : {"VSTPluginMain", "main_macho"}) {
        auto main = reinterpret_cast<VstPluginEntryProc>(::dlsym(handle, entry));
        ASSERT_NE(main, nullptr) << entry;
        EXPECT_EQ(main(hostAnsweringVersion0), nullptr) << entry;
        EXPECT_EQ(main(nullptr), nullptr) << entry;
    }
    ::dlclose(handle);
}

TEST_F(PluginTest, IdentityCountsAndFlags)
{
    AEffect* effect = plugin->effect();
    EXPECT_EQ(effect->magic, kEffectMagic);
    EXPECT_EQ(plugin->uniqueId(), code("QZuI"));
    EXPECT_EQ(plugin->numParams(), 179);
    EXPECT_EQ(plugin->numPrograms(), 1);
    EXPECT_EQ(plugin->numInputs(), 2);
    EXPECT_EQ(plugin->numOutputs(), 2);
    EXPECT_TRUE(plugin->hasFlag(effFlagsIsSynth));
    EXPECT_TRUE(plugin->hasFlag(effFlagsProgramChunks));
    EXPECT_TRUE(plugin->hasFlag(effFlagsCanReplacing));
    EXPECT_EQ(plugin->effectName(), "Sorvelin Mk7");
    EXPECT_EQ(plugin->vendorString(), "Nimbrel, Inc.");
    EXPECT_EQ(plugin->productString(), "Sorvelin Mk7 v1.3");
    EXPECT_EQ(plugin->vendorVersion(), 1600);
    EXPECT_EQ(plugin->canDo("receiveVstEvents"), 1);
    EXPECT_EQ(plugin->canDo("receiveVstMidiEvent"), 1);
    EXPECT_EQ(plugin->canDo("sendVstEvents"), -1);
    EXPECT_EQ(plugin->canDo("offline"), -1);

    VstPinProperties pin{};
    EXPECT_EQ(plugin->dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "QZ77 2");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(plugin->dispatch(effGetOutputProperties, 2, 0, &pin), 0);

    // The editor: 1010 x 623 before and after it opens.
    ERect* rect = nullptr;
    ASSERT_EQ(plugin->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 1010);
    EXPECT_EQ(rect->bottom - rect->top, 623);
    EXPECT_EQ(plugin->dispatch(effEditOpen, 0, 0, nullptr), 1);
    plugin->dispatch(effEditIdle);
    rect = nullptr;
    ASSERT_EQ(plugin->dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 1010);
    plugin->dispatch(effEditClose);
}

TEST_F(PluginTest, ParameterNamesDisplaysAndValues)
{
    EXPECT_EQ(plugin->parameterName(5), "VCO1 Coarse Freq");
    EXPECT_EQ(plugin->parameterName(73), "MIDI Internal Clock Bea");
    EXPECT_EQ(plugin->parameterLabel(75), "db");
    EXPECT_EQ(plugin->parameterName(178), "Multiple 4 Plug");
    plugin->setParameter(83, 23.0f / 99999.0f);
    EXPECT_EQ(plugin->parameterDisplay(83), "24.000000");
    plugin->setParameter(90, 0.047f);
    EXPECT_EQ(plugin->parameterDisplay(90), "47.000000");
    EXPECT_FLOAT_EQ(plugin->getParameter(90), 0.047f);
    plugin->setParameter(5, 0.5f);
    EXPECT_FLOAT_EQ(plugin->getParameter(5), 0.5f);
    plugin->setParameter(5, std::nanf(""));
    EXPECT_FLOAT_EQ(plugin->getParameter(5), 0.5f);
    for (int id = 0; id < plugin->numParams(); ++id) {
        EXPECT_LT(plugin->parameterName(id).size(), 24u) << id;
        EXPECT_LT(plugin->parameterDisplay(id).size(), 24u) << id;
    }
}

TEST_F(PluginTest, ProgramNamesComeFromTheFactoryLibrary)
{
    EXPECT_EQ(plugin->programName(), "Duo Lead");
    char name[64] = {};
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, 1, 0, name), 1);  // category 0, patch 1
    EXPECT_STREQ(name, "2: Glide Lead");
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, 0, 1, name), 1);  // category 1, patch 0
    EXPECT_STREQ(name, "5: Round Bass");
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, 500, 0, name), 0);
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, 0, 999, name), 1);  // an unknown category: the current one
    EXPECT_GE(plugin->dispatch(effGetNumProgramCategories), 4);
}

// A VST 2.4 host lists its programs with no category, as -1 or as 0: the
// one program is the patch playing, whichever way it came, not the first
// patch of category 0.
TEST_F(PluginTest, TheHostsProgramListNamesThePatchPlaying)
{
    for (const int category : {-1, 0}) {
        SCOPED_TRACE("category " + std::to_string(category));
        plugin = create();
        ASSERT_TRUE(plugin);
        plugin->startUp(48000, 256);
        vsthost::AudioBuffers buffers(2, 2, 256);
        vsthost::EventList events;
        auto listed = [&](int index) {
            char text[kVstMaxProgNameLen] = {};
            const VstIntPtr answer = plugin->dispatch(effGetProgramNameIndexed, index, category, text);
            return answer == 0 ? std::string("(refused)") : std::string(text);
        };
        EXPECT_EQ(listed(0), "Duo Lead");

        events.addMidi(0, 0xC0, 4);  // "5: Round Bass", category 1
        buffers.process(*plugin, events, 256);
        events.clear();
        for (int block = 0; block < 40; ++block)
            buffers.process(*plugin, events, 256);
        EXPECT_EQ(plugin->programName(), "Round Bass");
        EXPECT_EQ(listed(0), "Round Bass");

        const std::string tone = readFixture("tone.qyx");
        plugin->setChunk(tone.data(), tone.size(), true);
        EXPECT_EQ(plugin->programName(), "Test Tone");
        EXPECT_EQ(listed(0), "Test Tone");
        if (category < 0)
            EXPECT_EQ(listed(1), "(refused)");  // there is no second program
    }
}

// Hosts show the program name they read last: a patch applied on the audio
// thread (MIDI program change) is told at the next editor idle, a restored
// state at once; idle calls with nothing new tell nothing.
TEST_F(PluginTest, TheHostIsToldWhenThePatchPlayingChanges)
{
    plugin->startUp(48000, 256);
    vsthost::AudioBuffers buffers(2, 2, 256);
    vsthost::EventList events;
    auto told = [&] { return plugin->log().updateDisplayCount.load(); };
    buffers.process(*plugin, events, 256);
    plugin->dispatch(effEditIdle);
    EXPECT_EQ(told(), 0);

    events.addMidi(0, 0xC0, 4);
    buffers.process(*plugin, events, 256);
    events.clear();
    plugin->dispatch(effEditIdle);
    EXPECT_EQ(told(), 0);  // still fading out: the name has not changed
    for (int block = 0; block < 40; ++block)
        buffers.process(*plugin, events, 256);
    EXPECT_EQ(told(), 0);  // never from the audio thread
    plugin->dispatch(effEditIdle);
    EXPECT_EQ(told(), 1);
    plugin->dispatch(effEditIdle);
    EXPECT_EQ(told(), 1);

    const std::string tone = readFixture("tone.qyx");
    plugin->setChunk(tone.data(), tone.size(), true);
    EXPECT_EQ(told(), 2);
    const std::string garbage = "not a patch";
    plugin->setChunk(garbage.data(), garbage.size(), true);
    EXPECT_EQ(told(), 2);
}

// Patch names are held in Mac Roman; hosts read program names as UTF-8. The
// names went out as their Mac Roman bytes; once they are UTF-8, a cut to the
// host's 23 bytes must not end inside a character.
TEST_F(PluginTest, ProgramNamesReachTheHostAsUtf8CutBetweenCharacters)
{
    const std::string tone = readFixture("tone.qyx");
    const std::string record = "4 : PatchName = Test Tone";
    ASSERT_NE(tone.find(record), std::string::npos);
    std::string ellipses;
    for (int i = 0; i < 7; ++i)
        ellipses += "\xE2\x80\xA6";
    struct Case {
        std::string held;  // Mac Roman
        std::string shown;
    };
    const Case cases[] = {
        {"Caf\x8E Lead", "Caf\xC3\xA9 Lead"},
        {std::string(21, 'a') + "\x8E", std::string(21, 'a') + "\xC3\xA9"},  // 23 bytes: fits
        {std::string(22, 'a') + "\x8E", std::string(22, 'a')},                // the last character does not
        {std::string(8, '\xC9'), ellipses},                                    // three bytes each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string text = tone;
        text.replace(text.find(record), record.size(), "4 : PatchName = " + c.held);
        plugin->setChunk(text.data(), text.size());
        EXPECT_EQ(plugin->programName(), c.shown);
    }
    // The library's names listed to the host, the same way: a data folder
    // whose factory library names its second patch so.
    std::ifstream in(dataFolder + "defaultLibrary", std::ios::binary);
    const std::string factory((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_NE(factory.find("Glide Lead"), std::string::npos);
    plugin.reset();
    std::filesystem::remove_all(dataFolder);
    std::filesystem::create_directories(dataFolder);
    std::string renamed = factory;
    const std::string held = "Cr\x8Fme Br\x9El\x8E" "e \x8E\x8E\x8E\x8E";  // "Crème Brûlée éééé"
    for (std::size_t at = renamed.find("Glide Lead"); at != std::string::npos; at = renamed.find("Glide Lead", at))
        renamed.replace(at, 10, held);
    std::ofstream(dataFolder + "defaultLibrary", std::ios::binary) << renamed;
    auto fresh = create();
    ASSERT_TRUE(fresh);
    char name[kVstMaxProgNameLen];
    ASSERT_EQ(fresh->dispatch(effGetProgramNameIndexed, 1, 0, name), 1);
    EXPECT_STREQ(name, "2: Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e \xC3\xA9\xC3\xA9");
}

TEST_F(PluginTest, ChunkRoundTripRestoresEveryParameterAndCord)
{
    plugin->startUp(48000, 256);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int id = 2; id < 90; ++id)
        plugin->setParameter(id, unit(random));
    for (int id = 90; id < 179; ++id)
        plugin->setParameter(id, float(int(unit(random) * 90) % 90) / 1000.0f);
    std::vector<float> expected(179);
    for (int id = 0; id < 179; ++id)
        expected[id] = plugin->getParameter(id);
    std::vector<uint8_t> chunk = plugin->getChunk();
    ASSERT_GT(chunk.size(), 1000u);
    EXPECT_EQ(plugin->getChunk(), chunk);  // the same text twice

    auto second = create();
    second->startUp(44100, 512);
    second->setChunk(chunk.data(), chunk.size());
    for (int id = 2; id < 179; ++id) {
        if (id >= 82 && id <= 89)
            continue;  // sync lives in the header; lists are not stored
        if (id == 81)
            continue;  // the voice count is stored whole: a fraction in between is not kept
        EXPECT_NEAR(second->getParameter(id), expected[id], 1e-6) << id;
    }
    // Getting the restored state gives the same bytes back.
    EXPECT_EQ(second->getChunk(), chunk);
}

TEST_F(PluginTest, GarbageChunksAreRefusedAndTheInstrumentStillPlays)
{
    plugin->startUp(44100, 512);
    std::vector<uint8_t> good = plugin->getChunk();
    std::vector<std::vector<uint8_t>> bad = {
        {0},
        std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 3)),
        std::vector<uint8_t>(70000, 0xFF),
    };
    for (auto& state : bad) {
        plugin->setChunk(state.data(), state.size());
        EXPECT_EQ(plugin->getChunk(), good);
    }
    plugin->dispatch(effSetChunk, 0, 0, nullptr);
    plugin->dispatch(effSetChunk, 0, 100, nullptr);
    vsthost::AudioBuffers buffers(2, 2, 512);
    vsthost::EventList events;
    events.addMidi(0, 0x90, 57, 100);
    double sum = 0;
    for (int block = 0; block < 40; ++block) {
        buffers.process(*plugin, events, 512);
        events.clear();
        for (int i = 0; i < 512; ++i)
            sum += double(buffers.sample(*plugin, 0, i)) * buffers.sample(*plugin, 0, i);
    }
    EXPECT_GT(sum / (40 * 512), 1e-4);
}

TEST_F(PluginTest, HostsThatNeverResumeOrReportNothing)
{
    // Open, query and close without resuming, with no rate or block size.
    plugin->open();
    plugin->dispatch(effSetSampleRate, 0, 0, nullptr, 0.0f);
    plugin->dispatch(effSetBlockSize, 0, 0);
    EXPECT_EQ(plugin->parameterName(1), "Master Bypass");
    std::vector<uint8_t> chunk = plugin->getChunk();
    EXPECT_FALSE(chunk.empty());

    // Rendering before any resume, zero-frame calls, several suspend and
    // resume pairs around a render: always finite output.
    vsthost::AudioBuffers buffers(2, 2, 1024);
    vsthost::EventList events;
    events.addMidi(0, 0x90, 60, 100);
    buffers.process(*plugin, events, 0);
    buffers.process(*plugin, events, 333);
    for (int cycle = 0; cycle < 3; ++cycle) {
        plugin->suspend();
        plugin->resume();
        events.clear();
        events.addMidi(1000, 0x90, 62, 90);  // past the block: played at its last frame
        uint8_t sysex[] = {0xF0, 0x7E, 0x00, 0x08, 0x01, 0x00, 0xF7};
        events.addSysex(0, sysex, sizeof sysex);
        buffers.process(*plugin, events, 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(buffers.sample(*plugin, 0, i)));
    }
}

// The instrument does not claim 64-bit processing; a host that calls it
// anyway must not get its own buffers back as they came.
TEST_F(PluginTest, ADoublePrecisionCallGivesSilence)
{
    ASSERT_FALSE(plugin->hasFlag(effFlagsCanDoubleReplacing));
    plugin->startUp(44100, 256);
    std::vector<double> left(256, 0.5), right(256, -0.5), in(256, 0.25);
    double* outputs[] = {left.data(), right.data()};
    double* inputs[] = {in.data(), in.data()};
    plugin->effect()->processDoubleReplacing(plugin->effect(), inputs, outputs, 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(left[i], 0.0) << i;
        ASSERT_EQ(right[i], 0.0) << i;
    }
}

TEST_F(PluginTest, MidiAtItsSampleOffset)
{
    plugin->startUp(44100, 512);
    std::string text = readFixture("tone.qyx");
    plugin->setChunk(text.data(), text.size());
    vsthost::AudioBuffers buffers(2, 2, 512);
    vsthost::EventList events;
    for (int block = 0; block < 10; ++block)
        buffers.process(*plugin, events, 512);  // settle
    events.addMidi(300, 0x90, 69, 100);
    buffers.process(*plugin, events, 512);
    float before = 0, after = 0;
    for (int i = 0; i < 512; ++i) {
        float v = std::fabs(buffers.sample(*plugin, 0, i));
        (i < 300 ? before : after) = std::max(i < 300 ? before : after, v);
    }
    EXPECT_LT(before, 1e-6f);
    EXPECT_GT(after, 1e-3f);
}

// The engine's rate is one value for every instance in the process. A host
// may open an instance only to look at it (a scan, a browser) and close it
// without ever setting its rate, or after setting one of its own: once it is
// closed, the instances that play must not be left retimed (their envelope
// times are worked out at the engine's rate whenever they change).
TEST_F(PluginTest, AnInstanceOnlyLookedAtLeavesTheOthersTimesAlone)
{
    constexpr double kRate = 96000;
    plugin->startUp(kRate, 512);
    std::string text = readFixture("tone.qyx");
    plugin->setChunk(text.data(), text.size());
    vsthost::AudioBuffers buffers(2, 2, 512);
    vsthost::EventList events;
    const int adsrAttack = plugin->findParameter("ADSR Attack Time");
    ASSERT_GE(adsrAttack, 0);
    // Seconds from the key until the level is half its final one.
    auto attackSeconds = [&] {
        plugin->setParameter(adsrAttack, 0.0f);
        plugin->setParameter(adsrAttack, 0.005f);  // a slow attack
        std::vector<float> peaks;
        for (int block = 0; block < int(1.5 * kRate / 512); ++block) {
            events.clear();
            if (block == 0)
                events.addMidi(0, 0x90, 60, 100);
            buffers.process(*plugin, events, 512);
            float p = 0;
            for (int i = 0; i < 512; ++i)
                p = std::max(p, std::fabs(buffers.sample(*plugin, 0, i)));
            peaks.push_back(p);
        }
        events.clear();
        events.addMidi(0, 0x80, 60, 0);
        for (int block = 0; block < int(kRate / 512); ++block) {
            buffers.process(*plugin, events, 512);
            events.clear();
        }
        const float half = 0.5f * peaks.back();
        for (size_t b = 0; b < peaks.size(); ++b)
            if (peaks[b] >= half)
                return double(b) * 512 / kRate;
        return 0.0;
    };
    const double before = attackSeconds();
    ASSERT_GT(before, 0.05);

    auto glance = create();
    ASSERT_TRUE(glance);
    glance->open();
    EXPECT_EQ(glance->parameterName(1), "Master Bypass");
    glance->close();
    glance.reset();

    EXPECT_NEAR(attackSeconds(), before, before * 0.05);

    // One told a rate of its own for the look, then closed: the engine's
    // rate is the one playing again.
    glance = create();
    ASSERT_TRUE(glance);
    glance->startUp(44100, 512);
    glance->shutDown();
    glance->close();
    glance.reset();

    EXPECT_NEAR(attackSeconds(), before, before * 0.05);
}
