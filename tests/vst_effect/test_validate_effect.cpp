// The validator's effect mode: it feeds the inputs, needs no MIDI for an
// effect to count as alive, and holds an effect to an effect's identity.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/vst_effect/spawn_run.h"

namespace {

// The fixed seed makes runs repeatable, and it appears again in the replay command expected below.
// `more` comes after --quick, the order that command shows.
SpawnRun validate(const std::string& plugin, std::vector<std::string> more)
{
    std::vector<std::string> arguments{SORVELIN_VALIDATE_PATH, plugin, "--seed", "20261214", "--quick"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return spawnRun(arguments);
}

bool says(const SpawnRun& run, const std::string& text)
{
    return run.output.find(text) != std::string::npos;
}

class ValidateEffect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The validator gets no data folder on its command line, so the fixture names a temporary
        // one in the environment before each test.
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-valfx-XXXXXX").string();
        data = ::mkdtemp(pattern.data());
        ::setenv("SORVELIN_DATA_DIR", (data + "/").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("SORVELIN_DATA_DIR");
        std::filesystem::remove_all(data);
    }
    std::string data;
};

}  // namespace

TEST_F(ValidateEffect, PassesTheEffectBuildAndAGainEffect)
{
    const SpawnRun efx = validate(SORVELIN_EFFECT_PATH, {"--effect", "--only", "identity,two-instances,processing"});
    EXPECT_EQ(efx.status, 0) << efx.output;
    // The id is the characters QEuI packed high byte first: 0x51, 0x45, 0x75, 0x49.
    EXPECT_TRUE(says(efx, "\"Sorvelin Mk7 Efx\" by \"Nimbrel, Inc.\" (\"Sorvelin Mk7 Efx v1.3\"), id 0x51457549"))
        << efx.output;
    // One pass for each of the three checks named in --only.
    EXPECT_TRUE(says(efx, "3 passed, 0 failed")) << efx.output;

    // All the quick checks run here, so the test looks for the absence of a failure and not for a
    // count.
    const SpawnRun gain = validate(TEST_EFFECT_PATH, {"--effect"});
    EXPECT_EQ(gain.status, 0) << gain.output;
    EXPECT_FALSE(says(gain, "FAIL")) << gain.output;
}

TEST_F(ValidateEffect, FeedsTheInputsAndHoldsAnEffectToItsIdentity)
{
    // The fault shows only on audio that reaches the inputs.
    const SpawnRun faulty = validate(FAULTY_EFFECT_PATH, {"--effect", "--only", "processing"});
    EXPECT_EQ(faulty.status, 1) << faulty.output;
    EXPECT_TRUE(says(faulty, "NaN or infinite samples")) << faulty.output;
    EXPECT_TRUE(says(faulty, "replay with: sorvelin-validate " FAULTY_EFFECT_PATH " --seed 20261214 --quick --effect"))
        << faulty.output;
    // The control run: the same plug-in and check without --effect passes, so the failure above
    // came from audio on the inputs.
    const SpawnRun unfed = validate(FAULTY_EFFECT_PATH, {"--only", "processing"});
    EXPECT_TRUE(says(unfed, "PASS processing")) << unfed.output;

    // The instrument build flags itself a synth, which effect mode must reject.
    const SpawnRun instrument = validate(SORVELIN_PLUGIN_PATH, {"--effect", "--only", "identity"});
    EXPECT_EQ(instrument.status, 1) << instrument.output;
    EXPECT_TRUE(says(instrument, "an effect that flags itself a synth")) << instrument.output;
    // The two modes exclude each other, and asking for both gives status 2, where a failed check
    // gives 1.
    const SpawnRun both = validate(SORVELIN_EFFECT_PATH, {"--effect", "--synth"});
    EXPECT_EQ(both.status, 2) << both.output;
}
