// Our own FT8/FT4 transmitter for tests and benchmarks: message packing for the types
// the receiver handles, CRC, LDPC encoding, Gray mapping, Costas arrays, GFSK modulation
// and white noise at a stated SNR in 2500 Hz. Header-only so that tests and benchmarks
// use it without a library of their own.
#pragma once

#include "ftx/ftx_protocol.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tav::ftxgen {

using payload77 = std::array<std::uint8_t, ftx::payloadBytes>;
using ftx::protocol;

inline constexpr int sampleRate = 12000;
inline int symbolSamples(protocol p) {
  return p == protocol::FT8 ? 1920 : 576;
}

namespace detail {

inline constexpr std::string_view fullSet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?";
inline constexpr std::string_view alnumSpaceSlash = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ/";
inline constexpr std::string_view alnumSpace = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view lettersSpace = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Appends bits, most significant first, to a 77-bit payload.
struct bitWriter {
  payload77 bytes{};
  int used = 0;
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if ((value >> i) & 1u) bytes[used / 8] |= static_cast<std::uint8_t>(0x80 >> (used % 8));
      ++used;
    }
  }
};

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

inline std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

inline std::optional<std::uint32_t> standardCall(std::string call) {
  if (call.size() > 4 && call.compare(0, 4, "3DA0") == 0)
    call = "3D0" + call.substr(4);
  else if (call.size() > 3 && call.compare(0, 2, "3X") == 0 && isLetter(call[2]))
    call = "Q" + call.substr(2);
  std::string aligned;
  if (call.size() >= 3 && isDigit(call[2]))
    aligned = call;
  else if (call.size() >= 2 && isDigit(call[1]))
    aligned = " " + call;
  else
    return std::nullopt;
  if (aligned.size() > 6 || aligned.size() < 4) return std::nullopt;
  aligned.resize(6, ' ');
  const auto i0 = alnumSpace.find(aligned[0]);
  const auto i1 = alnum.find(aligned[1]);
  if (i0 == std::string_view::npos || i1 == std::string_view::npos) return std::nullopt;
  std::uint32_t n = static_cast<std::uint32_t>(i0) * 36 + static_cast<std::uint32_t>(i1);
  n = n * 10 + static_cast<std::uint32_t>(aligned[2] - '0');
  bool ended = false;
  for (int i = 3; i < 6; ++i) {
    const char c = aligned[i];
    if (c == ' ')
      ended = true;
    else if (!isLetter(c) || ended)
      return std::nullopt;
    n = n * 27 + static_cast<std::uint32_t>(lettersSpace.find(c));
  }
  return n + 6257896u;
}

} // namespace detail

// The protocol's callsign hash: the call as 11 characters of " 0-9A-Z/", left-aligned,
// read as a base-38 number, times a fixed odd constant, top `bits` bits of the product.
inline std::uint32_t callHash(std::string_view call, int bits) {
  std::uint64_t n = 0;
  for (int i = 0; i < 11; ++i) {
    const char c = i < static_cast<int>(call.size()) ? call[i] : ' ';
    const auto index = detail::alnumSpaceSlash.find(c);
    n = 38 * n + (index == std::string_view::npos ? 0 : index);
  }
  return static_cast<std::uint32_t>((n * 47055833459ull) >> (64 - bits));
}

// c28 and r1 of one callsign field, with the suffix that decides i3 (0 none, 1 "/R", 2 "/P").
struct callField {
  std::uint32_t c28 = 0;
  int r1 = 0;
  int suffix = 0;
};

inline std::optional<callField> packCall(std::string_view word) {
  callField f;
  if (word == "DE") return callField{0, 0, 0};
  if (word == "QRZ") return callField{1, 0, 0};
  if (word == "CQ") return callField{2, 0, 0};
  if (word.size() > 2 && word.front() == '<' && word.back() == '>') {
    f.c28 = 2063592u + callHash(word.substr(1, word.size() - 2), 22);
    return f;
  }
  std::string call(word);
  if (call.size() > 2 && (call.ends_with("/R") || call.ends_with("/P"))) {
    f.r1 = 1;
    f.suffix = call.back() == 'R' ? 1 : 2;
    call.resize(call.size() - 2);
  }
  const auto c28 = detail::standardCall(call);
  if (!c28) return std::nullopt;
  f.c28 = *c28;
  return f;
}

