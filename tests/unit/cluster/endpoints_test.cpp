// The cluster endpoints served in-process, talking to fake nodes on loopback.
#include "cluster/cluster.h"
#include "server/http_server.h"
#include "tools/fake_cluster_node.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using tav::testing::FakeClusterNode;
using tav::testing::waitUntil;
using Lines = std::vector<std::string>;

// The five endpoints on a terminal of their own, served on a free loopback port.
struct ClusterServer {
  // Kept for the life of the test program: a connection task of the HTTP library may
  // still be finishing after the server stops.
  tav::Terminal& terminal = *new tav::Terminal;
  tav::Router& router = *new tav::Router;
  std::unique_ptr<tav::HttpServer> http;

  // Binding port 0 lets the system choose a free port, which http->port then reports.
  ClusterServer() {
    tav::registerCluster(router, terminal);
    http = tav::bindLoopback(0);
    tav::startServing(*http, router);
  }
  // The terminal's connection is closed before the server stops and its serving thread is joined.
  ~ClusterServer() {
    terminal.close();
    http->server->stop();
    http->serving.join();
  }

  // The client waits longer than the 5 s send deadline, also on a loaded machine.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", http->port);
    c.set_read_timeout(60, 0);
    return c;
  }
  httplib::Result post(const std::string& path, const std::string& body = "",
                       const httplib::Headers& headers = {}) {
    httplib::Client client = this->client();
    return client.Post(path.c_str(), headers, body, "text/plain");
  }
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client = this->client();
    return client.Get(path.c_str(), headers);
  }
  // Connects and waits until the node has accepted the connection.
  void connectTo(FakeClusterNode& node) {
    // Counting accepts before the call makes the wait require exactly one new connection at the
    // node.
    const int before = node.accepted();
    connect(node.address());
    ASSERT_TRUE(waitUntil([&] { return connected() && node.accepted() == before + 1; }));
  }
  // The endpoint answers 204 before the dial completes, so callers wait for its result.
  void connect(const std::string& node) {
    auto res = post("/connect", nlohmann::json{{"node", node}}.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 204);
    EXPECT_EQ(res->body, "");
  }
  nlohmann::json lines() {
    auto res = get("/lines");
    // A failed request returns a JSON string, so a comparison with null or a list fails visibly.
    if (!res || res->status != 200) return "request failed";
    return nlohmann::json::parse(res->body);
  }
  Lines lineList() {
    auto json = lines();
    return json.is_array() ? json.get<Lines>() : Lines{};
  }
  bool connected() {
    auto res = get("/dx/status");
    return res && nlohmann::json::parse(res->body).at("connected").get<bool>();
  }
  bool hasLine(const std::string& line) {
    Lines all = lineList();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

// Lines after the last one equal to marker.
Lines linesAfter(const Lines& lines, const std::string& marker) {
  auto it = std::find(lines.rbegin(), lines.rend(), marker);
  if (it == lines.rend()) return lines;
  return Lines(it.base(), lines.end());
}

// Spaces and tabs around the address are trimmed, and the unfinished "login: " already shows as a
// line. No CORS header is sent.
TEST(ClusterEndpoints, LinesAnswersNullUntilTheFirstLineThenTheList) {
  ClusterServer server;
  FakeClusterNode node;
  EXPECT_EQ(server.lines(), nullptr);
  EXPECT_FALSE(server.connected());

  server.connect(" " + node.address() + "\t");
  ASSERT_TRUE(waitUntil([&] { return server.connected() && node.accepted() == 1; }));
  ASSERT_TRUE(node.sendAll("Welcome to the fake node\r\nlogin: "));
  ASSERT_TRUE(waitUntil([&] { return server.lineList().size() == 4; }));
  EXPECT_EQ(server.lineList(),
            (Lines{"Connecting to " + node.address() + " ...", "Connected to " + node.address(),
                   "Welcome to the fake node", "login: "}));
  auto res = server.get("/lines");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "");
}

