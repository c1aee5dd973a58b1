// The user's browsers, started as child processes from an argument vector (never a
// shell) and not waited for: the default browser through xdg-open, and Microsoft Edge
// where it is installed (else the default browser stands in for it).
#pragma once

#include <string>
#include <vector>

namespace tav {

// The argument vectors used for an address (tests check them without starting anything).
std::vector<std::string> defaultBrowserCommand(const std::string& address);
std::vector<std::string> edgeCommand(const std::string& address);

// Start failures are ignored: the page that asked gets no answer either way.
void openInDefaultBrowser(const std::string& address);
void openInEdge(const std::string& address);

} // namespace tav
