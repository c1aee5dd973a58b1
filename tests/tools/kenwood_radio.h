// A simulated Kenwood TS-2000 on a pseudo-terminal: answers the ASCII CAT commands that
// Hamlib's backend sends (identity, VFO frequency, mode, information block, S-meter), so
// the real rigctld can drive it. Header-only so integration tests and benchmarks can
// embed it in their own process.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tavtest {

class KenwoodRadio {
public:
  // Kenwood mode digits: 1 LSB, 2 USB, 3 CW, 4 FM, 5 AM, 6 FSK, 7 CW-R, 9 FSK-R.
  KenwoodRadio(std::uint64_t hz = 14074000, int mode = 2) : frequency(hz), modeDigit(mode) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char* name = ptsname(master);
    if (!name) return;
    path = name;
    // Keep one slave descriptor open so the master never sees a hang-up while the daemon
    // reopens the port, and start raw so nothing is echoed before the daemon sets it up.
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
      termios raw{};
      tcgetattr(slave, &raw);
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
    }
    worker = std::thread([this] { serve(); });
  }
  ~KenwoodRadio() {
    running = false;
    if (worker.joinable()) worker.join();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  KenwoodRadio(const KenwoodRadio&) = delete;
  KenwoodRadio& operator=(const KenwoodRadio&) = delete;

  const std::string& devicePath() const { return path; }
  bool ok() const { return !path.empty() && slave >= 0; }

  std::uint64_t hz() {
    std::lock_guard lock(guard);
    return frequency;
  }
  int mode() {
    std::lock_guard lock(guard);
    return modeDigit;
  }
  void setHz(std::uint64_t hz) {
    std::lock_guard lock(guard);
    frequency = hz;
  }
  // The main receiver's S-meter in the radio's own 0..30 scale (15 = S9).
  void setMeter(int value) {
    std::lock_guard lock(guard);
    meter = value;
  }
  // A silent radio reads commands and answers nothing, like a switched-off transceiver.
  void setSilent(bool on) { silent = on; }

  // How many times the radio was asked for its frequency (FA, IF).
  long frequencyReads() const { return reads.load(); }

private:
  void serve() {
    std::string pending;
    char buf[256];
    while (running) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) {
        usleep(20000);
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find(';')) != std::string::npos;) {
        std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Line noise before a command (for example a stray carriage return) is ignored.
        while (!command.empty() && (command[0] < 'A' || command[0] > 'Z'))
          command.erase(0, 1);
        if (silent) continue;
        std::string reply = answer(command);
        if (!reply.empty()) (void)!write(master, reply.data(), reply.size());
      }
    }
  }

  static std::string digits(std::uint64_t value, int width) {
    char out[32];
    std::snprintf(out, sizeof out, "%0*llu", width, static_cast<unsigned long long>(value));
    return out;
  }

  std::string answer(const std::string& c) {
    std::lock_guard lock(guard);
    if (c == "ID") return "ID019;";
    if (c == "FA" || c == "FB") {
      ++reads;
      return c + digits(frequency, 11) + ";";
    }
    if ((c.rfind("FA", 0) == 0 || c.rfind("FB", 0) == 0) && c.size() == 13) {
      frequency = std::strtoull(c.c_str() + 2, nullptr, 10);
      return "";
    }
    if (c == "IF") {
      ++reads;
      // frequency, step, RIT/XIT offset, RIT, XIT, memory bank and channel, TX/RX, mode,
      // VFO, scan, split, tone, tone number, shift
      return "IF" + digits(frequency, 11) + "00000" + "+0000" + "0" + "0" + "0" + "00" + "0" +
             std::to_string(modeDigit) + "0" + "0" + "0" + "0" + "00" + "0" + ";";
    }
    if (c == "MD") return "MD" + std::to_string(modeDigit) + ";";
    if (c.rfind("MD", 0) == 0 && c.size() == 3) {
      modeDigit = c[2] - '0';
      return "";
    }
    if (c == "SM0" || c == "SM") return "SM0" + digits(static_cast<std::uint64_t>(meter), 4) + ";";
    if (c == "FR" || c == "FT") return c + "0;";
    if (c == "AI") return "AI0;";
    if (c == "PS") return "PS1;";
    if (c == "FV") return "FV1.00;";
    if (c == "TY") return "TYK 00;";
    if (c == "EX") return "?;";
    if (c.size() > 2) return ""; // other set commands are accepted silently
    return "?;";
  }

  std::mutex guard;
  std::uint64_t frequency;
  int modeDigit;
  int meter = 15;
  std::atomic<bool> silent{false};
  std::atomic<long> reads{0};
  std::atomic<bool> running{true};
  int master = -1;
  int slave = -1;
  std::string path;
  std::thread worker;
};

} // namespace tavtest
