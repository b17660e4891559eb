#include "instrument/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/coreservices/data_folder.h"

std::string getPatchLibraryFolderName()
{
    std::string folder = findDataFolder();
    if (folder.empty() || folder.front() != '/')
        return {};
    if (folder.back() != '/')
        folder += '/';
    if (folder.find_first_not_of('/') == std::string::npos)
        return {};  // never the filesystem root
    return folder;
}

namespace {

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes `text` to `path` only if nothing is there: the text goes to a
// temporary file that is then linked under the final name, which fails
// rather than replace a file another instance or the user put there.
bool installIfMissing(const std::string& path, std::string_view text)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    static std::atomic<unsigned> counter{0};
    std::string temporary = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::link(temporary.c_str(), path.c_str()) != 0)
        ok = errno == EEXIST;
    ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

bool installFactoryData(const std::string& dataFolder)
{
    if (dataFolder.empty())
        return false;
    bool library = installIfMissing(dataFolder + "defaultLibrary", factoryLibraryText());
    bool reset = installIfMissing(dataFolder + "qreset.qyx", factoryResetPatchText());
    return library && reset;
}
