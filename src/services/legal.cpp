/*
 * Stores the two consent answers in the user store and serves them at "/legal". legalApply holds
 * legalLock across the read, merge and write, so concurrent POSTs apply one after another. The
 * handler checks the exact origin first, then routes by method.
 */
#include "services/legal.h"

#include "platform/user_store.h"
#include "server/replies.h"

#include <mutex>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

constexpr std::size_t legalBodyLimit = 1024;

// Two POSTs at once must not both read the old record and lose one answer.
std::mutex legalLock;

nlohmann::json consentJSON(const legalConsent& c) {
  return nlohmann::json{{"terms", c.terms}, {"gdpr", c.gdpr}};
}

} // namespace

legalConsent legalLoad() {
  const auto values = readUserValues(legalStoreKey);
  auto accepted = [&](const char* name) {
    auto found = values.find(name);
    return found != values.end() && found->second == 1;
  };
  return {accepted("TermsAccepted"), accepted("GDPRAccepted")};
}

LegalChange legalApply(const std::string& body) {
  std::lock_guard lock(legalLock);
  legalConsent stored = legalLoad();
  // Parsing does not throw: bad JSON yields a discarded value, which is not an object.
  auto request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object()) return {stored, "invalid consent"};
  for (const char* key : {"terms", "gdpr"}) {
    auto found = request.find(key);
    if (found != request.end() && !found->is_boolean()) return {stored, "invalid consent"};
  }
  legalConsent next = stored;
  // Terms only ever switch on, while gdpr follows any boolean given. Stored {terms:true,
  // gdpr:true} with body {"terms":false,"gdpr":false} becomes {true, false}.
  if (request.value("terms", false)) next.terms = true;
  if (request.contains("gdpr")) next.gdpr = request["gdpr"].get<bool>();
  auto written = writeUserValues(legalStoreKey, {{"TermsAccepted", next.terms ? 1u : 0u},
                                                 {"GDPRAccepted", next.gdpr ? 1u : 0u}});
  // On a failed write the record is returned as it was read.
  if (!written.ok()) return {stored, "unable to save consent"};
  return {next, ""};
}

void registerLegal(Router& router) {
  router.handle("/legal", [](const httplib::Request& req, httplib::Response& res) {
    if (!requireExactOrigin(req, res)) return;
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    if (req.method == "POST") {
      // Only the first 1,024 bytes are read; a longer body is not valid JSON then.
      const std::string body = req.body.substr(0, legalBodyLimit);
      auto change = legalApply(body);
      if (!change.error.empty()) {
        // Only "invalid consent" is the caller's fault (400); a failed save is 500.
        replyError(res, change.error == "invalid consent" ? 400 : 500, change.error);
        return;
      }
      replyJSON(res, consentJSON(change.consent));
      return;
    }
    replyJSON(res, consentJSON(legalLoad()));
  });
}

} // namespace tav
