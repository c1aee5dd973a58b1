// Where the program keeps its data files (the settings database and what sits beside it).
#pragma once

#include <filesystem>

namespace tav {

// The executable's folder when it is writable, else $XDG_DATA_HOME/tav-OS (or
// ~/.local/share/tav-OS), created on demand.
std::filesystem::path dataDirectory();

} // namespace tav
