// The scripts the window's web view runs at the creation of every document, before the
// document's own scripts: web/inject/NN-*.js in name order, each wrapped with the site
// configuration (web/inject/sites.json, with the desktop page's port filled in) and the
// helpers they share (web/inject/common.js).
#pragma once

#include <string>
#include <vector>

namespace tav {

struct InjectedScript {
  std::string name;   // "01-navigation-bar.js"
  std::string source; // ready to register
};

std::vector<InjectedScript> injectedScripts(int desktopPort);

} // namespace tav
