// The build's artwork check: every image the panel loads, at its size.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panel/PanelLayout.h"
#include "platform/coregraphics/CoreGraphics.h"

extern char** environ;

namespace {

// Runs the artwork tool with `args`, standard error into errPath; the
// environment as it stands, or `env` when given. Its exit status, -1 when it
// did not run or did not exit.
int runTool(std::vector<std::string> args, const std::string& errPath, std::vector<std::string>* env = nullptr)
{
    args.insert(args.begin(), SORVELIN_ARTWORK_TOOL);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (auto& e : *env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runCheck(const std::string& folder) { return runTool({"--check", folder}, "/dev/null"); }

// Draws into folder with the environment given, standard error into errPath.
int runDraw(const std::string& folder, std::vector<std::string> env, const std::string& errPath)
{
    return runTool({folder}, errPath, &env);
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

// A machine with DejaVu's core fonts only (no condensed face): the tool names
// the missing font and draws nothing, instead of failing on the first label.
TEST(PanelArtwork, DrawingWithoutTheCondensedFontNamesTheMissingFont)
{
    const std::filesystem::path core = "/usr/share/fonts/truetype/dejavu";
    if (!std::filesystem::exists(core / "DejaVuSans-Bold.ttf"))
        GTEST_SKIP() << "DejaVu Sans Bold is not installed";

    char pattern[] = "/tmp/sorvelin-artwork-fonts-XXXXXX";
    const std::filesystem::path work = ::mkdtemp(pattern);
    std::filesystem::create_directories(work / "fonts");
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        std::filesystem::copy_file(core / name, work / "fonts" / name);
    {
        std::ofstream conf(work / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << (work / "fonts").string()
             << "</dir>\n  <cachedir>" << (work / "cache").string() << "</cachedir>\n</fontconfig>\n";
    }
    std::vector<std::string> env = {"FONTCONFIG_FILE=" + (work / "fonts.conf").string(),
                                    "HOME=" + work.string()};
    if (const char* lsan = ::getenv("LSAN_OPTIONS"))
        env.push_back(std::string("LSAN_OPTIONS=") + lsan);

    const std::filesystem::path out = work / "out";
    EXPECT_EQ(runDraw(out.string(), env, (work / "err.txt").string()), 1);
    std::ifstream err(work / "err.txt");
    const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("DejaVu Sans Condensed"), std::string::npos) << message;
    EXPECT_NE(message.find("fonts-dejavu-extra"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(out / "Stereo-Stereo-Board1.2.0.png"));
    std::filesystem::remove_all(work);
}
