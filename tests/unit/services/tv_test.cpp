// The TV stream checker against fake stream servers on loopback, with its results in a
// temporary settings database.
#include "server/http_server.h"
#include "services/tv.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Streams, playlists and failures; counts requests and the most running at once, and
// holds "/hold/..." deep requests (the second request for a path) until released.
struct FakeStreams {
  // Listens on its own thread (see the constructor), so tests can make blocking client calls
  // against it.
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  // Counts every request per path, held ones included, in arrival order.
  std::map<std::string, int> hits;
  // Appended under lock by handler threads, so readers must hold lock too.
  std::vector<std::pair<std::string, std::string>> seen; // path, "range|user-agent"
  // Handlers currently between entry and finishing; it is incremented before any hold, so held
  // requests count toward mostRunning.
  int running = 0;
  int mostRunning = 0;
  // Once set it stays set, so later second requests to a hold path pass straight through.
  bool released = false;
  // Applied to every request after the lock is dropped, so slow requests overlap instead of
  // queuing on the mutex.
  std::chrono::milliseconds slow{0};

  FakeStreams() {
    // Sixty-four workers is well above the scan's limit of twenty-four, so the fake server never
    // caps the measured peak itself.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      int hit;
      {
        std::unique_lock l(lock);
        // Per-path numbering starts at 1, so the first request to a hold path is answered at once
        // and only later ones wait.
        hit = ++hits[req.path];
        seen.push_back(
            {req.path, req.get_header_value("Range") + "|" + req.get_header_value("User-Agent")});
        mostRunning = std::max(mostRunning, ++running);
        // rfind with position 0 is a prefix test for "/hold/".
        if (req.path.rfind("/hold/", 0) == 0 && hit > 1)
          changed.wait(l, [this] { return released; });
      }
      std::this_thread::sleep_for(slow);
      answer(req.path, res);
      // running is decremented under a fresh lock, after the response is filled.
      std::lock_guard l(lock);
      --running;
    });
    // Binding happens here, before the listening thread starts, so port is valid as soon as the
    // constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~FakeStreams() {
    // Waiting handlers are woken first so that stop and join do not wait on requests stuck on the
    // condition variable.
    release();
    server.stop();
    thread.join();
  }
  // index.m3u8 has a lowercase header, a version tag, a blank line and a space-padded relative
  // entry. Any unlisted path gets 206 with 2000 bytes, whatever Range was asked.
  static void answer(const std::string& path, httplib::Response& res) {
    const std::string data(2000, 'x');
    if (path == "/empty")
      res.set_content("", "video/mp2t");
    else if (path == "/missing" || path == "/live/gone.ts")
      res.status = 404;
    else if (path == "/live/index.m3u8")
      res.set_content("#extm3u\n#EXT-X-VERSION:3\n\n  chunks/seg1.ts  \nother.ts\n",
                      "audio/mpegurl");
    else if (path == "/live/broken.m3u8")
      res.set_content("#EXTM3U\ngone.ts\n", "audio/mpegurl");
    else if (path == "/live/comments.m3u8")
      res.set_content("#EXTM3U\n#EXT-X-VERSION:3\n# nothing else\n", "audio/mpegurl");
    else {
      res.status = 206;
      res.set_content(data, "video/mp2t");
    }
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  void release() {
    std::lock_guard l(lock);
    released = true;
    changed.notify_all();
  }
  // operator[] creates a zero entry for a path never requested, so the result is 0.
  int hitsOf(const std::string& path) {
    std::lock_guard l(lock);
    return hits[path];
  }
};

// Each test gets a fresh directory named from the pid and test name, and the TV state is reset
// before and after each test.
class TV : public ::testing::Test {
protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tav-tv-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    tav::tvSetDatabasePath(dir / "tav-os-tv-channels.sqlite");
    tav::tvSetDeepTestDelay(0ms);
    tav::tvResetForTests();
  }
  void TearDown() override {
    tav::tvResetForTests();
    fs::remove_all(dir);
  }
  // Opens the database file separately from the service. It gives -1 if the channel_cache table
  // cannot be read, for example before anything was saved.
  int storedRows() {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "tav-os-tv-channels.sqlite").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM channel_cache", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      rows = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }
  // Polls up to 600 times at 20 ms, about 12 s, and never fails on its own; callers check the size
  // afterwards.
  static void waitForStatusSize(std::size_t n) {
    for (int i = 0; i < 600 && tav::tvStatus().size() < n; ++i)
      std::this_thread::sleep_for(20ms);
  }
};

