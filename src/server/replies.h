// Reply conventions shared by every endpoint: the plain error reply, the JSON reply,
// the open CORS header set and the two forms of the local-caller rule.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tav {

// Status, "text/plain; charset=utf-8", nosniff, and the message plus one newline.
void replyError(httplib::Response& res, int status, std::string_view message);

// One JSON text plus a newline. "<", ">" and "&" are written as \u003c, \u003e, \u0026
// and invalid UTF-8 inside strings becomes U+FFFD.
std::string jsonText(const nlohmann::json& value);
// The same for values whose object keys keep their insertion order (records whose
// fields have a fixed order).
std::string jsonText(const nlohmann::ordered_json& value);
void replyJSON(httplib::Response& res, const nlohmann::json& value, int status = 200,
               bool withCharset = false);

// Access-Control-Allow-Origin "*", Allow-Methods "GET, POST, OPTIONS",
// Allow-Headers "Content-Type".
void setOpenCORS(httplib::Response& res);

// Origin-host form: a non-empty Origin must parse as a URL whose host[:port], as written,
// equals the Host header byte for byte; Sec-Fetch-Site "cross-site" is refused.
bool originHostAllowed(const httplib::Request& req);
// Exact-origin form: a non-empty Origin must equal "http://" + Host byte for byte.
bool exactOriginAllowed(const httplib::Request& req);

// Convenience for handlers: false (and a 403 plain error with the message) when refused.
bool requireOriginHost(const httplib::Request& req, httplib::Response& res,
                       std::string_view message);
bool requireExactOrigin(const httplib::Request& req, httplib::Response& res);

} // namespace tav
