// Shared helpers of the FT8/FT4 tests: the conformance vectors and bit strings.
#pragma once

#include "tools/ftx_generator.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace tav::ftxtest {

inline nlohmann::json loadVectors() {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/../shared/protocol/ftx-vectors.json");
  return nlohmann::json::parse(in, nullptr, false);
}

// "0101..." (most significant first) as a 10-byte payload.
inline ftxgen::payload77 payloadFromBits(const std::string& bits) {
  ftxgen::payload77 p{};
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') p[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return p;
}

inline std::string bitsOf(const ftxgen::payload77& p, int count = 77) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += ((p[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

} // namespace tav::ftxtest
