// The DX-cluster endpoints: "/connect", "/send", "/close", "/lines" and "/dx/status".
#pragma once

#include "cluster/terminal.h"
#include "server/router.h"

namespace tav {

// Registers the five endpoints on the process-wide terminal.
void registerCluster(Router& router);
// The same endpoints on a terminal of the caller's (which must outlive the router).
void registerCluster(Router& router, Terminal& terminal);

} // namespace tav
