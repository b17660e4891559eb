// The instrument and the effect build loaded in one process at once, as a
// host with one on an instrument track and the other in an effect slot.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vst_effect/elf_exports.h"
#include "tools/patch-audition/audition.h"
#include "tools/vsthost/plugin_instance.h"

namespace fs = std::filesystem;

namespace {

VstInt32 code(const char (&chars)[5])
{
    return VstInt32((uint32_t(uint8_t(chars[0])) << 24) | (uint32_t(uint8_t(chars[1])) << 16) |
                    (uint32_t(uint8_t(chars[2])) << 8) | uint32_t(uint8_t(chars[3])));
}

struct Build {
    const char* path;
    VstInt32 uniqueId;
    VstInt32 category;
    bool synth;
    const char* name;
    const char* product;
};

const Build kInstrument{SORVELIN_PLUGIN_PATH, code("QZuI"), kPlugCategSynth, true, "Sorvelin Mk7",
                        "Sorvelin Mk7 v1.3"};
const Build kEffect{SORVELIN_EFFECT_PATH, code("QEuI"), kPlugCategUnknown, false, "Sorvelin Mk7 Efx",
                    "Sorvelin Mk7 Efx v1.3"};

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TwoBuilds : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "sorvelin-efx-XXXXXX").string();
        scratch = ::mkdtemp(pattern.data());
        ::setenv("SORVELIN_DATA_DIR", (scratch + "/data/").c_str(), 1);
    }
    void TearDown() override
    {
        instances.clear();
        ::unsetenv("SORVELIN_DATA_DIR");
        fs::remove_all(scratch);
    }

    vsthost::PluginInstance& load(const char* path)
    {
        std::string error;
        // Kept mapped, as hosts keep plug-ins: what a library makes once for
        // the life of the process stays reachable for the leak checker.
        auto library = vsthost::PluginLibrary::open(path, error, true);
        EXPECT_TRUE(library) << error;
        if (!library)
            throw std::runtime_error(error);
        auto instance = vsthost::PluginInstance::create(library, error);
        EXPECT_TRUE(instance) << error;
        if (!instance)
            throw std::runtime_error(error);
        instances.push_back(std::move(instance));
        return *instances.back();
    }

    std::string scratch;
    std::vector<std::unique_ptr<vsthost::PluginInstance>> instances;
};

}  // namespace

