// The one list of every path the server answers, registered in route-table order.
#pragma once

#include "server/router.h"

#include <filesystem>
#include <string>

namespace tav {

struct RouteContext {
  const std::string* desktopPage = nullptr; // must outlive the router
  std::filesystem::path executableDir;      // where "sfondo.png" is looked for
};

void registerRouteTable(Router& router, const RouteContext& context);

} // namespace tav
