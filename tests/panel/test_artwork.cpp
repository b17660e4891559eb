// The build's artwork check: every image the panel loads, at its size.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "panel/PanelLayout.h"
#include "platform/coregraphics/CoreGraphics.h"

extern char** environ;

namespace {

int runCheck(const std::string& folder)
{
    std::vector<std::string> args = {SORVELIN_ARTWORK_TOOL, "--check", folder};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(PanelArtwork, CheckPassesTheBuiltImagesAndRefusesMissingOrMisSizedOnes)
{
    EXPECT_EQ(runCheck(SORVELIN_PANEL_RESOURCES), 0);

    char pattern[] = "/tmp/sorvelin-artwork-XXXXXX";
    const std::string copy = ::mkdtemp(pattern);
    for (const auto& entry : std::filesystem::directory_iterator(SORVELIN_PANEL_RESOURCES))
        std::filesystem::copy(entry.path(), copy + "/" + entry.path().filename().string());
    EXPECT_EQ(runCheck(copy), 0);

    // One pixel too narrow.
    const panel_layout::ImageSpec& dial = *panel_layout::findImage("dial.png");
    CGContextRef small = CGBitmapContextCreateARGB(dial.width - 1, dial.height);
    ASSERT_TRUE(CGBitmapContextWritePNG(small, (copy + "/dial.png").c_str()));
    CGContextRelease(small);
    EXPECT_EQ(runCheck(copy), 1);

    std::filesystem::remove(copy + "/dial.png");
    EXPECT_EQ(runCheck(copy), 1);
    std::filesystem::remove_all(copy);
}
