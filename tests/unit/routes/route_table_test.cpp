// The route table as a whole, served in-process on a free port.
#include "routes.h"
#include "server/desktop_page.h"
#include "server/http_server.h"
#include "server/static_routes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Every path of the program, in the order the table registers them.
const std::vector<std::string> fullTable = {
    "/solar-land-110m.json",
    "/solar-land-LICENSE.txt",
    "/cw.html",
    "/cw.js",
    "/cw-capture.js",
    "/cw-dsp.js",
    "/cw-worker.js",
    "/morse.png",
    "/rtty.html",
    "/rtty.js",
    "/rtty-dsp.js",
    "/rtty-worker.js",
    "/jtty.html",
    "/jtty.js",
    "/jtty-codec.js",
    "/jtty-dsp.js",
    "/jtty-multi.js",
    "/jtty-worker.js",
    "/jtty-capture.js",
    "/olivia.html",
    "/olivia.js",
    "/olivia-worker.js",
    "/olivia-dsp.js",
    "/olivia-LICENSE.txt",
    "/wefax.html",
    "/wefax.js",
    "/sstv/images",
    "/sstv.html",
    "/sstv.js",
    "/sstv-worker.js",
    "/sstv-capture.js",
    "/sstv-enhance.js",
    "/audio-source.js",
    "/audio-output-worklet.js",
    "/audio/devices",
    "/audio/stream",
    "/ft4/licenses",
    "/ft4.html",
    "/ft4.js",
    "/ft4-capture.js",
    "/ft4/dxcc",
    "/ft4/decode",
    "/ft8/decode",
    "/",
    "/legal",
    "/connect",
    "/send",
    "/close",
    "/lines",
    "/dx/status",
    "/cat/rigs",
    "/cat/ports",
    "/cat/reset",
    "/cat/settings",
    "/cat/connect",
    "/cat/disconnect",
    "/cat/status",
    "/cat/frequency",
    "/cat/tune",
    "/calendar",
    "/contests",
    "/tv-channels",
    "/tv-last-channel",
    "/dx-world",
    "/wallpaper",
};

// folder receives override files such as sfondo.png. page is the assembled desktop page, which the
// table is given by pointer, so it lives in the same never-freed struct as the router.
struct Served {
  fs::path folder;
  std::string page;
  tav::Router router;
  std::unique_ptr<tav::HttpServer> http;
};

// One server for the whole program: connection threads are detached and may outlive a
// test, so the server and its router are never destroyed.
Served& served() {
  // Built once on first use. bindLoopback(0) lets the system choose a free port, and the page is
  // assembled after binding because it embeds that port. Routes are registered before serving
  // starts, so no request meets an empty router.
  static Served* s = [] {
    auto* s = new Served;
    s->folder = fs::temp_directory_path() / ("tav-routes-" + std::to_string(getpid()));
    fs::create_directories(s->folder);
    s->http = tav::bindLoopback(0);
    s->page = tav::assembleDesktopPage(tav::builtinDesktopPageParts(s->http->port));
    tav::registerRouteTable(s->router, {&s->page, s->folder});
    tav::startServing(*s->http, s->router);
    return s;
  }();
  return *s;
}

// A fresh client on each call, with a 10-second read timeout so that a hung route fails the test
// instead of stalling it.
httplib::Client client() {
  httplib::Client c("127.0.0.1", served().http->port);
  c.set_read_timeout(10, 0);
  return c;
}

TEST(RouteTable, RegistersKnownPathsInTableOrder) {
  const auto& paths = served().router.paths();
  // Filtering fullTable down to the registered paths gives the only acceptable order, so a subset
  // passes while a reordering fails. The next loop rejects paths absent from fullTable, and the
  // last one requires five paths to be registered whatever else is.
  std::vector<std::string> expectedOrder;
  for (const auto& p : fullTable)
    if (std::find(paths.begin(), paths.end(), p) != paths.end()) expectedOrder.push_back(p);
  EXPECT_EQ(paths, expectedOrder) << "a route is out of table order or unknown";
  for (const auto& p : paths)
    EXPECT_NE(std::find(fullTable.begin(), fullTable.end(), p), fullTable.end()) << p;
  for (const char* p :
       {"/", "/wallpaper", "/solar-land-110m.json", "/solar-land-LICENSE.txt", "/morse.png"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
}

TEST(RouteTable, UnknownPathsAndMethodsGetTheDesktopPage) {
  auto c = client();
  std::vector<httplib::Result> results;
  // Any method, and any path without an exact case-sensitive match (including /Wallpaper against
  // /wallpaper), falls back to the page with status 200. A query string on / still gets the page.
  results.push_back(c.Get("/no-such-page"));
  results.push_back(c.Post("/no-such-page", "x", "text/plain"));
  results.push_back(c.Delete("/NO-SUCH"));
  results.push_back(c.Get("/Wallpaper"));
  results.push_back(c.Get("/?view=radio"));
  for (auto& res : results) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->body, served().page);
  }
}

TEST(RouteTable, PageIsNeverCompressed) {
  auto c = client();
  // Even when the client offers every common encoding, the page goes out uncompressed and
  // byte-identical.
  auto res = c.Get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, served().page);
}

