#include "server/http_server.h"

#include "server/replies.h"

#include <sys/socket.h>

namespace tav {

namespace {

// One detached thread per connection: the audio stream never ends, so a pool of fixed
// size would sooner or later be used up by streams.
struct ThreadPerConnection : httplib::TaskQueue {
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

// Ten years stand for "never": the library has no switch for no time-out.
constexpr time_t noTimeoutSeconds = 10L * 365 * 24 * 3600;

void configure(httplib::Server& server) {
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a
  // second instance bind the same port and defeat the single-instance guard.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.new_task_queue = [] { return new ThreadPerConnection; };
  // Headers and body go out in separate writes; with Nagle's algorithm a small reply
  // would wait for the client's delayed acknowledgement (about 40 ms) each time.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(noTimeoutSeconds, 0);
  server.set_write_timeout(noTimeoutSeconds, 0);
  server.set_keep_alive_timeout(noTimeoutSeconds);
  server.set_keep_alive_max_count(std::numeric_limits<int>::max());
}

} // namespace

bool hostAllowed(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::unique_ptr<HttpServer> bindLoopback(int port) {
  auto http = std::make_unique<HttpServer>();
  http->server = std::make_unique<httplib::Server>();
  configure(*http->server);
  if (port == 0) {
    int bound = http->server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return nullptr;
    http->port = bound;
  } else {
    if (!http->server->bind_to_port("127.0.0.1", port)) return nullptr;
    http->port = port;
  }
  return http;
}

void startServing(HttpServer& http, const Router& router) {
  httplib::Server& server = *http.server;
  const int port = http.port;
  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req.get_header_value("Host"), port)) {
      replyError(res, 403, "Invalid host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Everything is sent as written, never compressed: the library would otherwise
    // compress text replies for clients that accept it, the endless audio stream too.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    headers.erase("Accept-Encoding");
    // A request with neither Content-Length nor Transfer-Encoding has no body; the
    // library would otherwise wait for the client to close the connection.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
      headers.emplace("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto dispatch = [&router](const httplib::Request& req, httplib::Response& res) {
    router.dispatch(req, res);
  };
  // Every method the library parses reaches the router, which picks by exact path.
  const std::string any = ".*";
  server.Get(any, dispatch);
  server.Post(any, dispatch);
  server.Put(any, dispatch);
  server.Patch(any, dispatch);
  server.Delete(any, dispatch);
  server.Options(any, dispatch);
  http.serving = std::thread([&server] { server.listen_after_bind(); });
}

} // namespace tav
