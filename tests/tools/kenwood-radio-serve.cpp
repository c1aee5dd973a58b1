// Runs the simulated Kenwood TS-2000 on a pseudo-terminal for browser tests: prints the
// device path, answers "f" on standard input with the radio's frequency, and ends when
// standard input closes.
//   g++ -std=c++20 -pthread -I tests/tools -o kenwood-radio tests/tools/kenwood-radio-serve.cpp
#include "kenwood_radio.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::uint64_t hz = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 14025500;
  tavtest::KenwoodRadio radio(hz, 3); // CW
  if (!radio.ok()) return 1;
  std::cout << radio.devicePath() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "f") std::cout << radio.hz() << std::endl;
  }
  return 0;
}
