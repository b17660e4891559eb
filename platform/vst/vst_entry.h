#pragma once

// Entry points of a plug-in shared library. Hosts on Linux look up
// "VSTPluginMain" (older ones "main", macOS-era ones "main_macho"), call it
// with their callback and expect the plug-in's AEffect record, or null.
//
// A plug-in's entry file defines the factory
//
//     AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
//
// and then either expands SORVELIN_VST_ENTRY_POINTS() once, which exports
// VSTPluginMain and main_macho, both doing the standard sequence of
// vstCreateEffect below, or writes its own exported functions with
// VST_EXPORT, using vstHostVersion and vstCreateEffect as building blocks.
// Build the library with sorvelin_add_vst_plugin() (platform/vst/CMakeLists.txt),
// which hides every other symbol.

#include "platform/vst/audio_effect.h"

#define VST_EXPORT extern "C" __attribute__((visibility("default")))

AudioEffect* createEffectInstance(audioMasterCallback audioMaster);

// The host's answer to the version request (opcode audioMasterVersion, all
// other arguments 0); 0 when there is no callback or the host answers 0.
VstIntPtr vstHostVersion(audioMasterCallback audioMaster);

// Standard entry: refuses a missing host or one answering version 0, then
// creates the object through createEffectInstance and returns its AEffect
// record; null when creation failed (an exception never leaves here).
AEffect* vstCreateEffect(audioMasterCallback audioMaster);

#define SORVELIN_VST_ENTRY_POINTS()                                          \
    VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster)       \
    {                                                                        \
        return vstCreateEffect(audioMaster);                                 \
    }                                                                        \
    VST_EXPORT AEffect* main_macho(audioMasterCallback audioMaster)          \
    {                                                                        \
        return vstCreateEffect(audioMaster);                                 \
    }
