#pragma once

#include <cstdint>
#include <string>

// Every instance on one data folder writes the library under this lock: an
// advisory lock (flock) on the file ".libraryLock" in the folder. The file
// also holds the library's generation, a number every write of the tree
// bumps, so an instance can tell whether its copy is older than the disk.
//
// The lock nests on one thread (an inner scope shares the outer one's hold,
// also from another module's copy of this code, which the lock file's holder
// record tells) and is taken by other threads, instances and processes in turn. Only the editor's
// thread takes it; it is never held while the tree is locked against the
// audio thread, and never across a question to the user.
class LibraryFolderLock {
public:
    // Blocks until the lock is held. A folder where the lock file cannot be
    // made or opened (read-only, missing, a folder in its place) gives an
    // unheld lock, whose generation tells nothing.
    explicit LibraryFolderLock(const std::string& folder);
    ~LibraryFolderLock();
    LibraryFolderLock(const LibraryFolderLock&) = delete;
    LibraryFolderLock& operator=(const LibraryFolderLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // The generation stored in the folder (0 when none was ever written).
    std::uint64_t generation() const;
    // Stores the next generation and returns it.
    std::uint64_t bumpGeneration();
    // The generation in the folder, read without waiting for the lock (the
    // editor polls it); false when there is no lock file to read. A read
    // torn by a write in progress only asks for a catch-up, which locks.
    static bool peekGeneration(const std::string& folder, std::uint64_t& out);

private:
    std::string folder_;
    int fd_ = -1;
};

// The lock file's name inside the data folder.
inline constexpr const char* kLibraryLockFileName = ".libraryLock";
