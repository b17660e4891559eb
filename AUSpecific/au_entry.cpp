// Entry points of the Audio Unit component library.

#include <dlfcn.h>

#include "AUSpecific/Sorvelin_AU.h"
#include "platform/audiounit/ComponentEntryPoint.h"

#define SORVELIN_AU_EXPORT extern "C" __attribute__((visibility("default")))

// Each build of the component names its view subtype at compile time.
#ifndef SORVELIN_AU_VIEW_SUBTYPE
#define SORVELIN_AU_VIEW_SUBTYPE "kPNV"
#endif

namespace {

class Sorvelin_AUBuild final : public Sorvelin_AU {
public:
    explicit Sorvelin_AUBuild(ComponentInstance instance) : Sorvelin_AU(instance, osTypeOf(SORVELIN_AU_VIEW_SUBTYPE))
    {
    }
};

}  // namespace

// Every instance this entry sees was created by it, as a Sorvelin_AUBuild.
SORVELIN_AU_EXPORT ComponentResult Sorvelin_AUEntry(ComponentParameters* params, Sorvelin_AU* instance)
{
    return ComponentEntryPoint<Sorvelin_AUBuild>::Dispatch(params, static_cast<Sorvelin_AUBuild*>(instance));
}

namespace {

using ViewEntry = ComponentResult (*)(ComponentParameters*, void*);

}  // namespace

// Forwards to Sorvelin_AUViewEntry in a separate library, opened with dlopen
// on the first call and held in statics from then on. Returns fnfErr and
// caches nothing while the library or its symbol is absent.
SORVELIN_AU_EXPORT ComponentResult CarbonAUViewEntryShim(ComponentParameters* params, void* storage)
{
    static ViewEntry entry = nullptr;
    static void* library = nullptr;
    if (!entry) {
        CFURLRef url = CopyComponentResourceBundleURL("Sorvelin_AUCarbonView");
        if (!url)
            return fnfErr;
        library = dlopen(url->path.c_str(), RTLD_NOW | RTLD_LOCAL);
        CFRelease(url);
        if (!library)
            return fnfErr;
        entry = reinterpret_cast<ViewEntry>(dlsym(library, "Sorvelin_AUViewEntry"));
        if (!entry)
            return fnfErr;
    }
    return entry(params, storage);
}
