/*
 * Turns a string posted by a page into an action and carries it out. webMessageFromJSON unwraps
 * the JSON string, webMessageAction chooses the kind by prefix, tuneAction splits a tune message
 * and webMessageFrequency reads its number. webMessageCarryOut then calls the matching effect.
 */
#include "webview/web_message.h"

#include "platform/web_address.h"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

constexpr std::string_view externalPrefix = "tav-external:";
constexpr std::string_view tunePrefix = "tav-cat-tune:";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

WebMessageAction tuneAction(std::string_view message) {
  // Exactly three parts: the prefix word, the frequency and the mode (possibly empty).
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const auto colon = message.find(':', start);
    // A length of npos takes the rest of the message, so the last piece needs no colon after it.
    const auto piece =
        message.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // A fourth piece ignores the message at once: "tav-cat-tune:7074000:USB:x" does nothing, while
    // "tav-cat-tune:7074000:" tunes with an empty mode.
    if (count == 3) return {};
    parts[count++] = piece;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != 3) return {};
  auto hz = webMessageFrequency(parts[1]);
  if (!hz) return {};
  WebMessageAction action;
  action.kind = WebMessageKind::Tune;
  action.hz = *hz;
  action.mode = std::string(parts[2]);
  return action;
}

} // namespace

std::optional<std::uint64_t> webMessageFrequency(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
    ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Checks before multiplying that value*10+digit still fits in 64 bits. For example,
    // 18446744073709551615 is read, but 18446744073709551616 fails on its last digit because
    // 1844674407370955161 exceeds (UINT64_MAX-6)/10 = 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

WebMessageAction webMessageFromJSON(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded() || !value.is_string()) return {};
  return webMessageAction(value.get<std::string>());
}

WebMessageAction webMessageAction(std::string_view message) {
  WebMessageAction action;
  if (message.size() > 12 && startsWith(message, externalPrefix)) {
    const auto address = message.substr(externalPrefix.size());
    // A prefixed message whose address is not http(s) is ignored and does not fall through to the
    // Edge case.
    if (!isHttpAddress(address)) return {};
    action.kind = WebMessageKind::OpenDefaultBrowser;
    action.address = std::string(address);
    return action;
  }
  if (message.size() > 12 && startsWith(message, tunePrefix)) return tuneAction(message);
  // A message without either prefix opens in Edge only when the whole text is an http(s) address.
  if (!isHttpAddress(message)) return {};
  action.kind = WebMessageKind::OpenEdge;
  action.address = std::string(message);
  return action;
}

// An effect that is not set is skipped, so a partly wired WebMessageEffects drops those actions
// without failing.
void webMessageCarryOut(const WebMessageAction& action, const WebMessageEffects& effects) {
  switch (action.kind) {
  case WebMessageKind::OpenDefaultBrowser:
    if (effects.openDefaultBrowser) effects.openDefaultBrowser(action.address);
    break;
  case WebMessageKind::OpenEdge:
    if (effects.openEdge) effects.openEdge(action.address);
    break;
  case WebMessageKind::Tune:
    if (effects.tune) effects.tune(action.hz, action.mode);
    break;
  case WebMessageKind::Ignore:
    break;
  }
}

} // namespace tav