// "CQ" followed by three digits or one to four letters, as one c28 value.
inline std::optional<std::uint32_t> packDirectedCQ(std::string_view modifier) {
  if (modifier.size() == 3 && detail::isDigit(modifier[0]) && detail::isDigit(modifier[1]) &&
      detail::isDigit(modifier[2]))
    return 3u + static_cast<std::uint32_t>(std::stoi(std::string(modifier)));
  if (modifier.empty() || modifier.size() > 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4 - static_cast<int>(modifier.size()); ++i)
    n = n * 27;
  for (char c : modifier) {
    if (!detail::isLetter(c)) return std::nullopt;
    n = n * 27 + static_cast<std::uint32_t>(c - 'A' + 1);
  }
  return 1003u + n;
}

// g15 and R1 of a standard message's third field (empty words: no third field).
inline std::optional<std::pair<std::uint32_t, int>> packThird(const std::vector<std::string>& w) {
  using detail::isDigit;
  if (w.empty()) return std::pair<std::uint32_t, int>{32401, 0};
  auto grid = [](const std::string& g) -> std::optional<std::uint32_t> {
    if (g.size() != 4 || g[0] < 'A' || g[0] > 'R' || g[1] < 'A' || g[1] > 'R' || !isDigit(g[2]) ||
        !isDigit(g[3]))
      return std::nullopt;
    return static_cast<std::uint32_t>(((g[0] - 'A') * 18 + (g[1] - 'A')) * 100 + (g[2] - '0') * 10 +
                                      (g[3] - '0'));
  };
  auto report = [](std::string_view r) -> std::optional<std::uint32_t> {
    if (r.size() != 3 || (r[0] != '+' && r[0] != '-') || !isDigit(r[1]) || !isDigit(r[2]))
      return std::nullopt;
    const int value = (r[1] - '0') * 10 + (r[2] - '0');
    const int signedValue = r[0] == '-' ? -value : value;
    if (signedValue < -30) return std::nullopt;
    return static_cast<std::uint32_t>(32435 + signedValue);
  };
  if (w.size() == 2 && w[0] == "R") {
    if (auto g = grid(w[1])) return std::pair<std::uint32_t, int>{*g, 1};
    return std::nullopt;
  }
  if (w.size() != 1) return std::nullopt;
  const std::string& t = w[0];
  // "RR73" is also a grid square, and the protocol's own encoder sends it as one
  if (auto g = grid(t)) return std::pair<std::uint32_t, int>{*g, 0};
  if (t == "RRR") return std::pair<std::uint32_t, int>{32402, 0};
  if (t == "RR73") return std::pair<std::uint32_t, int>{32403, 0};
  if (t == "73") return std::pair<std::uint32_t, int>{32404, 0};
  if (auto r = report(t)) return std::pair<std::uint32_t, int>{*r, 0};
  if (t.size() == 4 && t[0] == 'R') {
    if (auto r = report(std::string_view(t).substr(1))) return std::pair<std::uint32_t, int>{*r, 1};
  }
  return std::nullopt;
}

inline std::optional<payload77> packStandard(const std::vector<std::string>& w) {
  std::size_t next = 0;
  std::optional<callField> first;
  if (w.size() >= 3 && w[0] == "CQ") {
    if (auto directed = packDirectedCQ(w[1]); directed && w.size() >= 3 && packCall(w[2])) {
      // "CQ DX K1ABC ..." unless the word after CQ is itself the caller
      if (!packCall(w[1]) || w.size() == 4) {
        first = callField{*directed, 0, 0};
        next = 2;
      }
    }
  }
  if (!first) {
    if (w.empty()) return std::nullopt;
    first = packCall(w[0]);
    next = 1;
  }
  if (!first || next >= w.size()) return std::nullopt;
  const auto second = packCall(w[next]);
  if (!second) return std::nullopt;
  const auto third = packThird({w.begin() + static_cast<long>(next) + 1, w.end()});
  if (!third) return std::nullopt;
  int i3 = 1;
  if (first->suffix == 2 || second->suffix == 2) i3 = 2;
  if ((first->suffix == 1 || second->suffix == 1) && i3 == 2) return std::nullopt;
  detail::bitWriter out;
  out.put(first->c28, 28);
  out.put(first->r1, 1);
  out.put(second->c28, 28);
  out.put(second->r1, 1);
  out.put(third->second, 1);
  out.put(third->first, 15);
  out.put(i3, 3);
  return out.bytes;
}

