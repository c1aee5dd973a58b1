// The "/cat/" endpoints served in-process on a free loopback port, over the fake tools.
#include "cat/cat.h"
#include "cat/settings.h"
#include "fake_hamlib.h"
#include "server/http_server.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using tavtest::FakeHamlib;

// Settings for the fake catalogue's model 2014 on COM3, with the port in lower case to check that
// it is reported as given.
const char* kenwoodSettings =
    R"({"rig":"2014","port":"com3","baud":9600,"dataBits":8,"parity":"None","stopBits":1,)"
    R"("handshake":"None","civAddress":"","dtr":false,"rts":false})";

// Serves the real CAT routes on loopback port 0, so the system picks a free port, with the fake
// tools behind them. Each test starts from an empty settings store.
class CatEndpoints : public ::testing::Test {
protected:
  // Declared first, so its destructor, which stops the Hamlib link, runs after the server and the
  // client are gone.
  FakeHamlib fake;
  Router router;
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<httplib::Client> client;

  void SetUp() override {
    // The settings database lives in the fake's temporary folder, which is removed along with the
    // fake.
    catSetDatabasePath(fake.dir / "tav-os-tv-channels.sqlite");
    {
      // The store is reset under catLock, the same lock the fake takes around hamlibStop.
      std::lock_guard lock(catLock);
      catResetStoreForTests();
    }
    // COM3 maps to /dev/null, a device path that exists; the connects below pass it to rigctld as
    // -r.
    fake.write("com-ports.txt", "COM3\t/dev/null\n");
    registerCAT(router);
    http = bindLoopback(0);
    ASSERT_TRUE(http);
    startServing(*http, router);
    client = std::make_unique<httplib::Client>("127.0.0.1", http->port);
    client->set_read_timeout(60); // a connect starts several tools
  }
  void TearDown() override {
    // The server is stopped before its thread is joined, because the serving loop only returns
    // once the server stops.
    http->server->stop();
    if (http->serving.joinable()) http->serving.join();
    std::lock_guard lock(catLock);
    catResetStoreForTests();
  }

  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) {
    return client->Post(path, headers, body, "application/json");
  }
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    return client->Get(path, headers);
  }
};

// A store with nothing saved answers the default settings as newline-terminated JSON, with CORS
// headers that allow any origin.
TEST_F(CatEndpoints, FreshSettingsCarryTheOpenCORSHeaders) {
  auto r = get("/cat/settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"rig":"","port":"","baud":9600,"dataBits":8,"parity":"None",)"
                     R"("stopBits":1,"handshake":"None","civAddress":"","dtr":false,"rts":false})"
                     "\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
}

// Every refused POST answers a one-line plain-text reason with the status shown. Shape errors
// (wrong JSON types, non-JSON, oversized fields) give the generic text, while well-formed bodies
// fail on their first bad field; an empty object fails on baud.
TEST_F(CatEndpoints, BadRequestsAndTheirTexts) {
  const std::string longSettings =
      std::string(R"({"rig":"2014","port":"COM3","baud":9600,"dataBits":8,"parity":"None",)"
                  R"("stopBits":1,"handshake":"None","civAddress":")") +
      std::string(17000, 'x') + R"("})";
  const std::string longTune = R"({"hz":14074000,"mode":")" + std::string(1100, 'U') + R"("})";
  // A port carrying shell characters is refused (400), while a backtick model passes the request
  // check and fails the model lookup (502). Reset with model 3073 as a string passes validation,
  // but the fake rigctl has no -L script, so its exit status 1 comes back. The last tune sends no
  // mode and fails the range check even without a link.
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* text;
  } cases[] = {
      {"/cat/settings",
       R"({"baud":299,"dataBits":8,"stopBits":1,"parity":"None","handshake":"None"})", 400,
       "invalid baud rate"},
      {"/cat/settings",
       R"({"baud":9600,"dataBits":8,"stopBits":1,"parity":"none","handshake":"None"})", 400,
       "invalid parity"},
      {"/cat/settings", R"({"baud":"9600"})", 400, "invalid CAT settings"},
      {"/cat/settings", "{}", 400, "invalid baud rate"},
      {"/cat/settings", "not json", 400, "invalid CAT settings"},
      {"/cat/settings", longSettings, 400, "invalid CAT settings"},
      {"/cat/connect", R"({"rig":2014})", 400, "invalid CAT settings"},
      {"/cat/connect",
       R"({"rig":"2014","port":"COM1; rm -rf /","baud":9600,"dataBits":8,"stopBits":1,"parity":"None","handshake":"None"})",
       400, "select a valid COM port"},
      {"/cat/connect",
       R"({"rig":"`reboot`","port":"COM3","baud":9600,"dataBits":8,"stopBits":1,"parity":"None","handshake":"None"})",
       502, "select a Hamlib radio model"},
      {"/cat/reset", R"({"rig":"Icom"})", 400, "invalid Hamlib radio model"},
      {"/cat/reset", R"({"rig":3073})", 400, "invalid Hamlib radio model"},
      {"/cat/reset", R"({"rig":"3073"})", 400, "Hamlib defaults unavailable: exit status 1"},
      {"/cat/tune", R"({"hz":-14074000,"mode":"USB"})", 400, "richiesta sintonia non valida"},
      {"/cat/tune", R"({"hz":14074000.5,"mode":"USB"})", 400, "richiesta sintonia non valida"},
      {"/cat/tune", R"({"hz":"14074000","mode":"USB"})", 400, "richiesta sintonia non valida"},
      {"/cat/tune", longTune, 400, "richiesta sintonia non valida"},
      {"/cat/tune", R"({"hz":14074000,"mode":"USB"})", 502, "Hamlib is not connected"},
      {"/cat/tune", R"({"hz":1799999})", 502, "frequency out of range"},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(r->body, std::string(c.text) + "\n") << c.path << " " << c.body.substr(0, 80);
    // Error bodies are plain text, unlike the JSON that successful replies carry.
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  auto frequency = get("/cat/frequency");
  // With no link, the frequency read answers 502 with the same text that tune gives.
  EXPECT_EQ(frequency->status, 502);
  EXPECT_EQ(frequency->body, "Hamlib is not connected\n");
  auto reset = get("/cat/reset");
  // /cat/reset accepts only POST.
  EXPECT_EQ(reset->status, 405);
  EXPECT_EQ(reset->body, "method not allowed\n");
  // The refused connect still saved what it was given.
  EXPECT_NE(get("/cat/settings")->body.find(R"("rig":"`reboot`","port":"COM3")"),
            std::string::npos);
}

