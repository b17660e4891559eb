/*
 * Turns a host callback into a plug-in's AEffect record: the host must first report a non-zero
 * version, and a failure on the way yields null.
 */
#include "platform/vst/vst_entry.h"

#include <new>

VstIntPtr vstHostVersion(audioMasterCallback audioMaster)
{
    if (audioMaster == nullptr)
        return 0;
    return audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
}

AEffect* vstCreateEffect(audioMasterCallback audioMaster)
{
    if (vstHostVersion(audioMaster) == 0)
        return nullptr;
    try {
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect != nullptr ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}
