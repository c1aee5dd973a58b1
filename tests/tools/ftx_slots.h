// The realistic FT8 slot used by the tests and the benchmark: fifteen stations of
// different messages between -20 and +5 dB, starting between -1 and +2 s, spread over
// 200-3000 Hz, all on the air at the same time.
#pragma once

#include "ftx_generator.h"

#include <vector>

namespace tav::ftxtest {

inline const std::vector<ftxgen::signalSpec>& busySlotSignals() {
  static const std::vector<ftxgen::signalSpec> signals = {
      {"CQ K1ABC FN42", 212.5, 0.42, 5},         {"W9XYZ K1ABC -11", 407.0, -0.93, -3},
      {"CQ DX PY2XYZ GG58", 583.3, 1.27, -8},    {"G4ABC F5XYZ R-07", 761.9, 0.11, -12},
      {"JA1XYZ VK2ABC RR73", 934.4, 1.96, -14},  {"CQ TEST DL1ABC JO62", 1101.0, -0.48, -2},
      {"EA3XYZ OH2ABC KP20", 1288.8, 0.77, -16}, {"K1ABC W9XYZ R+10", 1463.1, 1.52, -10},
      {"CQ N0XYZ EN34", 1640.6, -0.21, -18},     {"ZL1ABC JA1XYZ 73", 1805.2, 0.63, -6},
      {"TNX BOB 73 GL", 1987.5, 1.08, -15},      {"PJ4/K1ABC <W9XYZ>", 2160.0, -0.75, -4},
      {"VE3ABC W1XYZ RRR", 2342.7, 0.29, -20},   {"CQ 290 K2ABC FN20", 2618.4, 1.71, 0},
      {"OK1XYZ SP9ABC +03", 2907.0, -0.06, -13},
  };
  return signals;
}

inline constexpr double busySlotSigma = 0.02;
inline constexpr std::uint64_t busySlotSeed = 20260515;

inline std::vector<float> busySlot() {
  return ftxgen::makeSlot(busySlotSignals(), ftx::protocol::FT8, 180000, busySlotSigma,
                          busySlotSeed);
}

} // namespace tav::ftxtest
