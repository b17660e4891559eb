// The native view's own text editing, the keys a host forwards, and the
// bridge's file panels and alerts (headless answers and the desktop tool).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/cocoa/CocoaBridge.h"
#include "platform/cocoa/DesktopDialogs.h"
#include "platform/cocoa/HeadlessHostView.h"
#include "platform/cocoa/TextFieldEditing.h"

namespace {

TextEditKey typed(const char* text)
{
    TextEditKey k;
    k.text = text;
    return k;
}

TextEditKey special(TextEditKey::Special s, bool shift = false)
{
    TextEditKey k;
    k.special = s;
    k.shift = shift;
    return k;
}

}  // namespace

TEST(TextFieldEditing, KeysEditTextCursorAndSelection)
{
    struct Case {
        const char* name;
        const char* start;
        std::size_t cursor, anchor;
        bool multiLine;
        TextEditKey key;
        const char* text;
        std::size_t endCursor, endAnchor;
        bool used;
    };
    // "é" is two bytes: the cursor never lands inside it.
    const Case cases[] = {
        {"insert at cursor", "ab", 1, 1, false, typed("X"), "aXb", 2, 2, true},
        {"typing replaces the selection", "abcd", 1, 3, false, typed("Z"), "aZd", 2, 2, true},
        {"backspace removes a whole character", "a\xC3\xA9", 3, 3, false, special(TextEditKey::kBackspace), "a", 1, 1, true},
        {"backspace at the start", "ab", 0, 0, false, special(TextEditKey::kBackspace), "ab", 0, 0, true},
        {"delete removes the next character", "\xC3\xA9x", 0, 0, false, special(TextEditKey::kDelete), "x", 0, 0, true},
        {"delete removes the selection", "abcd", 3, 1, false, special(TextEditKey::kDelete), "ad", 1, 1, true},
        {"left steps over a character", "a\xC3\xA9", 3, 3, false, special(TextEditKey::kLeft), "a\xC3\xA9", 1, 1, true},
        {"shift-right extends", "abc", 0, 0, false, special(TextEditKey::kRight, true), "abc", 1, 0, true},
        {"right collapses a selection", "abc", 0, 2, false, special(TextEditKey::kRight), "abc", 2, 2, true},
        {"home on one line", "abc", 2, 2, false, special(TextEditKey::kHome), "abc", 0, 0, true},
        {"home goes to the line start", "ab\ncd", 4, 4, true, special(TextEditKey::kHome), "ab\ncd", 3, 3, true},
        {"end goes to the line end", "ab\ncd", 0, 0, true, special(TextEditKey::kEnd), "ab\ncd", 2, 2, true},
        {"up keeps the column", "abc\nde", 5, 5, true, special(TextEditKey::kUp), "abc\nde", 1, 1, true},
        {"down to a shorter line", "abcd\nx", 3, 3, true, special(TextEditKey::kDown), "abcd\nx", 6, 6, true},
        {"a carriage return ends a line too", "ab\rcd", 4, 4, true, special(TextEditKey::kHome), "ab\rcd", 3, 3, true},
        {"up over a carriage return", "abc\rde", 5, 5, true, special(TextEditKey::kUp), "abc\rde", 1, 1, true},
        {"up on one line is not the field's", "abc", 1, 1, false, special(TextEditKey::kUp), "abc", 1, 1, false},
        {"return breaks a multi-line text", "ab", 1, 1, true, special(TextEditKey::kReturn), "a\nb", 2, 2, true},
        {"return is not the single-line field's", "ab", 1, 1, false, special(TextEditKey::kReturn), "ab", 1, 1, false},
        {"tab and escape are not the field's", "ab", 1, 1, true, special(TextEditKey::kTab), "ab", 1, 1, false},
        {"line breaks are dropped on one line", "", 0, 0, false, typed("a\nb\r"), "ab", 2, 2, true},
        {"control characters are never inserted", "x", 1, 1, true, typed("\x01\x1B\x7F"), "x", 1, 1, true},
        {"select all", "abc", 1, 1, false, special(TextEditKey::kSelectAll), "abc", 3, 0, true},
    };
    for (const Case& c : cases) {
        TextEditState s{c.start, c.cursor, c.anchor};
        EXPECT_EQ(applyTextEditKey(s, c.key, c.multiLine), c.used) << c.name;
        EXPECT_EQ(s.text, c.text) << c.name;
        EXPECT_EQ(s.cursor, c.endCursor) << c.name;
        EXPECT_EQ(s.anchor, c.endAnchor) << c.name;
    }
}