// Each body goes out with CR LF appended and is cut to 4096 bytes, so an empty body sends a bare
// CR LF.
TEST(ClusterEndpoints, SendFramesTheBodyAsOneLine) {
  ClusterServer server;
  FakeClusterNode node;
  server.connectTo(node);

  const std::string big(5000, 'x');
  struct Case {
    std::string body, wire;
  } cases[] = {
      {"IK0ABC", "IK0ABC\r\n"},
      {"", "\r\n"},
      {" ", " \r\n"},
      {"sh/dx\nbye", "sh/dx\nbye\r\n"}, // inner line breaks go out as they are
      {big, big.substr(0, 4096) + "\r\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    auto res = server.post("/send", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    expected += c.wire;
  }
  ASSERT_TRUE(waitUntil([&] { return node.received().size() >= expected.size(); }));
  EXPECT_EQ(node.received(), expected);
}

TEST(ClusterEndpoints, SendWhileDisconnectedAnswers409AndLeavesTheLine) {
  ClusterServer server;
  auto res = server.post("/send", "SH/DX");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(res->body, "*** INVIO FALLITO: non connesso ***\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(server.lineList(), Lines{"*** INVIO FALLITO: non connesso ***"});
}

// The close writes its own line last, and the reader's "*** disconnected ***" must never follow
// it.
TEST(ClusterEndpoints, CloseLeavesTheUsersLineLastAndHangsUp) {
  ClusterServer server;
  FakeClusterNode node;
  server.connectTo(node);
  node.sendAll("DX de IK1ABC:     14074.0  JA1XYZ       FT8 -12dB               1230Z\r\n");
  ASSERT_TRUE(waitUntil([&] { return server.lineList().size() == 3; }));

  auto res = server.post("/close");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_FALSE(server.connected());
  ASSERT_TRUE(waitUntil([&] { return node.closedClients() == 1; }));
  // the reader has seen its read end by now; give it time to (wrongly) write
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.lineList().back(), "*** DISCONNESSO DAL NODO ***");
  EXPECT_FALSE(server.hasLine("*** disconnected ***"));
}

// The unfinished last line is kept, and the reader then adds "*** disconnected ***".
TEST(ClusterEndpoints, APeerThatHangsUpLeavesDisconnected) {
  ClusterServer server;
  FakeClusterNode node;
  server.connectTo(node);
  node.sendAll("bye without newline");
  node.dropClients();
  ASSERT_TRUE(waitUntil([&] { return !server.connected(); }));
  ASSERT_TRUE(waitUntil([&] { return server.lineList().back() == "*** disconnected ***"; }));
  EXPECT_TRUE(server.hasLine("bye without newline"));
}

// 1.5 s of silence from the node must neither drop the connection nor add any line.
TEST(ClusterEndpoints, ASilentNodeStaysConnected) {
  ClusterServer server;
  FakeClusterNode node;
  server.connectTo(node);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(server.connected());
  EXPECT_EQ(server.lineList().back(), "Connected to " + node.address());
}

// Opening and then closing a fake node yields a port with no listener. Each failure must add
// exactly one ERROR line after its "Connecting to" line. The .invalid domain is reserved and never
// resolves.
TEST(ClusterEndpoints, NodesThatCannotBeReachedLeaveOneErrorLine) {
  ClusterServer server;
  int refusedPort;
  { // a port that was just free: nobody listens there
    FakeClusterNode gone;
    refusedPort = gone.port;
  }
  struct Case {
    std::string node, errorPart;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(refusedPort), "Connection refused"},
      {"127.0.0.1", "missing port in address"},
      {"", "missing port in address"},
      {"no-such-node.invalid:7300", "lookup no-such-node.invalid"},
  };
  for (const auto& c : cases) {
    server.connect(c.node);
    ASSERT_TRUE(waitUntil([&] { return server.lineList().back().starts_with("ERROR: "); }))
        << c.node;
    EXPECT_NE(server.lineList().back().find(c.errorPart), std::string::npos)
        << server.lineList().back();
    EXPECT_EQ(linesAfter(server.lineList(), "Connecting to " + c.node + " ...").size(), 1u);
    EXPECT_FALSE(server.connected());
  }
}

// The held handshake never completes, so only the dial's own deadline of about 8 s ends it; 7900
// ms leaves room for clock slack.
TEST(ClusterEndpoints, ADialThatHangsGivesUpAfterEightSeconds) {
  ClusterServer server;
  FakeClusterNode node({.holdAccepts = true});
  const auto start = std::chrono::steady_clock::now();
  server.connect(node.address());
  ASSERT_TRUE(waitUntil([&] { return server.lineList().back().starts_with("ERROR: "); }, 12s));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 7900ms);
  EXPECT_NE(server.lineList().back().find("i/o timeout"), std::string::npos);
  EXPECT_FALSE(server.connected());
}

