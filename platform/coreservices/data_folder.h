#pragma once

#include <string>

// Where the instrument keeps its patch library, controller maps and tunings.
// This stands in for the Application Support folder lookup of Core Services.

// The data folder's path below the application-support folder.
inline constexpr const char* kDataFolderSubpath = "Nimbrel/SorvelinMk7/";

// The per-user application-support folder: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share (the home folder from the password
// database when HOME is unset or names no folder; a home folder is never
// created). Ends in '/'; empty when none can be found.
std::string findApplicationSupportFolder();

// The data folder, absolute and ending in '/': $SORVELIN_DATA_DIR when it is
// set to an absolute path, else the application-support folder followed by
// "Nimbrel/SorvelinMk7/". Missing folders are created. Empty when no folder
// can be found or created; never the filesystem root. `tried` receives the
// folder looked at (empty when there was none to try).
std::string findDataFolder(std::string* tried = nullptr);

// Creates `path` and every missing parent (mode 0777 under the umask).
// True when it exists as a folder afterwards.
bool makeFolderPath(const std::string& path);