// A plain callsign that does not fit the standard form, up to 11 characters.
inline std::optional<std::uint64_t> packC58(std::string_view call) {
  if (call.empty() || call.size() > 11) return std::nullopt;
  std::uint64_t n = 0;
  for (int i = 0; i < 11 - static_cast<int>(call.size()); ++i)
    n = n * 38;
  for (char c : call) {
    const auto index = detail::alnumSpaceSlash.find(c);
    if (index == std::string_view::npos || c == ' ') return std::nullopt;
    n = n * 38 + index;
  }
  return n;
}

inline std::optional<payload77> packNonStandard(const std::vector<std::string>& w) {
  auto hashed = [](const std::string& s) {
    return s.size() > 2 && s.front() == '<' && s.back() == '>';
  };
  std::uint32_t h12 = 0;
  std::optional<std::uint64_t> c58;
  int h1 = 0;
  int r2 = 0;
  int c1 = 0;
  if (w.size() == 2 && w[0] == "CQ") {
    c58 = packC58(w[1]);
    h12 = callHash(w[1], 12);
    c1 = 1;
  } else if (w.size() == 2 || w.size() == 3) {
    if (w.size() == 3) {
      if (w[2] == "RRR")
        r2 = 1;
      else if (w[2] == "RR73")
        r2 = 2;
      else if (w[2] == "73")
        r2 = 3;
      else
        return std::nullopt;
    }
    if (hashed(w[1]) && !hashed(w[0])) {
      h1 = 1;
      c58 = packC58(w[0]);
      h12 = callHash(std::string_view(w[1]).substr(1, w[1].size() - 2), 12);
    } else if (hashed(w[0]) && !hashed(w[1])) {
      c58 = packC58(w[1]);
      h12 = callHash(std::string_view(w[0]).substr(1, w[0].size() - 2), 12);
    }
  }
  if (!c58) return std::nullopt;
  detail::bitWriter out;
  out.put(h12, 12);
  out.put(*c58, 58);
  out.put(h1, 1);
  out.put(r2, 2);
  out.put(c1, 1);
  out.put(4, 3);
  return out.bytes;
}

// 71 bits from a big number held as digits of `base` (most significant first).
inline payload77 packDigits(const std::vector<int>& digits, int base, int n3) {
  // multiply-add into a 9-byte big-endian accumulator (72 bits)
  std::uint8_t acc[9] = {};
  for (int d : digits) {
    unsigned carry = static_cast<unsigned>(d);
    for (int i = 8; i >= 0; --i) {
      const unsigned v = acc[i] * static_cast<unsigned>(base) + carry;
      acc[i] = static_cast<std::uint8_t>(v & 0xFF);
      carry = v >> 8;
    }
  }
  detail::bitWriter out;
  for (int bit = 1; bit < 72; ++bit)
    out.put((acc[bit / 8] >> (7 - bit % 8)) & 1u, 1);
  out.put(static_cast<std::uint64_t>(n3), 3);
  out.put(0, 3);
  return out.bytes;
}

inline std::optional<payload77> packFreeText(std::string_view text) {
  if (text.size() > 13) return std::nullopt;
  std::vector<int> digits;
  std::string padded(text);
  padded.resize(13, ' ');
  for (char c : padded) {
    const auto index = detail::fullSet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    digits.push_back(static_cast<int>(index));
  }
  return packDigits(digits, 42, 0);
}

inline std::optional<payload77> packTelemetry(std::string_view hex) {
  if (hex.empty() || hex.size() > 18) return std::nullopt;
  std::vector<int> digits;
  for (char c : hex) {
    if (detail::isDigit(c))
      digits.push_back(c - '0');
    else if (c >= 'A' && c <= 'F')
      digits.push_back(c - 'A' + 10);
    else
      return std::nullopt;
  }
  if (hex.size() == 18 && digits[0] > 7) return std::nullopt;
  return packDigits(digits, 16, 5);
}

// Packs a message text the way a station's program would: standard message, then a
// message with one non-standard callsign, then free text, then telemetry (hex digits).
inline std::optional<payload77> packMessage(std::string_view text) {
  const auto w = detail::words(text);
  if (auto p = packStandard(w)) return p;
  if (auto p = packNonStandard(w)) return p;
  if (auto p = packFreeText(text)) return p;
  return packTelemetry(text);
}

