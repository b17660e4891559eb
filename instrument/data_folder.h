#pragma once

#include <string>
#include <string_view>

// The data folder: absolute, ending in "/", never the filesystem root; empty
// when none can be found or made (the instrument then runs on its built-in
// reset patch and keeps nothing on disk).
std::string getPatchLibraryFolderName();

// Puts the factory library dump ("defaultLibrary") and the reset patch
// ("qreset.qyx") into the data folder when they are missing. Never replaces a
// file that exists. False when a missing file could not be written. Names
// the folder on standard output when it installs the library there.
bool installFactoryData(const std::string& dataFolder);

// The product data, built into the plug-in.
std::string_view factoryLibraryText();
std::string_view factoryResetPatchText();
