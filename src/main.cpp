// tav-OS: binds the loopback port (the single-instance guard), assembles the desktop
// page, registers the route table and serves it, then shows the window on it until the
// window is closed; without a display it serves until SIGINT or SIGTERM. Either way the
// rig daemon is stopped and the exit status is 0.
#include "cat/cat.h"
#include "host/window.h"
#include "platform/paths.h"
#include "routes.h"
#include "server/desktop_page.h"
#include "server/http_server.h"

#include <csignal>
#include <cstdio>

namespace {

constexpr int tavPort = 17898;

sigset_t stopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

} // namespace

int main() {
  // Block the stop signals before any thread starts, so every thread inherits the mask
  // and only sigwait below sees them.
  const sigset_t stop = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto http = tav::bindLoopback(tavPort);
  if (!http) {
    tav::catShutdown(); // stops the rig daemon (none runs yet)
    return 0;           // another instance holds the port: leave it alone
  }

  static const std::string page =
      tav::assembleDesktopPage(tav::builtinDesktopPageParts(http->port));
  static tav::Router router;
  tav::registerRouteTable(router, {&page, tav::executableDir()});
  tav::startServing(*http, router);

  std::printf("tav-OS: http://127.0.0.1:%d/\n", http->port);
  std::fflush(stdout);
  if (!tav::runHostWindow(http->port, stop)) {
    int sig = 0;
    sigwait(&stop, &sig);
  }
  tav::catShutdown(); // the rig daemon must not outlive the program
  std::_Exit(0);      // the server and its connections end with the process
}
