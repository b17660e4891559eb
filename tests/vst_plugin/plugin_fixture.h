/*
 * Gives each test a live plug-in instance on a temporary data folder, and reads files of the
 * source tree. SetUp names the folder in the environment before it opens the library and creates
 * the instance, and create() makes further instances from that same library.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/instrument/fixture_files.h"
#include "tools/vsthost/plugin_instance.h"

// The built plug-in, loaded as a host loads it, on a fresh data folder.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-vst-XXXXXX").string();
        dataFolder = ::mkdtemp(pattern.data());
        dataFolder += "/";
        ::setenv("SORVELIN_DATA_DIR", dataFolder.c_str(), 1);
        std::string error;
        library = vsthost::PluginLibrary::open(SORVELIN_PLUGIN_PATH, error);
        // A fatal failure in SetUp makes gtest skip the test body, so tests may use `plugin`
        // unchecked.
        ASSERT_TRUE(library) << error;
        plugin = create();
        ASSERT_TRUE(plugin);
    }
    void TearDown() override
    {
        // The instance goes before the library that holds its code.
        plugin.reset();
        library.reset();
        std::filesystem::remove_all(dataFolder);
    }

    // Returns null after recording a failure, so callers check the result.
    std::unique_ptr<vsthost::PluginInstance> create()
    {
        std::string error;
        auto instance = vsthost::PluginInstance::create(library, error);
        EXPECT_TRUE(instance) << error;
        return instance;
    }

    std::string dataFolder;
    std::shared_ptr<vsthost::PluginLibrary> library;
    std::unique_ptr<vsthost::PluginInstance> plugin;
};

#ifdef SORVELIN_SOURCE_DIR
// A file of the source tree, whole.
inline std::string readSource(const std::string& relative)
{
    std::ifstream in(std::string(SORVELIN_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
#endif
