// Starts tests/tools/pulse-null-sink as a child of the test and points PULSE_SERVER at
// it; the daemon is stopped (and waited for) when the object goes away.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace tavtest {

struct PulseServer {
  pid_t pid = -1;
  std::filesystem::path dir;

  bool start(const std::string& sourceDir) {
    dir = std::filesystem::temp_directory_path() / ("tav-pulse-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string script = sourceDir + "/tests/tools/pulse-null-sink";
    const std::string folder = dir.string();
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    setenv("PULSE_SERVER", ("unix:" + folder + "/native").c_str(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      if (run("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Runs a shell command line (a pulse tool) against this server.
  static int run(const std::string& command) { return std::system(command.c_str()); }

  std::string capture(const std::string& command) const {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  ~PulseServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
    unsetenv("PULSE_SERVER");
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

} // namespace tavtest
