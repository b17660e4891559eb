#include "folder_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// The lock file: the generation in its first bytes, then who holds the lock
// ("<pid> <thread id>", blank when nobody), each at a fixed place.
constexpr off_t kGenerationAt = 0;
constexpr off_t kHolderAt = 32;
constexpr std::size_t kFieldBytes = 32;

// The locks this thread holds, by folder: an inner scope on the same folder
// must not wait on the outer one's flock.
struct HeldLock {
    std::string folder;
    int fd;
    int depth;
    bool owner;  // this scope took the flock (else an outer hold elsewhere in the process did)
};
thread_local std::vector<HeldLock> heldLocks;

HeldLock* findHeld(const std::string& folder)
{
    for (HeldLock& held : heldLocks)
        if (held.folder == folder)
            return &held;
    return nullptr;
}

std::string thisThread()
{
    return std::to_string(getpid()) + " " + std::to_string(gettid());
}

void writeField(int fd, off_t at, const std::string& text)
{
    char field[kFieldBytes];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
    field[sizeof field - 1] = '\n';
    (void)::pwrite(fd, field, sizeof field, at);
}

std::string readField(int fd, off_t at)
{
    char field[kFieldBytes + 1] = {};
    ssize_t got = ::pread(fd, field, kFieldBytes, at);
    if (got <= 0)
        return {};
    std::string text(field, std::size_t(got));
    std::size_t end = text.find_last_not_of(" \n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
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
    bool owner = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held: by this very thread through another copy of this code (the
        // Audio Unit's view and component each link one), or by someone to
        // wait for.
        if (readField(fd, kHolderAt) == thisThread()) {
            owner = false;
        } else {
            while (::flock(fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    ::close(fd);
                    return;
                }
            }
        }
    }
    if (owner)
        writeField(fd, kHolderAt, thisThread());
    fd_ = fd;
    heldLocks.push_back({folder_, fd, 1, owner});
}

LibraryFolderLock::~LibraryFolderLock()
{
    if (fd_ < 0)
        return;
    HeldLock* held = findHeld(folder_);
    if (!held || --held->depth > 0)
        return;
    if (held->owner) {
        writeField(fd_, kHolderAt, "");
        ::flock(fd_, LOCK_UN);
    }
    ::close(fd_);
    heldLocks.erase(heldLocks.begin() + (held - heldLocks.data()));
}

std::uint64_t LibraryFolderLock::generation() const
{
    if (fd_ < 0)
        return 0;
    return std::strtoull(readField(fd_, kGenerationAt).c_str(), nullptr, 10);
}

std::uint64_t LibraryFolderLock::bumpGeneration()
{
    if (fd_ < 0)
        return 0;
    std::uint64_t next = generation() + 1;
    writeField(fd_, kGenerationAt, std::to_string(next));
    return next;
}

bool LibraryFolderLock::peekGeneration(const std::string& folder, std::uint64_t& out)
{
    if (folder.empty())
        return false;
    const std::string path = folder + kLibraryLockFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    out = std::strtoull(readField(fd, kGenerationAt).c_str(), nullptr, 10);
    ::close(fd);
    return true;
}
