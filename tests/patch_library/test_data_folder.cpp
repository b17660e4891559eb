/*
 * Checks how the data folder is chosen from the environment. SORVELIN_DATA_DIR comes first, then
 * XDG_DATA_HOME, then HOME, then the home folder in the account database. Each test sets these
 * variables through a scoped helper that puts the old values back, and works below a temporary
 * folder. The tests also check which folders get created, and that an unusable choice gives an
 * empty string.
 */
#include "platform/coreservices/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <string>

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive a change to the variable. No saved value means the variable was unset, and the
        // destructor unsets it again.
        if (const char* old = std::getenv(name))
            saved_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a bare pointer, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> saved_;
};

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sorvelin-datafolder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(base); }
    std::string base;
};

TEST_F(DataFolder, ExplicitFolderWinsAndIsCreated)
{
    ScopedEnv data("SORVELIN_DATA_DIR", base + "/a/b");
    EXPECT_EQ(findDataFolder(), base + "/a/b/");
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b"));
}

TEST_F(DataFolder, FallsBackToTheUserDataFolder)
{
    ScopedEnv data("SORVELIN_DATA_DIR", std::nullopt);
    {
        ScopedEnv xdg("XDG_DATA_HOME", base + "/xdg");
        EXPECT_EQ(findDataFolder(), base + "/xdg/Nimbrel/SorvelinMk7/");
        EXPECT_TRUE(std::filesystem::is_directory(base + "/xdg/Nimbrel/SorvelinMk7"));
    }
    {
        // Relative XDG paths are not valid and are ignored.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/path");
        std::filesystem::create_directory(base + "/home");
        ScopedEnv home("HOME", base + "/home/");
        EXPECT_EQ(findDataFolder(), base + "/home/.local/share/Nimbrel/SorvelinMk7/");
    }
}

// Hosts and scanners run with all sorts of HOME: a service account's
// "/nonexistent", a stale one, a file, or an odd but real folder.
TEST_F(DataFolder, HomeIsUsedOnlyWhenItIsAFolderAndIsNeverCreated)
{
    ScopedEnv data("SORVELIN_DATA_DIR", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    std::string fallback;
    // Works out the expected result for an unusable HOME from the account's own entry. It stays
    // empty when that entry has no absolute path to an existing folder.
    if (const passwd* entry = getpwuid(getuid());
        entry && entry->pw_dir && entry->pw_dir[0] == '/' && std::filesystem::is_directory(entry->pw_dir)) {
        fallback = entry->pw_dir;
        if (fallback.back() != '/')
            fallback += '/';
        fallback += ".local/share/";
    }
    const std::string odd = base + "/home of \"d\xC3\xA9j\xC3\xA0\" 'v\xC3\xBC' $x";
    std::filesystem::create_directory(odd);
    { std::FILE* f = std::fopen((base + "/plain-file").c_str(), "w"); std::fclose(f); }
    const struct {
        const char* what;
        std::string home;
        std::string expected;
    } cases[] = {
        {"missing", base + "/missing", fallback},
        {"missing below a missing parent", base + "/no/such/home/", fallback},
        {"a file", base + "/plain-file", fallback},
        {"blanks, quotes and accents", odd, odd + "/.local/share/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv home("HOME", c.home);
        // Asks for the support folder rather than the data folder: findDataFolder creates what it
        // returns, and for the fallback cases that would be inside the real home of the account
        // running the tests.
        EXPECT_EQ(findApplicationSupportFolder(), c.expected);
        // Looking a folder up must not create the missing home or any of its parents.
        EXPECT_FALSE(std::filesystem::exists(base + "/missing"));
        EXPECT_FALSE(std::filesystem::exists(base + "/no"));
    }
    ScopedEnv home("HOME", odd);
    EXPECT_EQ(findDataFolder(), odd + "/.local/share/Nimbrel/SorvelinMk7/");
    EXPECT_TRUE(std::filesystem::is_directory(odd + "/.local/share/Nimbrel/SorvelinMk7"));
}

TEST_F(DataFolder, NeverTheFilesystemRoot)
{
    ScopedEnv data("SORVELIN_DATA_DIR", "//");
    EXPECT_EQ(findDataFolder(), "");
    // Overrides the "//" set above. Scopes end in reverse order, so this one puts "//" back first
    // and the outer one then restores the original value.
    ScopedEnv data2("SORVELIN_DATA_DIR", "relative");
    ScopedEnv xdg("XDG_DATA_HOME", base + "/x");
    EXPECT_EQ(findDataFolder(), base + "/x/Nimbrel/SorvelinMk7/") << "a relative folder is ignored";
}

TEST_F(DataFolder, UncreatableFolderGivesNothing)
{
    // A plain file as the parent makes creating "sub" fail whatever rights the test runs with.
    std::filesystem::path file = base + "/file";
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    ScopedEnv data("SORVELIN_DATA_DIR", file.string() + "/sub");
    EXPECT_EQ(findDataFolder(), "");
}

}  // namespace
