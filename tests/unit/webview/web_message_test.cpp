/*
 * Checks how strings posted from the web view become actions, and how those actions are carried
 * out. A raw message becomes an action in one of four kinds: tune, open in the default browser,
 * open in Edge, or ignore. A JSON wrapper is unwrapped first, and each action kind reaches exactly
 * one effect callback. The file also checks that the browser command is chosen by looking for an
 * Edge executable on PATH, and that the injected script list is numbered and carries the
 * configuration.
 */
#include "platform/browser.h"
#include "webview/injected_scripts.h"
#include "webview/web_message.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using tav::WebMessageKind;

// Expected fields of the parsed action; every Ignore case expects an empty address, zero hz and an
// empty mode.
struct MessageCase {
  const char* message;
  WebMessageKind kind;
  const char* address;
  std::uint64_t hz;
  const char* mode;
};

// A tune message needs exactly two fields after the prefix, and the mode may be empty. A leading
// space and a "kHz" suffix are accepted, but the number is not scaled, so "7150000kHz" still gives
// 7150000. A twenty-digit value, a negative value and a third field are all ignored. An external
// address must be http or https with a host. A bare http or https address opens in Edge.
TEST(WebMessage, EachMessageGivesItsAction) {
  const MessageCase cases[] = {
      {"tav-cat-tune:14074000:USB", WebMessageKind::Tune, "", 14074000, "USB"},
      {"tav-cat-tune:14074000:", WebMessageKind::Tune, "", 14074000, ""},
      {"tav-cat-tune: 7150000:LSB", WebMessageKind::Tune, "", 7150000, "LSB"},
      {"tav-cat-tune:7150000kHz:CW", WebMessageKind::Tune, "", 7150000, "CW"},
      {"tav-cat-tune:14074000", WebMessageKind::Ignore, "", 0, ""},
      {"tav-cat-tune:abc:USB", WebMessageKind::Ignore, "", 0, ""},
      {"tav-cat-tune::USB", WebMessageKind::Ignore, "", 0, ""},
      {"tav-cat-tune:-5:USB", WebMessageKind::Ignore, "", 0, ""},
      {"tav-cat-tune:99999999999999999999:USB", WebMessageKind::Ignore, "", 0, ""},
      {"tav-cat-tune:14074000:USB:x", WebMessageKind::Ignore, "", 0, ""},
      {"tav-external:https://www.qrz.com/db/IK0ABC", WebMessageKind::OpenDefaultBrowser,
       "https://www.qrz.com/db/IK0ABC", 0, ""},
      {"tav-external:http://example.org", WebMessageKind::OpenDefaultBrowser, "http://example.org",
       0, ""},
      {"tav-external:file:///etc/passwd", WebMessageKind::Ignore, "", 0, ""},
      {"tav-external:javascript:alert(1)", WebMessageKind::Ignore, "", 0, ""},
      {"tav-external:https://", WebMessageKind::Ignore, "", 0, ""},
      {"tav-external:--help", WebMessageKind::Ignore, "", 0, ""},
      {"tav-external:", WebMessageKind::Ignore, "", 0, ""},
      {"https://pota.app/#/", WebMessageKind::OpenEdge, "https://pota.app/#/", 0, ""},
      {"ftp://example.org/x", WebMessageKind::Ignore, "", 0, ""},
      {"hello there", WebMessageKind::Ignore, "", 0, ""},
      {"www.example.org", WebMessageKind::Ignore, "", 0, ""},
      {"", WebMessageKind::Ignore, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Every field is compared, including on Ignore, so a rejected message must not leak partial
    // values.
    const auto action = tav::webMessageAction(c.message);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.address, c.address);
    EXPECT_EQ(action.hz, c.hz);
    EXPECT_EQ(action.mode, c.mode);
  }
}

