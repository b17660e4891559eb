#pragma once

// What the view library's factory offers a host: the factory function named
// in the component's view property returns this table.

#include "platform/audiounit/AudioUnitTypes.h"

struct SorvelinAUViewFactory {
    static constexpr int kInterfaceVersion = 0;
    int interfaceVersion;
    const char* description;
    // A view of unit in parentWindow (an X11 window id; null: headless);
    // null when it cannot be made.
    void* (*uiViewForAudioUnit)(AudioUnit unit, void* parentWindow);
    // The view's NativeHostView (same sources as the host's).
    void* (*nativeView)(void* view);
    // The view's timer step: listener deliveries, then the panel's idle.
    void (*idle)(void* view);
    // Closes the view (before the component it edits).
    void (*release)(void* view);
};

using SorvelinAUViewFactoryProc = const SorvelinAUViewFactory* (*)();