TEST_F(TwoBuilds, EachAnswersItsOwnIdentityWhileBothAreLoaded)
{
    vsthost::PluginInstance& instrument = load(kInstrument.path);
    vsthost::PluginInstance& effect = load(kEffect.path);
    instrument.open();
    effect.open();
    for (auto [plugin, build] : {std::pair{&instrument, kInstrument}, std::pair{&effect, kEffect}}) {
        SCOPED_TRACE(build.name);
        EXPECT_EQ(plugin->uniqueId(), build.uniqueId);
        EXPECT_EQ(plugin->category(), build.category);
        EXPECT_EQ(plugin->hasFlag(effFlagsIsSynth), build.synth);
        EXPECT_EQ(plugin->effectName(), build.name);
        EXPECT_EQ(plugin->productString(), build.product);
        EXPECT_EQ(plugin->vendorString(), "Nimbrel, Inc.");
        // Everything else is the same in both builds.
        EXPECT_EQ(plugin->vendorVersion(), 1600);
        EXPECT_EQ(plugin->numInputs(), 2);
        EXPECT_EQ(plugin->numOutputs(), 2);
        EXPECT_EQ(plugin->numParams(), 179);
        EXPECT_EQ(plugin->numPrograms(), 1);
        EXPECT_TRUE(plugin->hasFlag(effFlagsProgramChunks));
        EXPECT_TRUE(plugin->hasFlag(effFlagsCanReplacing));
        EXPECT_EQ(plugin->canDo("receiveVstEvents"), 1);
        EXPECT_EQ(plugin->canDo("receiveVstMidiEvent"), 1);
        EXPECT_EQ(plugin->canDo("sendVstEvents"), -1);
        VstPinProperties pin{};
        EXPECT_EQ(plugin->dispatch(effGetOutputProperties, 0, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "QZ77 1");
    }
}

// Inserted on a track, a new effect instance plays the track: it opens on the
// factory's first audio-input patch, and every patch of that category passes
// loud input to the output at a sensible level. The instrument still opens on
// the library's current patch, the first of the first category.
TEST_F(TwoBuilds, ANewEffectPassesItsInputsAndTheInstrumentKeepsItsStartUpPatch)
{
    vsthost::PluginInstance& effect = load(kEffect.path);
    vsthost::PluginInstance& instrument = load(kInstrument.path);
    effect.startUp(44100, 512);
    instrument.startUp(44100, 512);
    EXPECT_EQ(effect.programName(), "Input Filter");
    EXPECT_EQ(instrument.programName(), "Duo Lead");

    struct Case {
        const char* name;
        std::string file;  // empty: the new instance as it opened
    };
    const Case cases[] = {
        {"Input Filter", ""},
        {"Input Filter", "input-filter.qyx"},
        {"Input Ring Mod", "input-ring-mod.qyx"},
        {"Input Follower Filter", "input-follower-filter.qyx"},
        {"Input Reverb", "input-reverb.qyx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.file));
        const std::string text = c.file.empty() ? "" : readText(fs::path(SORVELIN_SOURCE_DIR) / "data" / c.file);
        if (!c.file.empty()) {
            ASSERT_NE(text.find("4 : PatchName = " + std::string(c.name) + "\n"), std::string::npos);
        }
        const AuditionResult r = auditionPatch(effect, text, {}, 1.0, nullptr, true);
        EXPECT_EQ(effect.programName(), c.name);
        // The input reads about -9 dBFS RMS: out within 10 dB of it, unclipped.
        EXPECT_TRUE(r.finite);
        EXPECT_GT(r.rmsDb, -20.0);
        EXPECT_LT(r.rmsDb, 0.0);
        EXPECT_LT(r.peak, 1.0);
    }
}

// An audition is the same in seconds at every rate, whatever the block: the
// notes fall a quarter second into the host's song, and the chords on the
// inputs stop at the release, not at the end of the call that holds it.
TEST_F(TwoBuilds, AnAuditionKeepsItsTimesInSecondsAtEveryRate)
{
    const std::string patch = readText(SORVELIN_FIXTURES "/vst/inputs_through_filter.qyx");
    ASSERT_FALSE(patch.empty());
    constexpr int kBlock = 4096;  // as an offline export calls
    constexpr double kHold = 0.5;
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        vsthost::PluginInstance& effect = load(kEffect.path);
        effect.startUp(rate, kBlock);
        std::vector<float> left;
        auditionPatch(effect, patch, {}, kHold, &left, true);
        const long held = long(kHold * rate);
        EXPECT_EQ(effect.transport().samplePos, double(std::lround(rate / 4) + held + long(rate)));
        // Mean square over 5 ms from `from` seconds after the release: 10 ms on,
        // what is left is the filter ringing out, well below the input.
        auto level = [&](double from) {
            const long first = held + std::lround(from * rate), n = std::lround(0.005 * rate);
            double sum = 0.0;
            for (long i = first; i < first + n; ++i)
                sum += double(left[std::size_t(i)]) * left[std::size_t(i)];
            return 10.0 * std::log10(sum / double(n) + 1e-30);
        };
        EXPECT_LT(level(0.01) - level(-0.005), -12.0) << "the inputs sound on past the release";
    }
}

// Hidden symbols: a process holding both plug-ins can only bind their entry
// points, never one build's code (engine, library, bundle lookup) to the
// other's.
TEST_F(TwoBuilds, OnlyTheEntryPointsAreExported)
{
    for (const char* path : {kInstrument.path, kEffect.path}) {
        std::set<std::string> exported;
        ASSERT_TRUE(readExportedSymbols(path, exported)) << path;
        EXPECT_EQ(exported, (std::set<std::string>{"VSTPluginMain", "main_macho"})) << path;
    }
}

// Each plug-in finds its resources in a folder of its own beside its file.
// The probe plug-ins are built twice from one source on the same layers as
// the real ones; loaded together, each must read its own file.
TEST_F(TwoBuilds, EachCopyOfOneSourceFindsItsOwnResources)
{
    vsthost::PluginInstance& first = load(PROBE_A_PATH);
    vsthost::PluginInstance& second = load(PROBE_B_PATH);
    EXPECT_EQ(first.productString(), "BundleProbeA");
    EXPECT_EQ(second.productString(), "BundleProbeB");
    EXPECT_EQ(first.productString(), "BundleProbeA") << "asked again after the other answered";

    for (const char* path : {kInstrument.path, kEffect.path}) {
        const fs::path plugin(path);
        const fs::path own = plugin.parent_path() / (plugin.stem().string() + ".resources");
        EXPECT_TRUE(fs::is_directory(own)) << own;
    }
}

// The effect is the instrument in an effect slot: the same patch given the
// same audio on its inputs renders the same samples, with both loaded.
TEST_F(TwoBuilds, BothRenderTheSameFromTheirInputs)
{
    const std::string patch = readText(SORVELIN_FIXTURES "/vst/inputs_through_filter.qyx");
    ASSERT_FALSE(patch.empty());
    vsthost::PluginInstance& instrument = load(kInstrument.path);
    vsthost::PluginInstance& effect = load(kEffect.path);
    constexpr int kBlock = 256;
    constexpr double kRate = 44100.0;
    for (vsthost::PluginInstance* plugin : {&instrument, &effect}) {
        plugin->startUp(kRate, kBlock);
        plugin->setChunk(patch.data(), patch.size());
    }
    vsthost::AudioBuffers a(2, 2, kBlock), b(2, 2, kBlock);
    vsthost::EventList none;
    double peak = 0.0, difference = 0.0;
    for (int call = 0; call < 200; ++call) {
        for (int i = 0; i < kBlock; ++i) {
            const double t = double(call * kBlock + i) / kRate;
            const float left = float(0.5 * std::sin(2.0 * M_PI * 220.0 * t));
            const float right = float(0.5 * std::sin(2.0 * M_PI * 330.0 * t));
            a.in()[0][i] = b.in()[0][i] = left;
            a.in()[1][i] = b.in()[1][i] = right;
        }
        a.process(instrument, none, kBlock);
        b.process(effect, none, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                peak = std::max(peak, double(std::fabs(a.out()[c][i])));
                difference = std::max(difference, double(std::fabs(a.out()[c][i] - b.out()[c][i])));
            }
    }
    EXPECT_GT(peak, 0.05) << "the patch passes the inputs to the output";
    EXPECT_EQ(difference, 0.0);
}

// One data folder for both: the effect finds the library the instrument
// installed, lists the same patches and makes no folder of its own.
TEST_F(TwoBuilds, BothUseOneDataFolder)
{
    ::unsetenv("SORVELIN_DATA_DIR");
    const char* oldXdg = ::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", scratch.c_str(), 1);

    auto listing = [](vsthost::PluginInstance& plugin) {
        std::vector<std::string> names;
        const int categories = int(plugin.dispatch(effGetNumProgramCategories));
        // Category 0's first entry is the program playing, where the builds
        // start apart; the library's own names follow it.
        for (int category = 0; category < std::max(categories, 1); ++category)
            for (int index = category == 0 ? 1 : 0; index < 200; ++index) {
                char text[256] = {};
                if (plugin.dispatch(effGetProgramNameIndexed, index, category, text) == 0)
                    break;
                names.push_back(std::to_string(category) + ":" + text);
            }
        return names;
    };
    vsthost::PluginInstance& instrument = load(kInstrument.path);
    const auto fromInstrument = listing(instrument);
    vsthost::PluginInstance& effect = load(kEffect.path);
    const auto fromEffect = listing(effect);
    instances.clear();
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    EXPECT_FALSE(fromInstrument.empty());
    EXPECT_EQ(fromInstrument, fromEffect);
    std::vector<std::string> makers;
    for (const auto& entry : fs::directory_iterator(scratch))
        makers.push_back(entry.path().filename().string());
    EXPECT_EQ(makers, std::vector<std::string>{"Nimbrel"});
    std::vector<std::string> products;
    for (const auto& entry : fs::directory_iterator(fs::path(scratch) / "Nimbrel"))
        products.push_back(entry.path().filename().string());
    EXPECT_EQ(products, std::vector<std::string>{"SorvelinMk7"});
}
