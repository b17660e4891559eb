// A tiny plug-in built twice from this one source, as the instrument and
// the effect are: it answers its product string with the first line of the
// resource "identity.txt" that it finds through its own bundle, so a test
// that loads both copies at once sees whether each found its own resources.

#include <cstdio>
#include <cstring>

#include "platform/corefoundation/CoreFoundation.h"
#include "platform/vst/vst_entry.h"
#include "platform/vst/vst_plugin.h"

namespace {

class BundleProbe : public AudioEffectX {
public:
    explicit BundleProbe(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, 0)
    {
        setNumInputs(0);
        setNumOutputs(1);
        canProcessReplacing(true);
        setUniqueID(0x50726f62);
    }

    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        std::memset(outputs[0], 0, sizeof(float) * std::size_t(frames > 0 ? frames : 0));
    }

    bool getProductString(char* text) override
    {
        vst_strncpy(text, "(none)", kVstMaxProductStrLen);
        CFStringRef id = CFStringCreateWithCString(nullptr, "probe", kCFStringEncodingASCII);
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier(id);
        CFRelease(id);
        CFStringRef name = CFStringCreateWithCString(nullptr, "identity", kCFStringEncodingASCII);
        CFStringRef type = CFStringCreateWithCString(nullptr, "txt", kCFStringEncodingASCII);
        CFURLRef url = CFBundleCopyResourceURL(bundle, name, type, nullptr);
        CFRelease(name);
        CFRelease(type);
        if (!url)
            return true;
        char path[4096];
        const bool ok = CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path);
        CFRelease(url);
        if (!ok)
            return true;
        if (FILE* file = std::fopen(path, "r")) {
            char line[kVstMaxProductStrLen] = {};
            if (std::fgets(line, sizeof line, file))
                vst_strncpy(text, line, kVstMaxProductStrLen);
            std::fclose(file);
        }
        return true;
    }
};

}  // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new BundleProbe(audioMaster);
}

SORVELIN_VST_ENTRY_POINTS()
