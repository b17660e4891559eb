// Entry points of the plug-in library.

#include <new>

#include "VSTSpecific/Sorvelin_VSTEdit.h"
#include "platform/vst/vst_entry.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new Sorvelin_VSTEdit(audioMaster);
}

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    return vstCreateEffect(audioMaster);
}

// The older entry: the same, but an instance whose editor could not be made
// is refused.
VST_EXPORT AEffect* main_macho(audioMasterCallback audioMaster)
{
    if (vstHostVersion(audioMaster) == 0)
        return nullptr;
    try {
        auto* effect = new Sorvelin_VSTEdit(audioMaster);
        if (effect->editorMissing()) {
            delete effect;
            return nullptr;
        }
        return effect->getAeffect();
    } catch (...) {
        return nullptr;
    }
}
