/*
 * Reads bounded regular files and replaces or installs files through temporaries written beside
 * their targets. A staged write is complete and synced before its name is recorded; commit then
 * renames the temporaries in order, and rollBack undoes the finished renames when one fails.
 * Installing shares the temporary step but places the file with a link, which refuses an existing
 * target. Temporaries sit in the target's own folder because a rename or hard link cannot cross
 * file systems. The test hooks for rename and link are shared by the whole process.
 */
#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Separates names made within one process, across threads too; the process id in the name
// separates running processes.
std::atomic<unsigned> temporaryCounter{0};
std::atomic<RenameFunction> renameFunction{nullptr};
std::atomic<LinkFunction> linkFunction{nullptr};

int renameFile(const char* from, const char* to)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread resets it in
    // between.
    RenameFunction rename = renameFunction.load();
    return rename ? rename(from, to) : ::rename(from, to);
}

// A name beside `target` that nothing uses yet ("" when none is found).
std::string freeNameBeside(const std::string& target, const char* kind)
{
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat info;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For target "a/b.txt", kind "old", process 7 and counter 3 this gives "a/.~b.txt.old7.3".
        std::string name = folder + ".~" + base + "." + kind + std::to_string(getpid()) + "." +
                           std::to_string(temporaryCounter.fetch_add(1));
        // lstat also sees a dangling symbolic link as a used name. Only ENOENT proves the name
        // free; other errors move on to the next number.
        if (::lstat(name.c_str(), &info) != 0 && errno == ENOENT)
            return name;
    }
    return {};
}

bool writeAll(int fd, std::string_view text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so the loop advances by what was accepted and goes
        // on with the rest.
        ssize_t written = ::write(fd, p, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        left -= std::size_t(written);
    }
    return true;
}

// A new, empty file beside `target`; -1 when the folder refuses it.
int createTemporary(const std::string& target, std::string& temporary)
{
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + ".~" + base + "." + std::to_string(getpid()) + "." +
                    std::to_string(temporaryCounter.fetch_add(1));
        // O_EXCL makes the check and the creation one step, so a file that already has this name
        // is never opened or truncated. Only EEXIST is worth another name; any other error is
        // returned at once.
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Opens `path` for reading when it is a regular file of at most maxBytes; -1
// otherwise. Non-blocking: a FIFO in place of a file must not stall the reader.
int openTextFile(const std::string& path, std::size_t maxBytes, struct stat& info)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The checks use the open descriptor, not the path, so `info` describes the very file that
    // will be read even if the path is replaced meanwhile.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) <= maxBytes)
        return fd;
    ::close(fd);
    return -1;
}

FileStamp stampFrom(const struct stat& info)
{
    FileStamp stamp;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    stamp.size = static_cast<unsigned long long>(info.st_size);
    stamp.modifiedSec = info.st_mtim.tv_sec;
    stamp.modifiedNsec = info.st_mtim.tv_nsec;
    stamp.changedSec = info.st_ctim.tv_sec;
    stamp.changedNsec = info.st_ctim.tv_nsec;
    return stamp;
}

void (*readObserver)(const std::string&) = nullptr;

}  // namespace

void setTextFileReadObserverForTesting(void (*observer)(const std::string& path))
{
    readObserver = observer;
}

FileStamp fileStampOf(const std::string& path)
{
    struct stat info;
    // stat follows symbolic links, as the open in openTextFile does, so both stamps describe the
    // file a link points to.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return stampFrom(info);
}

