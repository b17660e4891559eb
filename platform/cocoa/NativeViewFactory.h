#pragma once

// Makes the native view an editor shows its panel in. `parent` is the host's
// window handle (null when there is none, as in tests); a back end that can
// embed into the host's window system is chosen for a real parent, and the
// headless view otherwise.

#include <memory>

#include "platform/cocoa/NativeHostView.h"

std::unique_ptr<NativeHostView> createNativeHostView(void* parent, int width, int height);
