/*
 * Fills the router with every group of paths the server answers, calling each group's register
 * function in one fixed sequence and passing the desktop page and the executable's folder from the
 * context to the groups that use them.
 */
#include "routes.h"

#include "audio/audio_service.h"
#include "cat/cat.h"
#include "cluster/cluster.h"
#include "ftx/dxcc.h"
#include "ftx/service.h"
#include "server/static_routes.h"
#include "services/legal.h"
#include "services/tv.h"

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
  registerAudio(router);
  registerFTXLicenses(router);
  registerModeAssets(router, ftFamily());
  registerFTXDXCC(router);
  registerFTXDecode(router);
  // context.desktopPage is dereferenced here, so it must not be null.
  registerDesktopPage(router, *context.desktopPage);
  registerLegal(router);
  registerCluster(router);
  registerCAT(router);
  // the calendars, TV and DX-world endpoints come here.
  registerTV(router);
  registerWallpaper(router, context.executableDir);
}

} // namespace tav
