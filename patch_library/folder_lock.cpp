#include "folder_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// The locks this thread holds, by folder: an inner scope on the same folder
// must not open a second descriptor, whose flock would wait on the first.
struct HeldLock {
    std::string folder;
    int fd;
    int depth;
};
thread_local std::vector<HeldLock> heldLocks;

HeldLock* findHeld(const std::string& folder)
{
    for (HeldLock& held : heldLocks)
        if (held.folder == folder)
            return &held;
    return nullptr;
}

}  // namespace

LibraryFolderLock::LibraryFolderLock(const std::string& folder) : folder_(folder)
{
    if (folder_.empty())
        return;
    if (HeldLock* held = findHeld(folder_)) {
        ++held->depth;
        fd_ = held->fd;
        return;
    }
    std::string path = folder_ + kLibraryLockFileName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return;
        }
    }
    fd_ = fd;
    heldLocks.push_back({folder_, fd, 1});
}

LibraryFolderLock::~LibraryFolderLock()
{
    if (fd_ < 0)
        return;
    HeldLock* held = findHeld(folder_);
    if (!held || --held->depth > 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    heldLocks.erase(heldLocks.begin() + (held - heldLocks.data()));
}

std::uint64_t LibraryFolderLock::generation() const
{
    if (fd_ < 0)
        return 0;
    char text[32] = {};
    ssize_t got = ::pread(fd_, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    return std::strtoull(text, nullptr, 10);
}

std::uint64_t LibraryFolderLock::bumpGeneration()
{
    if (fd_ < 0)
        return 0;
    std::uint64_t next = generation() + 1;
    std::string text = std::to_string(next) + "\n";
    // A short write leaves a number that differs from every instance's copy:
    // they read the tree again, which is all the generation is for.
    if (::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size()))
        (void)::ftruncate(fd_, off_t(text.size()));
    return next;
}
