/*
 * Serves built-in and on-disk files through the router. Each register function adds routes whose
 * handlers capture what they need by value, except the desktop page, which is held by reference.
 * At request time the handlers copy the bytes into the response with sendBuiltin. Route paths are
 * flat, so all families share one name space.
 */
#include "server/static_routes.h"

#include "server/builtin_files.h"
#include "server/replies.h"

#include <fstream>
#include <iterator>

namespace tav {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Content sizes of a few hundred kilobytes are copied once per request; the library
// keeps the body in the response object.
void sendBuiltin(httplib::Response& res, std::string_view data, const std::string& type) {
  res.status = 200;
  res.body.assign(data.data(), data.size());
  res.set_header("Content-Type", type);
}

} // namespace

std::string modeAssetContentType(std::string_view name) {
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".png")) return "image/png";
  if (endsWith(name, ".txt")) return "text/plain; charset=utf-8";
  // Every name that does not end in .html, .png or .txt is sent as JavaScript.
  return "text/javascript; charset=utf-8";
}

void registerModeAssets(Router& router, const ModeAssetFamily& family) {
  for (const auto& name : family.files) {
    // For cwFamily, "cw.js" is served at "/cw.js" from the built-in file "web/pages/cw/cw.js".
    const std::string key = "web/" + family.folder + "/" + name;
    const std::string type = modeAssetContentType(name);
    // Copies are captured, so the handler does not depend on the family object it was built from.
    const std::string missing = family.unavailableMessage;
    // If two families list the same name, the router keeps the handler registered first.
    router.handle("/" + name,
                  [key, type, missing](const httplib::Request& req, httplib::Response& res) {
                    if (req.method != "GET") {
                      res.status = 405;
                      return;
                    }
                    // The built-in table is searched on each request, not at registration.
                    auto data = builtinFile(key);
                    if (!data) {
                      if (!missing.empty())
                        replyError(res, 404, missing);
                      else
                        res.status = 404;
                      return;
                    }
                    res.set_header("Cache-Control", "no-store");
                    sendBuiltin(res, *data, type);
                  });
  }
}

// Families list the files that exist so far; each decoder page adds its own.
const ModeAssetFamily& cwFamily() {
  static const ModeAssetFamily f{
      "pages/cw",
      {"cw.html", "cw.js", "cw-capture.js", "cw-dsp.js", "cw-worker.js", "morse.png"},
      ""};
  return f;
}
const ModeAssetFamily& rttyFamily() {
  // An empty list registers no routes, so requests for such files fall through to the "/" route.
  static const ModeAssetFamily f{"pages/rtty", {}, ""};
  return f;
}
const ModeAssetFamily& jttyFamily() {
  static const ModeAssetFamily f{"pages/jtty", {}, ""};
  return f;
}
const ModeAssetFamily& oliviaFamily() {
  static const ModeAssetFamily f{"pages/olivia", {}, ""};
  return f;
}
const ModeAssetFamily& wefaxFamily() {
  static const ModeAssetFamily f{"pages/wefax", {}, ""};
  return f;
}
const ModeAssetFamily& sstvFamily() {
  static const ModeAssetFamily f{"pages/sstv", {}, "SSTV asset unavailable"};
  return f;
}
const ModeAssetFamily& ftFamily() {
  static const ModeAssetFamily f{"pages/ft4", {"ft4.html", "ft4.js", "ft4-capture.js"}, ""};
  return f;
}
const ModeAssetFamily& audioFamily() {
  static const ModeAssetFamily f{"common", {"audio-source.js", "audio-output-worklet.js"}, ""};
  return f;
}

void registerLandOutline(Router& router) {
  router.handle("/solar-land-110m.json", [](const httplib::Request&, httplib::Response& res) {
    // Any method is answered; a missing built-in file still gives 200 with an empty body.
    sendBuiltin(res, builtinFile("node_modules/world-atlas/land-110m.json").value_or(""),
                "application/json; charset=utf-8");
  });
  router.handle("/solar-land-LICENSE.txt", [](const httplib::Request&, httplib::Response& res) {
    sendBuiltin(res, builtinFile("node_modules/world-atlas/LICENSE").value_or(""),
                "text/plain; charset=utf-8");
  });
}

void registerDesktopPage(Router& router, const std::string& page) {
  // The page is captured by reference, so the caller's string must outlive the router.
  router.handle("/", [&page](const httplib::Request&, httplib::Response& res) {
    sendBuiltin(res, page, "text/html; charset=utf-8");
  });
}

void registerWallpaper(Router& router, std::filesystem::path folder) {
  router.handle("/wallpaper", [folder](const httplib::Request&, httplib::Response& res) {
    setOpenCORS(res);
    res.set_header("Cache-Control", "no-store");
    std::ifstream in(folder / "sfondo.png", std::ios::binary);
    // A missing file, or a read that sets badbit, falls back to the built-in wallpaper; if that is
    // missing too, the reply is 200 with an empty body.
    if (in) {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad()) {
        sendBuiltin(res, bytes, "image/png");
        return;
      }
    }
    sendBuiltin(res, builtinFile("assets/wallpaper.png").value_or(""), "image/png");
  });
}

} // namespace tav