bool readTextFile(const std::string& path, std::string& text, std::size_t maxBytes, FileStamp* stamp)
{
    if (readObserver)
        readObserver(path);
    // Cleared first, so a failed read leaves the stamp not known. `text` is untouched on failure,
    // since the data is collected separately.
    if (stamp)
        *stamp = {};
    struct stat info;
    int fd = openTextFile(path, maxBytes, info);
    if (fd < 0)
        return false;
    bool ok = true;
    std::string data;
    data.reserve(std::size_t(info.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // The file can grow after its size was checked, so the limit is enforced again on the
        // bytes actually read.
        if (data.size() + std::size_t(got) > maxBytes) {
            ok = false;
            break;
        }
        data.append(chunk, std::size_t(got));
    }
    ::close(fd);
    if (ok) {
        text = std::move(data);
        if (stamp)
            *stamp = stampFrom(info);
    }
    return ok;
}

bool isReadableTextFile(const std::string& path, std::size_t maxBytes)
{
    struct stat info;
    int fd = openTextFile(path, maxBytes, info);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string moveAsideAsUnlisted(const std::string& path)
{
    struct stat info;
    for (int n = 1; n < 1000; ++n) {
        // For "x" the names tried are "x.unlisted", "x.unlisted2", "x.unlisted3" and so on.
        std::string aside = path + ".unlisted" + (n > 1 ? std::to_string(n) : std::string());
        if (::lstat(aside.c_str(), &info) == 0)
            continue;
        return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
    }
    return {};
}

bool folderExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    // mkdir reports EEXIST for a plain file of that name as well, so the kind is checked.
    return errno == EEXIST && folderExists(path);
}

StagedWrites::~StagedWrites()
{
    discard();
}

bool StagedWrites::stage(const std::string& path, std::string_view text, bool keepPermissions)
{
    std::string temporary;
    int fd = createTemporary(path, temporary);
    if (fd < 0) {
        std::printf("open failed %s\n", path.c_str());
        return false;
    }
    // Best effort: some file systems have no modes to set.
    struct stat previous;
    // The mode is set while the temporary is still empty, and the rename later carries it to the
    // target.
    if (keepPermissions && ::stat(path.c_str(), &previous) == 0 && S_ISREG(previous.st_mode))
        (void)::fchmod(fd, previous.st_mode & 0777);
    // Synced before any rename, so that after a crash the target's name should not lead to text
    // that never reached the disk.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write; its own error
    // counts as a failed write too.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::printf("write failed %s\n", path.c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    staged_.push_back({path, temporary, {}, false});
    return true;
}

void setRenameFunctionForTesting(RenameFunction rename)
{
    renameFunction.store(rename);
}

void StagedWrites::append(StagedWrites&& later)
{
    staged_.insert(staged_.end(), std::make_move_iterator(later.staged_.begin()),
                   std::make_move_iterator(later.staged_.end()));
    // Emptied so that the destructor of `later` does not delete temporaries this set now owns.
    later.staged_.clear();
}

bool StagedWrites::commit()
{
    // Each file replaced keeps a second name (a hard link) until every rename
    // is through: one that fails half-way must not leave a mix of new and old.
    for (std::size_t k = 0; k < staged_.size(); ++k) {
        Staged& s = staged_[k];
        struct stat info;
        // Remembered for rollBack: a target that did not exist is undone by deleting it, one that
        // did only through its second name.
        s.existed = ::lstat(s.target.c_str(), &info) == 0;
        if (s.existed) {
            s.previous = freeNameBeside(s.target, "old");
            if (!s.previous.empty() && ::link(s.target.c_str(), s.previous.c_str()) != 0)
                s.previous.clear();  // no hard links here: replaced without a way back
        }
        if (renameFile(s.temporary.c_str(), s.target.c_str()) == 0)
            continue;
        std::printf("rename failed %s\n", s.target.c_str());
        // This target was not replaced, so its second name is just dropped. rollBack(k) restores
        // only the entries before k.
        if (!s.previous.empty())
            ::unlink(s.previous.c_str());
        rollBack(k);
        return false;
    }
    for (const Staged& s : staged_)
        if (!s.previous.empty())
            ::unlink(s.previous.c_str());
    staged_.clear();
    return true;
}

void StagedWrites::rollBack(std::size_t renamed)
{
    // Undone last first: if one target was staged twice, the second entry's old file is the first
    // entry's new text, and only this order ends at the original. With three entries and a failure
    // at index 1, entry 0 is restored and temporaries 1 and 2 are deleted.
    for (std::size_t k = renamed; k-- > 0;) {
        const Staged& s = staged_[k];
        bool restored = true;
        if (!s.previous.empty())
            restored = ::rename(s.previous.c_str(), s.target.c_str()) == 0;
        else if (!s.existed)
            restored = ::unlink(s.target.c_str()) == 0;
        else
            restored = false;  // the new text stays rather than nothing
        if (!restored)
            std::printf("could not restore %s\n", s.target.c_str());
    }
    for (std::size_t k = renamed; k < staged_.size(); ++k)
        ::unlink(staged_[k].temporary.c_str());
    staged_.clear();
}

void StagedWrites::discard()
{
    // commit and rollBack both leave the list empty, so the destructor then removes nothing.
    for (const Staged& s : staged_)
        ::unlink(s.temporary.c_str());
    staged_.clear();
}

bool writeFileAtomically(const std::string& path, std::string_view text, bool keepPermissions)
{
    StagedWrites writes;
    // When staging fails nothing is recorded and commit is not reached, so the target stays as it
    // was.
    return writes.stage(path, text, keepPermissions) && writes.commit();
}

namespace {

// A file system without hard links: a rename that refuses to replace, or,
// where even that is missing, one after a last look (what could be replaced
// in between is another instance's copy of the same text).
bool placeWithoutLink(const std::string& temporary, const std::string& path, bool& placed)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        placed = true;
        return true;
    }
    // Someone else's file is there, which counts as success; `placed` stays false, so the caller
    // does not report an install.
    if (errno == EEXIST)
        return true;
    // These errors mean the call or its flag is not supported here; any other is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return false;
    placed = true;
    return true;
}

}  // namespace

void setLinkFunctionForTesting(LinkFunction link)
{
    linkFunction.store(link);
}

bool installFileIfMissing(const std::string& path, std::string_view text, bool* installed)
{
    if (installed)
        *installed = false;
    struct stat info;
    // Leaves early without creating a temporary. A dangling symbolic link counts as present too.
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    std::string temporary;
    int fd = createTemporary(path, temporary);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // link() fails rather than replace a file another instance or the user
    // put there in the meantime.
    bool placed = false;
    if (ok) {
        LinkFunction link = linkFunction.load();
        if ((link ? link(temporary.c_str(), path.c_str()) : ::link(temporary.c_str(), path.c_str())) == 0)
            placed = true;
        else if (errno == EEXIST)
            ok = true;
        else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
            ok = placeWithoutLink(temporary, path, placed);  // FAT, some network shares
        else
            ok = false;
    }
    // The temporary name goes in every case. After a link the file lives on under `path`; after a
    // rename the name is already gone and the unlink finds nothing.
    if (placed && installed)
        *installed = true;
    ::unlink(temporary.c_str());
    return ok;
}
