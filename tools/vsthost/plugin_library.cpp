#include "tools/vsthost/plugin_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace vsthost {

namespace {

// dlsym on a library handle also searches its dependencies; an entry must be
// defined by the library itself (never, say, a "main" of something it links).
bool definedInLibrary(void* handle, void* symbol)
{
    link_map* map = nullptr;
    Dl_info info{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || dladdr(symbol, &info) == 0)
        return false;
    return info.dli_fname != nullptr && map->l_name != nullptr &&
           std::strcmp(info.dli_fname, map->l_name) == 0;
}

}  // namespace

std::shared_ptr<PluginLibrary> PluginLibrary::open(const std::string& path, std::string& error,
                                                   bool keepMapped)
{
    std::shared_ptr<PluginLibrary> library(new PluginLibrary());
    library->path_ = path;
    const auto slash = path.find_last_of('/');
    library->directory_ = slash == std::string::npos ? std::string(".") : path.substr(0, slash);

    // A name without a slash would be searched on the library path; a
    // plug-in is always a file the user named.
    const std::string file = slash == std::string::npos ? "./" + path : path;
    library->handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (library->handle_ == nullptr) {
        const char* message = dlerror();
        error = "cannot load " + path + ": " + (message != nullptr ? message : "unknown error");
        return nullptr;
    }

    for (const char* name : {"VSTPluginMain", "main_macho", "main"}) {
        void* symbol = dlsym(library->handle_, name);
        if (symbol != nullptr && definedInLibrary(library->handle_, symbol)) {
            library->entry_ = reinterpret_cast<VstPluginEntryProc>(symbol);
            library->entryName_ = name;
            return library;
        }
    }
    error = path + " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
    return nullptr;
}

PluginLibrary::~PluginLibrary()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

}  // namespace vsthost
