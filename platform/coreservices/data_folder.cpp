/*
 * Finds and creates the per-user data folder. An environment override wins; otherwise a subpath is
 * added to the application-support folder, which itself falls back to the home folder. Folder
 * strings carry a trailing slash, so subpaths can simply be appended, and an empty string means
 * failure.
 */
#include "data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string absoluteFolderFromEnv(const char* name)
{
    const char* value = std::getenv(name);
    // A relative value counts as unset, so the result never depends on the working directory.
    if (!value || value[0] != '/')
        return {};
    std::string folder = value;
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The home folder must already be there: a service account's "/nonexistent"
// or a stale HOME is never created, nor anything below it.
std::string homeFolder()
{
    std::string home = absoluteFolderFromEnv("HOME");
    if (!home.empty() && isFolder(home))
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        // Copied at once, because getpwuid returns storage that a later call may overwrite.
        home = entry->pw_dir;
        if (home.back() != '/')
            home += '/';
        if (isFolder(home))
            return home;
    }
    return {};
}

bool isRoot(const std::string& path)
{
    return path.find_first_not_of('/') == std::string::npos;
}

}  // namespace

bool makeFolderPath(const std::string& path)
{
    if (path.empty())
        return false;
    // Starts at 1 to skip the leading slash: "/a/b/" makes "/a", then "/a/b".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    // EEXIST is also reported for a plain file, so this check decides.
    return isFolder(path);
}

std::string findApplicationSupportFolder()
{
    std::string folder = absoluteFolderFromEnv("XDG_DATA_HOME");
    if (folder.empty()) {
        std::string home = homeFolder();
        if (home.empty())
            return {};
        folder = home + ".local/share/";
    }
    return folder;
}

std::string findDataFolder(std::string* tried)
{
    if (tried)
        tried->clear();
    std::string folder = absoluteFolderFromEnv("SORVELIN_DATA_DIR");
    if (folder.empty()) {
        std::string support = findApplicationSupportFolder();
        if (support.empty())
            return {};
        folder = support + kDataFolderSubpath;
    }
    // Set before creation, so the caller can name the folder even when that fails.
    if (tried)
        *tried = folder;
    if (isRoot(folder) || !makeFolderPath(folder))
        return {};
    return folder;
}
