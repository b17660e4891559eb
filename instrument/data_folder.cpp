#include "instrument/data_folder.h"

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
    bool library = installFileIfMissing(dataFolder + "defaultLibrary", factoryLibraryText());
    bool reset = installFileIfMissing(dataFolder + "qreset.qyx", factoryResetPatchText());
    return library && reset;
}
