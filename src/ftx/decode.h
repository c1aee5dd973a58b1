// One slot in, decoded messages out: the front end, candidate search, decoding and
// unpacking, with duplicates of one transmission removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav::ftx {

struct decodeResult {
  char text[35];
  float frequency; // Hz of the signal's lowest tone
  float offset;    // seconds from the slot's first sample, may be negative
  int score;
};

struct Message {
  std::string Text;
  double Frequency = 0;
  double Offset = 0;
  int Score = 0;
};

inline constexpr int ft8ModeCode = 8;
inline constexpr int ft4ModeCode = 4;
inline constexpr int ft8MostSamples = 180000;
inline constexpr int ft4MostSamples = 90000;
inline constexpr int fewestDecodeSamples = 1920;
inline constexpr int mostResults = 50;

// The same text less than 30 Hz from a result already kept: one transmission found again
// at a neighbouring time or frequency step.
bool isDuplicate(const decodeResult* kept, int count, const decodeResult& candidate);

// Fills at most `maximum` results in decoding order and returns how many; 0 for a mode
// code other than 4 or 8.
int tav_decode(const float* samples, int count, int modeCode, decodeResult* results, int maximum);

// mode is "FT8" or "FT4"; other modes and sample counts outside 1920..the mode's most give
// an empty list.
std::vector<Message> DecodeMode(const std::vector<float>& samples, std::string_view mode);

} // namespace tav::ftx
