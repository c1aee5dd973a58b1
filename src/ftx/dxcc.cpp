#include "ftx/dxcc.h"

#include "server/builtin_files.h"
#include "server/replies.h"

namespace tav {

// The list is built from the country file by scripts/make-dxcc.mjs and served as stored.
void registerFTXDXCC(Router& router) {
  router.handle("/ft4/dxcc", [](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") {
      res.status = 405;
      return;
    }
    const auto list = builtinFile("assets/listadxcc.json");
    if (!list) {
      replyError(res, 500, "DXCC list unavailable");
      return;
    }
    res.status = 200;
    res.body.assign(list->data(), list->size());
    res.set_header("Content-Type", "application/json; charset=utf-8");
  });
}

} // namespace tav
