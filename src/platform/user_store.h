// The current user's small store of named 32-bit values grouped under keys, standing in for
// the registry's per-user hive: one file, "user-store.json", in $XDG_CONFIG_HOME/tav-OS/
// (else ~/.config/tav-OS/). Writes go to a temporary file that is then renamed over the
// store, so a crash never leaves a half-written store behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace tav {

using UserValues = std::map<std::string, std::uint32_t>;

// The folder of this program's per-user configuration.
std::filesystem::path userConfigDir();

// The values under key; empty when the store or the key is missing or unreadable.
UserValues readUserValues(const std::string& key);

struct UserStoreWrite {
  std::string error; // empty when the values were stored
  bool ok() const { return error.empty(); }
};

// Sets the given values under key (other values and keys are kept).
UserStoreWrite writeUserValues(const std::string& key, const UserValues& values);

} // namespace tav