TEST(TextFieldEditing, TextNeverGrowsPastItsLimitOrSplitsACharacter)
{
    TextEditState s;
    s.reset("abc");
    EXPECT_TRUE(applyTextEditKey(s, typed("d\xC3\xA9"), false, 5));
    EXPECT_EQ(s.text, "abcd");  // the two-byte character would pass 5 bytes
    EXPECT_TRUE(applyTextEditKey(s, typed("e"), false, 5));
    EXPECT_EQ(s.text, "abcde");
    EXPECT_TRUE(applyTextEditKey(s, typed("f"), false, 5));
    EXPECT_EQ(s.text, "abcde");
    // Replacing a selection frees its room.
    s.anchor = 0;
    EXPECT_TRUE(applyTextEditKey(s, typed("\xC3\xA9\xC3\xA9"), false, 5));
    EXPECT_EQ(s.text, "\xC3\xA9\xC3\xA9");
}

TEST(TextFieldEditing, HostKeysMapToEditKeys)
{
    struct Case {
        int character;
        unsigned char virt, modifiers;
        bool known;
        TextEditKey::Special special;
        const char* text;
    };
    const Case cases[] = {
        {'a', 0, 0, true, TextEditKey::kNone, "a"},
        {0xE9, 0, 0, true, TextEditKey::kNone, "\xC3\xA9"},
        {0, kVstKeyBack, 0, true, TextEditKey::kBackspace, ""},
        {0, kVstKeyReturn, 0, true, TextEditKey::kReturn, ""},
        {0, kVstKeyEnter, 0, true, TextEditKey::kReturn, ""},
        {0, kVstKeySpace, 0, true, TextEditKey::kNone, " "},
        {0, kVstKeyLeft, kVstModifierShift, true, TextEditKey::kLeft, ""},
        {'a', 0, kVstModifierControl, true, TextEditKey::kSelectAll, ""},
        {'c', 0, kVstModifierControl, false, TextEditKey::kNone, ""},
        {0, 60, 0, false, TextEditKey::kNone, ""},    // a function key
        {7, 0, 0, false, TextEditKey::kNone, ""},     // a control character
        {0xD800, 0, 0, false, TextEditKey::kNone, ""},  // not a character
    };
    for (const Case& c : cases) {
        TextEditKey k;
        EXPECT_EQ(textEditKeyFromVst(c.character, c.virt, c.modifiers, k), c.known) << c.character << "/" << int(c.virt);
        if (c.known) {
            EXPECT_EQ(k.special, c.special);
            EXPECT_EQ(k.text, c.text);
        }
    }
}

TEST(NativeBridge, ForwardedHostKeysTypeIntoTheFocusedFieldOnly)
{
    HeadlessHostView view;
    void* v = view.handle();
    const CGRect line = CGRectMake(10, 10, 100, 20);
    const int slot = buildNSTextField(v, -1, "caf", line);
    // Nothing is focused yet: the host keeps its keys.
    EXPECT_FALSE(view.hostKeyDown('x', 0, 0));
    showNSTextField(true, v, slot, line);
    EXPECT_TRUE(view.hostKeyDown(0xE9, 0, 0));       // e-acute
    EXPECT_TRUE(view.hostKeyDown(0, kVstKeyBack, 0));
    EXPECT_TRUE(view.hostKeyDown(0xE9, 0, 0));
    EXPECT_TRUE(view.hostKeyDown('!', 0, 0));
    EXPECT_FALSE(view.hostKeyDown(0, kVstKeyReturn, 0));  // left to the host on one line
    // A character without a Mac Roman form is not taken (it would read back as '?').
    EXPECT_TRUE(view.hostKeyDown(0x65E5, 0, 0));
    EXPECT_STREQ(getTextNSTextField(v, slot), "caf\x8E!");  // Mac Roman at the bridge
    showNSTextField(false, v, slot, line);
    EXPECT_FALSE(view.hostKeyDown('y', 0, 0));
    EXPECT_STREQ(getTextNSTextField(v, slot), "caf\x8E!");
}

