#include "routes.h"

#include "server/static_routes.h"

namespace tav {

void registerRouteTable(Router& router, const RouteContext& context) {
  registerLandOutline(router);
  registerModeAssets(router, cwFamily());
  registerModeAssets(router, rttyFamily());
  registerModeAssets(router, jttyFamily());
  registerModeAssets(router, oliviaFamily());
  registerModeAssets(router, wefaxFamily());
  // "/sstv/images" comes here, before the SSTV files.
  registerModeAssets(router, sstvFamily());
  registerModeAssets(router, audioFamily());
  // "/audio/devices", "/audio/stream", "/ft4/licenses" come here.
  registerModeAssets(router, ftFamily());
  // "/ft4/dxcc", "/ft4/decode", "/ft8/decode" come here.
  registerDesktopPage(router, *context.desktopPage);
  // "/legal", the cluster, "/cat/", the calendars, TV and DX-world endpoints come here.
  registerWallpaper(router, context.executableDir);
}

} // namespace tav
