/*
 * Starts Xvfb as a child process, learns its display number through a pipe and exports it as
 * DISPLAY; the destructor ends the child and puts the old value back. A failed step leaves
 * display_ empty and a reason in error_, so callers should check running() first.
 */
#include "tests/toolkit/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

XvfbServer::XvfbServer(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "no pipe";
        return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The child inherits the write end under this same number; the read end was marked
    // close-on-exec and does not reach it.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its own diagnostics are not ours to show.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = "Xvfb is not installed";
        return;
    }
    std::string number;
    char c;
    // The wait is up to 20 seconds for each byte. If Xvfb exits early, read returns 0, because the
    // parent's own write end is already closed.
    pollfd p{fds[0], POLLIN, 0};
    // Xvfb writes the number once it accepts connections.
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // display_ is set only after a successful start, so a failed one leaves DISPLAY untouched.
    if (!display_.empty()) {
        if (hadDisplay_)
            ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
}