// Only a top-level JSON string is unwrapped. Arrays, objects, numbers, null, malformed text and an
// empty input all give Ignore.
TEST(WebMessage, OnlyJSONStringsAreMessages) {
  EXPECT_EQ(tav::webMessageFromJSON(R"("tav-cat-tune:14074000:USB")").kind, WebMessageKind::Tune);
  for (const char* json : {R"(["tav-cat-tune:14074000:USB"])", R"({"m":"https://x.org"})", "42",
                           "null", "not json", ""})
    EXPECT_EQ(tav::webMessageFromJSON(json).kind, WebMessageKind::Ignore) << json;
}

TEST(WebMessage, CarryingOutReachesOnlyTheNamedEffect) {
  // Callbacks are positional (default browser, Edge, tune), and seen records the order in which
  // they fire.
  std::vector<std::string> seen;
  tav::WebMessageEffects effects{[&](const std::string& a) { seen.push_back("default " + a); },
                                 [&](const std::string& a) { seen.push_back("edge " + a); },
                                 [&](std::uint64_t hz, const std::string& mode) {
                                   seen.push_back("tune " + std::to_string(hz) + " " + mode);
                                 }};
  // The empty mode in the third message shows up as the trailing space in "tune 7074000 ". The
  // last two messages must trigger no callback at all.
  for (const char* m : {"tav-external:https://a.example/", "https://b.example/",
                        "tav-cat-tune:7074000:", "tav-cat-tune:abc:USB", "plain words"})
    tav::webMessageCarryOut(tav::webMessageAction(m), effects);
  EXPECT_EQ(seen, (std::vector<std::string>{"default https://a.example/", "edge https://b.example/",
                                            "tune 7074000 "}));
}

// Edge where installed, else the default browser; always an argument vector.
TEST(Browsers, EdgeIsUsedOnlyWhenInstalled) {
  const auto folder = std::filesystem::temp_directory_path() / "tav-browser-test";
  std::filesystem::create_directories(folder);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH is pointed at an empty folder, so no Edge executable can be found and the command falls
  // back to xdg-open.
  setenv("PATH", folder.c_str(), 1);
  EXPECT_EQ(tav::edgeCommand("https://x.example/"),
            (std::vector<std::string>{"xdg-open", "https://x.example/"}));
  const auto edge = folder / "microsoft-edge";
  // An executable script named microsoft-edge in that folder makes edgeCommand return its full
  // path, not just the bare name.
  std::ofstream(edge) << "#!/bin/sh\n";
  std::filesystem::permissions(edge, std::filesystem::perms::owner_all);
  EXPECT_EQ(tav::edgeCommand("https://x.example/"),
            (std::vector<std::string>{edge.string(), "https://x.example/"}));
  // PATH is restored before the folder is removed, so later tests see the original search path.
  setenv("PATH", savedPath.c_str(), 1);
  std::filesystem::remove_all(folder);
  // The default-browser command is expected to be xdg-open followed by the address.
  EXPECT_EQ(tav::defaultBrowserCommand("https://y.example/"),
            (std::vector<std::string>{"xdg-open", "https://y.example/"}));
}

// The port passed in must appear as desktopPort in every script, while the localServer address is
// expected to be a fixed value in each of them.
TEST(InjectedScripts, EighteenInOrderWithTheConfigurationAndPort) {
  const auto scripts = tav::injectedScripts(18001);
  ASSERT_EQ(scripts.size(), 18u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // The prefix is the one-based index, zero-padded to two digits: index 0 gives "01-" and index
    // 17 gives "18-".
    const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + "-";
    EXPECT_EQ(scripts[i].name.substr(0, 3), number);
    const auto& source = scripts[i].source;
    // rfind with position 0 only matches at the very start, so each source must begin with the
    // function wrapper.
    EXPECT_EQ(source.rfind("(function () {", 0), 0u) << scripts[i].name;
    EXPECT_NE(source.find("\"desktopPort\":18001"), std::string::npos) << scripts[i].name;
    EXPECT_NE(source.find("function tavOnSite("), std::string::npos) << scripts[i].name;
    EXPECT_NE(source.find("\"localServer\":\"http://127.0.0.1:17898\""), std::string::npos);
  }
}

} // namespace
