#include "platform/coreservices/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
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
        ScopedEnv home("HOME", base + "/home/");
        EXPECT_EQ(findDataFolder(), base + "/home/.local/share/Nimbrel/SorvelinMk7/");
    }
}

TEST_F(DataFolder, NeverTheFilesystemRoot)
{
    ScopedEnv data("SORVELIN_DATA_DIR", "//");
    EXPECT_EQ(findDataFolder(), "");
    ScopedEnv data2("SORVELIN_DATA_DIR", "relative");
    ScopedEnv xdg("XDG_DATA_HOME", base + "/x");
    EXPECT_EQ(findDataFolder(), base + "/x/Nimbrel/SorvelinMk7/") << "a relative folder is ignored";
}

TEST_F(DataFolder, UncreatableFolderGivesNothing)
{
    std::filesystem::path file = base + "/file";
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    ScopedEnv data("SORVELIN_DATA_DIR", file.string() + "/sub");
    EXPECT_EQ(findDataFolder(), "");
}

}  // namespace
