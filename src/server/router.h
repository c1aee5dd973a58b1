// The route table: exact, case-sensitive paths, kept in registration order, with "/"
// as the one catch-all for every path and method no other route has.
#pragma once

#include <functional>
#include <httplib.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace tav {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Router {
  // Registers a handler for one exact path; it sees every method (handlers that care
  // check the method themselves). Registering a path twice keeps the first handler.
  void handle(const std::string& path, RouteHandler handler);

  // Paths in registration order.
  const std::vector<std::string>& paths() const { return order; }

  // Chooses the handler for a request: the exact path, else the "/" route.
  void dispatch(const httplib::Request& req, httplib::Response& res) const;

private:
  std::vector<std::string> order;
  std::unordered_map<std::string, RouteHandler> routes;
};

} // namespace tav