TEST(NativeBridge, FilePanelsCopyWholePathsOrRefuse)
{
    HeadlessHostView view;
    view.pressAt(5, 5);  // the panels are shown over the view last pressed in
    ASSERT_EQ(NativeHostView::modalOwner(), &view);

    char dst[8];
    std::memset(dst, '#', sizeof dst);
    // Cancel: dst untouched.
    view.scriptFilePanelAnswer(std::nullopt);
    EXPECT_EQ(getSaveFilename(dst, sizeof dst), 0);
    EXPECT_EQ(dst[0], '#');
    // Exactly fits with its terminator; raw bytes (not UTF-8) are kept.
    view.scriptFilePanelAnswer(std::string("/a\xFF/b\x8E\x01", 7));
    EXPECT_EQ(getImportFilename(dst, sizeof dst), 1);
    EXPECT_EQ(std::string(dst), std::string("/a\xFF/b\x8E\x01", 7));
    // One byte too long: refused with an alert, dst untouched, never cut.
    std::memset(dst, '#', sizeof dst);
    view.scriptFilePanelAnswer(std::string("/abcdefg"));
    EXPECT_EQ(getSaveFilename(dst, sizeof dst), 0);
    EXPECT_EQ(dst[0], '#');
    EXPECT_EQ(dst[7], '#');
    ASSERT_EQ(view.alertsShown().size(), 1u);
    EXPECT_FALSE(view.alertsShown()[0].withCancel);
    EXPECT_EQ(view.alertsShown()[0].message, "The chosen path is too long.");
    // A path with a zero byte cannot be handed on.
    view.scriptFilePanelAnswer(std::string("/a\0b", 4));
    EXPECT_EQ(getSaveFilename(dst, sizeof dst), 0);
    EXPECT_EQ(dst[0], '#');
    // No buffer at all: nothing is shown.
    EXPECT_EQ(getSaveFilename(nullptr, 10), 0);
    EXPECT_EQ(getSaveFilename(dst, 0), 0);
    EXPECT_EQ(view.filePanelsShown(), (std::vector<bool>{true, false, true, true}));
}

TEST(NativeBridge, AlertsAnswerOKOrCancel)
{
    HeadlessHostView view;
    view.pressAt(1, 1);
    view.scriptAlertAnswer(true);
    view.scriptAlertAnswer(false);
    EXPECT_TRUE(getOKCancelForMessage("Delete?", "It cannot be undone."));
    EXPECT_FALSE(getOKCancelForMessage("Delete?", nullptr));
    // Unscripted: a question is cancelled, a notice acknowledged.
    EXPECT_FALSE(getOKCancelForMessage("Sure?", ""));
    EXPECT_TRUE(getOKForMessage("Done", "All saved."));
    ASSERT_EQ(view.alertsShown().size(), 4u);
    EXPECT_EQ(view.alertsShown()[0].detail, "It cannot be undone.");
    EXPECT_EQ(view.alertsShown()[1].detail, "");
    EXPECT_FALSE(view.alertsShown()[3].withCancel);
}

namespace {

// A folder with a stand-in "zenity" that records its arguments and answers
// like the real one; PATH points there for the test's life.
struct FakeDialogTool {
    explicit FakeDialogTool(const std::string& answer, int status)
    {
        char pattern[] = "/tmp/sorvelin-dialog-XXXXXX";
        dir = ::mkdtemp(pattern);
        const std::string script = dir + "/zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << dir << "/args\"\n"
                                        "printf '"
                              << answer << "'\nexit " << status << "\n";
        ::chmod(script.c_str(), 0755);
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
        ::unsetenv("SORVELIN_DIALOG_TOOL");
    }
    ~FakeDialogTool()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        std::remove((dir + "/zenity").c_str());
        std::remove((dir + "/args").c_str());
        ::rmdir(dir.c_str());
    }
    std::string args()
    {
        std::ifstream in(dir + "/args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir, oldPath;
};

}  // namespace

TEST(DesktopDialogs, TheToolRunsWithAnArgumentVectorWhileTheCallerPumps)
{
    {
        FakeDialogTool tool("/home/me/My Patches/a;b$(x)\\n", 0);
        ASSERT_EQ(findDesktopDialogTool(), DesktopDialogTool::kZenity);
        int pumps = 0;
        std::string path = "unchanged";
        EXPECT_EQ(runDesktopFilePanel(FilePanelKind::kSave, path, [&] { ++pumps; }), 1);
        // Only the final line break goes; shell characters are just bytes.
        EXPECT_EQ(path, "/home/me/My Patches/a;b$(x)");
        EXPECT_GT(pumps, 0);
        EXPECT_NE(tool.args().find("--save\n"), std::string::npos);

        // The alert's texts reach the tool as one argument each, unparsed.
        EXPECT_TRUE(runDesktopAlert(true, "Delete <b>\"x\"</b>?", "`rm -rf`", {}));
        EXPECT_NE(tool.args().find("--no-markup\n"), std::string::npos);
        EXPECT_NE(tool.args().find("--text=Delete <b>\"x\"</b>?\n\n`rm -rf`\n"), std::string::npos);
    }
    {
        // A host that ignores SIGCHLD: the path still comes through.
        FakeDialogTool tool("/tmp/x\\n", 0);
        struct sigaction ignore{}, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGCHLD, &ignore, &previous);
        std::string path;
        EXPECT_EQ(runDesktopFilePanel(FilePanelKind::kOpen, path, {}), 1);
        EXPECT_EQ(path, "/tmp/x");
        ::sigaction(SIGCHLD, &previous, nullptr);
    }
    {
        FakeDialogTool cancelled("", 1);
        std::string path = "unchanged";
        EXPECT_EQ(runDesktopFilePanel(FilePanelKind::kOpen, path, {}), 0);
        EXPECT_EQ(path, "unchanged");
        EXPECT_FALSE(runDesktopAlert(true, "Sure?", "", {}));
    }
    // No tool at all: a question is cancelled, nothing is chosen.
    ::setenv("SORVELIN_DIALOG_TOOL", "none", 1);
    std::string path = "unchanged";
    EXPECT_EQ(runDesktopFilePanel(FilePanelKind::kOpen, path, {}), 0);
    EXPECT_FALSE(runDesktopAlert(true, "Sure?", "", {}));
    EXPECT_TRUE(runDesktopAlert(false, "Note", "", {}));
    ::unsetenv("SORVELIN_DIALOG_TOOL");
}

