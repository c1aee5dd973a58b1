// Where the program's own files live on this machine.
#pragma once

#include <filesystem>

namespace tav {

// The folder that holds the running executable ("sfondo.png", "hamlib/", the settings
// database sit there).
std::filesystem::path executableDir();

} // namespace tav
