/*
 * Turns a 77-bit payload into text according to its type in bits 74-76 and, for type 0, its
 * subtype in bits 71-73. Types 1 and 2 read two 28-bit call fields with suffix flags, plus a
 * 15-bit grid or report. Type 4 reads one plain callsign of eleven base-38 characters beside a
 * hashed one shown as "<...>". Types 0.0 and 0.5 give free text and hex telemetry. Every other
 * type, and any call field that does not decode, ends in an error code with the text left empty.
 */
#include "ftx/unpack.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tav::ftx {

namespace {

constexpr std::string_view fullSet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?";
constexpr std::string_view alnumSpaceSlash = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ/";
constexpr std::string_view alnumSpace = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view lettersSpace = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view digits = "0123456789";
constexpr std::string_view hashedCall = "<...>";

// Bits [first, first + count) of the payload as a number, most significant first.
std::uint64_t field(const decodedPayload& payload, int first, int count) {
  // Bit i sits in byte i / 8, counted from its top bit; count must stay at most 64.
  std::uint64_t value = 0;
  for (int i = first; i < first + count; ++i) {
    value = (value << 1) | ((payload[i / 8] >> (7 - i % 8)) & 1u);
  }
  return value;
}

std::string trimmed(std::string_view s) {
  const auto begin = s.find_first_not_of(' ');
  // A string of only spaces gives an empty result.
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(' ');
  return std::string(s.substr(begin, end - begin + 1));
}

std::optional<std::string> callsign(std::uint32_t c28, int r1, int i3) {
  if (c28 == 0) return "DE";
  if (c28 == 1) return "QRZ";
  if (c28 == 2) return "CQ";
  // Values 3 to 1002 are CQ with a three-digit number: 45 gives "CQ 042".
  if (c28 <= 1002) {
    std::string number = std::to_string(c28 - 3);
    return "CQ " + std::string(3 - number.size(), '0') + number;
  }
  // Next comes CQ with up to four base-27 letters, leading spaces dropped: c28 1004 gives "CQ A".
  if (c28 <= 532443) {
    std::uint32_t n = c28 - 1003;
    char letters[4];
    for (int i = 3; i >= 0; --i) {
      letters[i] = lettersSpace[n % 27];
      n /= 27;
    }
    const std::string_view word(letters, 4);
    const auto start = word.find_first_not_of(' ');
    return "CQ " + std::string(start == std::string_view::npos ? "" : word.substr(start));
  }
  // Values up to 2063591 are rejected, and the following range is a hashed call.
  if (c28 < 2063592) return std::nullopt;
  if (c28 < 6257896) return std::string(hashedCall);

  std::uint32_t n = c28 - 6257896;
  char c[6];
  // The rest is read from the last character back: three letter-or-space places, a digit, a
  // letter-or-digit, and a first place that may be a space.
  c[5] = lettersSpace[n % 27];
  n /= 27;
  c[4] = lettersSpace[n % 27];
  n /= 27;
  c[3] = lettersSpace[n % 27];
  n /= 27;
  c[2] = digits[n % 10];
  n /= 10;
  c[1] = alnum[n % 36];
  n /= 36;
  c[0] = alnumSpace[n];
  const std::string_view all(c, 6);
  std::string call;
  // Two prefix rewrites: 3D0 followed by a letter becomes 3DA0 plus the rest, and Q followed by a
  // letter becomes 3X plus the rest.
  if (all.substr(0, 3) == "3D0" && c[3] != ' ')
    call = "3DA0" + trimmed(all.substr(3));
  else if (c[0] == 'Q' && c[1] >= 'A' && c[1] <= 'Z')
    call = "3X" + trimmed(all.substr(1));
  else
    call = trimmed(all);
  // An n of 0 gives "00" here, which is too short and so rejected.
  if (call.size() < 3) return std::nullopt;
  // The suffix flag only reaches decoded calls, since the token and CQ returns above ignore it: /R
  // for type 1, /P for type 2.
  if (r1 == 1) {
    if (i3 == 1)
      call += "/R";
    else if (i3 == 2)
      call += "/P";
    else
      return std::nullopt;
  }
  return call;
}

std::string gridOrReport(std::uint32_t g15, int r) {
  // Grid letters and digits come from the 1800, 100, 10 and 1 places: 10234 gives "FM34", or "R
  // FM34" with r set.
  if (g15 <= 32400) {
    std::string grid = r ? "R " : "";
    grid += static_cast<char>('A' + (g15 / 1800) % 18);
    grid += static_cast<char>('A' + (g15 / 100) % 18);
    grid += static_cast<char>('0' + (g15 / 10) % 10);
    grid += static_cast<char>('0' + g15 % 10);
    return grid;
  }
  switch (g15) {
  case 32401:
    return "";
  case 32402:
    return "RRR";
  case 32403:
    return "RR73";
  case 32404:
    return "73";
  default:
    break;
  }
  // Reports are offsets from 32435: 32425 gives -10 and 32438 gives +03, each prefixed with R when
  // r is set.
  const int value = static_cast<int>(g15) - 32435;
  const int magnitude = value < 0 ? -value : value;
  // Reports of 100 or more never occur on the air; they keep all their digits.
  std::string number = std::to_string(magnitude);
  if (number.size() < 2) number.insert(0, "0");
  return std::string(r ? "R" : "") + (value >= 0 ? "+" : "-") + number;
}

std::string joined(const std::string& first, const std::string& second, const std::string& third) {
  std::string text = first + " " + second;
  // An empty third part, as for 32401, adds no trailing space.
  if (!third.empty()) text += " " + third;
  return text;
}

// Writes the big number held in the first bits of the payload in the given base, as
// `width` characters of `set`, by repeated long division of the bytes.
std::string inBase(const decodedPayload& payload, int bits, std::string_view set, int width) {
  // copy the bits into a right-aligned byte string so long division works on whole bytes
  std::uint8_t number[10] = {};
  const int bytes = (bits + 7) / 8;
  for (int i = 0; i < bits; ++i) {
    if ((payload[i / 8] >> (7 - i % 8)) & 1u) {
      // With 71 bits in 9 bytes, each bit moves one place right, leaving a single leading zero.
      const int position = bytes * 8 - bits + i;
      number[position / 8] |= static_cast<std::uint8_t>(0x80 >> (position % 8));
    }
  }
  const unsigned base = static_cast<unsigned>(set.size());
  std::string out(width, ' ');
  // Each pass divides the whole byte string by the base, and the remainder picks the next
  // character from the right.
  for (int c = width - 1; c >= 0; --c) {
    unsigned remainder = 0;
    for (int i = 0; i < bytes; ++i) {
      const unsigned current = (remainder << 8) | number[i];
      number[i] = static_cast<std::uint8_t>(current / base);
      remainder = current % base;
    }
    out[c] = set[remainder];
  }
  return out;
}

unpackCode standardMessage(const decodedPayload& payload, int i3, std::string& text) {
  // The calls sit at bits 0-27 and 29-56 with their suffix flags at 28 and 57, followed by the R
  // bit at 58 and g15 at 59-73.
  const auto first = callsign(static_cast<std::uint32_t>(field(payload, 0, 28)),
                              static_cast<int>(field(payload, 28, 1)), i3);
  if (!first) return unpackBadFirstCall;
  const auto second = callsign(static_cast<std::uint32_t>(field(payload, 29, 28)),
                               static_cast<int>(field(payload, 57, 1)), i3);
  if (!second) return unpackBadSecondCall;
  const int r1 = static_cast<int>(field(payload, 58, 1));
  const auto g15 = static_cast<std::uint32_t>(field(payload, 59, 15));
  text = joined(*first, *second, gridOrReport(g15, r1));
  return unpackOK;
}

unpackCode nonStandardMessage(const decodedPayload& payload, std::string& text) {
  // Bits 0-11 are not read; bits 12-69 hold eleven base-38 characters, last first.
  std::uint64_t c58 = field(payload, 12, 58);
  char chars[11];
  for (int i = 10; i >= 0; --i) {
    chars[i] = alnumSpaceSlash[c58 % 38];
    c58 /= 38;
  }
  const std::string plain = trimmed(std::string_view(chars, 11));
  const std::string hashed(hashedCall);
  const bool plainFirst = field(payload, 70, 1) == 1;
  const int r2 = static_cast<int>(field(payload, 71, 2));
  const bool cq = field(payload, 73, 1) == 1;
  if (cq) {
    text = joined("CQ", plainFirst ? hashed : plain, "");
  } else {
    static const std::string replies[] = {"", "RRR", "RR73", "73"};
    // In a non-CQ message, bit 70 set puts the plain call first, and bits 71-72 pick one of the
    // four replies.
    text = plainFirst ? joined(plain, hashed, replies[r2]) : joined(hashed, plain, replies[r2]);
  }
  return unpackOK;
}

std::string telemetry(const decodedPayload& payload) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  // 71 bits right-aligned in 72: digit d covers payload bits 4d-1 .. 4d+2.
  for (int d = 0; d < 18; ++d) {
    int value = 0;
    for (int b = 4 * d - 1; b < 4 * d + 3; ++b) {
      value = (value << 1) | (b < 0 ? 0 : static_cast<int>(field(payload, b, 1)));
    }
    out += hex[value];
  }
  return out;
}

} // namespace

unpackCode unpackMessage(const decodedPayload& payload, std::string& text) {
  text.clear();
  const int i3 = (payload[9] >> 3) & 7;
  switch (i3) {
  case 1:
  case 2:
    return standardMessage(payload, i3, text);
  case 4:
    return nonStandardMessage(payload, text);
  case 0: {
    const int n3 = ((payload[8] & 1) << 2) | (payload[9] >> 6);
    if (n3 == 0) {
      text = trimmed(inBase(payload, 71, fullSet, 13));
      return unpackOK;
    }
    if (n3 == 5) {
      text = telemetry(payload);
      return unpackOK;
    }
    return unpackUnhandledType;
  }
  default:
    return unpackUnhandledType;
  }
}

} // namespace tav::ftx
