#include "platform/data_dir.h"

#include "platform/paths.h"

#include <cstdlib>
#include <unistd.h>

namespace tav {

std::filesystem::path dataDirectory() {
  auto exeDir = executableDir();
  if (!exeDir.empty() && access(exeDir.c_str(), W_OK) == 0) return exeDir;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  else
    return exeDir.empty() ? std::filesystem::path(".") : exeDir;
  std::error_code ec;
  auto dir = base / "tav-OS";
  std::filesystem::create_directories(dir, ec);
  return dir;
}

} // namespace tav
