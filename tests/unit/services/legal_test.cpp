// "/legal": the consent record, served in-process on a free port.
#include "platform/user_store.h"
#include "server/http_server.h"
#include "services/legal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Only the /legal route is registered, so this server exercises it alone.
struct Served {
  tav::Router router;
  std::unique_ptr<tav::HttpServer> http;
};

// Connection threads are detached and may outlive a test: the server is never destroyed.
Served& served() {
  static Served* s = [] {
    auto* s = new Served;
    s->http = tav::bindLoopback(0);
    tav::registerLegal(s->router);
    tav::startServing(*s->http, s->router);
    return s;
  }();
  return *s;
}

class Legal : public ::testing::Test {
protected:
  fs::path home;
  // A fresh config folder per test keeps consent records from carrying over. Calling served() here
  // starts the server before the first request.
  void SetUp() override {
    home = fs::temp_directory_path() /
           ("tav-legal-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    served();
  }
  void TearDown() override { fs::remove_all(home); }

  std::string host() const { return "127.0.0.1:" + std::to_string(served().http->port); }
  httplib::Result post(const std::string& body, const std::string& origin = "") {
    httplib::Client c("127.0.0.1", served().http->port);
    httplib::Headers headers;
    if (!origin.empty()) headers.emplace("Origin", origin);
    return c.Post("/legal", headers, body, "application/json");
  }
  httplib::Result get() {
    httplib::Client c("127.0.0.1", served().http->port);
    return c.Get("/legal");
  }
  // Builds the expected reply shape; JSON object equality ignores key order.
  static nlohmann::json record(bool terms, bool gdpr) { return {{"terms", terms}, {"gdpr", gdpr}}; }
};

TEST_F(Legal, NothingStoredReadsAsNotAccepted) {
  auto res = get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The exact bytes show the keys in sorted order and a trailing newline.
  EXPECT_EQ(res->body, "{\"gdpr\":false,\"terms\":false}\n");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

TEST_F(Legal, ChangesAppliedInTurn) {
  struct Step {
    const char* body;
    bool terms, gdpr;
  };
  // Terms are never withdrawn; gdpr follows the request; absent keys keep what is stored.
  const Step steps[] = {
      {"{\"terms\":true}", true, false}, {"{\"terms\":false}", true, false},
      {"{\"gdpr\":true}", true, true},   {"{}", true, true},
      {"{\"gdpr\":false}", true, false}, {"{\"terms\":false,\"gdpr\":true}", true, true},
      {"{\"other\":1}", true, true},
  };
  // Each step builds on the stored result of the one before. The state is checked both in the POST
  // reply and by a following GET.
  for (const auto& step : steps) {
    auto res = post(step.body, "http://" + host());
    ASSERT_TRUE(res) << step.body;
    EXPECT_EQ(res->status, 200) << step.body;
    EXPECT_EQ(nlohmann::json::parse(res->body), record(step.terms, step.gdpr)) << step.body;
    EXPECT_EQ(nlohmann::json::parse(get()->body), record(step.terms, step.gdpr)) << step.body;
  }
  // Accepted flags are stored as 1 under the Legal key of the user store.
  EXPECT_EQ(tav::readUserValues(tav::legalStoreKey),
            (tav::UserValues{{"TermsAccepted", 1}, {"GDPRAccepted", 1}}));
}

TEST_F(Legal, BadBodiesAnswer400AndStoreNothing) {
  // Both fields must be JSON booleans when present. Numbers, strings, null, arrays and truncated
  // JSON are all refused.
  for (const char* body : {"", "yes", "[true]", "{\"terms\":1}", "{\"gdpr\":\"true\"}",
                           "{\"gdpr\":null}", "{\"terms\":true"}) {
    auto res = post(body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(res->body, "invalid consent\n") << body;
  }
  // Only the first 1,024 bytes are read: a longer body is cut and no longer JSON.
  std::string padded = "{\"terms\":true,\"pad\":\"" + std::string(1100, 'x') + "\"}";
  EXPECT_EQ(post(padded)->status, 400);
  // None of the refused bodies created the store file.
  EXPECT_FALSE(fs::exists(home / "tav-OS" / "user-store.json"));
}

TEST_F(Legal, ValuesOtherThanOneDoNotAccept) {
  fs::create_directories(home / "tav-OS");
  // Only the stored value 1 counts as accepted, so 2 reads as false.
  std::ofstream(home / "tav-OS" / "user-store.json")
      << R"({"Software\\tav-OS\\Legal": {"TermsAccepted": 2, "GDPRAccepted": 1}})";
  EXPECT_EQ(nlohmann::json::parse(get()->body), record(false, true));
}

TEST_F(Legal, ForeignOriginsAreRefusedAndChangeNothing) {
  for (const std::string& origin : std::vector<std::string>{
           "http://evil.example", "http://localhost:" + std::to_string(served().http->port),
           "https://" + host()}) {
    auto res = post("{\"terms\":true,\"gdpr\":true}", origin);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << origin;
    EXPECT_EQ(res->body, "Invalid origin\n");
  }
  // None of the refused posts changed anything.
  EXPECT_EQ(nlohmann::json::parse(get()->body), record(false, false));
}

TEST_F(Legal, OptionsAnswers204Empty) {
  httplib::Client c("127.0.0.1", served().http->port);
  // A preflight request gets 204 with no body.
  auto res = c.Options("/legal");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
}

TEST_F(Legal, AStoreThatCannotBeWrittenAnswers500AndKeepsTheRecord) {
  // Stores terms first, so there is a record that the failed write must not disturb.
  ASSERT_EQ(post("{\"terms\":true}")->status, 200);
  // A file where the store's folder should be makes every write fail.
  setenv("XDG_CONFIG_HOME", (home / "blocked").c_str(), 1);
  std::ofstream(home / "blocked") << "x";
  auto res = post("{\"gdpr\":true}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "unable to save consent\n");
  // Pointing back at the original folder shows terms from before and gdpr still false.
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  EXPECT_EQ(nlohmann::json::parse(get()->body), record(true, false));
}

} // namespace
