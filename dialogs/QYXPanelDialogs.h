#pragma once

// Every in-panel dialog the front panel creates, opens and reads results from.

#include "dialogs/QYXLoadMidiMapInternal.h"
#include "dialogs/QYXMidiBeatInternal.h"
#include "dialogs/QYXMidiMapInternals.h"
#include "dialogs/QYXNewGroupInternal.h"
#include "dialogs/QYXPatchManagerInternal.h"
#include "dialogs/QYXRenameInternal.h"
#include "dialogs/QYXSaveAsInternal.h"
#include "dialogs/QYXSaveMidiMapInternal.h"
#include "dialogs/QYXTuningsInternal.h"
