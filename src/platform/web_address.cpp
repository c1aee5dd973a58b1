#include "platform/web_address.h"

#include <curl/curl.h>
#include <memory>

namespace tav {

namespace {

struct UrlHandle {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), &curl_url_cleanup};
};

std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

bool parse(CURLU* url, std::string_view text) {
  // The parser needs a terminated string; an embedded NUL never makes a valid address.
  if (text.find('\0') != std::string_view::npos) return false;
  return curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK;
}

bool httpWithHost(CURLU* url) {
  const std::string scheme = part(url, CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && !part(url, CURLUPART_HOST).empty();
}

} // namespace

bool isHttpAddress(std::string_view address) {
  UrlHandle url;
  // Without a scheme the parser would guess one: an address must name its own.
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  return parse(url.handle.get(), address) && httpWithHost(url.handle.get());
}

std::optional<std::string> resolveWebAddress(std::string_view base, std::string_view reference) {
  UrlHandle url;
  if (!parse(url.handle.get(), base)) return std::nullopt;
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  // Setting a relative reference on a parsed URL resolves it against that URL.
  if (curl_url_set(url.handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  std::string out = part(url.handle.get(), CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

} // namespace tav
