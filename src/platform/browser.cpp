#include "platform/browser.h"

#include "platform/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tav {

namespace {

// The first executable file called name in a folder of PATH; empty when there is none.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void startDetached(const std::vector<std::string>& argv) {
  SpawnResult started = spawnChild(argv, false);
  if (!started.error.empty()) return;
  // Not waited for by the caller, but reaped so that it leaves no zombie behind.
  const pid_t pid = started.child.pid;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

} // namespace

std::vector<std::string> defaultBrowserCommand(const std::string& address) {
  return {"xdg-open", address};
}

std::vector<std::string> edgeCommand(const std::string& address) {
  for (const char* name : {"microsoft-edge", "microsoft-edge-stable"})
    if (auto edge = findOnPath(name); !edge.empty()) return {edge, address};
  return defaultBrowserCommand(address);
}

void openInDefaultBrowser(const std::string& address) {
  startDetached(defaultBrowserCommand(address));
}

void openInEdge(const std::string& address) {
  startDetached(edgeCommand(address));
}

} // namespace tav
