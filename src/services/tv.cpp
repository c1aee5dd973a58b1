/*
 * Tests TV stream addresses, remembers the results, and keeps the last watched channel, all in one
 * SQLite file. A POST to "/tv-channels" with scan=1 marks each new URL as checking and hands the
 * list to a detached runBatch thread. Each check does a quick probe, waits, then does a deep
 * probe, stores the result with a 90-day Until and clears the mark. The cache is loaded on first
 * use and written back every 25 results and at each batch's end. tvLock guards the cache state;
 * preferencesLock guards the separate last-channel handle.
 */
#include "services/tv.h"

#include "platform/data_dir.h"
#include "platform/web_address.h"
#include "server/replies.h"

#include <condition_variable>
#include <ctime>
#include <curl/curl.h>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <sqlite3.h>
#include <thread>

namespace tav {

namespace {

// 8 << 20 is 8,388,608 bytes; longer channel lists are refused before parsing.
constexpr std::size_t channelListLimit = 8 << 20;
constexpr std::size_t lastChannelLimit = 8192;
// The number of checks running at once across all batches; checkOne also saves once the count of
// results goes past it.
constexpr int maxChecks = 24;
// Each stored result gets an Until of now plus 90 days.
constexpr auto validity = std::chrono::hours(24 * 90);

std::mutex tvLock; // the cache, the checking set, the current channels, the completed count
bool cacheLoaded = false;
std::map<std::string, tvCacheEntry> cache;
std::set<std::string> checking;
std::vector<tvChannel> current;
// Results stored since the last save made by checkOne.
int completed = 0;
// Opened by tvCacheLoad and kept open until tvResetForTests.
sqlite3* cacheDB = nullptr;

std::mutex preferencesLock;
sqlite3* preferencesDB = nullptr;

std::filesystem::path databaseOverride;
// Pause between a passing quick check and the deep check of the same URL.
std::chrono::milliseconds deepDelay(2000);

std::mutex batchLock;
std::condition_variable batchesEnded;
// Batches started but not yet finished; tvWaitForBatches waits for zero.
int batchesRunning = 0;

std::filesystem::path databasePath() {
  if (!databaseOverride.empty()) return databaseOverride;
  return dataDirectory() / "tav-os-tv-channels.sqlite";
}

sqlite3* openDatabase() {
  sqlite3* db = nullptr;
  if (sqlite3_open(databasePath().c_str(), &db) != SQLITE_OK) {
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed here;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000); // the CAT store writes to the same file
  return db;
}

std::string utcText(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  // Whole seconds only: any fraction is dropped, and the text always ends in "Z".
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A timestamp as stored: date, time, optional fraction, then "Z" or a UTC offset.
std::optional<std::chrono::system_clock::time_point> parseUTC(const std::string& text) {
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  if (*rest == '.') {
    ++rest;
    if (*rest < '0' || *rest > '9') return std::nullopt;
    while (*rest >= '0' && *rest <= '9')
      ++rest;
  }
  long offset = 0;
  if (*rest == 'Z') {
    ++rest;
  } else if (*rest == '+' || *rest == '-') {
    int h = 0, m = 0, used = 0;
    // %n counts the characters read, so only two digits, ":" and two digits pass; "+2:00" reads
    // four characters and is refused.
    if (std::sscanf(rest + 1, "%2d:%2d%n", &h, &m, &used) != 2 || used != 5) return std::nullopt;
    // "+02:00" gives 7,200 seconds, which are subtracted below so the time point is UTC.
    offset = (h * 60L + m) * 60L * (*rest == '-' ? -1 : 1);
    rest += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone, even a space, makes the text invalid.
  if (*rest) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm) - offset);
}

// --- stream test -----------------------------------------------------------------

struct Probe {
  bool transportOK = false;
  long status = 0;
  std::string bytes;
};

struct Collect {
  std::string* out;
  std::size_t limit;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  const size_t n = size * count;
  // Never negative: appends stop at the limit, so the size never exceeds it.
  const size_t room = c->limit - c->out->size();
  c->out->append(data, std::min(n, room));
  // Enough read: ending the transfer here is how a live stream is left.
  return c->out->size() >= c->limit ? 0 : n;
}

Probe probe(const std::string& url, const char* userAgent, long timeoutMs, std::size_t limit) {
  Probe result;
  if (!isHttpAddress(url)) return result; // never a request for any other kind of address
  CURL* curl = curl_easy_init();
  if (!curl) return result;
  Collect sink{&result.bytes, limit};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The protocol lists keep both the first request and every redirect on http or https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Probes run on many threads at once, so libcurl's time-outs must not use signals.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // The range asks for the first 1,024 bytes; a server that ignores it is still cut off at the
  // limit by collect.
  curl_easy_setopt(curl, CURLOPT_RANGE, "0-1023");
  if (userAgent) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl);
  // The status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  // Our own stop after enough bytes is no failure, nor a stream that keeps sending
  // slowly until the time-out after its first bytes arrived.
  result.transportOK = rc == CURLE_OK ||
                       (rc == CURLE_WRITE_ERROR && result.bytes.size() >= limit) ||
                       (rc == CURLE_OPERATION_TIMEDOUT && !result.bytes.empty());
  return result;
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  // Both ends lose the same six whitespace characters; input that is all whitespace becomes "".
  return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// --- database --------------------------------------------------------------------

bool preferencesOpen() {
  // The handle is opened once and kept; callers hold preferencesLock.
  if (preferencesDB) return true;
  sqlite3* db = openDatabase();
  if (!db) return false;
  // CHECK(id=1) limits the table to one row, the last channel.
  if (sqlite3_exec(db,
                   "CREATE TABLE IF NOT EXISTS tv_preferences (id INTEGER PRIMARY KEY "
                   "CHECK(id=1), channel_id TEXT NOT NULL, channel_url TEXT NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  preferencesDB = db;
  return true;
}

std::string columnText(sqlite3_stmt* st, int i) {
  auto text = sqlite3_column_text(st, i);
  // A NULL column reads as an empty string.
  return text ? reinterpret_cast<const char*>(text) : "";
}

tvLastChannel readLastChannel() {
  std::lock_guard lock(preferencesLock);
  // With no row yet, both fields come back empty.
  tvLastChannel last;
  if (!preferencesOpen()) return last;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(preferencesDB,
                         "SELECT channel_id, channel_url FROM tv_preferences WHERE id=1", -1, &st,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    last.ID = columnText(st, 0);
    last.URL = columnText(st, 1);
  }
  sqlite3_finalize(st);
  return last;
}

// Empty on success; "unavailable" when the store cannot be opened, else the database's text.
struct StoreResult {
  bool unavailable = false;
  std::string error;
};

StoreResult writeLastChannel(const tvLastChannel& last) {
  std::lock_guard lock(preferencesLock);
  if (!preferencesOpen()) return {true, ""};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(preferencesDB,
                         "INSERT INTO tv_preferences(id,channel_id,channel_url) VALUES(1,?,?) ON "
                         "CONFLICT(id) DO UPDATE SET channel_id=excluded.channel_id,"
                         "channel_url=excluded.channel_url",
                         -1, &st, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(preferencesDB);
    sqlite3_finalize(st);
    return {false, error};
  }
  // SQLITE_TRANSIENT makes SQLite copy the strings before the call returns.
  sqlite3_bind_text(st, 1, last.ID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, last.URL.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(preferencesDB);
  sqlite3_finalize(st);
  return {false, error};
}

// --- checks ----------------------------------------------------------------------

nlohmann::json statusLocked() {
  // Callers hold tvLock. Channels under test and channels never tested are left out, so an empty
  // object means nothing is known yet. Two channels with the same ID keep the later one's result.
  nlohmann::json status = nlohmann::json::object();
  for (const auto& channel : current) {
    if (checking.count(channel.URL)) continue;
    if (auto it = cache.find(channel.URL); it != cache.end()) status[channel.ID] = it->second.OK;
  }
  return status;
}

void checkOne(const std::string& url) {
  // The deep test runs only after a passing quick test and the deepDelay pause; a failing quick
  // test is stored at once.
  bool ok = testTVStream(url, false);
  if (ok) {
    std::this_thread::sleep_for(deepDelay);
    ok = testTVStream(url, true);
  }
  std::lock_guard lock(tvLock);
  // Deep is stored as true whichever test decided the result.
  cache[url] = {ok, std::chrono::system_clock::now() + validity, true};
  checking.erase(url);
  if (++completed > maxChecks) { // so the cache is written after every 25 results
    tvCacheSave();
    completed = 0;
  }
}

void runBatch(std::vector<std::string> queued) {
  // Static, so its 24 places are shared by every batch: two batches together still run at most 24
  // checks.
  static std::counting_semaphore<maxChecks> places(maxChecks);
  std::vector<std::thread> checks;
  for (auto& url : queued) {
    places.acquire(); // in list order, each check waits for a free place
    checks.emplace_back([url = std::move(url)] {
      checkOne(url);
      places.release();
    });
  }
  // All checks end before the final save and before the batch counts as finished.
  for (auto& t : checks)
    t.join();
  {
    std::lock_guard lock(tvLock);
    tvCacheSave();
  }
  // batchesRunning drops only after the save, so tvWaitForBatches returns with the database
  // written.
  std::lock_guard lock(batchLock);
  --batchesRunning;
  batchesEnded.notify_all();
}

std::optional<std::vector<tvChannel>> decodeChannels(const std::string& body) {
  // Example: "null" gives an empty list, and [null] gives one channel with an empty ID and URL.
  // [{"id":1}] gives nothing, because one non-string field refuses the whole list.
  if (body.size() > channelListLimit) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  std::vector<tvChannel> channels;
  if (j.is_null()) return channels;
  if (!j.is_array()) return std::nullopt;
  for (const auto& item : j) {
    if (item.is_null()) {
      channels.push_back({});
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    tvChannel channel;
    for (auto [key, field] : {std::pair{"id", &channel.ID}, std::pair{"url", &channel.URL}}) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) continue;
      if (!it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    channels.push_back(std::move(channel));
  }
  return channels;
}

void replyStatusJSON(httplib::Response& res, const nlohmann::json& status) {
  res.status = 200;
  res.set_content(jsonText(status), "application/json");
}

void channelsEndpoint(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  // Any method other than OPTIONS and POST reads the current status.
  if (req.method != "POST") return replyStatusJSON(res, tvStatus());
  auto channels = decodeChannels(req.body);
  if (!channels) return replyError(res, 400, "invalid channel list");
  // Without scan=1 the list only replaces the current channels, and the reply shows what the cache
  // already knows.
  const bool scan = req.has_param("scan") && req.get_param_value("scan") == "1";
  replyStatusJSON(res, scan ? startTVScan(*channels) : registerTVChannels(*channels));
}

void lastChannelEndpoint(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  if (req.method != "POST") {
    const auto last = readLastChannel();
    nlohmann::ordered_json j;
    j["id"] = last.ID;
    j["url"] = last.URL;
    res.set_content(jsonText(j), "application/json");
    return;
  }
  nlohmann::json body;
  // A body over 8,192 bytes is treated as unparsable and so gets 400.
  if (req.body.size() <= lastChannelLimit)
    body = nlohmann::json::parse(req.body, nullptr, false);
  else
    body = nlohmann::json::value_t::discarded;
  tvLastChannel last;
  // A JSON null body is accepted and stores an empty ID and URL; missing or null fields are empty
  // too.
  bool valid = !body.is_discarded() && (body.is_object() || body.is_null());
  if (valid && body.is_object()) {
    for (auto [key, field] : {std::pair{"id", &last.ID}, std::pair{"url", &last.URL}}) {
      auto it = body.find(key);
      if (it == body.end() || it->is_null()) continue;
      if (!it->is_string())
        valid = false;
      else
        *field = it->get<std::string>();
    }
  }
  if (!valid) return replyError(res, 400, "invalid channel");
  // An ID over 256 bytes or a URL over 4,096 bytes is answered with 500.
  if (last.ID.size() > 256 || last.URL.size() > 4096)
    return replyError(res, 500, "canale non valido");
  const auto stored = writeLastChannel(last);
  if (stored.unavailable) return replyError(res, 500, "database TV non disponibile");
  if (!stored.error.empty()) return replyError(res, 500, stored.error);
  // The reply echoes what was stored.
  nlohmann::ordered_json j;
  j["id"] = last.ID;
  j["url"] = last.URL;
  res.set_content(jsonText(j), "application/json");
}

} // namespace

bool testTVStream(const std::string& url, bool deep) {
  const long timeoutMs = deep ? 18000 : 8000;
  const Probe first = probe(url, "tav-OS stream check", timeoutMs, 4096);
  // The first probe reads up to 4,096 bytes, with an 8 s time-out or 18 s when deep. It fails on a
  // transport error, a non-2xx status or an empty body.
  if (!first.transportOK || !success(first.status) || first.bytes.empty()) return false;
  // The playlist marker is looked for anywhere in those bytes, in any case; quick tests never
  // follow a playlist.
  if (!deep || upper(first.bytes).find("#EXTM3U") == std::string::npos) return true;

  // A playlist: its first entry (one level deep) must answer too.
  std::size_t start = 0;
  // start passes the end only after the last line, whose end is the end of the buffer. Blank lines
  // and "#" lines are skipped.
  while (start <= first.bytes.size()) {
    auto end = first.bytes.find('\n', start);
    if (end == std::string::npos) end = first.bytes.size();
    const std::string line = trim(first.bytes.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The entry is resolved against the stream's URL, so relative entries work; an entry that
    // cannot be resolved fails the test.
    const auto entry = resolveWebAddress(url, line);
    if (!entry) return false;
    const Probe second = probe(*entry, nullptr, timeoutMs, 1024);
    // Only the first entry is tried, whatever its result, and it needs only a 2xx answer, no
    // bytes.
    return second.transportOK && success(second.status);
  }
  // A playlist with no entry among the bytes read passes.
  return true;
}

void tvCacheLoad() {
  // Callers hold tvLock; loading happens once, until tvResetForTests clears cacheLoaded.
  if (cacheLoaded) return;
  cacheLoaded = true;
  cache.clear();
  checking.clear();
  cacheDB = openDatabase();
  if (!cacheDB) return; // the results then live in memory only
  if (sqlite3_exec(cacheDB,
                   "CREATE TABLE IF NOT EXISTS channel_cache (url TEXT PRIMARY KEY, ok INTEGER "
                   "NOT NULL, until TEXT NOT NULL, deep INTEGER NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(cacheDB, "SELECT url, ok, until, deep FROM channel_cache", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto until = parseUTC(columnText(st, 2));
      // Rows with an unreadable until or a NULL url are skipped; rows already past their until are
      // loaded as they are.
      if (!until || sqlite3_column_type(st, 0) == SQLITE_NULL) continue;
      cache[columnText(st, 0)] = {sqlite3_column_int64(st, 1) != 0, *until,
                                  sqlite3_column_int64(st, 3) != 0};
    }
  }
  sqlite3_finalize(st);
}

void tvCacheSave() {
  if (!cacheDB) return;
  // Callers hold tvLock. Every entry is rewritten in one transaction, so a save costs a single
  // commit however large the cache.
  if (sqlite3_exec(cacheDB, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(cacheDB,
                         "INSERT INTO channel_cache(url,ok,until,deep) VALUES(?,?,?,?) ON "
                         "CONFLICT(url) DO UPDATE SET ok=excluded.ok,until=excluded.until,"
                         "deep=excluded.deep",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    sqlite3_exec(cacheDB, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  for (const auto& [url, entry] : cache) {
    const std::string until = utcText(entry.Until);
    // The reset lets the same statement run again with new bindings.
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, entry.OK ? 1 : 0);
    sqlite3_bind_text(st, 3, until.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, entry.Deep ? 1 : 0);
    sqlite3_step(st); // a failing row is skipped
  }
  sqlite3_finalize(st);
  sqlite3_exec(cacheDB, "COMMIT", nullptr, nullptr, nullptr);
}

nlohmann::json registerTVChannels(const std::vector<tvChannel>& channels) {
  std::lock_guard lock(tvLock);
  tvCacheLoad();
  // The list replaces the current one without testing anything.
  current = channels;
  return statusLocked();
}

nlohmann::json startTVScan(const std::vector<tvChannel>& channels) {
  std::vector<std::string> queued;
  nlohmann::json status;
  {
    std::lock_guard lock(tvLock);
    tvCacheLoad();
    current = channels;
    for (const auto& channel : channels) {
      if (checking.count(channel.URL)) continue; // under test already, or listed twice
      checking.insert(channel.URL);
      queued.push_back(channel.URL);
    }
    // Computed after the URLs are marked, so channels queued here are absent from this reply.
    status = statusLocked();
  }
  if (!queued.empty()) {
    {
      std::lock_guard lock(batchLock);
      // Counted before the thread starts, so a tvWaitForBatches call made right after this
      // function returns waits for the batch.
      ++batchesRunning;
    }
    std::thread(runBatch, std::move(queued)).detach();
  }
  return status;
}

nlohmann::json tvStatus() {
  std::lock_guard lock(tvLock);
  return statusLocked();
}

void registerTV(Router& router) {
  router.handle("/tv-channels", channelsEndpoint);
  router.handle("/tv-last-channel", lastChannelEndpoint);
}

void tvSetDatabasePath(const std::filesystem::path& path) {
  databaseOverride = path;
}

void tvResetForTests() {
  tvWaitForBatches();
  // Batches are waited for first, so none is running while the handles close. scoped_lock then
  // takes both locks with its deadlock-avoiding algorithm.
  std::scoped_lock lock(tvLock, preferencesLock);
  if (cacheDB) sqlite3_close(cacheDB);
  if (preferencesDB) sqlite3_close(preferencesDB);
  cacheDB = preferencesDB = nullptr;
  cacheLoaded = false;
  cache.clear();
  checking.clear();
  current.clear();
  completed = 0;
}

void tvSetDeepTestDelay(std::chrono::milliseconds delay) {
  deepDelay = delay;
}

void tvWaitForBatches() {
  std::unique_lock lock(batchLock);
  // The predicate guards against spurious wakeups and returns at once when no batch runs.
  batchesEnded.wait(lock, [] { return batchesRunning == 0; });
}

} // namespace tav
