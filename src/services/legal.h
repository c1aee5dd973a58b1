// Acceptance of the terms of use and of the privacy notice, kept in the user store under
// "Software\tav-OS\Legal" and offered to the desktop page at "/legal".
#pragma once

#include "server/router.h"

#include <optional>
#include <string>

namespace tav {

struct legalConsent {
  bool terms = false;
  bool gdpr = false;
};

inline constexpr const char* legalStoreKey = "Software\\tav-OS\\Legal";

// Both answers false when the store or a value is missing; only the value 1 accepts.
legalConsent legalLoad();

struct LegalChange {
  legalConsent consent; // the record after the change
  std::string error;    // empty on success
};

// Applies a change request body ({"terms"?: bool, "gdpr"?: bool}) to the stored record.
// Terms are never withdrawn. Errors: "invalid consent", "unable to save consent".
LegalChange legalApply(const std::string& body);

// "/legal": OPTIONS 204, POST changes, anything else reads; exact-origin callers only.
void registerLegal(Router& router);

} // namespace tav