// Every POST carrying a foreign Origin header is refused with 403 before it does anything, yet
// still carries the open CORS header. GETs from that origin are still answered.
TEST_F(CatEndpoints, StateChangesOnlyFromThisServersPages) {
  const httplib::Headers foreign = {{"Origin", "https://example.org"}};
  for (const char* path :
       {"/cat/settings", "/cat/reset", "/cat/connect", "/cat/disconnect", "/cat/tune"}) {
    auto r = post(path, kenwoodSettings, foreign);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body, "Invalid origin\n") << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*") << path;
  }
  // An empty read means the daemon's argument file was never written.
  EXPECT_EQ(fake.read("rigctld-args.json"), "") << "no daemon was started";
  EXPECT_EQ(get("/cat/settings")->body.find("2014"), std::string::npos) << "nothing saved";
  // Reading stays open to outside pages.
  EXPECT_EQ(get("/cat/status", foreign)->status, 200);
  EXPECT_EQ(get("/cat/settings", foreign)->status, 200);
  // An Origin that names this server's own loopback address and port is accepted.
  const httplib::Headers own = {{"Origin", "http://127.0.0.1:" + std::to_string(http->port)}};
  EXPECT_EQ(post("/cat/disconnect", "", own)->status, 200);
}

TEST_F(CatEndpoints, ConnectPollTuneDisconnect) {
  auto before = get("/cat/status");
  EXPECT_EQ(before->body, R"({"connected":false,"port":"","rig":""})"
                          "\n");
  auto c = post("/cat/connect", kenwoodSettings);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 200) << c->body;
  EXPECT_EQ(c->body, R"({"connected":true,"message":"Hamlib connesso"})"
                     "\n");
  // The COM3 name reaches rigctld as its mapped device path.
  EXPECT_NE(fake.read("rigctld-args.json").find(R"("-r","/dev/null")"), std::string::npos);
  EXPECT_EQ(get("/cat/status")->body, R"({"connected":true,"port":"com3","rig":"Kenwood TS-2000"})"
                                      "\n");
  // The frequency reply bundles the hz, the meter reading and a staleness flag; 191 is what the
  // default STRENGTH reply of 0 comes out as.
  EXPECT_EQ(
      get("/cat/frequency")->body,
      R"({"hz":14074000,"meterAvailable":true,"rig":"Kenwood TS-2000","signal":191,"stale":false})"
      "\n");

  auto t = post("/cat/tune", R"({"hz":14074000,"mode":"FT8"})");
  EXPECT_EQ(t->status, 200);
  EXPECT_EQ(t->body, R"({"hz":14074000,"mode":"FT8"})"
                     "\n");
  // FT8 is tuned by frequency alone, and no mode command is sent for it.
  EXPECT_EQ(fake.count("M FT8 0"), 0);

  auto d = post("/cat/disconnect", "");
  EXPECT_EQ(d->body, R"({"connected":false})"
                     "\n");
  // Once disconnected, status keeps the last port but reports the rig by its id instead of its
  // model name.
  EXPECT_EQ(get("/cat/status")->body, R"({"connected":false,"port":"com3","rig":"2014"})"
                                      "\n");
}

