#include "instrument/data_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "patch_library/file_io.h"
#include "platform/coreservices/data_folder.h"

namespace {

bool isRootPath(const std::string& path)
{
    return path.find_first_not_of('/') == std::string::npos;
}

}  // namespace

std::string getPatchLibraryFolderName()
{
    std::string tried;
    std::string folder = findDataFolder(&tried);
    const int error = errno;
    if (folder.empty() || folder.front() != '/') {
        // Without this line a new user only sees an empty library and Saves
        // that fail, with no hint of where the plug-in looked.
        if (tried.empty())
            std::printf("Sorvelin Mk7: no data folder (SORVELIN_DATA_DIR, XDG_DATA_HOME and HOME name "
                        "none); patches, maps and tunings are not kept\n");
        else
            std::printf("Sorvelin Mk7: no data folder: cannot make %s (%s); patches, maps and tunings "
                        "are not kept\n",
                        tried.c_str(), isRootPath(tried) ? "the filesystem root" : std::strerror(error));
        return {};
    }
    if (folder.back() != '/')
        folder += '/';
    if (isRootPath(folder))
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
