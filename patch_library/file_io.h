#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Larger files are not read: no stored text of the library comes near it.
constexpr std::size_t kMaxTextFileBytes = std::size_t(256) << 20;

// Which file a path named and how it stood: a replacement by rename changes
// the inode, a write in place the change time. Zero: not known.
struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
    bool known() const { return inode != 0; }
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path` now; not known when there is none.
FileStamp fileStampOf(const std::string& path);

// Reads a whole regular file. False when it is missing, not a regular file,
// unreadable or larger than maxBytes. `stamp`, when given, receives the
// file's stamp as it stood before it was read (a change while reading shows
// as a stamp that no longer matches).
bool readTextFile(const std::string& path, std::string& text,
                  std::size_t maxBytes = kMaxTextFileBytes, FileStamp* stamp = nullptr);

// Test seam: called with the path of every readTextFile; none when null.
void setTextFileReadObserverForTesting(void (*observer)(const std::string& path));

// True when `path` opens as a regular file of at most maxBytes (what
// readTextFile would take), without reading it.
bool isReadableTextFile(const std::string& path, std::size_t maxBytes = kMaxTextFileBytes);

// Keeps a file or folder that no list names out of a write's way: renames
// `path` to "<path>.unlisted" (or ".unlisted2", ...), the first name free,
// and returns that name; "" when it could not be moved.
std::string moveAsideAsUnlisted(const std::string& path);

// True when `path` names an existing folder.
bool folderExists(const std::string& path);

// Creates one folder (mode 0777 under the umask); true when it exists as a
// folder afterwards.
bool makeFolder(const std::string& path);

// File writes that never destroy what was there: each text goes to a new
// temporary file beside its target (mode 0666 under the umask) and replaces
// the target by rename only at commit. Whatever is not committed is removed.
class StagedWrites {
public:
    StagedWrites() = default;
    StagedWrites(const StagedWrites&) = delete;
    StagedWrites& operator=(const StagedWrites&) = delete;
    ~StagedWrites();

    // False when the temporary file cannot be made or written completely.
    // keepPermissions: a file replaced keeps its mode (a user's private file
    // stays private) instead of taking the umask's.
    bool stage(const std::string& path, std::string_view text, bool keepPermissions = false);
    // Takes over what `later` staged, to be committed after this set's own.
    void append(StagedWrites&& later);
    // Renames every staged file over its target, in staging order. All or
    // nothing: when one rename fails, the targets already replaced get their
    // old files back (or go, when they are new) and false is returned. (A
    // file system without hard links cannot give an old file back.)
    bool commit();
    void discard();
    bool empty() const { return staged_.empty(); }

private:
    struct Staged {
        std::string target, temporary;
        std::string previous;  // a second name of the replaced file while committing
        bool existed = false;
    };
    void rollBack(std::size_t renamed);
    std::vector<Staged> staged_;
};

// Test seam: the rename every commit goes through (::rename unless set).
using RenameFunction = int (*)(const char* from, const char* to);
void setRenameFunctionForTesting(RenameFunction rename);
// Test seam: the link installFileIfMissing tries first (::link unless set).
using LinkFunction = int (*)(const char* from, const char* to);
void setLinkFunctionForTesting(LinkFunction link);

// One staged write committed at once.
bool writeFileAtomically(const std::string& path, std::string_view text, bool keepPermissions = false);

// Writes `text` to `path` only when nothing is there, never replacing a file;
// true when the file exists afterwards. `installed` tells whether this call
// put it there (not someone who got there first).
bool installFileIfMissing(const std::string& path, std::string_view text, bool* installed = nullptr);
