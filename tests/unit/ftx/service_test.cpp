// "/ft8/decode", "/ft4/decode" and "/ft4/licenses", served in-process on a free port.
#include "tools/ftx_slots.h"

#include "ftx/service.h"
#include "server/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

namespace tav {
namespace {

// The router and the server are kept together so that the routes the server dispatches to stay
// alive for as long as it serves.
struct Served {
  Router router;
  std::unique_ptr<HttpServer> http;
};

// Connection threads are detached and may outlive a test: the server is never destroyed.
Served& served() {
  // The lambda runs once, and C++ makes that first initialisation of a function-local static
  // happen on one thread only. Port 0 lets the system choose a free port, which is read back from
  // http->port, and both route sets are registered before serving starts.
  static Served* s = [] {
    auto* s = new Served;
    s->http = bindLoopback(0);
    registerFTXLicenses(s->router);
    registerFTXDecode(s->router);
    startServing(*s->http, s->router);
    return s;
  }();
  return *s;
}

// The samples are copied as raw 4-byte floats in host byte order, so 180,000 samples become a
// 720,000-byte body.
std::string bytesOf(const std::vector<float>& samples) {
  std::string body(samples.size() * 4, '\0');
  std::memcpy(body.data(), samples.data(), body.size());
  return body;
}

// A new client is made for each call. The 60 s read timeout leaves room for a full decode, and
// callers pass headers such as Origin through the last argument.
httplib::Result post(const std::string& path, const std::string& body,
                     const std::string& contentType = "application/octet-stream",
                     httplib::Headers headers = {}) {
  httplib::Client client("127.0.0.1", served().http->port);
  client.set_read_timeout(60, 0);
  return client.Post(path.c_str(), headers, body, contentType.c_str());
}

// This gives the server's own host and port, which the origin check accepts.
std::string host() {
  return "127.0.0.1:" + std::to_string(served().http->port);
}

// Both error bodies end with a newline, and the whole body is compared.
const std::string slotLengthFT8 = "Invalid FT8 slot length (12000 Hz mono float32 PCM required)\n";
const std::string slotLengthFT4 = "Invalid FT4 slot length (12000 Hz mono float32 PCM required)\n";

TEST(FtxService, BodyLengthsOfBothModes) {
  struct row {
    const char* path;
    std::size_t bytes;
    int status;
    const std::string* error;
  };
  // In samples, the accepted bodies are FT8 156,000 and 180,000 and FT4 60,000 and 90,000, that is
  // 4 bytes each. Each refused length is one sample short or over, not a multiple of four, or
  // empty.
  const row rows[] = {
      {"/ft8/decode", 624000, 200, nullptr},        {"/ft8/decode", 720000, 200, nullptr},
      {"/ft8/decode", 623996, 400, &slotLengthFT8}, {"/ft8/decode", 720004, 400, &slotLengthFT8},
      {"/ft8/decode", 700002, 400, &slotLengthFT8}, {"/ft8/decode", 0, 400, &slotLengthFT8},
      {"/ft4/decode", 240000, 200, nullptr},        {"/ft4/decode", 360000, 200, nullptr},
      {"/ft4/decode", 239996, 400, &slotLengthFT4}, {"/ft4/decode", 360004, 400, &slotLengthFT4},
      {"/ft4/decode", 300001, 400, &slotLengthFT4},
  };
  for (const auto& r : rows) {
    // An all-zero body is a slot of 0.0 samples, so it is valid PCM that decodes to nothing.
    const auto res = post(r.path, std::string(r.bytes, '\0'));
    ASSERT_TRUE(res) << r.path << " " << r.bytes;
    EXPECT_EQ(res->status, r.status) << r.path << " " << r.bytes;
    if (r.error) {
      EXPECT_EQ(res->body, *r.error);
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    } else {
      // silence decodes to nothing
      EXPECT_EQ(res->body, "{\"messages\":[]}\n");
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    }
  }
}

TEST(FtxService, MethodContentTypeAndOriginChecksComeFirst) {
  httplib::Client client("127.0.0.1", served().http->port);
  for (const char* path : {"/ft8/decode", "/ft4/decode"}) {
    auto get = client.Get(path);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->body, "");
    auto put = client.Put(path, std::string(624000, '\0'), "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
  }
  // a wrong type is refused before the length is looked at
  for (const char* type :
       {"application/octet-stream; charset=binary", "audio/wav", "Application/Octet-Stream"}) {
    const auto res = post("/ft8/decode", "xyz", type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415) << type;
    EXPECT_EQ(res->body, "Expected float32 PCM\n");
  }
  // The same three-byte body gets 403, so the origin is also judged before the length.
  const auto foreign =
      post("/ft8/decode", "xyz", "application/octet-stream", {{"Origin", "http://example.com"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "Invalid origin\n");
  const auto own = post("/ft4/decode", std::string(240000, '\0'), "application/octet-stream",
                        {{"Origin", "http://" + host()}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
}

TEST(FtxService, EverySampleMustBeFiniteAndWithinFullScale) {
  struct row {
    float sample;
    int status;
  };
  // 1.0000001f rounds to the next float above 1.0, so full scale itself is accepted and the
  // smallest step past it is refused.
  const row rows[] = {{1.0f, 200},          {-1.0f, 200},    {1.0000001f, 400}, {-1.0000001f, 400},
                      {std::nanf(""), 400}, {INFINITY, 400}, {-INFINITY, 400}};
  for (const auto& r : rows) {
    // 156,000 samples is the shortest FT8 body, and sample 77,777 lies inside it.
    std::vector<float> samples(156000, 0.0f);
    samples[77777] = r.sample;
    const auto res = post("/ft8/decode", bytesOf(samples));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << r.sample;
    if (r.status == 400) {
      EXPECT_EQ(res->body, "Invalid PCM sample\n");
    }
  }
}

TEST(FtxService, DecodesASlotIntoMessagesWithWidenedNumbers) {
  // 728.125 Hz is 116.5 x 6.25, a half-bin that the frequency sub-bins can land on exactly, so the
  // reply's frequency compares equal.
  const auto slot =
      ftxgen::makeSlot({{"CQ K1ABC FN42", 728.125, 0.4, 0}}, ftx::protocol::FT8, 180000, 0.02, 11);
  const auto res = post("/ft8/decode", bytesOf(slot));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const auto reply = nlohmann::json::parse(res->body);
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_EQ(reply["messages"].size(), 1u);
  const auto& m = reply["messages"][0];
  EXPECT_EQ(m["text"], "CQ K1ABC FN42");
  EXPECT_EQ(m["frequency"], 728.125);
  // 0.4 s + one symbol = 3.5 symbols: the single-precision 0.56, widened
  EXPECT_NE(res->body.find("\"offset\":0.5600000023841858"), std::string::npos) << res->body;
  EXPECT_TRUE(m["score"].is_number_integer());
  EXPECT_GE(m["score"].get<int>(), 10);
  // a slot of FT4 to the FT4 endpoint
  const auto ft4 =
      ftxgen::makeSlot({{"K1ABC W9XYZ RR73", 1500.0, 0.5, 0}}, ftx::protocol::FT4, 90000, 0.02, 12);
  const auto res4 = post("/ft4/decode", bytesOf(ft4));
  ASSERT_TRUE(res4);
  const auto reply4 = nlohmann::json::parse(res4->body);
  ASSERT_EQ(reply4["messages"].size(), 1u);
  EXPECT_EQ(reply4["messages"][0]["text"], "K1ABC W9XYZ RR73");
}

// While a decode holds the token, either endpoint answers 429 at once instead of
// queueing; once it is given back, the next post is decoded.
TEST(FtxService, SecondDecodeAtTheSameTimeIsRefusedAtOnce) {
  // The test takes the decoder token directly. It has to give it back below, or every later decode
  // in this process would get 429.
  ASSERT_TRUE(ftxDecoderTryTake());
  for (const char* path : {"/ft8/decode", "/ft4/decode"}) {
    // path[3] is the mode digit, and each endpoint gets its longest accepted body, so only the
    // busy check can refuse it.
    const auto res = post(path, std::string(path[3] == '8' ? 720000 : 360000, '\0'));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(res->body, "Decoder busy\n");
  }
  ftxDecoderGiveBack();
  const auto after = post("/ft8/decode", std::string(720000, '\0'));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Two real posts racing: never both refused, and within a few tries one of them meets
// the other's decode and is refused.
TEST(FtxService, TwoConcurrentPostsOneIsRefused) {
  // The busy slot takes long to decode, which widens the window in which the two posts overlap.
  const std::string body = bytesOf(ftxtest::busySlot());
  bool sawBusy = false;
  for (int attempt = 0; attempt < 20 && !sawBusy; ++attempt) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    // Both threads block on the shared future until go is set, so the two posts leave as close
    // together as possible.
    auto send = [&] {
      start.wait();
      return post("/ft8/decode", body);
    };
    auto a = std::async(std::launch::async, send);
    auto b = std::async(std::launch::async, send);
    go.set_value();
    const auto ra = a.get();
    const auto rb = b.get();
    ASSERT_TRUE(ra);
    ASSERT_TRUE(rb);
    for (const auto* r : {&ra, &rb}) {
      EXPECT_TRUE((*r)->status == 200 || ((*r)->status == 429 && (*r)->body == "Decoder busy\n"));
    }
    // Whichever post holds the token finishes its decode with 200, so at most one of the two can
    // be refused.
    EXPECT_FALSE(ra->status == 429 && rb->status == 429);
    sawBusy = ra->status == 429 || rb->status == 429;
  }
  EXPECT_TRUE(sawBusy);
  // Once both replies are in, the token has been given back, and a lone post decodes again.
  EXPECT_EQ(post("/ft8/decode", body)->status, 200);
}

TEST(FtxService, LicencesNameOurDecoderThenKissFFT) {
  httplib::Client client("127.0.0.1", served().http->port);
  for (const bool viaPost : {false, true}) {
    const auto res =
        viaPost ? client.Post("/ft4/licenses", "", "text/plain") : client.Get("/ft4/licenses");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    const std::string& text = res->body;
    // rfind with a start position of 0 tests for a prefix.
    EXPECT_EQ(text.rfind("tav-OS FT8/FT4 decoder\n\nMIT License\n", 0), 0u);
    const auto kiss = text.find("\n\nKISS FFT\n\n");
    ASSERT_NE(kiss, std::string::npos);
    EXPECT_NE(text.find("Mark Borgerding", kiss), std::string::npos);
    EXPECT_NE(text.find("Neither the name of the copyright holder", kiss), std::string::npos);
  }
  // the BSD text is the one of Debian's package, with the upstream copyright line of its
  // "Files: *" stanza in place of the template's empty one
  std::ifstream debian("/usr/share/doc/libkissfft-dev/copyright");
  if (!debian) GTEST_SKIP() << "libkissfft-dev's copyright file is not installed";
  std::string line, expected;
  bool inLicence = false;
  while (std::getline(debian, line)) {
    if (line == "License: BSD-3-clause" && !inLicence) {
      std::string next;
      std::getline(debian, next);
      if (next.rfind(" Copyright", 0) != 0) continue;
      inLicence = true;
      line = next;
    }
    if (!inLicence) continue;
    if (line.empty()) break;
    expected += (line == " ." ? "" : line.substr(1)) + "\n";
  }
  const std::string blank = "Copyright (c)  . All rights reserved.";
  ASSERT_NE(expected.find(blank), std::string::npos);
  expected.replace(expected.find(blank), blank.size(),
                   "Copyright (c) 2003-2022, Mark Borgerding. All rights reserved.");
  const auto res = client.Get("/ft4/licenses");
  ASSERT_TRUE(res);
  const auto kiss = res->body.find("\n\nKISS FFT\n\n");
  // 12 is the length of "\n\nKISS FFT\n\n", so the comparison starts right after that heading.
  EXPECT_EQ(res->body.substr(kiss + 12), expected);
}

} // namespace
} // namespace tav
