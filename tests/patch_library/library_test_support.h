/*
 * Gives the library tests a temporary data folder and small file helpers. SetUp makes the folder
 * and points SORVELIN_DATA_DIR at it before the test body runs, and TearDown removes it. A test
 * that starts from a dump goes through libraryFromDump, then reads back what was written with the
 * helpers.
 */
#pragma once

#include "patch_library/patch_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace library_test {

// A file that cannot be opened reads as an empty string, just like an empty one.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string fixture(const std::string& name)
{
    const char* root = std::getenv("SORVELIN_TEST_FIXTURES");
    std::string base = root ? root : SORVELIN_SOURCE_FIXTURES;
    return readFile(base + "/patch_library/" + name);
}

// Uses lstat, so a dangling symbolic link still counts as existing.
inline bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

inline mode_t fileMode(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each test works in a fresh data folder, named by SORVELIN_DATA_DIR.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sorvelin-library-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        root = folder_ + "/";
        setenv("SORVELIN_DATA_DIR", root.c_str(), 1);
    }
    void TearDown() override
    {
        // Errors are ignored here because the test may have removed the folder or its owner
        // rights; without those rights its entries could not be deleted.
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

    // A library whose first run imported `dump` as "defaultLibrary".
    std::unique_ptr<QYXUKTMk7PatchLibrary> libraryFromDump(const std::string& dump)
    {
        // The dump has to be in place before the library is constructed, since the constructor
        // does the import.
        writeFile(root + "defaultLibrary", dump);
        return std::make_unique<QYXUKTMk7PatchLibrary>(root, '/');
    }

    std::string root;  // ends in '/'

private:
    std::string folder_;
};

}  // namespace library_test
