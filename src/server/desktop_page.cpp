/*
 * Builds the desktop page's HTML by editing a template as text. builtinDesktopTemplate joins the
 * built-in template pieces, and builtinDesktopPageParts gathers them with the other built-in
 * files, the port and the start time. assembleDesktopPage then applies a fixed run of placeholder
 * fills, phrase swaps and insertions before "</head>", "</header>" and "</body>". Each edit is a
 * plain search and replace on the whole string, so a marker the template lacks is skipped without
 * error. base64Encode turns the icon bytes into text for the two icon placeholders.
 */
#include "server/desktop_page.h"

#include "server/builtin_files.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tav {

namespace {

// Only the first match changes; later copies stay, and a missing match leaves the text as it is.
void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

void replaceEvery(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without ever advancing, so it returns early; an
  // absent pattern returns before any copy is made.
  if (from.empty() || text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + to.size() * 2);
  std::size_t start = 0;
  // Scanning resumes after each match in the original text, so text put in by a replacement is
  // never searched again: "a__X__b__X__" with "__X__" replaced by "1" gives "a1b1".
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text.swap(out);
}

std::string script(std::string_view body) {
  return "<script>" + std::string(body) + "</script>";
}

std::string style(std::string_view body) {
  return "<style>" + std::string(body) + "</style>";
}

// Reveals the root element (hidden until it has "tav-ready") when parsing ends or on
// load, whichever comes first, at once if parsing already ended, and after 1.5 s anyway.
constexpr std::string_view revealScript =
    "(function(){var done=false;function reveal(){var r=document.documentElement;"
    "r.classList.add('tav-ready');r.style.visibility='visible';done=true;}"
    "if(document.readyState!=='loading'){reveal();}else{"
    "document.addEventListener('DOMContentLoaded',reveal,{once:true});"
    "window.addEventListener('load',reveal,{once:true});}"
    "setTimeout(reveal,1500);})();";

constexpr std::string_view disclaimerButton =
    "<button class=nav type=button id=navDisclaimer onclick=\"(function(){"
    "var box=document.getElementById('tav-legal');if(box){box.style.display='block';}"
    "if(typeof window.openLegalDisclaimer==='function'){window.openLegalDisclaimer();}"
    "})()\">Disclaimer</button>";

} // namespace

std::string base64Encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters, so four bytes reserve (4 + 2) / 3 *
  // 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // With one or two bytes left over, the missing low bits are zero. One byte yields two characters
  // and "==", and two bytes yield three characters and "=". So four input bytes end as eight
  // characters with "==".
  if (std::size_t rest = bytes.size() - i) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string assembleDesktopPage(const DesktopPageParts& p) {
  std::string page(p.pageTemplate);
  const std::string version(tavVersion);
  replaceEvery(page, "__PORT__", std::to_string(p.port));
  replaceFirst(page, "</head>",
               script("window.tavSolarRunID=\"" + std::to_string(p.startNanoseconds) + "\";") +
                   "</head>");
  // This second insert also goes just before the first "</head>", so it lands after the run ID
  // script.
  replaceFirst(page, "</head>", script(revealScript) + "</head>");
  replaceFirst(page, "Terminale DX Cluster", "Terminal DX Cluster");
  replaceFirst(page, "onclick=sendDx()>Invia</button>", "onclick=sendDx()>SEND</button>");
  replaceFirst(page, potaMirrorAddress, potaAppAddress);
  // The icon is encoded only when the template has its marker, which saves encoding an image that
  // nothing would use.
  if (page.find("__ICON__") != std::string::npos)
    replaceEvery(page, "__ICON__", base64Encode(p.appIconPng));
  if (page.find("__KESTREL_ICON__") != std::string::npos)
    replaceEvery(page, "__KESTREL_ICON__", base64Encode(p.kestrelIconPng));
  replaceEvery(page, "__VERSION__", version);
  replaceFirst(page, "<span class=brand>tav-OS</span>",
               "<span class=brand style=\"white-space:nowrap\">tav-OS <small "
               "style=\"font-weight:400;color:#bcd0ff\">Ver. " +
                   version + "</small></span>");
  replaceFirst(page, "</header>", std::string(disclaimerButton) + "</header>");

  const std::string appended[] = {
      script(p.desktopLayoutScript),
      script(p.solarWorldScript),
      style(p.legalStyle) + style(p.legalCompactStyle) + std::string(p.legalBox) +
          script(p.legalOpenerScript),
      script(p.englishOverlayScript),
      script(p.contestLabelFixScript),
  };
  // Each piece goes just before the first "</body>", which stays after it, so the pieces end up in
  // the page in array order.
  for (const auto& piece : appended)
    replaceFirst(page, "</body>", piece + "</body>");
  return page;
}

// The piece names alone decide the order, compared byte by byte, so "10.html" sorts before
// "2.html". With no matching pieces the template is empty.
std::string builtinDesktopTemplate() {
  constexpr std::string_view folder = "web/desktop/template/";
  std::vector<BuiltinFile> pieces;
  for (std::size_t i = 0; i < builtinFileCount; ++i) {
    const auto& f = builtinFileTable[i];
    if (f.name.starts_with(folder) && f.name.ends_with(".html")) pieces.push_back(f);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const BuiltinFile& a, const BuiltinFile& b) { return a.name < b.name; });
  std::string text;
  for (const auto& piece : pieces)
    text.append(piece.data);
  return text;
}

DesktopPageParts builtinDesktopPageParts(int port) {
  // Built on the first call and kept, so later calls share it and p.pageTemplate stays a valid
  // view for the life of the process.
  static const std::string pageTemplate = builtinDesktopTemplate();
  // A file that was not built in gives an empty view, so its part comes out empty, for example as
  // a bare <script></script>.
  auto file = [](std::string_view name) { return builtinFile(name).value_or(std::string_view{}); };
  DesktopPageParts p;
  p.pageTemplate = pageTemplate;
  p.port = port;
  // Taken anew on each call as nanoseconds of the system clock since its epoch; it becomes
  // window.tavSolarRunID.
  p.startNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  p.appIconPng = file("assets/icon.png");
  p.kestrelIconPng = file("assets/kestrel.png");
  p.desktopLayoutScript = file("web/desktop/desktop-layout.js");
  p.solarWorldScript = file("web/desktop/solar-world.js");
  p.legalStyle = file("web/desktop/legal-box.css");
  p.legalCompactStyle = file("web/desktop/legal-box-compact.css");
  p.legalBox = file("web/desktop/legal-box.html");
  p.legalOpenerScript = file("web/desktop/legal-opener.js");
  p.englishOverlayScript = file("web/desktop/english-overlay.js");
  p.contestLabelFixScript = file("web/desktop/contest-label-fix.js");
  return p;
}

} // namespace tav
