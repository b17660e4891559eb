#include "instrument/data_folder.h"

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
    bool firstUse = false;
    bool library = installFileIfMissing(dataFolder + "defaultLibrary", factoryLibraryText(), &firstUse);
    bool reset = installFileIfMissing(dataFolder + "qreset.qyx", factoryResetPatchText());
    // Once, so that a new user learns where patches, maps and tunings live;
    // of instances starting together, only the one that installed it says so.
    if (firstUse)
        std::printf("Sorvelin Mk7: installed the factory library in the data folder %s\n",
                    dataFolder.c_str());
    return library && reset;
}
