// sorvelin-validate passes a sound plug-in and catches each kind of fault
// in one that is not.

#include "tests/vst/command_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the validator as a separate process on the plain or the faulty test synth and judges it by
// exit status and printed text. This helper builds the shell command, with the fault passed as an
// environment variable for that one command and a fixed seed. The tests expect status 0 when all
// checks pass, 1 when a check fails or the plug-in does not load, and 2 for bad arguments.
CommandRun validate(const std::string& plugin, const std::string& arguments,
                    const std::string& fault = "")
{
    return runCommand("SORVELIN_TEST_SYNTH_FAULT=" + fault + " " + shellQuoted(VALIDATOR_PATH) + " " +
                      shellQuoted(plugin) + " --seed 7 --quick --timeout 120 " + arguments);
}

}  // namespace

TEST(Validator, PassesTheTestSynthOnEveryCheck)
{
    const CommandRun run = validate(TEST_SYNTH_PATH, "--synth");
    EXPECT_EQ(run.status, 0) << run.output;
    // The leading newline anchors the count, so 118 would not match. Adding or removing a check
    // means changing this number.
    EXPECT_NE(run.output.find("\n18 passed, 0 failed\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
}

TEST(Validator, CatchesEachFault)
{
    struct Case {
        const char* fault;
        const char* check;
        const char* reason;
    };
    // Several faults fail the same check, so the reason text is what shows that the intended fault
    // was found.
    const Case cases[] = {
        {"allocate", "realtime-safety", "allocations"},
        {"open-file", "realtime-safety", "(the first a file open)"},
        {"nan", "processing", "NaN or infinite samples"},
        {"overrun", "processing", "written past the block"},
        {"denormal", "processing", "denormal samples"},
        {"crash-bad-state", "state-bad-data", "crashed (signal 6"},
        {"state-drift", "state-roundtrip", "not byte-identical"},
        {"nan-parameter", "parameters", "after setting NaN"},
    };
    for (const Case& c : cases) {
        const CommandRun run = validate(FAULTY_SYNTH_PATH, std::string("--only ") + c.check, c.fault);
        EXPECT_EQ(run.status, 1) << c.fault << "\n" << run.output;
        const std::string verdict = std::string("FAIL ") + c.check;
        EXPECT_NE(run.output.find(verdict), std::string::npos) << c.fault << "\n" << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.fault << "\n" << run.output;
        // Only one check is selected, so exactly one result is counted.
        EXPECT_NE(run.output.find("\n0 passed, 1 failed\n"), std::string::npos) << run.output;
        // The replay line runs the same checks again.
        std::string replay = "replay with: sorvelin-validate ";
        // The replay line carries the seed, mode and check but not the timeout; the closing
        // newline makes sure nothing follows.
        replay.append(FAULTY_SYNTH_PATH).append(" --seed 7 --quick --only ").append(c.check).append("\n");
        EXPECT_NE(run.output.find(replay), std::string::npos) << run.output;
    }
    // Without a fault the same build passes those checks.
    const CommandRun clean =
        validate(FAULTY_SYNTH_PATH, "--only realtime-safety,processing,state-bad-data");
    EXPECT_EQ(clean.status, 0) << clean.output;
}

TEST(Validator, RefusesBadArguments)
{
    EXPECT_EQ(validate(TEST_SYNTH_PATH, "--only no-such-check").status, 2);
    // A plug-in that does not load is said once, not once per check.
    const CommandRun missing = validate("/nonexistent.so", "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("sorvelin-validate: cannot load /nonexistent.so"), std::string::npos)
        << missing.output;
    EXPECT_EQ(missing.output.find("FAIL"), std::string::npos) << missing.output;
}
