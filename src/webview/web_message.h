// String messages that pages post to the host window (window.chrome.webview.postMessage)
// and what the host does with each: open an address in the default browser, tune the
// radio, or open an address in Edge. Anything else is ignored and nothing is answered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

enum class WebMessageKind { Ignore, OpenDefaultBrowser, Tune, OpenEdge };

struct WebMessageAction {
  WebMessageKind kind = WebMessageKind::Ignore;
  std::string address;  // for the two browsers
  std::uint64_t hz = 0; // for a tune
  std::string mode;     // for a tune; may be empty
};

// The posted value arrives as JSON text; only a JSON string is a message.
WebMessageAction webMessageFromJSON(std::string_view json);

// "tav-external:" + http(s) address, "tav-cat-tune:" + Hz + ":" + mode, a bare http(s)
// address, in that order of precedence.
WebMessageAction webMessageAction(std::string_view message);

// An unsigned decimal number after optional leading white space, read up to the first
// character that cannot continue it; nothing when no digit comes first or it overflows.
std::optional<std::uint64_t> webMessageFrequency(std::string_view text);

// What carrying out an action does; the window wires these to the real browsers and to
// the rig link, tests to recorders.
struct WebMessageEffects {
  std::function<void(const std::string& address)> openDefaultBrowser;
  std::function<void(const std::string& address)> openEdge;
  std::function<void(std::uint64_t hz, const std::string& mode)> tune;
};

void webMessageCarryOut(const WebMessageAction& action, const WebMessageEffects& effects);

} // namespace tav