TEST(ClusterEndpoints, GarbageBytesAreStoredAndServedAsValidJSON) {
  ClusterServer server;
  FakeClusterNode node;
  server.connectTo(node);
  std::string garbage;
  // Since 7 and 256 share no factor, b * 7 + round visits every byte value once per round.
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b)
      garbage.push_back(static_cast<char>(b * 7 + round));
  // telnet negotiation is not spoken: its bytes are text like any other
  garbage += "\r\n\xff\xfd\x18\xff\xfb\x01<script>&\r\n";
  node.sendAll(garbage);
  // the buffer keeps the bytes as received; the JSON reply turns invalid UTF-8 into U+FFFD
  ASSERT_TRUE(waitUntil([&] {
    Lines raw = server.terminal.snapshot();
    return !raw.empty() && raw.back() == "\xff\xfd\x18\xff\xfb\x01<script>&";
  }));
  auto res = server.get("/lines");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("<script>"), std::string::npos);
  EXPECT_NE(res->body.find("\\u003cscript\\u003e\\u0026"), std::string::npos);
  auto json = nlohmann::json::parse(res->body); // valid UTF-8 JSON despite the bytes
  EXPECT_EQ(json.back(), "\ufffd\ufffd\x18\ufffd\ufffd\x01<script>&");
  for (const auto& line : json) {
    const std::string& text = line.get_ref<const std::string&>();
    EXPECT_EQ(text.find_first_of(std::string("\0\a\r\n", 4)), std::string::npos);
  }
  EXPECT_TRUE(server.connected());
}

TEST(ClusterEndpoints, ABurstOfTenThousandLinesKeepsTheLast600) {
  ClusterServer server;
  FakeClusterNode node;
  server.connectTo(node);
  std::string burst;
  for (int i = 1; i <= 10000; ++i)
    burst += "DX de W1AW:      14025.0  K" + std::to_string(i) + "X   CW 20 dB  " +
             std::to_string(i) + "\r\n";
  node.sendAll(burst);
  ASSERT_TRUE(waitUntil([&] {
    Lines lines = server.lineList();
    return !lines.empty() && lines.back().ends_with(" 10000");
  }));
  Lines lines = server.lineList();
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_TRUE(lines.front().ends_with(" 9401"));
  EXPECT_TRUE(server.connected());
}

TEST(ClusterEndpoints, APeerThatStopsReadingFailsTheSendAfterFiveSeconds) {
  ClusterServer server;
  // The node never reads and has a small receive buffer, so repeated sends fill the socket buffers
  // until a write blocks.
  FakeClusterNode node({.readClients = false, .receiveBuffer = 4096});
  server.connectTo(node);

  const std::string chunk(4096, 'z');
  std::optional<httplib::Response> failed;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    // start is reset before every post, so waited measures only the post that failed.
    start = std::chrono::steady_clock::now();
    auto res = server.post("/send", chunk);
    ASSERT_TRUE(res);
    if (res->status != 204) {
      failed = *res;
      break;
    }
  }
  ASSERT_TRUE(failed) << "the socket buffers never filled";
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4900ms);
  EXPECT_EQ(failed->status, 409);
  EXPECT_EQ(failed->body, "*** INVIO FALLITO: write: i/o timeout ***\n");
  EXPECT_FALSE(server.connected());
  // the reader then sees its read fail and only reports the end
  ASSERT_TRUE(waitUntil([&] { return server.lineList().back() == "*** disconnected ***"; }));
  // After the failed write, the reader adds only "*** disconnected ***" and no error line of its
  // own.
  Lines tail = linesAfter(server.lineList(), "*** INVIO FALLITO: write: i/o timeout ***");
  EXPECT_EQ(tail, Lines{"*** disconnected ***"});
  // other endpoints answer again at once
  EXPECT_EQ(server.post("/send", "x")->status, 409);
}

// Ten rounds give the race between the two dials several chances to show. Every connection to the
// first node must be closed, and no line from it may appear after the second "Connecting to".
TEST(ClusterEndpoints, TwoQuickConnectsLeaveOnlyTheSecond) {
  for (int round = 0; round < 10; ++round) {
    ClusterServer server;
    FakeClusterNode first, second;
    server.connect(first.address());
    server.connect(second.address());
    ASSERT_TRUE(waitUntil([&] { return server.connected() && second.accepted() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return first.closedClients() == first.accepted(); }));
    EXPECT_EQ(second.closedClients(), 0);
    first.sendAll("from the first node\r\n");
    ASSERT_TRUE(second.sendAll("from the second node\r\n"));
    ASSERT_TRUE(waitUntil([&] { return server.hasLine("from the second node"); }));
    Lines tail = linesAfter(server.lineList(), "Connecting to " + second.address() + " ...");
    EXPECT_EQ(tail, (Lines{"Connected to " + second.address(), "from the second node"}))
        << "round " << round;
  }
}

