// Rig control: the "/cat/" endpoints over the Hamlib link and the stored CAT settings.
#pragma once

#include "server/router.h"

namespace tav {

// "/cat/rigs", "/cat/ports", "/cat/reset", "/cat/settings", "/cat/connect",
// "/cat/disconnect", "/cat/status", "/cat/frequency", "/cat/tune", in that order.
void registerCAT(Router& router);

// Ends the rig daemon link (takes catLock); called when the program stops.
void catShutdown();

} // namespace tav
