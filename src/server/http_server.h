// The loopback HTTP server: bound before anything else (the bound port is the
// single-instance guard), then serving the router on a background thread with one
// thread per connection and no read, write or idle time-outs.
#pragma once

#include "server/router.h"

#include <memory>
#include <string>
#include <thread>

namespace tav {

struct HttpServer {
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::thread serving;
};

// Binds 127.0.0.1:port (port 0 picks a free one, for tests). Nothing when the port is
// taken or loopback is unusable.
std::unique_ptr<HttpServer> bindLoopback(int port);

// Serves the router on a background thread. Requests whose Host header is not
// "127.0.0.1:<port>" or "localhost:<port>" are refused with 403 "Invalid host", so a
// page of another site that resolves its own name to 127.0.0.1 cannot reach us.
// The router must outlive the server.
void startServing(HttpServer& http, const Router& router);

// The Host header values accepted for a server on this port.
bool hostAllowed(const std::string& host, int port);

} // namespace tav
