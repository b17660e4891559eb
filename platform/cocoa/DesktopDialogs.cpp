#include "platform/cocoa/DesktopDialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    const char* start = path;
    while (true) {
        const char* end = std::strchr(start, ':');
        const std::size_t length = end ? std::size_t(end - start) : std::strlen(start);
        std::string candidate;
        if (length == 0)
            candidate.push_back('.');
        else
            candidate.append(start, length);
        candidate.push_back('/');
        candidate.append(program);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (!end)
            return false;
        start = end + 1;
    }
}

}  // namespace

DesktopDialogTool findDesktopDialogTool()
{
    if (const char* forced = std::getenv("SORVELIN_DIALOG_TOOL")) {
        if (std::strcmp(forced, "zenity") == 0)
            return DesktopDialogTool::kZenity;
        if (std::strcmp(forced, "kdialog") == 0)
            return DesktopDialogTool::kKDialog;
        return DesktopDialogTool::kNone;
    }
    if (onPath("zenity"))
        return DesktopDialogTool::kZenity;
    if (onPath("kdialog"))
        return DesktopDialogTool::kKDialog;
    return DesktopDialogTool::kNone;
}

std::vector<std::string> filePanelArguments(DesktopDialogTool tool, FilePanelKind kind)
{
    const bool save = kind == FilePanelKind::kSave;
    switch (tool) {
    case DesktopDialogTool::kZenity:
        if (save)
            // No overwrite question here: the caller asks its own, with every tool.
            return {"zenity", "--file-selection", "--save", "--title=Save"};
        return {"zenity", "--file-selection", "--title=Open"};
    case DesktopDialogTool::kKDialog:
        return {"kdialog", save ? "--getsavefilename" : "--getopenfilename", "."};
    case DesktopDialogTool::kNone:
        break;
    }
    return {};
}

std::vector<std::string> alertArguments(DesktopDialogTool tool, bool withCancel,
                                        const std::string& message, const std::string& detail)
{
    const std::string text = detail.empty() ? message : message + "\n\n" + detail;
    switch (tool) {
    case DesktopDialogTool::kZenity:
        if (withCancel)
            return {"zenity", "--question", "--icon-name=dialog-warning", "--no-markup", "--ok-label=OK",
                    "--cancel-label=Cancel", "--title=Warning", "--text=" + text};
        return {"zenity", "--warning", "--no-markup", "--ok-label=OK", "--title=Warning", "--text=" + text};
    case DesktopDialogTool::kKDialog:
        if (withCancel)
            return {"kdialog", "--warningcontinuecancel", text, "--continue-label", "OK"};
        return {"kdialog", "--sorry", text};
    case DesktopDialogTool::kNone:
        break;
    }
    return {};
}

DesktopDialogResult runDesktopDialog(const std::vector<std::string>& args,
                                     const std::function<void()>& pump)
{
    DesktopDialogResult result;
    if (args.empty())
        return result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The desktop tool's chatter is not the host's; nor are the host's open files the tool's.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The tool starts with no signal blocked and the usual dispositions: a
    // host thread's mask (or a host ignoring SIGTERM) is not the tool's, and
    // a tool that cannot be interrupted outlives its host.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    result.started = true;
    // The dialog is over when the tool exits, not when its output closes: a
    // process the tool left behind (a session bus it started, say) may hold
    // the pipe open for as long as it lives.
    bool open = true;
    bool exited = false;
    bool statusKnown = false;
    int status = 0;
    char buffer[4096];
    const auto drain = [&](int waitMs) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                result.output.append(buffer, std::size_t(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                open = false;
            return n > 0;
        }
        if (ready < 0 && errno != EINTR)
            open = false;
        return false;
    };
    while (!exited) {
        if (open)
            drain(20);
        else
            ::poll(nullptr, 0, 20);
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            exited = statusKnown = true;
        } else if (waited < 0 && errno != EINTR) {
            // A host that ignores SIGCHLD, or reaps every child itself, took
            // the tool's exit from us.
            exited = true;
        }
        if (pump)
            pump();
    }
    // What the tool wrote before it exited is in the pipe already.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    while (open && drain(0)) {
    }
    ::close(fds[0]);
    if (!statusKnown) {
        // The exit status was lost: a file panel's answer is then its output alone.
        result.exitStatus = result.output.empty() ? 1 : 0;
        return result;
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::string pathFromDialogOutput(const std::string& output)
{
    if (!output.empty() && output.back() == '\n')
        return output.substr(0, output.size() - 1);
    return output;
}

bool copyPathIntoBuffer(const std::string& path, char* dst, int len)
{
    if (!dst || len <= 0 || path.size() + 1 > std::size_t(len))
        return false;
    // A path with a zero byte cannot be passed on as a C string.
    if (path.find('\0') != std::string::npos)
        return false;
    std::memcpy(dst, path.data(), path.size());
    dst[path.size()] = 0;
    return true;
}

static const char* toolName(DesktopDialogTool tool)
{
    return tool == DesktopDialogTool::kZenity ? "zenity" : "kdialog";
}

int runDesktopFilePanel(FilePanelKind kind, std::string& path, const std::function<void()>& pump, bool* failed)
{
    if (failed)
        *failed = false;
    const DesktopDialogTool tool = findDesktopDialogTool();
    if (tool == DesktopDialogTool::kNone) {
        std::fprintf(stderr, "no file panel: neither zenity nor kdialog is installed\n");
        if (failed)
            *failed = true;
        return 0;
    }
    const DesktopDialogResult r = runDesktopDialog(filePanelArguments(tool, kind), pump);
    if (r.failed()) {
        // Read as Cancel, a panel that never showed (or died) left the user
        // pressing a button that did nothing.
        std::fprintf(stderr, "no file panel: %s %s\n", toolName(tool),
                     r.started ? "ended abnormally" : "could not be run");
        if (failed)
            *failed = true;
        return 0;
    }
    if (r.exitStatus != 0)
        return 0;
    std::string chosen = pathFromDialogOutput(r.output);
    if (chosen.empty())
        return 0;
    path = std::move(chosen);
    return 1;
}

bool runDesktopAlert(bool withCancel, const std::string& message, const std::string& detail,
                     const std::function<void()>& pump, bool* failed)
{
    const DesktopDialogTool tool = findDesktopDialogTool();
    const DesktopDialogResult r = tool == DesktopDialogTool::kNone
                                      ? DesktopDialogResult{}
                                      : runDesktopDialog(alertArguments(tool, withCancel, message, detail), pump);
    if (failed)
        *failed = r.failed();
    if (r.failed()) {
        std::fprintf(stderr, "%s\n%s\n", message.c_str(), detail.c_str());
        return !withCancel;
    }
    return r.exitStatus == 0;
}