TEST_F(TV, StreamTests) {
  FakeStreams streams;
  struct Case {
    std::string address;
    bool quick, deep;
  } cases[] = {
      {streams.url("/stream.ts"), true, true},         // 206 with data
      {streams.url("/empty"), false, false},           // 200 and nothing
      {streams.url("/missing"), false, false},         // 404
      {streams.url("/live/index.m3u8"), true, true},   // relative first entry that answers
      {streams.url("/live/broken.m3u8"), true, false}, // first entry 404
      {streams.url("/live/comments.m3u8"), true, true},
      {"http://127.0.0.1:1/closed", false, false}, // nobody listens
      {"file:///etc/hostname", false, false},      // never requested
      {"ftp://127.0.0.1/stream", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The second argument selects the deep check; both checks run on every address.
    EXPECT_EQ(tav::testTVStream(c.address, false), c.quick);
    EXPECT_EQ(tav::testTVStream(c.address, true), c.deep);
  }
  // The entry was resolved against the playlist's address; only the first one is tried,
  // and the first request alone names the checker.
  EXPECT_EQ(streams.hitsOf("/live/chunks/seg1.ts"), 1);
  EXPECT_EQ(streams.hitsOf("/live/other.ts"), 0);
  // seen is guarded by the fake server's mutex even after the checks finish.
  std::lock_guard l(streams.lock);
  for (const auto& [path, headers] : streams.seen) {
    if (path == "/live/chunks/seg1.ts") {
      // The range asks for the first 1024 bytes; the empty part after "|" means no User-Agent was
      // sent.
      EXPECT_EQ(headers, "bytes=0-1023|");
    }
    if (path == "/stream.ts") {
      EXPECT_EQ(headers, "bytes=0-1023|tav-OS stream check");
    }
  }
}

// The first twenty-five addresses finish, and the duplicate shares channel 0's result. That gives
// 26 ids and 25 saved rows while the last five are held.
TEST_F(TV, ScanOfThirtyRunsAtMostTwentyFourAndSavesAfterTheTwentyFifthAndAtTheEnd) {
  FakeStreams streams;
  // Each request takes at least 150 ms, keeping checks overlapped long enough for the peak to pass
  // 12.
  streams.slow = 150ms;
  std::vector<tav::tvChannel> channels;
  for (int i = 0; i < 30; ++i) {
    // the last five keep their deep test running until released
    const std::string path = (i >= 25 ? "/hold/" : "/ch/") + std::to_string(i) + ".ts";
    channels.push_back({"ch" + std::to_string(i), streams.url(path)});
  }
  channels.push_back({"twice", channels[0].URL}); // the same address is checked once
  // Starting a scan answers with an empty JSON object.
  EXPECT_EQ(tav::startTVScan(channels), nlohmann::json::object());

  waitForStatusSize(26); // 25 addresses, 26 ids
  EXPECT_EQ(tav::tvStatus().size(), 26u);
  EXPECT_EQ(storedRows(), 25);
  streams.release();
  tav::tvWaitForBatches();
  // After release, the five held checks finish and all 30 distinct addresses are stored, while the
  // duplicate id brings the status to 31.
  EXPECT_EQ(storedRows(), 30);
  EXPECT_EQ(tav::tvStatus().size(), 31u);
  EXPECT_LE(streams.mostRunning, 24);
  EXPECT_GT(streams.mostRunning, 12);       // the checks do run side by side
  // Two hits means channel 0's address was requested once per check, though two ids name it.
  EXPECT_EQ(streams.hitsOf("/ch/0.ts"), 2); // quick and deep, once
}

TEST_F(TV, RepostingDuringAScanQueuesOnlyTheOthers) {
  FakeStreams streams;
  const tav::tvChannel held{"a", streams.url("/hold/a.ts")};
  const tav::tvChannel fresh{"b", streams.url("/b.ts")};
  const tav::tvChannel dead{"c", streams.url("/missing")};
  tav::startTVScan({held});
  // Waits until a's second (deep) request has arrived and is being held, so a is mid-check when
  // the list is posted again.
  for (int i = 0; i < 200 && streams.hitsOf("/hold/a.ts") < 2; ++i)
    std::this_thread::sleep_for(10ms);
  tav::startTVScan({held, fresh, dead});
  for (int i = 0; i < 300 && tav::tvStatus().size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(tav::tvStatus(), (nlohmann::json{{"b", true}, {"c", false}})); // a is still under test
  streams.release();
  tav::tvWaitForBatches();
  EXPECT_EQ(tav::tvStatus(), (nlohmann::json{{"a", true}, {"b", true}, {"c", false}}));
  // Exactly two hits shows the repost did not queue a again.
  EXPECT_EQ(streams.hitsOf("/hold/a.ts"), 2);
  EXPECT_EQ(streams.hitsOf("/b.ts"), 2);
  EXPECT_EQ(streams.hitsOf("/missing"), 1); // a failed quick test ends the check
}

// Saved results are read back by registerTVChannels after the in-memory state is cleared. Only ids
// with a stored result appear, so "new" is absent.
TEST_F(TV, ResultsSurviveARestart) {
  FakeStreams streams;
  const std::vector<tav::tvChannel> list = {{"good", streams.url("/s.ts")},
                                            {"bad", streams.url("/empty")},
                                            {"new", streams.url("/unchecked.ts")}};
  tav::startTVScan({list[0], list[1]});
  tav::tvWaitForBatches();
  tav::tvResetForTests(); // as after a restart
  EXPECT_EQ(tav::tvStatus(), nlohmann::json::object());
  EXPECT_EQ(tav::registerTVChannels(list), (nlohmann::json{{"good", true}, {"bad", false}}));
  // A later scan adds rows and never deletes the old ones.
  tav::startTVScan({list[2]});
  tav::tvWaitForBatches();
  // Two rows from the first scan plus one from the second.
  EXPECT_EQ(storedRows(), 3);
}

struct Reply {
  int status;
  std::string body;
  std::string cors;
};

Reply call(int port, const std::string& method, const std::string& path,
           const std::string& body = "") {
  httplib::Client client("127.0.0.1", port);
  httplib::Result r = method == "POST"      ? client.Post(path.c_str(), body, "application/json")
                      : method == "OPTIONS" ? client.Options(path.c_str())
                                            : client.Get(path.c_str());
  // A failed connection is reported as status 0 with empty body and header.
  if (!r) return {0, "", ""};
  return {r->status, r->body, r->get_header_value("Access-Control-Allow-Origin")};
}

TEST_F(TV, Endpoints) {
  // Router and server are static, so they are built and bound once per process; release keeps the
  // server alive after the lambda returns.
  static tav::Router router;
  static auto http = [] {
    auto h = tav::bindLoopback(0);
    tav::registerTV(router);
    tav::startServing(*h, router);
    return h.release();
  }();
  const int port = http->port;
  // An id of 256 characters is accepted and one of 257 gives 500, as does a 4097-character url.
  // The 9000-character body gives 400 instead.
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"OPTIONS", "/tv-channels", "", 204, ""},
      {"OPTIONS", "/tv-last-channel", "", 204, ""},
      {"GET", "/tv-channels", "", 200, "{}\n"},
      {"POST", "/tv-channels", "{\"id\":1}", 400, "invalid channel list\n"},
      {"POST", "/tv-channels", "[{\"id\":\"x\",\"url\":\"file:///etc/hostname\"}]", 200, "{}\n"},
      {"GET", "/tv-last-channel", "", 200, "{\"id\":\"\",\"url\":\"\"}\n"},
      {"POST", "/tv-last-channel", "{\"id\":\"rai1\",\"url\":\"https://x.example/a.m3u8\"}", 200,
       "{\"id\":\"rai1\",\"url\":\"https://x.example/a.m3u8\"}\n"},
      {"GET", "/tv-last-channel", "", 200,
       "{\"id\":\"rai1\",\"url\":\"https://x.example/a.m3u8\"}\n"},
      {"POST", "/tv-last-channel", "{\"id\":\"" + std::string(257, 'i') + "\"}", 500,
       "canale non valido\n"},
      {"POST", "/tv-last-channel", "{\"url\":\"" + std::string(4097, 'u') + "\"}", 500,
       "canale non valido\n"},
      {"POST", "/tv-last-channel", "{\"id\":\"" + std::string(256, 'i') + "\"}", 200,
       "{\"id\":\"" + std::string(256, 'i') + "\",\"url\":\"\"}\n"},
      {"POST", "/tv-last-channel", "[1]", 400, "invalid channel\n"},
      {"POST", "/tv-last-channel", "{\"id\":\"" + std::string(9000, 'i') + "\"}", 400,
       "invalid channel\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 60));
    const auto r = call(port, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    // Every reply, OPTIONS and errors included, must carry the "*" CORS header.
    EXPECT_EQ(r.cors, "*");
  }
  // A database that cannot be opened.
  tav::tvResetForTests();
  // The database sits in a folder that does not exist. Saving must fail with 500, while reading
  // still answers the empty id and url.
  tav::tvSetDatabasePath(dir / "no-such-folder" / "db.sqlite");
  const auto r = call(port, "POST", "/tv-last-channel", "{\"id\":\"a\",\"url\":\"b\"}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "database TV non disponibile\n");
  EXPECT_EQ(call(port, "GET", "/tv-last-channel").body, "{\"id\":\"\",\"url\":\"\"}\n");
}

} // namespace
