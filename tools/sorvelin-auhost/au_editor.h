#pragma once

// sorvelin-auhost's editor mode: the component's view, found through its view
// property (the library in the view bundle and its factory) and loaded with
// local symbol binding, shown in an X11 window; screenshots, scripted pointer
// actions through XTest and reopenings as vst-editor-host does.

#include <string>

#include "platform/audiotoolbox/AudioToolbox.h"

struct AuEditorOptions {
    std::string screenshotPath, scriptPath;
    int reopen = 0, settle = 25, idleMs = 20;
    bool expectNonBlank = false;
    // While the view runs (opened, idled and closed on this thread): an audio
    // thread renders and plays MIDI, a third thread sets parameters, restores
    // saved states and plays the on-screen keyboard's property.
    bool busyHost = false;
};

// The exit status: 0, 1 (a failed check or error), 3 (no view).
int runAuEditor(AudioUnit unit, const AuEditorOptions& options);
