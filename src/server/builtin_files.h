// Files built into the executable (pages, scripts, images, data, licence texts),
// keyed by their path in the source tree, e.g. "web/desktop/template.html".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tav {

struct BuiltinFile {
  std::string_view name;
  std::string_view data;
};

extern const BuiltinFile builtinFileTable[];
extern const std::size_t builtinFileCount;

// The bytes of a built-in file, or nothing when no such file was built in.
std::optional<std::string_view> builtinFile(std::string_view name);

} // namespace tav
