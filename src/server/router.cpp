/*
 * Looks up the request's exact path in a hash map and falls back to the "/" handler; with neither,
 * the reply is 404 with no body.
 */
#include "server/router.h"

namespace tav {

void Router::handle(const std::string& path, RouteHandler handler) {
  if (routes.emplace(path, std::move(handler)).second) order.push_back(path);
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  auto it = routes.find(req.path);
  if (it == routes.end()) it = routes.find("/");
  if (it == routes.end()) {
    res.status = 404;
    return;
  }
  it->second(req, res);
}

} // namespace tav
