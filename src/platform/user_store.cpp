/*
 * Keeps per-user values in one JSON object whose members are keys, each holding an object of named
 * numbers. Each public call takes storeLock and loads the whole file through loadStore;
 * writeUserValues merges into it and passes it to saveStore, which writes a fresh temporary file,
 * syncs it and renames it over the store.
 */
#include "platform/user_store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace tav {

namespace {

// Read-modify-write of the one file must not interleave between request threads.
std::mutex storeLock;

std::filesystem::path storeFile() {
  return userConfigDir() / "user-store.json";
}

// The whole store; an unreadable or malformed file counts as empty.
nlohmann::json loadStore() {
  std::ifstream in(storeFile(), std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  // Parsing with exceptions off yields a discarded value on bad text, which is not an object and
  // so becomes an empty store.
  auto store = nlohmann::json::parse(text.str(), nullptr, false);
  if (!store.is_object()) return nlohmann::json::object();
  return store;
}

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

UserStoreWrite saveStore(const nlohmann::json& store) {
  std::error_code ec;
  const auto dir = userConfigDir();
  std::filesystem::create_directories(dir, ec);
  if (ec) return {"cannot create " + dir.string() + ": " + ec.message()};
  const auto target = storeFile();
  std::string temp = target.string() + ".XXXXXX";
  // mkstemp makes a uniquely named file beside the store, so the rename below stays on one
  // filesystem and no two writers share a temporary file.
  int fd = mkstemp(temp.data());
  if (fd < 0) return {systemError("cannot create " + temp)};
  const std::string text = store.dump(2) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that reports zero bytes counts as a failure, so the loop cannot repeat forever.
    if (n <= 0) {
      // The error text is taken before close and unlink, which could change errno.
      auto error = systemError("cannot write " + temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return {error};
    }
    written += static_cast<std::size_t>(n);
  }
  // fsync puts the contents on disk before the rename makes them the store.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto error = systemError("cannot write " + temp);
    ::unlink(temp.c_str());
    return {error};
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    auto error = systemError("cannot replace " + target.string());
    ::unlink(temp.c_str());
    return {error};
  }
  return {};
}

} // namespace

std::filesystem::path userConfigDir() {
  // A relative XDG_CONFIG_HOME is ignored; with no HOME either, the folder is relative to the
  // working directory.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::filesystem::path(config) / "tav-OS";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "tav-OS";
  return std::filesystem::path(".config") / "tav-OS";
}

UserValues readUserValues(const std::string& key) {
  std::lock_guard lock(storeLock);
  const auto store = loadStore();
  UserValues values;
  auto found = store.find(key);
  if (found == store.end() || !found->is_object()) return values;
  for (const auto& [name, value] : found->items()) {
    // Only non-negative integers up to 4294967295 are kept; -1, 4294967296, 1.5 or "5" are
    // skipped.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
      values[name] = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  return values;
}

UserStoreWrite writeUserValues(const std::string& key, const UserValues& values) {
  std::lock_guard lock(storeLock);
  auto store = loadStore();
  auto& entry = store[key];
  // A key that held anything other than an object is replaced by an empty object before the values
  // are set; names already under an object are kept.
  if (!entry.is_object()) entry = nlohmann::json::object();
  for (const auto& [name, value] : values)
    entry[name] = value;
  return saveStore(store);
}

} // namespace tav