// Once the one-second cache has run out, a failed poll still answers 200 with the last good
// frequency, marked stale.
TEST_F(CatEndpoints, MissedPollIsStaleAndAVanishedRadioEndsTheLink) {
  ASSERT_EQ(post("/cat/connect", kenwoodSettings)->status, 200);
  fake.daemon(R"({"replies": {"f": "garbage"}})");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // past the cache
  auto stale = get("/cat/frequency");
  EXPECT_EQ(stale->status, 200);
  EXPECT_NE(stale->body.find(R"("hz":14074000)"), std::string::npos);
  EXPECT_NE(stale->body.find(R"("stale":true)"), std::string::npos);

  // Ten failures more than 90 s after the last good reading end the link.
  auto start = std::chrono::steady_clock::now();
  int step = 0;
  // Every read of the overriding clock moves it another 100 s, so each request lands well past the
  // 90 s grace. The loop stops at the first answer that is not 200.
  hamlibSetClock([&] { return start + std::chrono::seconds(100 * ++step); });
  int status = 200;
  for (int i = 0; i < 10 && status == 200; ++i)
    status = get("/cat/frequency")->status;
  // Restores the real clock before any later requests.
  hamlibSetClock(nullptr);
  EXPECT_EQ(status, 502);
  EXPECT_NE(get("/cat/status")->body.find(R"("connected":false)"), std::string::npos);
}

// The fake rigctl -L output gives a speed of 19200 and a CI-V address of 148, which is reported in
// hex as 94h; its exit code 1 does not stop the parse. Reset answers these defaults with an empty
// port and stores them in place of the saved row.
TEST_F(CatEndpoints, ResetDeletesTheRowAndAnswersTheModelDefaults) {
  fake.rigctl(
      R"({"-L": {"out": "serial_speed: \"s\"\n\tDefault: 0, Value: 19200\ncivaddr: \"c\"\n\tValue: 148\n", "code": 1}})");
  ASSERT_EQ(post("/cat/settings", kenwoodSettings)->status, 200);
  auto r = post("/cat/reset", R"({"rig":"3073"})");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string defaults =
      R"({"rig":"3073","port":"","baud":19200,"dataBits":8,"parity":"None","stopBits":1,)"
      R"("handshake":"None","civAddress":"94h","dtr":false,"rts":false})"
      "\n";
  EXPECT_EQ(r->body, defaults);
  EXPECT_EQ(get("/cat/settings")->body, defaults);
  // A restart finds no stored row.
  {
    std::lock_guard lock(catLock);
    catResetStoreForTests();
  }
  EXPECT_NE(get("/cat/settings")->body.find(R"("rig":"","port":"","baud":9600)"),
            std::string::npos);
}

// Each port object must start with its name, so no object may open with "device".
TEST_F(CatEndpoints, PortsListedWithTheirDevices) {
  auto r = get("/cat/ports");
  ASSERT_EQ(r->status, 200);
  auto list = nlohmann::json::parse(r->body);
  ASSERT_TRUE(list.is_array());
  for (const auto& p : list) {
    EXPECT_TRUE(p["name"].get<std::string>().rfind("COM", 0) == 0);
    EXPECT_EQ(r->body.find(R"({"device")"), std::string::npos) << "name comes first";
  }
  // The rig list comes from the fake catalogue, with Icom first even though the listing puts
  // Kenwood first.
  auto rigs = get("/cat/rigs");
  EXPECT_EQ(rigs->body,
            R"([{"id":"3073","name":"Icom IC-7300"},{"id":"2014","name":"Kenwood TS-2000"}])"
            "\n");
}

} // namespace
} // namespace tav
