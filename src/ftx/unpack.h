// Turns a 77-bit payload into the text a station typed. Hashed callsigns are shown as
// "<...>": there is no table of callsigns heard earlier.
#pragma once

#include "ftx/candidates.h"

#include <string>

namespace tav::ftx {

enum unpackCode {
  unpackOK = 0,
  unpackBadFirstCall = 1,
  unpackBadSecondCall = 2,
  unpackUnhandledType = 5,
};

// The text (empty unless the code is unpackOK) and the result code.
unpackCode unpackMessage(const decodedPayload& payload, std::string& text);

} // namespace tav::ftx
