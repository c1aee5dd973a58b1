/*
 * Picks the data folder: the executable's folder when writable, else the per-user folder from
 * XDG_DATA_HOME or HOME, else the executable's folder or ".".
 */
#include "platform/data_dir.h"

#include "platform/paths.h"

#include <cstdlib>
#include <unistd.h>

namespace tav {

std::filesystem::path userDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "tav-OS";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "tav-OS";
  return {};
}

std::filesystem::path dataDirectory() {
  auto exeDir = executableDir();
  if (!exeDir.empty() && access(exeDir.c_str(), W_OK) == 0) return exeDir;
  auto dir = userDataDirectory();
  if (dir.empty()) return exeDir.empty() ? std::filesystem::path(".") : exeDir;
  std::error_code ec;
  // A failure to create the folder is ignored; the path is returned anyway.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

} // namespace tav
