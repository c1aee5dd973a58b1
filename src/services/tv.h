// TV stream checker: the channel list of an outside TV page is checked in the
// background (does each stream actually play?), the results are kept in the settings
// database for 90 days, and the last channel watched is remembered.
#pragma once

#include "server/router.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tav {

struct tvChannel {
  std::string ID;
  std::string URL;
};

struct tvLastChannel {
  std::string ID;
  std::string URL;
};

struct tvCacheEntry {
  bool OK = false;
  std::chrono::system_clock::time_point Until;
  bool Deep = false;
};

// "/tv-channels" and "/tv-last-channel".
void registerTV(Router& router);

// The quick test asks for the first bytes; the deep one also follows a playlist's first
// entry. Only http and https addresses are ever requested.
bool testTVStream(const std::string& url, bool deep);

// Registers the list as the current channels; the reply's status object.
nlohmann::json registerTVChannels(const std::vector<tvChannel>& channels);
// Registers the list and checks every channel not under test in the background.
nlohmann::json startTVScan(const std::vector<tvChannel>& channels);
// Channel id -> works, for current channels with a result and no check running.
nlohmann::json tvStatus();

void tvCacheLoad(); // caller holds the TV lock
void tvCacheSave(); // caller holds the TV lock

// For tests: the database file, a fresh start as after a restart, the pause between
// the quick and the deep test, and waiting until every background batch has ended.
void tvSetDatabasePath(const std::filesystem::path& path);
void tvResetForTests();
void tvSetDeepTestDelay(std::chrono::milliseconds delay);
void tvWaitForBatches();

} // namespace tav