namespace {

// A stand-in "zenity" made of the given shell lines; PATH points there.
struct ScriptedDialogTool {
    explicit ScriptedDialogTool(const std::string& body)
    {
        char pattern[] = "/tmp/sorvelin-dialog-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::ofstream(dir + "/zenity") << "#!/bin/sh\nD=" << dir << "\n" << body << "\n";
        ::chmod((dir + "/zenity").c_str(), 0755);
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
        ::unsetenv("SORVELIN_DIALOG_TOOL");
    }
    ~ScriptedDialogTool()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        for (const char* name : {"/zenity", "/holder"})
            std::remove((dir + name).c_str());
        ::rmdir(dir.c_str());
    }
    // The pid the script wrote into $D/name, or 0.
    pid_t pidIn(const char* name)
    {
        std::ifstream in(dir + "/" + name);
        long pid = 0;
        return in >> pid ? pid_t(pid) : 0;
    }
    std::string dir, oldPath;
};

}  // namespace

TEST(DesktopDialogs, TheDialogIsOverWhenTheToolExits)
{
    // The tool leaves a process behind that holds its output open (as a
    // session bus started by the tool does): the answer counts once the
    // tool has exited, and the host's window is not left waiting on the
    // leftover. Should the wait hang, the leftover is ended to see it fail.
    ScriptedDialogTool tool("sleep 600 &\necho $! > \"$D/holder\"\nprintf '/tmp/chosen\\n'\nexit 0");
    int pumps = 0;
    bool hung = false;
    std::string path;
    const int result = runDesktopFilePanel(FilePanelKind::kOpen, path, [&] {
        if (++pumps == 1000 && tool.pidIn("holder") > 0) {
            hung = true;
            ::kill(tool.pidIn("holder"), SIGKILL);
        }
    });
    EXPECT_FALSE(hung);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(path, "/tmp/chosen");
    if (const pid_t holder = tool.pidIn("holder"))
        ::kill(holder, SIGKILL);
}

TEST(DesktopDialogs, TheToolStartsWithoutTheHostThreadsSignalMask)
{
    // A host thread that blocks SIGTERM (or ignores it) would hand that on
    // to a dialog that then could not be ended with its host.
    ScriptedDialogTool tool("sed -n 's/^SigBlk:[[:space:]]*//p; s/^SigIgn:[[:space:]]*//p' /proc/self/status");
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore{}, previousTerm{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previousTerm);
    const DesktopDialogResult r = runDesktopDialog({"zenity"}, {});
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE(r.started);
    const std::size_t lineBreak = r.output.find('\n');
    ASSERT_NE(lineBreak, std::string::npos) << r.output;
    const unsigned long long blockedInTool = std::stoull(r.output.substr(0, lineBreak), nullptr, 16);
    const unsigned long long ignoredInTool = std::stoull(r.output.substr(lineBreak + 1), nullptr, 16);
    const unsigned long long term = 1ULL << (SIGTERM - 1), intr = 1ULL << (SIGINT - 1);
    EXPECT_EQ(blockedInTool & (term | intr), 0u) << r.output;
    EXPECT_EQ(ignoredInTool & term, 0u) << r.output;
}

TEST(DesktopDialogs, PathCopiesAreWholeAndTerminated)
{
    char buf[6];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_TRUE(copyPathIntoBuffer("/abcd", buf, 6));
    EXPECT_STREQ(buf, "/abcd");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_FALSE(copyPathIntoBuffer("/abcde", buf, 6));
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(pathFromDialogOutput("/a\n\n"), "/a\n");  // only one final break is the tool's
    EXPECT_EQ(pathFromDialogOutput("/a"), "/a");
}
