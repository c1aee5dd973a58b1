// Web addresses given by pages: which ones the program may open or request, and how a
// playlist entry is resolved against its playlist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// True when the text parses as an absolute URL with scheme http or https and a host.
bool isHttpAddress(std::string_view address);

// reference resolved against base (relative or absolute), as a full URL; nothing when
// either does not parse.
std::optional<std::string> resolveWebAddress(std::string_view base, std::string_view reference);

} // namespace tav
