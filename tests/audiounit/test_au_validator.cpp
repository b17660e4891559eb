// sorvelin-auval passes the component on its host-facing checks and catches
// each kind of fault in one that has it; both builds of the component load.

#include "tests/vst/command_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace {

// The fault name reaches the component through an environment variable set for this one command.
// Both paths are shell-quoted, but checks and fault are pasted in as they are, so they must stay
// plain words without spaces or shell characters.
CommandRun validate(const std::string& component, const std::string& checks, const std::string& fault = "")
{
    return runCommand("SORVELIN_TEST_AU_FAULT=" + fault + " " + shellQuoted(SORVELIN_AUVAL_PATH) + " " +
                      shellQuoted(component) + " --quick --timeout 120 --only " + checks);
}

// Five names, which the "5 passed" expected below counts; adding or dropping one means changing
// that number too.
constexpr const char* kStateChecks = "selectors,listeners,wrong-typed-state,refused-state,state-fuzz";

}  // namespace

TEST(AuValidator, PassesTheComponentAndCatchesEachFault)
{
    // With no fault named, the faulty build has to pass like the normal one, so a later failure
    // comes from the fault asked for.
    for (const char* component : {SORVELIN_AU_PATH, FAULTY_AU_PATH}) {
        const CommandRun run = validate(component, kStateChecks);
        EXPECT_EQ(run.status, 0) << component << "\n" << run.output;
        // The newlines at both ends pin the whole line: "15 passed, 0 failed" would not match.
        EXPECT_NE(run.output.find("\n5 passed, 0 failed\n"), std::string::npos) << run.output;
    }
    struct Case {
        const char* fault;
        const char* check;
        const char* reason;
    };
    // One fault may appear twice, once for each check that must notice it by itself.
    const Case cases[] = {
        {"selector-refused", "selectors", "PrepareInstrument failed"},
        {"start-note-plays", "selectors", "the output changed after StartNote"},
        {"listener-kept", "listeners", "was called"},
        {"wrong-type-skipped", "wrong-typed-state", "\"name\" as a number: answered 0"},
        {"applied-before-checked", "refused-state", "changed the instance's state"},
        {"applied-before-checked", "state-fuzz", "a refused state changed the instance's state"},
    };
    for (const Case& c : cases) {
        const CommandRun run = validate(FAULTY_AU_PATH, c.check, c.fault);
        // Status 1 stands for a failed check; a usage error gives 2, so a mistyped check name
        // cannot pass for a caught fault.
        EXPECT_EQ(run.status, 1) << c.fault << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("FAIL ") + c.check), std::string::npos) << c.fault << "\n"
                                                                                       << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.fault << "\n" << run.output;
    }
}

TEST(AuValidator, ACheckNameItDoesNotHaveIsAUsageError)
{
    // A mere beginning of a name, an empty name after the comma, and an unknown name behind a good
    // one, which must stop the good one from running too.
    for (const char* checks : {"stat", "state,", "selectors,no-such-check"}) {
        const CommandRun run = validate(SORVELIN_AU_PATH, checks);
        EXPECT_EQ(run.status, 2) << checks << "\n" << run.output;
        EXPECT_EQ(run.output.find(" passed, "), std::string::npos) << checks << ": no check runs\n" << run.output;
    }
}

TEST(AuValidator, EachBuildNamesItsViewAndCarriesItInItsOwnResources)
{
    struct Case {
        const char* component;
        const char* detail;
    };
    // Each text runs to the end of its line, and the first cannot match the second's resources
    // name.
    const Case cases[] = {
        {SORVELIN_AU_PATH, "view kPNV, Cocoa view in SorvelinMk7AU.resources\n"},
        {SORVELIN_AU_JPNV_PATH, "view jPNV, Cocoa view in SorvelinMk7AU_jPNV.resources\n"},
    };
    for (const Case& c : cases) {
        const CommandRun run = validate(c.component, "version");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.detail), std::string::npos) << run.output;
    }
}

TEST(AuValidator, RemovesTheScratchDataFolderItMade)
{
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/au-validator-tmp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string temporary = pattern;
    // An inherited data folder is unset, or the validator could use that one and leave TMPDIR
    // empty without having cleaned anything up.
    const CommandRun run = runCommand("env -u SORVELIN_DATA_DIR TMPDIR=" + temporary + " " +
                                      shellQuoted(SORVELIN_AUVAL_PATH) + " " + shellQuoted(SORVELIN_AU_PATH) +
                                      " --quick --only selectors");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "left behind in " << temporary;
    std::filesystem::remove_all(temporary);
}
