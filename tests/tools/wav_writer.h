// Writes small WAV files for the audio tests: any format tag, bit width and channel
// count, with or without the extensible format extension.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tavtest {

struct WavSpec {
  uint16_t tag = 3; // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint16_t bits = 32;
  uint32_t subFormat = 3; // SubFormat's first field when extensible
  uint16_t cbSize = 22;   // for extensible files
};

inline void putLE(std::string& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k)
    out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

inline std::string wavFile(const WavSpec& shape, const std::string& data) {
  const bool extensible = shape.tag == 0xFFFE;
  std::string fmt;
  putLE(fmt, shape.tag, 2);
  putLE(fmt, shape.channels, 2);
  putLE(fmt, shape.rate, 4);
  putLE(fmt, uint64_t(shape.rate) * shape.channels * shape.bits / 8, 4);
  putLE(fmt, shape.channels * shape.bits / 8, 2);
  putLE(fmt, shape.bits, 2);
  if (extensible) {
    putLE(fmt, shape.cbSize, 2);
    putLE(fmt, shape.bits, 2);
    putLE(fmt, 3, 4);
    putLE(fmt, shape.subFormat, 4);
    fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
  }
  std::string out = "RIFF";
  putLE(out, 4 + 8 + fmt.size() + 8 + data.size(), 4);
  out += "WAVEfmt ";
  putLE(out, fmt.size(), 4);
  out += fmt;
  out += "data";
  putLE(out, data.size(), 4);
  out += data;
  return out;
}

// Interleaved float32 sine on every channel, amplitude 0.5.
inline std::string floatTone(const WavSpec& shape, double freq, double seconds) {
  std::string data;
  const auto frames = static_cast<uint64_t>(shape.rate * seconds);
  for (uint64_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * freq * double(i) / shape.rate));
    uint32_t raw;
    std::memcpy(&raw, &v, 4);
    for (int c = 0; c < shape.channels; ++c)
      putLE(data, raw, 4);
  }
  return data;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace tavtest
