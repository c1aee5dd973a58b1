#include "server/builtin_files.h"

namespace tav {

std::optional<std::string_view> builtinFile(std::string_view name) {
  // A few dozen entries, looked up at start or per asset request: a scan is enough.
  for (std::size_t i = 0; i < builtinFileCount; ++i) {
    if (builtinFileTable[i].name == name) return builtinFileTable[i].data;
  }
  return std::nullopt;
}

} // namespace tav
