/*
 * Builds the web view's scripts from the built-in file table. The parsed site configuration, with
 * the desktop port added, and the shared helpers form one prelude that opens a strict-mode
 * function. Each numbered script directly under web/inject/ is appended to the prelude and the
 * function is closed, so every script runs in its own scope. The scripts come back sorted by file
 * name.
 */
#include "webview/injected_scripts.h"

#include "server/builtin_files.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

constexpr std::string_view folder = "web/inject/";

bool numberedScript(std::string_view name) {
  // Requiring more than 6 characters keeps the "NN-" start and the ".js" end from overlapping, so
  // "01-.js" is refused.
  return name.size() > 6 && name[0] >= '0' && name[0] <= '9' && name[1] >= '0' && name[1] <= '9' &&
         name[2] == '-' && name.substr(name.size() - 3) == ".js";
}

} // namespace

std::vector<InjectedScript> injectedScripts(int desktopPort) {
  auto sites = nlohmann::ordered_json::parse(builtinFile("web/inject/sites.json").value_or("{}"),
                                             nullptr, false);
  // An unreadable or non-object sites.json becomes an empty object, so desktopPort is still set.
  if (sites.is_discarded() || !sites.is_object()) sites = nlohmann::ordered_json::object();
  sites["desktopPort"] = desktopPort;
  const std::string common(builtinFile("web/inject/common.js").value_or(""));
  const std::string prelude =
      "(function () {\n'use strict';\nconst tavSites = " + sites.dump() + ";\n" + common + "\n";

  std::vector<InjectedScript> scripts;
  for (std::size_t i = 0; i < builtinFileCount; ++i) {
    const auto& file = builtinFileTable[i];
    if (file.name.substr(0, folder.size()) != folder) continue;
    const auto name = file.name.substr(folder.size());
    if (name.find('/') != std::string_view::npos || !numberedScript(name)) continue;
    scripts.push_back({std::string(name), prelude + std::string(file.data) + "\n})();\n"});
  }
  std::sort(scripts.begin(), scripts.end(),
            [](const InjectedScript& a, const InjectedScript& b) { return a.name < b.name; });
  return scripts;
}

} // namespace tav
