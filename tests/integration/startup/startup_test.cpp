// The real program: the single-instance guard and a clean stop.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts the program with its standard output redirected to /dev/null; returns the child's pid, or
// -1 when posix_spawn fails.
pid_t startProgram() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(TAV_BINARY), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid, TAV_BINARY, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// True only when GET /wallpaper on loopback port 17898 returns 200; a refused or timed-out
// connection counts as false.
bool answers() {
  httplib::Client c("127.0.0.1", 17898);
  c.set_connection_timeout(1, 0);
  auto res = c.Get("/wallpaper");
  return res && res->status == 200;
}

// Retries answers() every 20 ms until it succeeds or the limit passes.
bool waitUntilServing(std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (answers()) return true;
  return false;
}

// Waits for the child to end; the exit status, or -1 when it did not end in time.
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    int status = 0;
    // WNOHANG returns at once while the child still runs; a child killed by a signal yields 128,
    // so expectations of 0 fail.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  return -1;
}

TEST(Startup, SecondInstanceLeavesTheFirstAloneAndBothEndWithZero) {
  pid_t first = startProgram();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(waitUntilServing(10s)) << "the program did not serve on 17898";

  // Started only after the first serves, so this instance finds the port already taken.
  pid_t second = startProgram();
  ASSERT_GT(second, 0);
  EXPECT_EQ(waitForExit(second, 1000ms), 0) << "the second instance must exit 0 within a second";
  EXPECT_TRUE(answers()) << "the first instance must still answer";

  kill(first, SIGTERM);
  EXPECT_EQ(waitForExit(first, 5s), 0);
}

TEST(Startup, InterruptEndsWithZero) {
  pid_t pid = startProgram();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntilServing(10s));
  kill(pid, SIGINT);
  EXPECT_EQ(waitForExit(pid, 5s), 0);
  // The exited program must no longer hold port 17898.
  EXPECT_FALSE(answers());
}

} // namespace
