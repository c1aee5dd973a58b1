// The desktop page, assembled once at start from the built-in Italian template by a
// fixed sequence of text substitutions, then served unchanged for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

inline constexpr std::string_view tavVersion = "3.38";

// The template's POTA launcher points at a mirror; the page opens the POTA web app instead.
inline constexpr std::string_view potaMirrorAddress = "https://pota.us/spots";
inline constexpr std::string_view potaAppAddress = "https://pota.app/#/";

struct DesktopPageParts {
  std::string_view pageTemplate;
  int port = 0;
  std::int64_t startNanoseconds = 0;
  std::string_view appIconPng;
  std::string_view kestrelIconPng;
  std::string_view desktopLayoutScript;
  std::string_view solarWorldScript;
  std::string_view legalStyle;        // the consent box's own style block
  std::string_view legalCompactStyle; // the style block that overrides it
  std::string_view legalBox;          // the box's markup and script
  std::string_view legalOpenerScript; // defines window.openLegalDisclaimer
  std::string_view englishOverlayScript;
  std::string_view contestLabelFixScript;
};

std::string assembleDesktopPage(const DesktopPageParts& parts);

// The template: every "web/desktop/template/*.html" piece joined in name order.
std::string builtinDesktopTemplate();

// The parts from the built-in files, the given port and the current time.
DesktopPageParts builtinDesktopPageParts(int port);

std::string base64Encode(std::string_view bytes);

} // namespace tav