// Payload (for FT4 scrambled first), CRC and parity: the 174 code bits.
inline std::array<std::uint8_t, ftx::codeBits> encodeBits(const payload77& payload, protocol p) {
  payload77 sent = payload;
  if (p == protocol::FT4) {
    for (int i = 0; i < ftx::payloadBytes; ++i)
      sent[i] ^= ftx::ft4Xor[i];
  }
  const std::uint16_t crc = ftx::payloadCRC(sent.data());
  std::array<std::uint8_t, ftx::codeBits> bits{};
  for (int i = 0; i < ftx::payloadBits; ++i)
    bits[i] = (sent[i / 8] >> (7 - i % 8)) & 1u;
  for (int i = 0; i < 14; ++i)
    bits[77 + i] = (crc >> (13 - i)) & 1u;
  for (int row = 0; row < ftx::parityChecks; ++row) {
    const char* hex = ftxdata::ldpcGeneratorHex[row];
    int parity = 0;
    for (int j = 0; j < ftx::messageBits; ++j) {
      const char h = hex[j / 4];
      const int nibble = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
      if ((nibble >> (3 - j % 4)) & 1) parity ^= bits[j];
    }
    bits[ftx::messageBits + row] = static_cast<std::uint8_t>(parity);
  }
  return bits;
}

// The channel symbols: 79 tones for FT8, 105 for FT4 (with its two ramp symbols).
inline std::vector<int> encodeTones(const payload77& payload, protocol p) {
  const auto bits = encodeBits(payload, p);
  std::vector<int> tones;
  if (p == protocol::FT8) {
    tones.assign(ftx::ft8Symbols, 0);
    for (int g : {0, 36, 72}) {
      for (int k = 0; k < 7; ++k)
        tones[g + k] = ftxdata::ft8Costas[k];
    }
    for (int k = 0; k < ftx::ft8DataSymbols; ++k) {
      const int v = bits[3 * k] * 4 + bits[3 * k + 1] * 2 + bits[3 * k + 2];
      tones[ftx::ft8DataPosition(k)] = ftxdata::ft8Gray[v];
    }
  } else {
    tones.assign(ftx::ft4Symbols, 0);
    const int groups[4] = {1, 34, 67, 100};
    for (int g = 0; g < 4; ++g) {
      for (int k = 0; k < 4; ++k)
        tones[groups[g] + k] = ftxdata::ft4Costas[g][k];
    }
    for (int k = 0; k < ftx::ft4DataSymbols; ++k) {
      const int v = bits[2 * k] * 2 + bits[2 * k + 1];
      tones[ftx::ft4DataPosition(k)] = ftxdata::ft4Gray[v];
    }
  }
  return tones;
}

// Adds one GFSK transmission (FT8 BT 2, FT4 BT 1) of the given peak amplitude whose
// tone 0 is at `frequency` Hz and whose first symbol starts `start` seconds after the
// first sample (negative: the transmission began before the slot).
inline void addSignal(std::vector<float>& slot, const std::vector<int>& tones, protocol p,
                      double frequency, double start, double amplitude) {
  const int nsps = symbolSamples(p);
  const int nsym = static_cast<int>(tones.size());
  const double bt = p == protocol::FT8 ? 2.0 : 1.0;
  const double pi = 3.14159265358979323846;
  const double c = pi * std::sqrt(2.0 / std::log(2.0));
  std::vector<double> pulse(3 * nsps);
  for (int i = 0; i < 3 * nsps; ++i) {
    const double t = (i - 1.5 * nsps) / nsps;
    pulse[i] = 0.5 * (std::erf(c * bt * (t + 0.5)) - std::erf(c * bt * (t - 0.5)));
  }
  const double step = 2.0 * pi / nsps; // one tone spacing, radians per sample
  std::vector<double> dphi((nsym + 2) * nsps, 2.0 * pi * frequency / sampleRate);
  for (int j = 0; j < nsym; ++j) {
    for (int i = 0; i < 3 * nsps; ++i)
      dphi[j * nsps + i] += step * tones[j] * pulse[i];
  }
  // the frequency holds at the first and last tone before and after the transmission
  for (int i = 0; i < 2 * nsps; ++i) {
    dphi[i] += step * tones.front() * pulse[nsps + i];
    dphi[nsym * nsps + i] += step * tones.back() * pulse[i];
  }
  const int ramp = p == protocol::FT8 ? nsps / 8 : nsps;
  const int length = nsym * nsps;
  const long first = std::lround(start * sampleRate);
  double phase = 0;
  for (int k = 0; k < length; ++k) {
    double envelope = 1.0;
    if (k < ramp) envelope = 0.5 * (1 - std::cos(pi * k / ramp));
    if (k >= length - ramp) envelope = 0.5 * (1 - std::cos(pi * (length - 1 - k) / ramp));
    const long at = first + k;
    if (at >= 0 && at < static_cast<long>(slot.size()))
      slot[at] += static_cast<float>(amplitude * envelope * std::sin(phase));
    phase = std::fmod(phase + dphi[nsps + k], 2.0 * pi);
  }
}

