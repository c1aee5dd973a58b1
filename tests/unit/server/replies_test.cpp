#include "server/replies.h"

#include <gtest/gtest.h>

namespace {

// Builds a request that carries only the given headers.
httplib::Request requestWith(std::initializer_list<std::pair<const char*, const char*>> headers) {
  httplib::Request req;
  for (auto& [k, v] : headers)
    req.headers.emplace(k, v);
  return req;
}

TEST(PlainError, CarriesStatusTypeNosniffAndOneNewline) {
  httplib::Response res;
  tav::replyError(res, 409, "non connesso");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.body, "non connesso\n");
}

TEST(JsonReply, EscapesMarkupCharactersAndRepairsInvalidUtf8) {
  nlohmann::json value = {{"text", "<b>a & b</b>"},
                          {"bad", std::string("x\xff"
                                              "y")},
                          {"call", "IU0ABC"}};
  std::string text = tav::jsonText(value);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find(R"("\u003cb\u003ea \u0026 b\u003c/b\u003e")"), std::string::npos) << text;
  EXPECT_NE(text.find("x\xEF\xBF\xBDy"), std::string::npos) << text; // U+FFFD
  // No raw < appears anywhere, so the text cannot close an HTML script block it is placed in.
  EXPECT_EQ(text.find('<'), std::string::npos);
  // The escaped text is still the same JSON value.
  auto back = nlohmann::json::parse(text);
  EXPECT_EQ(back["text"], "<b>a & b</b>");

  httplib::Response res;
  tav::replyJSON(res, value);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  // The fourth argument adds the charset to the content type; status 200 is passed explicitly.
  tav::replyJSON(res, value, 200, true);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST(OpenCors, SetsTheThreeHeaders) {
  httplib::Response res;
  tav::setOpenCORS(res);
  EXPECT_EQ(res.get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(res.get_header_value("Access-Control-Allow-Headers"), "Content-Type");
}

struct CallerCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> headers;
  bool originHost;
  bool exactOrigin;
};

TEST(LocalCallerRule, BothFormsAsATable) {
  const std::vector<CallerCase> cases = {
      {"no origin, no fetch site", {{"Host", "127.0.0.1:17898"}}, true, true},
      {"own page", {{"Host", "127.0.0.1:17898"}, {"Origin", "http://127.0.0.1:17898"}}, true, true},
      {"localhost origin on 127.0.0.1 host",
       {{"Host", "127.0.0.1:17898"}, {"Origin", "http://localhost:17898"}},
       false,
       false},
      {"cross-site without origin",
       {{"Host", "127.0.0.1:17898"}, {"Sec-Fetch-Site", "cross-site"}},
       false,
       true},
      {"same-origin fetch site",
       {{"Host", "127.0.0.1:17898"}, {"Sec-Fetch-Site", "same-origin"}},
       true,
       true},
      {"other site", {{"Host", "127.0.0.1:17898"}, {"Origin", "https://dxheat.com"}}, false, false},
      {"https scheme, same host",
       {{"Host", "127.0.0.1:17898"}, {"Origin", "https://127.0.0.1:17898"}},
       true,
       false},
      {"origin with a path",
       {{"Host", "127.0.0.1:17898"}, {"Origin", "http://127.0.0.1:17898/x"}},
       true,
       false},
      {"opaque origin", {{"Host", "127.0.0.1:17898"}, {"Origin", "null"}}, false, false},
      {"origin without port",
       {{"Host", "127.0.0.1:17898"}, {"Origin", "http://127.0.0.1"}},
       false,
       false},
      {"unparsable origin",
       {{"Host", "127.0.0.1:17898"}, {"Origin", "http://127.0.0.1:17898 x"}},
       false,
       false},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    for (auto& [k, v] : c.headers)
      req.headers.emplace(k, v);
    EXPECT_EQ(tav::originHostAllowed(req), c.originHost) << c.name;
    EXPECT_EQ(tav::exactOriginAllowed(req), c.exactOrigin) << c.name;
  }
}

TEST(LocalCallerRule, RefusalsAreForbiddenPlainErrors) {
  auto req = requestWith({{"Host", "127.0.0.1:17898"}, {"Origin", "http://localhost:17898"}});
  httplib::Response res;
  EXPECT_FALSE(tav::requireOriginHost(req, res, "Local audio access only"));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "Local audio access only\n");
  httplib::Response res2;
  EXPECT_FALSE(tav::requireExactOrigin(req, res2));
  EXPECT_EQ(res2.status, 403);
  EXPECT_EQ(res2.body, "Invalid origin\n");
}

} // namespace
