/*
 * Writes replies in the shared forms and decides whether a request's Origin belongs to this
 * server. JSON goes through jsonText, which dumps the value on one line and escapes "<", ">" and
 * "&". The Origin checks parse the header with urlHost and compare the result to the Host header.
 * The require* helpers turn a refusal into a 403 plain reply.
 */
#include "server/replies.h"

#include <string>

namespace tav {

void replyError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  res.set_content(body, "text/plain; charset=utf-8");
}

namespace {

std::string escapedJSON(const std::string& raw) {
  // Outside strings JSON text never holds these three characters, so escaping every
  // occurrence only touches string contents.
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    switch (c) {
    case '<':
      out += "\\u003c";
      break;
    case '>':
      out += "\\u003e";
      break;
    case '&':
      out += "\\u0026";
      break;
    default:
      out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

} // namespace

std::string jsonText(const nlohmann::json& value) {
  return escapedJSON(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string jsonText(const nlohmann::ordered_json& value) {
  return escapedJSON(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void replyJSON(httplib::Response& res, const nlohmann::json& value, int status, bool withCharset) {
  res.status = status;
  res.set_content(jsonText(value),
                  withCharset ? "application/json; charset=utf-8" : "application/json");
}

void setOpenCORS(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
}

namespace {

// The host part ("host" or "host:port", as written) of an absolute URL, or nothing when
// the text is not an absolute URL with a host.
std::optional<std::string> urlHost(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::string(); // e.g. "null" or "data:": no host
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  for (char c : authority) {
    // A control character, a space or a backslash makes the whole host unusable.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return std::nullopt;
  }
  return std::string(authority);
}

} // namespace

bool originHostAllowed(const httplib::Request& req) {
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty()) {
    auto host = urlHost(origin);
    if (!host || *host != req.get_header_value("Host")) return false;
  }
  // A missing Sec-Fetch-Site header passes; only the exact value "cross-site" refuses.
  return req.get_header_value("Sec-Fetch-Site") != "cross-site";
}

bool exactOriginAllowed(const httplib::Request& req) {
  const std::string origin = req.get_header_value("Origin");
  return origin.empty() || origin == "http://" + req.get_header_value("Host");
}

bool requireOriginHost(const httplib::Request& req, httplib::Response& res,
                       std::string_view message) {
  if (originHostAllowed(req)) return true;
  replyError(res, 403, message);
  return false;
}

bool requireExactOrigin(const httplib::Request& req, httplib::Response& res) {
  if (exactOriginAllowed(req)) return true;
  replyError(res, 403, "Invalid origin");
  return false;
}

} // namespace tav
