/*
 * Starts programs with posix_spawn and ends them. spawnChild sends standard input and error to
 * /dev/null and standard output to /dev/null or a pipe, resets signals and gives the child its own
 * process group; the caller then owns the returned pid and read end. runChild reads that pipe to
 * end of file and then reaps the child, while stopChild kills the group and reaps it; both wait
 * through waitFor.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tav {

namespace {

std::string systemError(int code) {
  return std::strerror(code);
}

// Returns the pid, or -1 with errno set when waitpid fails for a reason other than EINTR.
pid_t waitFor(pid_t pid, int* status) {
  pid_t r;
  do
    r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

} // namespace

SpawnResult spawnChild(const std::vector<std::string>& argv, bool captureOutput) {
  SpawnResult result;
  if (argv.empty()) {
    result.error = systemError(EINVAL);
    return result;
  }
  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of any other program started meanwhile; the dup2 onto
  // descriptor 1 gives this child its own copy without that flag.
  if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = systemError(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOutput)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The server's listening socket and connections must not live on in a child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The program blocks SIGINT/SIGTERM for its own sigwait and ignores SIGPIPE; a child
  // must start with neither, or it could not be stopped.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which stopChild's
  // kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH; a name with a slash is taken as a path, so "./tool" runs from the
  // working directory.
  const bool hasSlash = argv[0].find('/') != std::string::npos;
  int rc = hasSlash ? posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ)
                    : posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read in runChild would never see end of file after
  // the child exits.
  if (captureOutput) close(pipeFds[1]);
  if (rc != 0) {
    if (captureOutput) close(pipeFds[0]);
    result.error = systemError(rc);
    return result;
  }
  result.child.pid = pid;
  result.child.output = captureOutput ? pipeFds[0] : -1;
  return result;
}

void stopChild(ChildProcess& child) {
  if (child.output >= 0) {
    close(child.output);
    child.output = -1;
  }
  if (child.pid > 0) {
    // The child leads its own group: anything it started goes with it.
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    int status = 0;
    waitFor(child.pid, &status);
    child.pid = -1;
  }
}

RunResult runChild(const std::vector<std::string>& argv) {
  RunResult result;
  SpawnResult started = spawnChild(argv, true);
  if (!started.error.empty()) {
    result.error = started.error;
    return result;
  }
  char buf[8192];
  // The whole output is read before waiting, so a child that fills the pipe is never left blocked
  // on it.
  for (;;) {
    ssize_t n = read(started.child.output, buf, sizeof buf);
    if (n > 0)
      result.output.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  close(started.child.output);
  int status = 0;
  if (waitFor(started.child.pid, &status) < 0) {
    result.error = systemError(errno);
    return result;
  }
  // For example, exit code 3 gives "exit status 3"; a child killed by SIGKILL gives "signal: "
  // followed by strsignal's text for it.
  if (WIFEXITED(status)) {
    result.succeeded = WEXITSTATUS(status) == 0;
    if (!result.succeeded) result.error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.error = "signal: " + std::string(strsignal(WTERMSIG(status)));
  }
  return result;
}

} // namespace tav
