// "/ft4/dxcc": the DXCC prefix list the FT8/FT4 page uses to name the country of CQ callers.
#pragma once

#include "server/router.h"

namespace tav {

void registerFTXDXCC(Router& router);

} // namespace tav