// The late dial completes after a newer connect, and the connection it yields is closed without a
// "Connected to" line and without reading its data.
TEST(ClusterEndpoints, ADialThatSucceedsLateIsClosedWithoutALine) {
  ClusterServer server;
  FakeClusterNode late({.holdAccepts = true}), current;
  server.connect(late.address()); // its handshake hangs in the full accept queue
  server.connect(current.address());
  ASSERT_TRUE(waitUntil([&] { return server.connected(); }));
  late.releaseAccepts(); // the retried handshake now completes, after the newer connect
  ASSERT_TRUE(waitUntil([&] { return late.accepted() == 1; }, 10s));
  ASSERT_TRUE(waitUntil([&] { return late.closedClients() == 1; }));
  late.sendAll("stale\r\n");
  current.sendAll("fresh\r\n");
  ASSERT_TRUE(waitUntil([&] { return server.hasLine("fresh"); }));
  EXPECT_FALSE(server.hasLine("Connected to " + late.address()));
  EXPECT_FALSE(server.hasLine("stale"));
  EXPECT_TRUE(server.connected());
}

TEST(ClusterEndpoints, AStaleReaderNeverWritesIntoTheBuffer) {
  ClusterServer server;
  FakeClusterNode flooding, next;
  server.connectTo(flooding);
  std::atomic<bool> stop = false;
  // sendAll fails once the node's client has gone, which also ends the loop.
  std::thread flood([&] {
    for (int i = 0; !stop && flooding.sendAll("OLD " + std::to_string(i) + "\r\n"); ++i) {
    }
  });
  ASSERT_TRUE(waitUntil([&] { return server.lineList().size() > 50; }));
  server.connect(next.address());
  ASSERT_TRUE(waitUntil([&] { return next.accepted() == 1 && server.connected(); }));
  next.sendAll("NEW\r\n");
  ASSERT_TRUE(waitUntil([&] { return server.hasLine("NEW"); }));
  stop = true;
  flood.join();
  // No OLD line may appear after the reconnect, although the old node kept sending.
  Lines tail = linesAfter(server.lineList(), "Connecting to " + next.address() + " ...");
  EXPECT_EQ(tail, (Lines{"Connected to " + next.address(), "NEW"}));
}

// Origins are compared exactly, so "localhost" is refused even with the right port. Every path is
// refused with 403, no dial happens, and the buffer stays empty.
TEST(ClusterEndpoints, AForeignOriginIsRefusedAndChangesNothing) {
  ClusterServer server;
  FakeClusterNode node;
  const std::string host = "127.0.0.1:" + std::to_string(server.http->port);
  const httplib::Headers foreign{{"Origin", "http://evil.example"}};
  const httplib::Headers otherName{
      {"Origin", "http://localhost:" + std::to_string(server.http->port)}};
  for (const auto& headers : {foreign, otherName}) {
    for (const char* path : {"/connect", "/send", "/close", "/lines", "/dx/status"}) {
      auto res = server.post(path, nlohmann::json{{"node", node.address()}}.dump(), headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403) << path;
      EXPECT_EQ(res->body, "Invalid origin\n") << path;
    }
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(node.accepted(), 0);
  EXPECT_EQ(server.lines(), nullptr);
  // the page's own origin passes
  auto res = server.get("/dx/status", {{"Origin", "http://" + host}});
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"connected\":false}\n");
}

// A body that is not JSON still gets 204 and dials an empty address, hence the two spaces in
// "Connecting to  ..." followed by an error line.
TEST(ClusterEndpoints, ABodyThatIsNotJSONConnectsToAnEmptyNode) {
  ClusterServer server;
  auto res = server.post("/connect", "not json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  ASSERT_TRUE(waitUntil([&] { return server.lineList().size() == 2; }));
  EXPECT_EQ(server.lineList().front(), "Connecting to  ...");
  EXPECT_TRUE(server.lineList().back().starts_with("ERROR: "));
}

} // namespace
