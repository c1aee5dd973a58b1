// Routes that only hand out built-in files: the decoder pages' files by family, the
// land outline, the wallpaper and the desktop page.
#pragma once

#include "server/router.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// One decoder page's files, each served at "/" + name from "web/<folder>/<name>".
struct ModeAssetFamily {
  std::string folder;
  std::vector<std::string> files;
  // The SSTV family answers a file it cannot read with 404 and this text; the others
  // never miss a file.
  std::string unavailableMessage;
};

// GET only (any other method: 405, empty body), content type by name, no caching,
// no CORS.
void registerModeAssets(Router& router, const ModeAssetFamily& family);
std::string modeAssetContentType(std::string_view name);

const ModeAssetFamily& cwFamily();
const ModeAssetFamily& rttyFamily();
const ModeAssetFamily& jttyFamily();
const ModeAssetFamily& oliviaFamily();
const ModeAssetFamily& wefaxFamily();
const ModeAssetFamily& sstvFamily();
const ModeAssetFamily& ftFamily();
const ModeAssetFamily& audioFamily();

void registerLandOutline(Router& router);
void registerDesktopPage(Router& router, const std::string& page);
// "sfondo.png" in the given folder, read afresh on every request, else the built-in image.
void registerWallpaper(Router& router, std::filesystem::path folder);

} // namespace tav
