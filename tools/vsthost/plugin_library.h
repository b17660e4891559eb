#pragma once

// A VST 2.4 plug-in shared library opened with dlopen, and its entry point.

#include "platform/vst/vst_abi.h"

#include <memory>
#include <string>

namespace vsthost {

class PluginLibrary {
public:
    // Opens the library and finds its entry: "VSTPluginMain", else the older
    // "main_macho" or "main". Null with a message in error on failure.
    // keepMapped leaves the code in memory after the last close (dlopen's
    // RTLD_NODELETE), so that leak reports can still name a plug-in that
    // was unloaded.
    static std::shared_ptr<PluginLibrary> open(const std::string& path, std::string& error,
                                               bool keepMapped = false);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    VstPluginEntryProc entry() const { return entry_; }
    const char* entryName() const { return entryName_; }
    const std::string& path() const { return path_; }
    // The folder holding the library, for audioMasterGetDirectory.
    const std::string& directory() const { return directory_; }

private:
    PluginLibrary() = default;

    void* handle_ = nullptr;
    VstPluginEntryProc entry_ = nullptr;
    const char* entryName_ = "";
    std::string path_;
    std::string directory_;
};

}  // namespace vsthost