TEST(ModeAssets, ContentTypesAndMethodsAsATable) {
  EXPECT_EQ(tav::modeAssetContentType("cw.html"), "text/html; charset=utf-8");
  EXPECT_EQ(tav::modeAssetContentType("morse.png"), "image/png");
  EXPECT_EQ(tav::modeAssetContentType("olivia-LICENSE.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(tav::modeAssetContentType("cw.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(tav::modeAssetContentType("audio-output-worklet.js"), "text/javascript; charset=utf-8");

  // Bytes 1 to 3 of a PNG file read "PNG", which is enough to tell that the real image was sent.
  // Asset routes add no CORS header.
  auto c = client();
  auto get = c.Get("/morse.png");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(get->body.substr(1, 3), "PNG");
  EXPECT_FALSE(get->has_header("Access-Control-Allow-Origin"));

  std::vector<httplib::Result> refused;
  // Every method but GET, HEAD included, gets a bare 405 with no body and no Allow header.
  refused.push_back(c.Post("/morse.png", "", "text/plain"));
  refused.push_back(c.Put("/morse.png", "x", "text/plain"));
  refused.push_back(c.Options("/morse.png"));
  refused.push_back(c.Delete("/morse.png"));
  refused.push_back(c.Head("/morse.png"));
  for (auto& res : refused) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->body, "");
    EXPECT_FALSE(res->has_header("Allow"));
  }
}

TEST(ModeAssets, MissingSstvFileIsA404WithItsMessage) {
  // Uses a private router, dispatched directly without a socket, whose asset list names a file
  // absent from pages/sstv. The configured message comes back with a newline added.
  tav::Router router;
  tav::registerModeAssets(router, {"pages/sstv", {"sstv-missing.js"}, "SSTV asset unavailable"});
  httplib::Request req;
  req.method = "GET";
  req.path = "/sstv-missing.js";
  httplib::Response res;
  router.dispatch(req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "SSTV asset unavailable\n");
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

TEST(LandOutline, IsATopologyWithLandAndItsLicence) {
  auto c = client();
  auto land = c.Get("/solar-land-110m.json");
  ASSERT_TRUE(land);
  EXPECT_EQ(land->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(land->has_header("Access-Control-Allow-Origin"));
  // The land file must parse as TopoJSON with a land object. The licence is checked by a phrase
  // from its permission clause.
  auto topo = nlohmann::json::parse(land->body);
  EXPECT_EQ(topo["type"], "Topology");
  EXPECT_TRUE(topo["objects"].contains("land"));
  auto licence = c.Get("/solar-land-LICENSE.txt");
  ASSERT_TRUE(licence);
  EXPECT_EQ(licence->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(licence->body.find("Permission to use, copy, modify"), std::string::npos);
}

TEST(Wallpaper, OverrideAppearsAndDisappears) {
  auto c = client();
  auto builtin = c.Get("/wallpaper");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(builtin->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(builtin->get_header_value("Access-Control-Allow-Origin"), "*");
  // 800 x 500 in the PNG header
  ASSERT_GT(builtin->body.size(), 24u);
  EXPECT_EQ(builtin->body.substr(16, 8), std::string("\0\0\x03\x20\0\0\x01\xf4", 8));

  // The override lives in the shared served folder and is read on each request. Removing it
  // afterwards restores the built-in image for this test and later ones.
  const fs::path own = served().folder / "sfondo.png";
  { std::ofstream(own, std::ios::binary) << "not even a PNG"; }
  auto overridden = c.Get("/wallpaper");
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->body, "not even a PNG");
  EXPECT_EQ(overridden->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(overridden->get_header_value("Cache-Control"), "no-store");

  fs::remove(own);
  auto again = c.Get("/wallpaper");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, builtin->body);
}

TEST(HostCheck, OnlyTheLoopbackNamesOfOurPortPass) {
  const int port = served().http->port;
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"evil.example:" + p, 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:1" + p, 403},
      {"LOCALHOST:" + p, 403},
      {"", 403},
  };
  for (const auto& k : cases) {
    auto c = client();
    auto res = c.Get("/wallpaper", {{"Host", k.host}});
    ASSERT_TRUE(res) << k.host;
    EXPECT_EQ(res->status, k.status) << k.host;
    if (k.status == 403) {
      EXPECT_EQ(res->body, "Invalid host\n");
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
  }
}

// Sends raw bytes on a new connection and returns whatever comes back until the server
// closes or a second passes.
std::string rawExchange(const std::string& bytes) {
  // The socket is made by hand because these byte sequences are not requests a client library
  // would send.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(served().http->port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  (void)!write(fd, bytes.data(), bytes.size());
  // Each read blocks for at most one second, so a server that holds the connection open ends the
  // loop on a timeout rather than hanging the test.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, n);
  close(fd);
  return out;
}

TEST(MalformedRequests, NeverStopTheServer) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(served().http->port) + "\r\n";
  // The replies to these four are ignored; only that the server still answers afterwards matters.
  // The oversized Content-Length leaves the server waiting for a body, so that exchange ends on
  // the one-second timeout.
  rawExchange(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)); // a TLS hello
  rawExchange("GARBAGE\r\n\r\n");
  rawExchange("GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host + "\r\n");
  rawExchange("POST /morse.png HTTP/1.1\r\n" + host + "Content-Length: 999999\r\n\r\nshort");
  // A POST without Content-Length has no body: answered at once, not held open.
  std::string noLength =
      rawExchange("POST /morse.png HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  // rfind at position 0 checks that the reply starts with this status line.
  EXPECT_EQ(noLength.rfind("HTTP/1.1 405", 0), 0u) << noLength;
  // A normal GET after all the bad input shows that the listener is still serving.
  auto c = client();
  auto res = c.Get("/morse.png");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

} // namespace
