/*
 * Finds the executable's folder through /proc/self/exe, falling back to the working directory when
 * the link cannot be read.
 */
#include "platform/paths.h"

#include <system_error>

namespace tav {

std::filesystem::path executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

} // namespace tav
