// Where the program keeps its data files (the settings database and what sits beside it).
#pragma once

#include <filesystem>

namespace tav {

// The executable's folder when it is writable, else $XDG_DATA_HOME/tav-OS (or
// ~/.local/share/tav-OS), created on demand.
std::filesystem::path dataDirectory();

// The user's own data folder for the program: $XDG_DATA_HOME/tav-OS, else
// ~/.local/share/tav-OS; empty when neither variable is set. Not created here.
std::filesystem::path userDataDirectory();

} // namespace tav
