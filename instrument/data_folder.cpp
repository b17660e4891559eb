#include "instrument/data_folder.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "patch_library/file_io.h"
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

bool installFactoryData(const std::string& dataFolder)
{
    if (dataFolder.empty())
        return false;
    struct stat info;
    const std::string libraryPath = dataFolder + "defaultLibrary";
    const bool firstUse = ::lstat(libraryPath.c_str(), &info) != 0;
    bool library = installFileIfMissing(libraryPath, factoryLibraryText());
    bool reset = installFileIfMissing(dataFolder + "qreset.qyx", factoryResetPatchText());
    // Once, so that a new user learns where patches, maps and tunings live.
    if (firstUse && library)
        std::printf("Sorvelin Mk7: installed the factory library in the data folder %s\n",
                    dataFolder.c_str());
    return library && reset;
}
