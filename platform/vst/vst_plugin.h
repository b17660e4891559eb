#pragma once

// Everything a VST 2.4 plug-in built on this layer includes.
#include "platform/vst/aeff_editor.h"
#include "platform/vst/audio_effect.h"
#include "platform/vst/vst_abi.h"
#include "platform/vst/vst_entry.h"