// Peak amplitude of a signal at `snr` dB in 2500 Hz over white noise of deviation sigma
// at 12 kHz (noise power in 2500 Hz: sigma^2 * 2500 / 6000).
inline double amplitudeForSNR(double snr, double sigma) {
  const double noiseIn2500 = sigma * sigma * 2500.0 / 6000.0;
  const double power = noiseIn2500 * std::pow(10.0, snr / 10.0);
  return std::sqrt(2.0 * power);
}

// Gaussian noise from a fixed-algorithm generator, so fixtures are the same everywhere.
struct noiseSource {
  std::mt19937_64 rng;
  explicit noiseSource(std::uint64_t seed) : rng(seed) {}
  double uniform() { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }
  double gaussian() {
    double u = uniform();
    while (u <= 0)
      u = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * uniform());
  }
};

inline void addNoise(std::vector<float>& slot, double sigma, noiseSource& noise) {
  for (float& s : slot)
    s += static_cast<float>(sigma * noise.gaussian());
}

// Keeps a slot inside the -1..+1 range the service accepts.
inline void clip(std::vector<float>& slot) {
  for (float& s : slot)
    s = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
}

struct signalSpec {
  std::string text;
  double frequency = 1000;
  double start = 0.5;
  double snr = 0; // dB in 2500 Hz
};

// A whole slot: the signals over white noise of deviation sigma, clipped to -1..+1.
inline std::vector<float> makeSlot(const std::vector<signalSpec>& signals, protocol p,
                                   int sampleCount, double sigma, std::uint64_t seed) {
  std::vector<float> slot(sampleCount, 0.0f);
  for (const auto& s : signals) {
    const auto payload = packMessage(s.text);
    if (!payload) continue;
    addSignal(slot, encodeTones(*payload, p), p, s.frequency, s.start,
              amplitudeForSNR(s.snr, sigma));
  }
  noiseSource noise(seed);
  addNoise(slot, sigma, noise);
  clip(slot);
  return slot;
}

// A random standard callsign: one or two prefix characters, a digit, one to three letters.
inline std::string randomCall(noiseSource& r) {
  auto pick = [&](std::string_view set) { return set[r.rng() % set.size()]; };
  constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string call;
  // no "Q" first: the protocol spends "Q" + letter on the 3X prefix
  call += pick("ABCDEFGHIJKLMNOPRSTUVWXYZ");
  if (r.rng() % 2) call += pick(letters);
  call += pick("0123456789");
  const int suffix = 1 + static_cast<int>(r.rng() % 3);
  for (int i = 0; i < suffix; ++i)
    call += pick(letters);
  return call;
}

// A random message of the kinds heard in ordinary contacts.
inline std::string randomMessage(noiseSource& r) {
  const std::string a = randomCall(r);
  const std::string b = randomCall(r);
  auto grid = [&] {
    std::string g;
    g += static_cast<char>('A' + r.rng() % 18);
    g += static_cast<char>('A' + r.rng() % 18);
    g += static_cast<char>('0' + r.rng() % 10);
    g += static_cast<char>('0' + r.rng() % 10);
    return g;
  };
  auto report = [&] {
    const int v = static_cast<int>(r.rng() % 40) - 24;
    char text[8];
    std::snprintf(text, sizeof text, "%c%02d", v < 0 ? '-' : '+', v < 0 ? -v : v);
    return std::string(text);
  };
  switch (r.rng() % 5) {
  case 0:
    return "CQ " + a + " " + grid();
  case 1:
    return a + " " + b + " " + grid();
  case 2:
    return a + " " + b + " " + report();
  case 3:
    return a + " " + b + " R" + report();
  default:
    return a + " " + b + " RR73";
  }
}

} // namespace tav::ftxgen
