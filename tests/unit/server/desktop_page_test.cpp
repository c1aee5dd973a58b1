/*
 * Tests the base64 encoder and the assembly of the desktop page from its parts. Per these tests,
 * assembleDesktopPage replaces the template's placeholders with the port, the base64 icons and the
 * version, applies a few first-occurrence text fixes, and adds a run ID and a reveal script before
 * </head> and a Disclaimer button at the end of the header. It then appends the remaining parts
 * before the closing body tag in a fixed order. builtinDesktopPageParts supplies the real template
 * and parts for a given port.
 */
#include "server/desktop_page.h"

#include <gtest/gtest.h>

namespace {

// Each part is a short, distinct marker so that its position in the output can be found.
// startNanoseconds reappears verbatim as the run ID.
tav::DesktopPageParts fixture(std::string_view pageTemplate) {
  tav::DesktopPageParts p;
  p.pageTemplate = pageTemplate;
  p.port = 17898;
  p.startNanoseconds = 1765000000123456789;
  p.appIconPng = "icon";
  p.kestrelIconPng = "kestrel!";
  p.desktopLayoutScript = "/*layout*/";
  p.solarWorldScript = "/*solar*/";
  p.legalStyle = "/*legal*/";
  p.legalCompactStyle = "/*compact*/";
  p.legalBox = "<div id=tav-legal></div>";
  p.legalOpenerScript = "/*opener*/";
  p.englishOverlayScript = "/*overlay*/";
  p.contestLabelFixScript = "/*contests*/";
  return p;
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(tav::base64Encode(""), "");
  EXPECT_EQ(tav::base64Encode("f"), "Zg==");
  EXPECT_EQ(tav::base64Encode("fo"), "Zm8=");
  EXPECT_EQ(tav::base64Encode("foo"), "Zm9v");
  // These three bytes encode to the two symbols outside letters and digits, confirming the
  // standard alphabet rather than the URL-safe one.
  EXPECT_EQ(tav::base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(DesktopPage, AssemblesInTheFixedOrder) {
  // The template repeats the h3 and the Kestrel placeholder so that first-occurrence fixes can be
  // told apart from replace-all ones.
  const std::string tpl =
      "<html><head><title>__VERSION__</title></head><body><header><span class=brand>tav-OS</span>"
      "</header><h3>Terminale DX Cluster</h3><h3>Terminale DX Cluster</h3>"
      "<button onclick=sendDx()>Invia</button><a href=\"https://pota.us/spots\">POTA</a>"
      "<script>const api=\"http://127.0.0.1:__PORT__\";var p=__PORT__;</script>"
      "<img src=\"data:image/png;base64,__ICON__\"><img src=\"__KESTREL_ICON__\">"
      "<img src=\"__KESTREL_ICON__\"></body></html>";
  const std::string page = tav::assembleDesktopPage(fixture(tpl));

  EXPECT_EQ(page.find("__"), std::string::npos) << "a placeholder is left";
  EXPECT_NE(page.find("const api=\"http://127.0.0.1:17898\";var p=17898;"), std::string::npos);
  // Run ID, then the reveal script, both before </head>.
  auto runId = page.find("<script>window.tavSolarRunID=\"1765000000123456789\";</script>");
  auto reveal = page.find("tav-ready");
  auto head = page.find("</head>");
  ASSERT_NE(runId, std::string::npos);
  EXPECT_LT(runId, reveal);
  EXPECT_LT(reveal, head);
  // Only the first occurrence of the two text fixes.
  EXPECT_NE(page.find("<h3>Terminal DX Cluster</h3><h3>Terminale DX Cluster</h3>"),
            std::string::npos);
  EXPECT_NE(page.find("onclick=sendDx()>SEND</button>"), std::string::npos);
  EXPECT_NE(page.find("href=\"https://pota.app/#/\""), std::string::npos);
  EXPECT_NE(page.find("base64,aWNvbg==\""), std::string::npos);
  // Every copy of the Kestrel icon is replaced, not only the first.
  std::size_t kestrels = 0;
  for (auto at = page.find("a2VzdHJlbCE="); at != std::string::npos;
       at = page.find("a2VzdHJlbCE=", at + 1))
    ++kestrels;
  EXPECT_EQ(kestrels, 2u);
  EXPECT_NE(page.find("<title>3.38</title>"), std::string::npos);
  EXPECT_NE(page.find("<span class=brand style=\"white-space:nowrap\">tav-OS <small "
                      "style=\"font-weight:400;color:#bcd0ff\">Ver. 3.38</small></span>"),
            std::string::npos);
  // The Disclaimer button is the header's last child.
  auto disclaimer = page.find(">Disclaimer</button></header>");
  EXPECT_NE(disclaimer, std::string::npos);

  // The eight parts, in this order, must sit right before </body></html>.
  const std::string tail =
      "<script>/*layout*/</script><script>/*solar*/</script><style>/*legal*/</style>"
      "<style>/*compact*/</style><div id=tav-legal></div><script>/*opener*/</script>"
      "<script>/*overlay*/</script><script>/*contests*/</script></body></html>";
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
}

TEST(DesktopPage, MissingTargetsLeaveTheTextAlone) {
  // With no placeholder, head, header or body tag to anchor on, nothing is inserted and the text
  // comes back unchanged.
  auto parts = fixture("plain text, no head, no body");
  EXPECT_EQ(tav::assembleDesktopPage(parts), "plain text, no head, no body");
}

TEST(DesktopPage, BuiltinTemplateIsComplete) {
  const std::string page = tav::assembleDesktopPage(tav::builtinDesktopPageParts(17898));
  for (const char* placeholder : {"__PORT__", "__ICON__", "__KESTREL_ICON__", "__VERSION__"})
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(page.find("http://127.0.0.1:17898"), std::string::npos);
  EXPECT_NE(page.find("show('desktop')"), std::string::npos);
  EXPECT_NE(page.find("Ver. 3.38"), std::string::npos);
}

} // namespace
