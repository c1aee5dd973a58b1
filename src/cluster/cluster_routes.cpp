/*
 * Wires the cluster endpoints to a Terminal, and each handler first passes requireExactOrigin.
 * Connecting only starts a background attempt, so /connect answers 204 at once and the outcome
 * appears later in /lines. /send failures and /close also write banner lines into that same
 * buffer.
 */
#include "cluster/cluster.h"

#include "server/replies.h"

namespace tav {

namespace {

// Longer /send bodies are cut to this many bytes before being written to the node.
constexpr std::size_t maxSendBytes = 4096;

// The node named by a {"node": "host:port"} body, trimmed; empty when the body is not
// JSON or has no text under "node".
std::string nodeFromBody(const std::string& body) {
  // Parsing without exceptions: bad JSON yields a discarded value instead of throwing.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "";
  auto it = json.find("node");
  if (it == json.end() || !it->is_string()) return "";
  const std::string& node = it->get_ref<const std::string&>();
  const char* space = " \t\r\n\v\f";
  auto first = node.find_first_not_of(space);
  if (first == std::string::npos) return "";
  // Example: " h:7300 " becomes "h:7300".
  return node.substr(first, node.find_last_not_of(space) - first + 1);
}

} // namespace

void registerCluster(Router& router, Terminal& terminal) {
  router.handle("/connect", [&terminal](const httplib::Request& req, httplib::Response& res) {
    if (!requireExactOrigin(req, res)) return;
    // An empty node is still passed on; the dial then fails and its error lands in the line
    // buffer.
    terminal.connect(nodeFromBody(req.body));
    res.status = 204;
  });
  router.handle("/send", [&terminal](const httplib::Request& req, httplib::Response& res) {
    if (!requireExactOrigin(req, res)) return;
    std::string_view text(req.body);
    // On failure the banner goes both into the shared buffer, so every page sees it, and into a
    // 409 reply.
    if (auto error = terminal.send(text.substr(0, maxSendBytes))) {
      const std::string message = "*** INVIO FALLITO: " + *error + " ***";
      terminal.append(message);
      replyError(res, 409, message);
      return;
    }
    res.status = 204;
  });
  router.handle("/close", [&terminal](const httplib::Request& req, httplib::Response& res) {
    if (!requireExactOrigin(req, res)) return;
    terminal.close();
    terminal.append("*** DISCONNESSO DAL NODO ***");
    res.status = 204;
  });
  router.handle("/lines", [&terminal](const httplib::Request& req, httplib::Response& res) {
    if (!requireExactOrigin(req, res)) return;
    // The buffer is never cleared, so an empty one has never held a line.
    std::vector<std::string> lines = terminal.snapshot();
    replyJSON(res, lines.empty() ? nlohmann::json(nullptr) : nlohmann::json(lines));
  });
  router.handle("/dx/status", [&terminal](const httplib::Request& req, httplib::Response& res) {
    if (!requireExactOrigin(req, res)) return;
    replyJSON(res, {{"connected", terminal.connected()}});
  });
}

void registerCluster(Router& router) {
  registerCluster(router, clusterTerminal());
}

} // namespace tav
