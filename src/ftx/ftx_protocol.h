// FT8/FT4 protocol constants shared by the decoder and our own test-signal generator.
// The published tables come from the generated header; what is derived here (packed
// bytes, generator rows as bits) is computed from them, never typed in.
#pragma once

#include "ftx_tables_data.h"

#include <array>
#include <cstdint>

namespace tav::ftx {

enum class protocol { FT4, FT8 };

inline constexpr int codeBits = ftxdata::ldpcN;     // 174
inline constexpr int messageBits = ftxdata::ldpcK;  // 91 = 77 + 14 CRC bits
inline constexpr int parityChecks = ftxdata::ldpcM; // 83
inline constexpr int payloadBits = 77;
inline constexpr int payloadBytes = 10;

inline constexpr int ft8Symbols = 79;
inline constexpr int ft4Symbols = 105;
inline constexpr int ft8DataSymbols = 58;
inline constexpr int ft4DataSymbols = 87;

// Symbol position of data symbol k within the transmission.
constexpr int ft8DataPosition(int k) {
  return k < 29 ? k + 7 : k + 14;
}
constexpr int ft4DataPosition(int k) {
  return k < 29 ? k + 5 : (k < 58 ? k + 9 : k + 13);
}

// FT4's XOR vector as 10 bytes, most significant bit first, bits 77-79 zero.
constexpr std::array<std::uint8_t, payloadBytes> ft4XorBytes() {
  std::array<std::uint8_t, payloadBytes> bytes{};
  for (int i = 0; i < payloadBits; ++i) {
    if (ftxdata::ft4Xor77[i] == '1') bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return bytes;
}
inline constexpr std::array<std::uint8_t, payloadBytes> ft4Xor = ft4XorBytes();

// CRC-14 over the first bitCount bits of bytes (most significant bit first), with the
// protocol's polynomial, remainder starting at 0.
constexpr std::uint16_t crc14(const std::uint8_t* bytes, int bitCount) {
  constexpr int width = 14;
  constexpr std::uint16_t top = 1u << (width - 1);
  std::uint16_t remainder = 0;
  int next = 0;
  for (int i = 0; i < bitCount; ++i) {
    if (i % 8 == 0) remainder ^= static_cast<std::uint16_t>(bytes[next++] << (width - 8));
    if (remainder & top)
      remainder = static_cast<std::uint16_t>((remainder << 1) ^ ftxdata::crc14Polynomial);
    else
      remainder = static_cast<std::uint16_t>(remainder << 1);
  }
  return remainder & ((1u << width) - 1);
}

// The CRC the protocol attaches to a 77-bit payload: computed over the payload
// zero-extended to 82 bits (payload: 10 bytes).
constexpr std::uint16_t payloadCRC(const std::uint8_t* payload) {
  std::uint8_t extended[11]{};
  for (int i = 0; i < payloadBytes; ++i)
    extended[i] = payload[i];
  extended[9] &= 0xF8;
  return crc14(extended, 82);
}

} // namespace tav::ftx
