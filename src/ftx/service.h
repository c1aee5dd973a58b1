// The FT8/FT4 decode endpoints, their one-at-a-time token and the licence texts of the
// decoder's components.
#pragma once

#include "server/router.h"

namespace tav {

// "/ft4/licenses".
void registerFTXLicenses(Router& router);
// "/ft4/decode", "/ft8/decode".
void registerFTXDecode(Router& router);

// The decoder's single slot, shared by both modes: taking it never waits.
bool ftxDecoderTryTake();
void ftxDecoderGiveBack();

} // namespace tav
