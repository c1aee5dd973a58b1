// Child processes started from an argument vector (never through a shell), with standard
// input from /dev/null, in a process group of their own, and with only standard output
// optionally kept. Stopping one kills it and waits for it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tav {

struct ChildProcess {
  pid_t pid = -1;
  int output = -1; // read end of the child's standard output when captured, else -1
};

struct SpawnResult {
  ChildProcess child;
  std::string error; // the system's error text when the program could not be started
};

// argv[0] is the program: a path when it contains "/", else looked up on PATH. Every
// other descriptor of this process stays closed in the child; signals are reset to
// their defaults and none is blocked.
SpawnResult spawnChild(const std::vector<std::string>& argv, bool captureOutput);

// Kills the child's process group and waits for the child to end.
void stopChild(ChildProcess& child);

struct RunResult {
  std::string output; // everything the program wrote to standard output
  bool succeeded = false;
  std::string error; // why it failed: start error, "exit status N" or "signal: N"
};

// Runs a program to its end and collects its standard output.
RunResult runChild(const std::vector<std::string>& argv);

} // namespace tav
