#pragma once

// The native view an editor shows its panel in, for the host's window handle
// (effEditOpen's pointer argument). With a handle: a child window of it on
// the X display (null, with the reason in error, when the display or the
// window cannot be used). Without one: a headless view, for tests and for
// hosts that ask for an editor without a window.

#include <memory>
#include <string>

#include "platform/cocoa/NativeHostView.h"

std::unique_ptr<NativeHostView> makeNativeHostView(void* parentWindow, std::string* error = nullptr);
