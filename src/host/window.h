// The program's window: a GTK top-level window whose whole client area is a WebKitGTK
// web view showing the desktop page, with the outside-page scripts injected into every
// document and the web-message channel from pages to the host.
#pragma once

#include <csignal>
#include <optional>

namespace tav {

// Opens the window on the desktop page of the server on port and runs its loop until
// the window is closed or one of the stop signals arrives (they must be blocked in
// every thread). Nothing when there is no display to open it on; else the exit status.
std::optional<int> runHostWindow(int port, const sigset_t& stopSignals);

} // namespace tav
